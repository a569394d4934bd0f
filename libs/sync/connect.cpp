/*
 * Opens a link to a server and runs the handshake over it. connect_server picks the route: a host
 * name goes through a web socket over TLS, while an IP address first tries the configured web
 * address, if that parses, and then plain TCP. Both routes end in a ByteStream, so the Noise
 * handshake and the version check after it are shared. Each waiting stage has a time limit, and on
 * expiry the pending operation is aborted, so code after a wait asks the deadline before it looks
 * at the error. Failures come back as texts for the user.
 */
#include "sync/connect.h"

#include <charconv>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <fmt/format.h>

#include "system_text/system_text.h"

namespace quibra::sync {
namespace {

using asio::ip::tcp;

constexpr std::string_view kOldServerText =
    "服务器版本太旧，请先升级服务器：换成新的 quibra-server 再重启（自建服务器的升级方法见使用文档《服务器部署》）";

// Strips ASCII blanks only. The result is a view into the argument, so the underlying text must
// stay alive.
std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Parses only, without a lookup. Callers strip the square brackets of an IPv6 address first.
bool is_ip_literal(std::string_view host) {
  boost::system::error_code ec;
  asio::ip::make_address(std::string(host), ec);
  return !ec;
}

// Checks the form only: at most 253 characters, labels of 1 to 63 from ASCII letters, digits, `-`
// and `_`. A single trailing dot is accepted, as in `a.b.`, but `a..b` and a leading dot are not.
bool is_dns_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok || ++label > 63) return false;
  }
  return label > 0 || host.back() == '.';
}

// A timer that runs `on_expiry` (aborting what the step waits on) when the deadline passes first; `finish()` and
// `passed()` tell afterwards.
class Deadline {
 public:
  // The state is 0 while running, 1 when finished in time and 2 when expired; it leaves 0 once and
  // then stays. It is a plain int, so the timer's handler and the owner must not run at the same
  // time.
  Deadline(asio::any_io_executor ex, std::chrono::milliseconds limit, std::function<void()> on_expiry)
      : timer_(std::make_shared<asio::steady_timer>(ex, limit)), state_(std::make_shared<int>(0)) {
    // The handler holds its own share of the state, because it can still run after the Deadline is
    // gone.
    auto state = state_;
    timer_->async_wait([state, on_expiry = std::move(on_expiry)](const boost::system::error_code& ec) {
      // Testing `ec` alone is not enough: cancel() cannot recall a completion that is already
      // queued as a success. The state then reads 1 and on_expiry, whose captured references may
      // be dead, is not called.
      if (ec || *state != 0) return;
      *state = 2;
      on_expiry();
    });
  }
  // Covers early returns. Declare a Deadline after the objects its on_expiry refers to, so that it
  // is destroyed before them.
  ~Deadline() { finish(); }
  // Stops the timer; true when the deadline had passed.
  bool finish() {
    if (*state_ == 0) {
      *state_ = 1;
      timer_->cancel();
    }
    return *state_ == 2;
  }
  bool passed() const { return *state_ == 2; }

 private:
  std::shared_ptr<asio::steady_timer> timer_;
  std::shared_ptr<int> state_;
};

// Looks the host up and connects the socket, trying each address in turn. `lookup_wait` is the caller's, so that a
// deadline can end the wait for the lookup too (the lookup itself is left behind); a deadline that passed during
// the lookup ends it before any connect.
asio::awaitable<boost::system::error_code> connect_socket(tcp::socket& socket, NameLookupWait& lookup_wait,
                                                          const Deadline& deadline, const NameLookup& lookup,
                                                          std::string host, std::uint16_t port) {
  auto looking = lookup_wait.run(lookup ? lookup : NameLookup(system_name_lookup), std::move(host),
                                 std::to_string(port));
  auto endpoints = co_await std::move(looking);
  // Must come before async_connect, which opens the socket anew for each address: a close made by
  // the deadline during the lookup would not stop it.
  if (deadline.passed()) co_return asio::error::operation_aborted;
  if (!endpoints) co_return endpoints.error();
  boost::system::error_code ec;
  co_await asio::async_connect(socket, *endpoints, asio::redirect_error(asio::use_awaitable, ec));
  // A refused no-delay option does not fail the connection; its error is cleared.
  if (!ec) socket.set_option(tcp::no_delay(true), ec), ec = {};
  co_return ec;
}

}  // namespace

