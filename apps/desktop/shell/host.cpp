// Boost 1.74's awaitable header misses this include under C++23.
#include <utility>

#include "host.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <deque>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "config/config_data.h"
#include "lib/command_table.h"
#include "lib/dispatch.h"
#include "platform/random.h"
#include "shell/asset_route.h"
#include "shell/assets.h"
#include "shell/csp.h"
#include "shell/permissions.h"
#include "shell/windows.h"

namespace quibra {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using net::awaitable;
using net::use_awaitable;

namespace {

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

constexpr std::string_view kTokenHeader = "x-quibra-token";

// Beast 1.74 speaks boost::string_view; the rest of the program speaks std::string_view.
std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }
beast::string_view bsv(std::string_view s) { return {s.data(), s.size()}; }
constexpr auto kSseHeartbeat = std::chrono::seconds(15);

// The query parameter `name` of a request target, percent-decoded; empty when absent.
std::string query_param(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  auto query = target.substr(q + 1);
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name && eq != std::string_view::npos)
      return percent_decode(pair.substr(eq + 1)).value_or("");
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return {};
}

std::string_view path_of(std::string_view target) {
  auto end = target.find_first_of("?#");
  return end == std::string_view::npos ? target : target.substr(0, end);
}

bool is_shell_command(std::string_view name) {
  auto names = shell_commands();
  return std::binary_search(names.begin(), names.end(), name);
}

bool is_raw_command(std::string_view name) {
  const CommandSpec* row = find_command(name);
  return row != nullptr && row->args.size() == 1 && row->args[0].kind == ArgKind::Raw;
}

void common_headers(Response& res) {
  res.set(http::field::server, "quibra");
  res.set("X-Frame-Options", "DENY");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.set(http::field::cache_control, "no-store");
}

Response make_response(http::status status, std::string body, std::string_view type, unsigned version,
                       bool keep_alive) {
  Response res{status, version};
  common_headers(res);
  res.set(http::field::content_type, bsv(type));
  res.body() = std::move(body);
  res.keep_alive(keep_alive);
  res.prepare_payload();
  return res;
}

// An answer as the pages read it: 200 with the JSON value, or 400 with the sentence as a JSON string.
Response answer_response(const Answer& answer, unsigned version, bool keep_alive) {
  if (answer) return make_response(http::status::ok, *answer, "application/json", version, keep_alive);
  std::string text = nlohmann::json(answer.error()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return make_response(http::status::bad_request, std::move(text), "application/json", version, keep_alive);
}

}  // namespace

// One page connected to /events. Its queue is filled by emit (any thread) and drained by its own coroutine.
struct SseClient {
  explicit SseClient(net::any_io_executor ex, std::string label) : label(std::move(label)), signal(ex) {
    signal.expires_at(std::chrono::steady_clock::time_point::max());
  }
  const std::string label;
  net::steady_timer signal;  // cancelled to wake the writer; touched only on the client's strand
  std::mutex mutex;
  std::deque<std::string> queue;  // guarded by mutex: whole SSE messages waiting to be written
  bool closed = false;            // guarded by mutex
};

struct Host::Impl {
  Impl(Options opts, WindowRegistry& w, const AssetTable& a)
      : options(opts), windows(w), assets(a), workers(opts.worker_threads) {}

  Options options;
  Dispatcher* dispatcher = nullptr;
  WindowRegistry& windows;
  const AssetTable& assets;
  net::io_context io;
  net::thread_pool workers;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::string control_token = random_hex(32);
  std::map<std::string, ControlHandler, std::less<>> controls;
  ShellHandler shell_handler;
  AssetScope scope;
  std::vector<std::thread> threads;

  std::mutex sse_mutex;
  std::vector<std::weak_ptr<SseClient>> sse_clients;  // guarded by sse_mutex

  awaitable<void> accept_loop();
  awaitable<void> session(tcp::socket socket);
  awaitable<Response> handle(Request& req, tcp::socket& socket, bool& upgraded);
  awaitable<Answer> call_command(Call call);
  awaitable<void> serve_events(tcp::socket& socket, std::string label);
  awaitable<void> serve_file(tcp::socket& socket, const Request& req, bool& done, Response& res);

