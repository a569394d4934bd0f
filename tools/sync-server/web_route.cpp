/*
 * Turns an accepted TCP socket into a byte stream carried over TLS and WebSocket, and answers
 * plain HTTPS page requests arriving the same way. After the TLS handshake one request header is
 * read, and its target decides: `/m/…` goes to the page hook, an upgrade of `/sync` becomes the
 * stream, the rest gets a 404. Only the upgrade yields a stream; a page request, even one answered
 * well, comes back as the unexpected value because no link remains. The stream hides message
 * borders: reads hand out a received message piecewise, and writes collect until a flush sends
 * them as one message.
 */
#include "web_route.h"

#include <boost/asio/steady_timer.hpp>

#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "system_text/system_text.h"

namespace quibra::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

using WsStream = websocket::stream<asio::ssl::stream<tcp::socket>>;

// Invariant: [pos_, buffer_.size()) of the last received message is not yet read.
class WsServerStream final : public sync::ByteStream {
 public:
  WsServerStream(std::unique_ptr<WsStream> ws, WebRouteHooks hooks) : ws_(std::move(ws)), hooks_(std::move(hooks)) {
    ws_->binary(true);
    if (hooks_.pong_seen) {
      auto seen = hooks_.pong_seen;
      // Beast calls this only while a read is in progress, so pongs are counted just as long as
      // someone keeps calling `read_some`.
      ws_->control_callback([seen](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::pong) seen();
      });
    }
  }

  asio::awaitable<std::expected<std::size_t, std::string>> read_some(std::span<std::uint8_t> out) override {
    // A loop, not an `if`: a result of 0 means the end of the stream, so an empty message must
    // lead to another read. With a 10-byte message and a 4-byte `out`, the calls give 4, 4 and 2
    // bytes, and the next one reads a new message.
    while (pos_ == buffer_.size()) {
      buffer_.consume(buffer_.size());
      pos_ = 0;
      boost::system::error_code ec;
      co_await ws_->async_read(buffer_, asio::redirect_error(asio::use_awaitable, ec));
      // A WebSocket close and an end reported by the layer below both count as a normal end; other
      // failures, including a read cut off by `abort`, return their text.
      if (ec == websocket::error::closed || ec == asio::error::eof) co_return std::size_t{0};
      if (ec) co_return std::unexpected(system_error_text(ec));
    }
    auto data = buffer_.cdata();
    std::size_t n = std::min(out.size(), buffer_.size() - pos_);
    std::memcpy(out.data(), static_cast<const std::uint8_t*>(data.data()) + pos_, n);
    pos_ += n;
    co_return n;
  }

  asio::awaitable<std::expected<void, std::string>> write(std::span<const std::uint8_t> bytes) override {
    // Copies the bytes and sends nothing, so the caller's span may go at once and network errors
    // first show in `flush`.
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    co_return std::expected<void, std::string>{};
  }

  asio::awaitable<std::expected<void, std::string>> flush() override {
    // Without this an empty flush would send an empty message and consult `ping_now` with no
    // answer to precede.
    if (out_.empty()) co_return std::expected<void, std::string>{};
    boost::system::error_code ec;
    if (hooks_.ping_now && hooks_.ping_now()) {
      const websocket::ping_data payload("switch");
      co_await ws_->async_ping(payload, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return std::unexpected(system_error_text(ec));
    }
    // The write reads straight from `out_`, so `write` must not be called until it has finished.
    // The bytes are dropped even on failure, and a later flush, such as the one in `shutdown`,
    // doesn't send them again.
    co_await ws_->async_write(asio::buffer(out_), asio::redirect_error(asio::use_awaitable, ec));
    out_.clear();
    if (ec) co_return std::unexpected(system_error_text(ec));
    co_return std::expected<void, std::string>{};
  }

  // Sends what is still queued, then does the closing handshake. Failures of both are ignored,
  // since the link is ending anyway.
  asio::awaitable<void> shutdown() override {
    co_await flush();
    boost::system::error_code ignored;
    const websocket::close_reason normal(websocket::close_code::normal);
    co_await ws_->async_close(normal, asio::redirect_error(asio::use_awaitable, ignored));
  }

  // Closes the TCP socket with no close frame and without flushing; pending reads and writes then
  // complete with an error, which wakes their coroutines.
  void abort() override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(*ws_).close(ignored);
  }

 private:
  std::unique_ptr<WsStream> ws_;
  WebRouteHooks hooks_;
  beast::flat_buffer buffer_;
  std::size_t pos_ = 0;
  sync::Bytes out_;
};

}  // namespace

std::expected<std::shared_ptr<asio::ssl::context>, std::string> make_tls_server_config(const std::string& cert_file,
                                                                                       const std::string& key_file) {
  std::shared_ptr<asio::ssl::context> config;
  try {
    config = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  boost::system::error_code ec;
  config->set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                      asio::ssl::context::no_tlsv1_1);
  config->use_certificate_chain_file(cert_file, ec);
  // The key comes after the certificate so that OpenSSL can reject a key that doesn't belong to
  // it. `ec` keeps the first failure, as the key is skipped when the chain fails.
  if (!ec) config->use_private_key_file(key_file, asio::ssl::context::pem, ec);
  if (ec) return std::unexpected(system_error_text(ec));
  return config;
}