// No value means that the host is empty or an IP address, and connect_server then takes its other
// route. Port 443 is left out of the URL, being the default for https.
std::optional<std::string> server_web_url(std::string_view host, std::uint16_t port, std::string_view hosted_host) {
  std::string_view h = trim(host);
  while (!h.empty() && h.front() == '[') h.remove_prefix(1);
  while (!h.empty() && h.back() == ']') h.remove_suffix(1);
  if (h.empty() || is_ip_literal(h)) return std::nullopt;
  // Comparing the sizes first keeps the three-iterator std::equal from reading past the end of
  // hosted_host.
  bool hosted = h.size() == 15 && hosted_host.size() == 15 &&
                std::equal(h.begin(), h.end(), hosted_host.begin(), [](char a, char b) {
                  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                });
  if (port == 443 || hosted) return fmt::format("https://{}", h);
  return fmt::format("https://{}:{}", h, port);
}

// Keeps host and port and drops any path. The scheme must be in lower case, and a bare scheme
// fails because its slashes have been stripped by then.
std::optional<WebAddress> parse_web_url(std::string_view text) {
  std::string_view t = trim(text);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  constexpr std::string_view kScheme = "https://";
  if (!t.starts_with(kScheme)) return std::nullopt;
  t.remove_prefix(kScheme.size());
  std::string_view authority = t.substr(0, t.find('/'));
  WebAddress out;
  // Searching from the right finds the port's colon even behind a bracketed IPv6 address:
  // `[::1]:8443` splits into `[::1]` and 8443.
  std::size_t colon = authority.rfind(':');
  std::string_view host = authority;
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    std::string_view port = authority.substr(colon + 1);
    if (port.starts_with('+')) port.remove_prefix(1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // Comparing `end` refuses trailing text such as `80x`, which from_chars alone would read as
    // 80. An empty port and 65536 fail too.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(value);
  }
  if (host.empty()) return std::nullopt;
  out.host = std::string(host);
  return out;
}

// `env` is held by reference across the waits, so it must outlive the coroutine; `web` is copied
// into its frame.
asio::awaitable<std::expected<std::unique_ptr<ByteStream>, std::string>> open_web_socket(
    std::string web, std::chrono::milliseconds limit, const LinkEnvironment& env) {
  auto address = parse_web_url(web);
  if (!address) co_return std::unexpected(fmt::format("服务器网址不对：{}", web));
  const std::string host = address->host;
  // The program stops at start when the configuration cannot be built; an environment without one refuses here.
  if (!env.tls) co_return std::unexpected(std::string(kTlsDefaultsText));
  auto made = make_tls_stream(co_await asio::this_coro::executor, *env.tls);
  if (!made) co_return std::unexpected(fmt::format("{} 的证书有问题：{}", host, made.error()));
  auto tls = std::move(*made);
  // One deadline for the lookup, TCP, TLS and the upgrade together.
  NameLookupWait lookup_wait(co_await asio::this_coro::executor);
  // `tls` is moved away before the upgrade, so the expiry handler needs a plain pointer to the
  // stream.
  ByteStream* raw = tls.get();
  Deadline deadline(co_await asio::this_coro::executor, limit, [&lookup_wait, raw] {
    lookup_wait.cancel();
    raw->abort();
  });
  auto timed_out = [&] { return std::unexpected(fmt::format("连 {} 超时了", host)); };

  // Calls are made before their co_await: g++ 12 destroys temporaries of a co_await expression twice.
  auto connecting =
      connect_socket(tls->stream().next_layer(), lookup_wait, deadline, env.lookup, host, address->port);
  auto connected = co_await std::move(connecting);
  // Asked before `connected`, because an expired deadline also makes the connect fail, and the
  // user should read about the timeout rather than the abort.
  if (deadline.passed()) co_return timed_out();
  if (connected) co_return std::unexpected(fmt::format("连不上 {}：{}", host, system_error_text(connected)));

  // The server name: a name goes out as SNI and must be on the certificate; an address must be on it too.
  std::string_view bare = host;
  // The name check, SNI and certificate comparison work on the bare address, while `host` keeps
  // its brackets for the messages and the upgrade.
  if (bare.starts_with('[') && bare.ends_with(']')) bare = bare.substr(1, bare.size() - 2);
  if (!is_dns_name(bare) && !is_ip_literal(bare)) co_return std::unexpected(fmt::format("域名不对：{}", host));
  // SNI carries names only, so it is skipped for an address. It must be set before the handshake,
  // whose first message contains it.
  if (!is_ip_literal(bare)) SSL_set_tlsext_host_name(tls->stream().native_handle(), std::string(bare).c_str());
  tls->stream().set_verify_callback(asio::ssl::host_name_verification(std::string(bare)));
  boost::system::error_code ec;
  co_await tls->stream().async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  if (deadline.passed()) co_return timed_out();
  if (ec) co_return std::unexpected(fmt::format("{} 的证书有问题：{}", host, system_error_text(ec)));

  auto upgrading = websocket_upgrade(std::move(tls), host, env.random);
  auto upgraded = co_await std::move(upgrading);
  // finish() instead of passed(): this is the last step, and the timer must not abort a stream
  // that now belongs to the caller.
  if (deadline.finish()) co_return timed_out();
  if (!upgraded) co_return std::unexpected(fmt::format("{} 没有转发同步连接：{}", host, upgraded.error()));
  co_return std::unique_ptr<ByteStream>(std::move(*upgraded));
}