  bool host_ok(const Request& req) const {
    auto host = sv(req[http::field::host]);
    return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
  }
  bool origin_ok(const Request& req) const {
    auto it = req.find(http::field::origin);
    if (it == req.end()) return true;
    auto origin = sv(it->value());
    return origin == fmt::format("http://127.0.0.1:{}", port) || origin == fmt::format("http://localhost:{}", port);
  }
  std::optional<std::string> window_of(const Request& req) const {
    std::string token;
    if (auto it = req.find(bsv(kTokenHeader)); it != req.end()) token = std::string(sv(it->value()));
    if (token.empty()) token = query_param(sv(req.target()), "t");
    if (token.empty()) return std::nullopt;
    return windows.label_for_token(token);
  }
  bool is_control(const Request& req) const {
    auto it = req.find(bsv(kTokenHeader));
    if (it == req.end()) return false;
    auto given = sv(it->value());
    if (given.size() != control_token.size()) return false;
    unsigned char diff = 0;  // constant-time comparison
    for (std::size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ control_token[i]);
    return diff == 0;
  }
};

namespace {

Response error_status(http::status status, std::string_view sentence, unsigned version) {
  auto res = answer_response(std::unexpected(std::string(sentence)), version, false);
  res.result(status);
  return res;
}

}  // namespace

awaitable<Answer> Host::Impl::call_command(Call call) {
  // The reply may come from a worker thread; it is handed to this session's strand, where the coroutine
  // either finds it already there or is woken by the timer's cancellation.
  struct Waiter {
    explicit Waiter(net::any_io_executor ex) : timer(ex) { timer.expires_at(std::chrono::steady_clock::time_point::max()); }
    net::steady_timer timer;
    std::mutex mutex;
    std::optional<Answer> answer;  // guarded by mutex
  };
  auto ex = co_await net::this_coro::executor;
  auto waiter = std::make_shared<Waiter>(ex);
  std::string name = call.command;
  Reply reply = [waiter, ex](Answer a) {
    {
      std::lock_guard lock(waiter->mutex);
      waiter->answer = std::move(a);
    }
    net::post(ex, [waiter] { waiter->timer.cancel(); });
  };
  if (!dispatcher->invoke(std::move(call), reply)) co_return std::unexpected(fmt::format("Command {} not found", name));
  for (;;) {
    {
      std::lock_guard lock(waiter->mutex);
      if (waiter->answer) co_return std::move(*waiter->answer);
    }
    beast::error_code ec;
    co_await waiter->timer.async_wait(net::redirect_error(use_awaitable, ec));
  }
}

awaitable<void> Host::Impl::serve_events(tcp::socket& socket, std::string label) {
  auto ex = co_await net::this_coro::executor;
  auto client = std::make_shared<SseClient>(ex, label);
  {
    std::lock_guard lock(sse_mutex);
    std::erase_if(sse_clients, [](const auto& w) { return w.expired(); });
    sse_clients.push_back(client);
  }
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\nConnection: close\r\n\r\nretry: 1000\n\n";
  beast::error_code ec;
  co_await net::async_write(socket, net::buffer(head), net::redirect_error(use_awaitable, ec));
  while (!ec) {
    std::string out;
    {
      std::lock_guard lock(client->mutex);
      while (!client->queue.empty()) {
        out += client->queue.front();
        client->queue.pop_front();
      }
    }
    if (!out.empty()) {
      co_await net::async_write(socket, net::buffer(out), net::redirect_error(use_awaitable, ec));
      continue;
    }
    client->signal.expires_after(kSseHeartbeat);
    beast::error_code wait_ec;
    co_await client->signal.async_wait(net::redirect_error(use_awaitable, wait_ec));
    if (!wait_ec) {  // heartbeat: also finds connections the page has dropped
      static const std::string ping = ": ping\n\n";
      co_await net::async_write(socket, net::buffer(ping), net::redirect_error(use_awaitable, ec));
    }
  }
  std::lock_guard lock(client->mutex);
  client->closed = true;
}