asio::awaitable<std::expected<std::unique_ptr<sync::ByteStream>, std::string>> accept_web_socket(
    tcp::socket socket, asio::ssl::context& config, WebRouteHooks hooks, std::chrono::milliseconds limit) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  std::unique_ptr<WsStream> ws;
  try {
    ws = std::make_unique<WsStream>(std::move(socket), config);
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string(e.what()));
  }
  // A client that is slow in TLS or the upgrade is cut at the limit: the timer closes the socket under both.
  auto deadline = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, limit);
  auto finished = std::make_shared<bool>(false);
  // Stays valid when `ws` is moved into the returned stream, because the object itself doesn't
  // move.
  WsStream* raw = ws.get();
  auto on_deadline = [deadline, finished, raw](const boost::system::error_code& ec) {
    // Cancelling can't recall a handler that is already queued with success; `finished` keeps such
    // a late one from touching a stream that is in use or gone.
    if (ec || *finished) return;
    boost::system::error_code ignored;
    beast::get_lowest_layer(*raw).close(ignored);
  };
  deadline->async_wait(on_deadline);
  // Declared after `ws`, hence destroyed before it: on every way out the timer is disarmed while
  // `raw` still points to a live object.
  struct StopTimer {
    std::shared_ptr<asio::steady_timer> timer;
    std::shared_ptr<bool> finished;
    ~StopTimer() {
      *finished = true;
      timer->cancel();
    }
  } stop{deadline, finished};
  boost::system::error_code ec;
  co_await ws->next_layer().async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(system_error_text(ec));
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  // A header or body over its limit fails the read, and the link ends without an HTTP answer.
  parser.header_limit(8192);
  parser.body_limit(kMaxPageBody);
  // Stops after the header, so the target is known before a body is awaited. `buffer` may already
  // hold the start of the body and must be passed on to the later read.
  co_await http::async_read_header(ws->next_layer(), buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(system_error_text(ec));
  const std::string target(parser.get().target());
  if (target.starts_with("/m/") && hooks.page && hooks.pages_in_flight) {
    // The coroutine uses the lambda's captures by reference, so `respond` has to outlive each
    // await of its result.
    auto respond = [&](WebAnswer answer) -> asio::awaitable<void> {
      http::response<http::string_body> response(static_cast<http::status>(answer.status), parser.get().version());
      response.set(http::field::content_type, answer.content_type);
      response.set(http::field::cache_control, "no-store");
      response.keep_alive(false);
      response.body() = std::move(answer.body);
      response.prepare_payload();
      co_await http::async_write(ws->next_layer(), response, asio::redirect_error(asio::use_awaitable, ignored));
      co_await ws->next_layer().async_shutdown(asio::redirect_error(asio::use_awaitable, ignored));
    };
    if (*hooks.pages_in_flight >= kMaxPagesInFlight) {
      auto busy = respond(WebAnswer{503, "application/json", R"({"error":"服务器正忙，稍后再发"})"});
      co_await std::move(busy);
      co_return std::unexpected(std::string("too many page requests"));
    }
    // Holds one place until the answer is written, and gives it back on every exit. Nothing is
    // awaited between the check above and this increment, so no other coroutine of the event loop
    // can slip in between.
    struct InFlight {
      std::size_t& count;
      explicit InFlight(std::size_t& c) : count(c) { ++count; }
      ~InFlight() { --count; }
    } in_flight(*hooks.pages_in_flight);
    // A phone's request: the body gets a limit of its own, long enough for a large picture on a slow network.
    deadline->expires_after(kPageBodyLimit);
    // Setting a new expiry aborted the first wait, whose handler then returns at once, so it is
    // armed again. This limit also covers sending the answer.
    deadline->async_wait(on_deadline);
    // A request without a body is complete once its header is parsed.
    if (!parser.is_done())
      co_await http::async_read(ws->next_layer(), buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(system_error_text(ec));
    const auto& head = parser.get();
    WebRequest asked{std::string(head.method_string()), target, std::string(head[http::field::authorization]),
                     std::move(parser.get().body())};
    auto answering = respond(hooks.page(asked));
    co_await std::move(answering);
    co_return std::unexpected(std::string("a page request"));
  }
  // The target must match exactly, so `/sync?x=1` gets the 404, as does an upgrade that announces
  // a body.
  if (target != "/sync" || !parser.is_done() || !websocket::is_upgrade(parser.get())) {
    http::response<http::string_body> not_found(http::status::not_found, parser.get().version());
    not_found.set(http::field::content_type, "text/plain");
    not_found.body() = "not found";
    not_found.prepare_payload();
    co_await http::async_write(ws->next_layer(), not_found, asio::redirect_error(asio::use_awaitable, ignored));
    co_return std::unexpected(std::string("not an upgrade of /sync"));
  }
  http::request<http::string_body> request = parser.release();
  ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  // 1 MiB per message; a larger one makes `read_some` fail.
  ws->read_message_max(1 << 20);
  co_await ws->async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(system_error_text(ec));
  co_return std::make_unique<WsServerStream>(std::move(ws), std::move(hooks));
}

}  // namespace quibra::server