asio::awaitable<std::expected<LinkAndWelcome, std::string>> connect_server(ServerAddress address, Key32 device_key,
                                                                           Key32 server_key, std::string refusal_text,
                                                                           Hello hello, const LinkEnvironment& env) {
  std::unique_ptr<ByteStream> stream;
  // A host reached by name has no fallback: if the web socket fails, its error is final.
  if (auto web = server_web_url(address.host, address.port, env.hosted_host)) {
    auto opened = co_await open_web_socket(*web, env.limits.web_for_host, env);
    if (!opened) co_return std::unexpected(opened.error());
    stream = std::move(*opened);
  } else {
    if (parse_web_url(address.web)) {
      auto opening = open_web_socket(address.web, env.limits.web_for_ip, env);
      auto opened = co_await std::move(opening);
      if (opened) {
        stream = std::move(*opened);
      } else if (env.log) {
        // The failure is only logged; `stream` stays empty and the direct connection below takes
        // over.
        env.log(fmt::format("走域名没连上，改直连 {}:{}：{}", address.host, address.port, opened.error()));
      }
    }
    if (!stream) {
      tcp::socket socket(co_await asio::this_coro::executor);
      NameLookupWait lookup_wait(co_await asio::this_coro::executor);
      Deadline deadline(co_await asio::this_coro::executor, env.limits.tcp, [&lookup_wait, &socket] {
        lookup_wait.cancel();
        boost::system::error_code ignored;
        socket.close(ignored);
      });
      auto connecting = connect_socket(socket, lookup_wait, deadline, env.lookup, address.host, address.port);
      auto connected = co_await std::move(connecting);
      // Stops the timer before the socket is moved into the TcpStream, so that expiry can no
      // longer close it.
      if (deadline.finish()) co_return std::unexpected(std::string("连不上服务器：超时了，检查一下服务器地址、端口和防火墙"));
      if (connected) co_return std::unexpected(fmt::format("连不上服务器：{}", system_error_text(connected)));
      stream = std::make_unique<TcpStream>(std::move(socket));
    }
  }
  ByteStream* raw = stream.get();
  auto handshake = noise_handshake(std::move(stream), device_key, server_key, hello);
  // Two layers of result: the outer one is empty when the handshake did not end within its limit,
  // the inner one when it ended in failure. For the latter the caller's refusal_text is returned,
  // not the handshake's own error.
  auto done = co_await within(env.limits.handshake, *raw, std::move(handshake));
  if (!done) co_return std::unexpected(std::string("服务器没有回应"));
  if (!*done) co_return std::unexpected(refusal_text);
  if ((*done)->welcome.version < kOldestServerVersion) {
    if (env.log)
      env.log(fmt::format("服务器版本太旧：协议第 {} 版，这台趣布要第 {} 版以上", (*done)->welcome.version,
                          kOldestServerVersion));
    co_return std::unexpected(std::string(kOldServerText));
  }
  co_return std::move(**done);
}

}  // namespace quibra::sync