awaitable<void> Host::Impl::serve_file(tcp::socket& socket, const Request& req, bool& done, Response& res) {
  unsigned version = req.version();
  auto path = path_of(sv(req.target())).substr(std::string_view("/asset/").size());
  auto resolved = resolve_asset_path(path, scope);
  if (!resolved) {
    res = error_status(static_cast<http::status>(resolved.error()), "这个文件不能打开", version);
    co_return;
  }
  std::error_code fec;
  auto size = std::filesystem::file_size(*resolved, fec);
  if (fec) {
    res = error_status(http::status::not_found, "这个文件不能打开", version);
    co_return;
  }
  auto range = parse_range(sv(req[http::field::range]), size);
  if (!range) {
    res = error_status(http::status::range_not_satisfiable, "请求的范围不对", version);
    res.set(http::field::content_range, fmt::format("bytes */{}", size));
    co_return;
  }
  std::uint64_t first = 0, last = size == 0 ? 0 : size - 1;
  if (*range) first = (*range)->first, last = (*range)->last;
  std::uint64_t length = size == 0 ? 0 : last - first + 1;
  std::ifstream in(*resolved, std::ios::binary);
  std::string body(length, '\0');
  in.seekg(static_cast<std::streamoff>(first));
  if (length > 0 && !in.read(body.data(), static_cast<std::streamsize>(length))) {
    res = error_status(http::status::not_found, "这个文件不能打开", version);
    co_return;
  }
  res = make_response(*range ? http::status::partial_content : http::status::ok, std::move(body),
                      asset_content_type(*resolved), version, req.keep_alive());
  res.set(http::field::accept_ranges, "bytes");
  // A user file is data, never a page of ours: no script may run in it if it is opened directly.
  res.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox");
  if (*range) res.set(http::field::content_range, fmt::format("bytes {}-{}/{}", first, last, size));
  (void)socket;
  done = true;
  co_return;
}

awaitable<Response> Host::Impl::handle(Request& req, tcp::socket& socket, bool& upgraded) {
  unsigned version = req.version();
  bool keep = req.keep_alive();
  if (!host_ok(req)) co_return error_status(http::status::forbidden, "Host 不对", version);
  if (!origin_ok(req)) co_return error_status(http::status::forbidden, "Origin 不对", version);
  std::string_view target = sv(req.target());
  std::string_view path = path_of(target);
  auto method = req.method();

  if (method == http::verb::get && path == "/events") {
    auto label = window_of(req);
    if (!label) co_return error_status(http::status::forbidden, "窗口凭证不对", version);
    upgraded = true;
    co_await serve_events(socket, *label);
    co_return Response{};
  }
  if (method == http::verb::get && path.starts_with("/asset/")) {
    if (!window_of(req)) co_return error_status(http::status::forbidden, "窗口凭证不对", version);
    Response res;
    bool done = false;
    co_await serve_file(socket, req, done, res);
    co_return res;
  }
  if (method == http::verb::post && path.starts_with("/ipc/")) {
    auto label = window_of(req);
    if (!label) co_return error_status(http::status::forbidden, "窗口凭证不对", version);
    std::string name(path.substr(5));
    if (find_command(name) == nullptr)
      co_return answer_response(std::unexpected(fmt::format("Command {} not found", name)), version, keep);
    if (!is_allowed(*label, name, true))
      co_return answer_response(std::unexpected(fmt::format("Command {} not allowed by ACL", name)), version, keep);
    Call call;
    call.command = name;
    call.window = *label;
    call.raw = is_raw_command(name);
    call.body = std::move(req.body());
    if (call.raw)
      for (const auto& field : req) {
        std::string key(sv(field.name_string()));
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        if (key.starts_with("x-") && key != kTokenHeader) call.headers[key] = std::string(sv(field.value()));
      }
    auto answer = co_await call_command(std::move(call));
    co_return answer_response(answer, version, keep);
  }
  if (method == http::verb::post && path.starts_with("/shell/")) {
    auto label = window_of(req);
    if (!label) co_return error_status(http::status::forbidden, "窗口凭证不对", version);
    std::string name(path.substr(7));
    if (!is_shell_command(name))
      co_return answer_response(std::unexpected(fmt::format("Command {} not found", name)), version, keep);
    if (!is_allowed(*label, name, true))
      co_return answer_response(std::unexpected(fmt::format("Command {} not allowed by ACL", name)), version, keep);
    Answer answer = shell_handler ? shell_handler(*label, name, req.body())
                                  : Answer(std::unexpected(fmt::format("Command {} not found", name)));
    co_return answer_response(answer, version, keep);
  }
  if (method == http::verb::post && path.starts_with("/control/")) {
    if (!is_control(req)) co_return error_status(http::status::forbidden, "控制凭证不对", version);
    std::string verb(path.substr(9));
    auto it = controls.find(verb);
    if (it == controls.end())
      co_return answer_response(std::unexpected(fmt::format("Command {} not found", verb)), version, keep);
    // Control verbs may wait (quit, window opening): run them off the io threads.
    auto ex = co_await net::this_coro::executor;
    struct Slot {
      explicit Slot(net::any_io_executor e) : timer(e) { timer.expires_at(std::chrono::steady_clock::time_point::max()); }
      net::steady_timer timer;
      std::mutex mutex;
      std::optional<Answer> answer;
    };
    auto slot = std::make_shared<Slot>(ex);
    net::post(workers, [slot, ex, fn = it->second, body = req.body()] {
      Answer a = fn(body);
      {
        std::lock_guard lock(slot->mutex);
        slot->answer = std::move(a);
      }
      net::post(ex, [slot] { slot->timer.cancel(); });
    });
    for (;;) {
      {
        std::lock_guard lock(slot->mutex);
        if (slot->answer) co_return answer_response(*slot->answer, version, keep);
      }
      beast::error_code ec;
      co_await slot->timer.async_wait(net::redirect_error(use_awaitable, ec));
    }
  }
  if (method == http::verb::get || method == http::verb::head) {
    ServedAsset asset = assets.route(path);  // the router decodes the path itself
    Response res = make_response(http::status::ok, std::string(asset.body), asset.content_type, version, keep);
    if (asset.is_page) {
      res.set("Content-Security-Policy", served_policy(asset.path));
    } else {
      res.set(http::field::cache_control, "public, max-age=31536000, immutable");
    }
    if (method == http::verb::head) res.body().clear();
    co_return res;
  }
  // OPTIONS (no CORS here) and anything else.
  co_return error_status(http::status::method_not_allowed, "不支持这种请求", version);
}

awaitable<void> Host::Impl::session(tcp::socket socket) {
  beast::flat_buffer buffer;
  for (;;) {
    beast::error_code ec;
    http::request_parser<http::string_body> parser;
    parser.header_limit(32 * 1024);
    // The header parser already checks a declared length against the limit: allow the largest here and decide
    // per route once the target is known.
    parser.body_limit(kRawBodyLimit);
    co_await http::async_read_header(socket, buffer, parser, net::redirect_error(use_awaitable, ec));
    if (ec) break;
    auto path = path_of(sv(parser.get().target()));
    std::size_t limit = path.starts_with("/ipc/") && is_raw_command(path.substr(5)) ? kRawBodyLimit : kJsonBodyLimit;
    parser.body_limit(limit);
    auto declared = parser.content_length();
    if (!(declared && *declared > limit) && !parser.is_done())
      co_await http::async_read(socket, buffer, parser, net::redirect_error(use_awaitable, ec));
    if ((declared && *declared > limit) || ec == http::error::body_limit) {
      auto res = error_status(http::status::payload_too_large, "请求内容太大", 11);
      co_await http::async_write(socket, res, net::redirect_error(use_awaitable, ec));
      // Let the client finish sending before closing, so it reads the answer instead of a reset.
      socket.shutdown(tcp::socket::shutdown_send, ec);
      std::array<char, 65536> sink;
      std::uint64_t drained = 0;
      while (drained < 2 * kRawBodyLimit) {
        auto n = co_await socket.async_read_some(net::buffer(sink), net::redirect_error(use_awaitable, ec));
        if (ec) break;
        drained += n;
      }
      break;
    }
    if (ec) break;
    Request req = parser.release();
    bool upgraded = false;
    Response res = co_await handle(req, socket, upgraded);
    if (upgraded) break;
    bool keep = res.keep_alive();
    co_await http::async_write(socket, res, net::redirect_error(use_awaitable, ec));
    if (ec || !keep) break;
  }
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
}

awaitable<void> Host::Impl::accept_loop() {
  for (;;) {
    beast::error_code ec;
    auto strand = net::make_strand(io);
    tcp::socket socket(strand);
    co_await acceptor.async_accept(socket, net::redirect_error(use_awaitable, ec));
    if (ec) {
      if (ec == net::error::operation_aborted) co_return;
      continue;
    }
    // Answers go out at once: waiting to merge small writes costs a delayed acknowledgement on loopback.
    socket.set_option(tcp::no_delay(true), ec);
    net::co_spawn(strand, session(std::move(socket)), net::detached);
  }
}

Host::Host(Options options, WindowRegistry& windows, const AssetTable& assets)
    : impl_(std::make_unique<Impl>(options, windows, assets)) {}

Host::~Host() {
  stop();
  impl_->workers.join();
}

void Host::set_dispatcher(Dispatcher& dispatcher) { impl_->dispatcher = &dispatcher; }
void Host::add_control(std::string verb, ControlHandler handler) { impl_->controls[std::move(verb)] = std::move(handler); }
void Host::set_shell_handler(ShellHandler handler) { impl_->shell_handler = std::move(handler); }
void Host::set_asset_scope(std::filesystem::path attachments, std::filesystem::path sounds) {
  impl_->scope = AssetScope{std::move(attachments), std::move(sounds)};
}

std::expected<std::uint16_t, std::string> Host::start() {
  beast::error_code ec;
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), impl_->options.port);
  auto& acc = impl_->acceptor;
  acc.open(endpoint.protocol(), ec);
  if (!ec) acc.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acc.bind(endpoint, ec);
  if (!ec) acc.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(fmt::format("监听 127.0.0.1:{} 失败：{}", impl_->options.port, ec.message()));
  impl_->port = acc.local_endpoint().port();
  net::co_spawn(impl_->io, impl_->accept_loop(), net::detached);
  return impl_->port;
}

std::uint16_t Host::port() const { return impl_->port; }
std::string Host::base_url() const { return fmt::format("http://127.0.0.1:{}/", impl_->port); }
const std::string& Host::control_token() const { return impl_->control_token; }

void Host::run() {
  auto guard = net::make_work_guard(impl_->io);
  for (int i = 1; i < impl_->options.io_threads; ++i) impl_->threads.emplace_back([this] { impl_->io.run(); });
  impl_->io.run();
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
}

void Host::stop() { impl_->io.stop(); }

void Host::emit(std::string_view event, std::string_view payload_json, std::optional<std::string_view> label) {
  std::string message = fmt::format("event: {}\ndata: {}\n\n", event, payload_json);
  std::vector<std::shared_ptr<SseClient>> targets;
  {
    std::lock_guard lock(impl_->sse_mutex);
    for (auto& weak : impl_->sse_clients)
      if (auto c = weak.lock(); c && (!label || c->label == *label)) targets.push_back(std::move(c));
  }
  for (auto& c : targets) {
    {
      std::lock_guard lock(c->mutex);
      if (c->closed) continue;
      c->queue.push_back(message);
    }
    net::post(c->signal.get_executor(), [c] { c->signal.cancel(); });
  }
}

void Host::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto timer = std::make_shared<net::steady_timer>(impl_->io, delay);
  timer->async_wait([timer, fn = std::move(fn)](beast::error_code ec) {
    if (!ec) fn();
  });
}

void Host::post_work(std::function<void()> fn) { net::post(impl_->workers, std::move(fn)); }

}  // namespace quibra
