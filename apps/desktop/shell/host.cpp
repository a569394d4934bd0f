// Boost 1.74's awaitable header misses this include under C++23.
#include <utility>

#include "host.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <deque>
#include <fmt/format.h>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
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

#include "core/dispatch.h"
#include "diag/daily_log.h"
#include "platform/loopback_peer.h"
#include "platform/random.h"
#include "platform/task_pool.h"
#include "platform/signal_stack.h"
#include "platform/thread_name.h"
#include "shell/asset_route.h"
#include "shell/assets.h"
#include "shell/csp.h"
#include "shell/request_gate.h"
#include "system_text/system_text.h"
#include "text/json_text.h"
#include "windows/launch_table.h"
#include "windows/windows.h"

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
using Clock = std::chrono::steady_clock;

// Beast 1.74 speaks boost::string_view; the rest of the program speaks std::string_view.
std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }
beast::string_view bsv(std::string_view s) { return {s.data(), s.size()}; }
// A page's event stream with nothing to send gets a comment line this often, which finds a connection the page
// dropped without a word. Rare: every beat wakes the program's threads, and the events written to a dropped page
// find it too.
constexpr auto kSseHeartbeat = std::chrono::minutes(5);
// The slowest transfer a deadline allows for: loopback moves far more, a stalled peer nothing.
constexpr std::uint64_t kBytesPerSecond = 4u << 20;
// What a refused request may still send before the connection ends (read and thrown away, so that the caller
// reads the answer instead of a reset).
constexpr std::uint64_t kDrainLimit = 2 * static_cast<std::uint64_t>(kRawBodyLimit);

// The largest read of a request body.
constexpr std::uint64_t kBodyReadSize = 64u << 10;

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
Response answer_response(Answer answer, unsigned version, bool keep_alive) {
  // A long answer mostly of ASCII goes in ASCII alone (see json_text.h); one already in that form (the reminder
  // list, written so) is left as it is.
  if (answer) put_answer_in_page_form(*answer);
  // The answer's text moves into the body: a list of thousands of reminders is never copied on its way out.
  if (answer) return make_response(http::status::ok, std::move(*answer), "application/json", version, keep_alive);
  std::string text = nlohmann::json(answer.error()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return make_response(http::status::bad_request, std::move(text), "application/json", version, keep_alive);
}

Response error_status(int status, std::string_view sentence, unsigned version, bool keep_alive) {
  auto res = answer_response(std::unexpected(std::string(sentence)), version, keep_alive);
  res.result(static_cast<http::status>(status));
  return res;
}

// The page a launch name ("<run>-<n>-<page>.html") stands for, as a path ("/<page>.html"); nullopt for a name of
// another shape.
std::optional<std::string> launch_page(std::string_view name) {
  const std::size_t run_end = name.find('-');
  const std::size_t count_end = run_end == std::string_view::npos ? run_end : name.find('-', run_end + 1);
  if (count_end == std::string_view::npos || !name.ends_with(".html") || name.size() <= count_end + 6)
    return std::nullopt;
  return "/" + std::string(name.substr(count_end + 1));
}

// A page's document with its window's token inside it, for the page's script to read (shell.ts): the window's
// address then needs no token, and no window's name ever shows one. Tokens are hex; any other character is
// escaped all the same.
std::string with_token(std::string_view page, std::string_view token) {
  std::string meta = "<meta name=\"quibra-token\" content=\"";
  for (const char c : token) {
    switch (c) {
      case '&': meta += "&amp;"; break;
      case '"': meta += "&quot;"; break;
      case '<': meta += "&lt;"; break;
      case '>': meta += "&gt;"; break;
      default: meta += c;
    }
  }
  meta += "\">";
  constexpr std::string_view kHead = "<head>";
  const std::size_t head = page.find(kHead);
  const std::size_t at = head == std::string_view::npos ? 0 : head + kHead.size();
  std::string out;
  out.reserve(page.size() + meta.size());
  out.append(page.substr(0, at)).append(meta).append(page.substr(at));
  return out;
}

// The head as the gate reads it: views into `req`, which must outlive the result.
RequestHead head_of(const Request& req) {
  RequestHead head;
  head.method = sv(req.method_string());
  head.target = sv(req.target());
  for (const auto& field : req) {
    auto name = sv(field.name_string());
    auto value = sv(field.value());
    if (beast::iequals(bsv(name), "host")) head.hosts.push_back(value);
    else if (beast::iequals(bsv(name), "origin")) head.origins.push_back(value);
    else if (beast::iequals(bsv(name), bsv(kTokenHeader))) head.tokens.push_back(value);
    else if (beast::iequals(bsv(name), "content-type")) head.content_type = value;
  }
  return head;
}

void set_close_on_exec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

// One open connection. The session coroutine owns its use; the registry may only close it (on its strand).
struct Connection {
  Connection(tcp::socket socket, std::uint64_t id) : stream(std::move(socket)), id(id) {}
  beast::tcp_stream stream;
  const std::uint64_t id;
  // Guarded by Host::Impl::connections_mutex: true while the connection waits for a request's head (it holds
  // nothing then and may be closed to make room), and since when.
  bool idle = true;
  Clock::time_point idle_since = Clock::now();
};

// One page connected to /events. Its queue is filled by emit (any thread) and drained by its own coroutine.
// A message is shared by every page it goes to, so a burst of events costs its bytes once.
struct SseClient {
  explicit SseClient(net::any_io_executor ex, std::string label, std::weak_ptr<Connection> connection)
      : label(std::move(label)), connection(std::move(connection)), signal(ex) {
    signal.expires_at(Clock::time_point::max());
  }
  const std::string label;
  const std::weak_ptr<Connection> connection;
  net::steady_timer signal;  // cancelled to wake the writer; touched only on the client's strand
  std::mutex mutex;
  std::deque<std::shared_ptr<const std::string>> queue;  // guarded by mutex: whole SSE messages to write
  std::size_t queued_bytes = 0;                          // guarded by mutex: the bytes of `queue`
  bool closed = false;  // guarded by mutex: the writer has ended, or the page fell behind and is dropped
};

struct Host::Impl {
  Impl(Options opts, WindowRegistry& w, const AssetTable& a)
      : options(opts),
        windows(w),
        assets(a),
        workers("worker", opts.worker_threads, std::max(opts.worker_threads, opts.worker_most)),
        services("service lane", opts.service_threads, opts.service_threads * 2) {}

  Options options;
  Dispatcher* dispatcher = nullptr;
  WindowRegistry& windows;
  const AssetTable& assets;
  // Calls let through the gate whose answer is not yet written, and what waits for there to be none. Declared
  // before `io`: a call's count ends when its session ends, which may be when `io` is destroyed with the sessions
  // still suspended in it.
  std::mutex answering_mutex;
  std::size_t calls_answering = 0;                    // guarded by answering_mutex
  std::vector<std::function<void()>> after_answered;  // guarded by answering_mutex; run once calls_answering is 0
  bool stopped = false;  // guarded by answering_mutex: set by stop(); what still waits is dropped, never posted
  // Counts one call from the gate until its answer is written (or could not be).
  struct Answering {
    Impl& impl;
    explicit Answering(Impl& owner) : impl(owner) {
      std::lock_guard lock(impl.answering_mutex);
      ++impl.calls_answering;
    }
    ~Answering() { impl.answered(); }
    Answering(const Answering&) = delete;
    Answering& operator=(const Answering&) = delete;
  };
  void answered();
  net::io_context io;
  // The async runtime: its threads run until the host is destroyed and the work posted to them is done.
  TaskPool workers;
  // The lane of the scheduler, the shortcuts, the tray and the control verbs: nothing that waits for the user or
  // the network runs here, so a reminder rings and a shortcut acts however many page tasks wait.
  TaskPool services;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::string control_token = random_hex(32);
  std::unique_ptr<RequestGate> gate;  // made by start(), once the port is known
  struct ControlVerb {
    ControlHandler handler;
    std::function<void()> after_answer;  // may be empty
  };
  std::map<std::string, ControlVerb, std::less<>> controls;
  ShellHandler shell_handler;
  AssetScope scope;
  std::shared_ptr<LaunchTable> launches;
  std::vector<std::thread> threads;  // the io threads but the one run() is called on; used by one thread at a time
  std::optional<net::executor_work_guard<net::io_context::executor_type>> io_work;  // held while the io threads run

  // Calls wait at this gate until the program is ready (run()); pages and files never do.
  std::mutex gate_mutex;
  bool calls_open = false;               // guarded by gate_mutex; never false again once true
  std::vector<Reply> calls_waiting;      // guarded by gate_mutex: each answered once the calls are let through

  std::mutex sse_mutex;
  std::vector<std::weak_ptr<SseClient>> sse_clients;  // guarded by sse_mutex

  std::mutex served_mutex;
  std::map<std::string, std::uint64_t> pages_served;  // guarded by served_mutex: page documents sent, by path

  // Every open connection by id; never more than options.max_connections.
  std::mutex connections_mutex;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections;  // guarded by connections_mutex
  std::uint64_t next_connection_id = 1;                                // guarded by connections_mutex
  // Bytes of request bodies being read or held by a call; never more than options.body_budget.
  std::atomic<std::size_t> bodies_in_flight{0};

  awaitable<void> accept_loop();
  awaitable<void> session(std::shared_ptr<Connection> connection);
  awaitable<bool> write_answer(Connection& connection, Response& res);
  awaitable<void> end_unread(Connection& connection, std::uint64_t declared);
  awaitable<Answer> await_answer(std::function<void(Reply)> start);
  awaitable<void> until_calls_open();
  void open_calls();
  void start_io_threads();

  awaitable<Response> serve_ipc(const Admission& admission, Request& req);
  // `after_answer` is set to what the verb runs once its answer is written.
  awaitable<Response> serve_control(const Admission& admission, Request& req, std::function<void()>& after_answer);
  Response serve_shell(const Admission& admission, const Request& req);
  Response serve_file(const Request& req);
  Response serve_page(const Request& req);
  Response serve_launch(const Connection& connection, const Admission& admission, const Request& req);
  awaitable<void> serve_events(std::shared_ptr<Connection> connection, std::string label);

  std::shared_ptr<Connection> open_connection(tcp::socket& socket);
  void close_connection(const Connection& connection);
  void set_idle(Connection& connection, bool idle);
  bool reserve_body(std::size_t bytes);
  void release_body(std::size_t bytes) { bodies_in_flight.fetch_sub(bytes); }
  std::chrono::milliseconds transfer_timeout(std::uint64_t bytes) const {
    return options.head_timeout + std::chrono::milliseconds(bytes * 1000 / kBytesPerSecond);
  }
};

// Registers a new connection. At the cap, the connection that has waited longest for a request is closed to make
// room; when every connection is busy, the new one is refused (nullptr).
std::shared_ptr<Connection> Host::Impl::open_connection(tcp::socket& socket) {
  std::shared_ptr<Connection> evicted;
  std::shared_ptr<Connection> made;
  {
    std::lock_guard lock(connections_mutex);
    if (connections.size() >= options.max_connections) {
      for (auto& [id, c] : connections)
        if (c->idle && (!evicted || c->idle_since < evicted->idle_since)) evicted = c;
      if (!evicted) return nullptr;
      connections.erase(evicted->id);
    }
    made = std::make_shared<Connection>(std::move(socket), next_connection_id++);
    connections.emplace(made->id, made);
  }
  if (evicted)
    net::post(evicted->stream.get_executor(), [evicted] {
      beast::error_code ec;
      evicted->stream.socket().shutdown(tcp::socket::shutdown_both, ec);
      evicted->stream.close();
    });
  return made;
}

void Host::Impl::close_connection(const Connection& connection) {
  std::lock_guard lock(connections_mutex);
  connections.erase(connection.id);
}

void Host::Impl::set_idle(Connection& connection, bool idle) {
  std::lock_guard lock(connections_mutex);
  connection.idle = idle;
  if (idle) connection.idle_since = Clock::now();
}

bool Host::Impl::reserve_body(std::size_t bytes) {
  std::size_t held = bodies_in_flight.load();
  do {
    if (held + bytes > options.body_budget) return false;
  } while (!bodies_in_flight.compare_exchange_weak(held, held + bytes));
  return true;
}

// Starts work that settles a Reply exactly once, from any thread, and resumes on this coroutine's executor with
// the answer.
awaitable<Answer> Host::Impl::await_answer(std::function<void(Reply)> start) {
  // A sync body answers inside start() on this thread: the answer is then taken at once, with no timer and no
  // wake-up posted. Only an answer that comes later (an async body) is waited for on the timer.
  struct Waiter {
    std::mutex mutex;
    std::optional<Answer> answer;               // guarded by mutex
    std::optional<net::steady_timer> timer;     // guarded by mutex; made when the coroutine starts to wait
  };
  auto ex = co_await net::this_coro::executor;
  auto waiter = std::make_shared<Waiter>();
  start([waiter, ex](Answer a) {
    bool waiting = false;
    {
      std::lock_guard lock(waiter->mutex);
      waiter->answer = std::move(a);
      waiting = waiter->timer.has_value();
    }
    // Cancelled on the waiting coroutine's executor: the timer is used there only.
    if (waiting) net::post(ex, [waiter] { waiter->timer->cancel(); });
  });
  for (;;) {
    {
      std::lock_guard lock(waiter->mutex);
      if (waiter->answer) co_return std::move(*waiter->answer);
      if (!waiter->timer) {
        waiter->timer.emplace(ex);
        waiter->timer->expires_at(Clock::time_point::max());
      }
    }
    beast::error_code ec;
    co_await waiter->timer->async_wait(net::redirect_error(use_awaitable, ec));
  }
}

awaitable<void> Host::Impl::until_calls_open() {
  {
    std::lock_guard lock(gate_mutex);
    if (calls_open) co_return;
  }
  std::function<void(Reply)> start = [this](Reply reply) {
    std::unique_lock lock(gate_mutex);
    if (!calls_open) {
      calls_waiting.push_back(std::move(reply));
      return;
    }
    lock.unlock();
    reply(Answer(std::string("null")));
  };
  (void)co_await await_answer(std::move(start));
}

void Host::Impl::open_calls() {
  std::vector<Reply> waiting;
  {
    std::lock_guard lock(gate_mutex);
    calls_open = true;
    waiting.swap(calls_waiting);
  }
  for (Reply& reply : waiting) reply(Answer(std::string("null")));
}

void Host::Impl::start_io_threads() {
  if (io_work) return;
  io_work.emplace(net::make_work_guard(io));
  int count = options.io_threads;
  if (count <= 0) count = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 4, 16);
  for (int i = 1; i < count; ++i)
    threads.emplace_back([this] {
      prepare_fatal_signal_stack();
      name_this_thread("io");
      io.run();
    });
}

awaitable<Response> Host::Impl::serve_ipc(const Admission& admission, Request& req) {
  Call call;
  call.command = admission.name;
  call.window = admission.label;
  call.raw = admission.raw_payload;
  call.body = std::move(req.body());
  if (call.raw)
    for (const auto& field : req) {
      std::string key(sv(field.name_string()));
      std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
      if (key.starts_with("x-") && key != kTokenHeader) call.headers[key] = std::string(sv(field.value()));
    }
  // Named, not a temporary inside the co_await: g++ 12 may destroy such temporaries twice.
  std::function<void(Reply)> start = [this, &call](Reply reply) {
    std::string name = call.command;
    if (!dispatcher->invoke(std::move(call), reply)) reply(std::unexpected(fmt::format("Command {} not found", name)));
  };
  auto answer = co_await await_answer(std::move(start));
  co_return answer_response(std::move(answer), req.version(), req.keep_alive());
}

awaitable<Response> Host::Impl::serve_control(const Admission& admission, Request& req,
                                              std::function<void()>& after_answer) {
  auto it = controls.find(admission.name);
  if (it == controls.end())
    co_return answer_response(std::unexpected(fmt::format("Command {} not found", admission.name)), req.version(),
                              req.keep_alive());
  after_answer = it->second.after_answer;
  // Control verbs may wait (quit, window opening): they run off the io threads.
  std::function<void(Reply)> start = [this, fn = it->second.handler, body = std::move(req.body())](Reply reply) {
    services.post([fn, body, reply = std::move(reply)] { reply(fn(body)); });
  };
  auto answer = co_await await_answer(std::move(start));
  co_return answer_response(answer, req.version(), req.keep_alive());
}

Response Host::Impl::serve_shell(const Admission& admission, const Request& req) {
  Answer answer = shell_handler ? shell_handler(admission.label, admission.name, req.body())
                                : Answer(std::unexpected(fmt::format("Command {} not found", admission.name)));
  return answer_response(answer, req.version(), req.keep_alive());
}

awaitable<void> Host::Impl::serve_events(std::shared_ptr<Connection> connection, std::string label) {
  auto ex = co_await net::this_coro::executor;
  auto client = std::make_shared<SseClient>(ex, label, connection);
  {
    std::lock_guard lock(sse_mutex);
    std::erase_if(sse_clients, [](const auto& w) { return w.expired(); });
    sse_clients.push_back(client);
  }
  auto& stream = connection->stream;
  static const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\nConnection: close\r\n\r\nretry: 1000\n\n";
  beast::error_code ec;
  stream.expires_after(options.idle_timeout);
  co_await net::async_write(stream, net::buffer(head), net::redirect_error(use_awaitable, ec));
  while (!ec) {
    std::vector<std::shared_ptr<const std::string>> batch;
    {
      std::lock_guard lock(client->mutex);
      if (client->closed) break;  // fell behind: dropped, the page reconnects
      batch.assign(client->queue.begin(), client->queue.end());
      client->queue.clear();
      client->queued_bytes = 0;
    }
    if (!batch.empty()) {
      std::vector<net::const_buffer> buffers;
      std::size_t bytes = 0;
      for (const auto& m : batch) {
        buffers.push_back(net::buffer(*m));
        bytes += m->size();
      }
      stream.expires_after(transfer_timeout(bytes));
      co_await net::async_write(stream, buffers, net::redirect_error(use_awaitable, ec));
      continue;
    }
    stream.expires_never();
    client->signal.expires_after(kSseHeartbeat);
    beast::error_code wait_ec;
    co_await client->signal.async_wait(net::redirect_error(use_awaitable, wait_ec));
    if (!wait_ec) {  // heartbeat: also finds connections the page has dropped
      static const std::string ping = ": ping\n\n";
      stream.expires_after(options.idle_timeout);
      co_await net::async_write(stream, net::buffer(ping), net::redirect_error(use_awaitable, ec));
    }
  }
  std::lock_guard lock(client->mutex);
  client->closed = true;
  client->queue.clear();
  client->queued_bytes = 0;
}

Response Host::Impl::serve_file(const Request& req) {
  unsigned version = req.version();
  bool keep = req.keep_alive();
  auto path = target_path(sv(req.target())).substr(std::string_view("/asset/").size());
  // Outside the scope and missing answer alike, so that the route tells nothing about files it may not serve.
  auto resolved = resolve_asset_path(path, scope);
  if (!resolved) return error_status(resolved.error(), "这个文件不能打开", version, keep);
  std::error_code fec;
  auto size = std::filesystem::file_size(*resolved, fec);
  if (fec) return error_status(404, "这个文件不能打开", version, keep);
  auto range = parse_range(sv(req[http::field::range]), size);
  if (!range) {
    auto res = error_status(416, "请求的范围不对", version, keep);
    res.set(http::field::content_range, fmt::format("bytes */{}", size));
    return res;
  }
  std::uint64_t first = 0, last = size == 0 ? 0 : size - 1;
  if (*range) first = (*range)->first, last = (*range)->last;
  std::uint64_t length = size == 0 ? 0 : last - first + 1;
  std::ifstream in(*resolved, std::ios::binary);
  std::string body(length, '\0');
  in.seekg(static_cast<std::streamoff>(first));
  if (length > 0 && !in.read(body.data(), static_cast<std::streamsize>(length)))
    return error_status(404, "这个文件不能打开", version, keep);
  auto res = make_response(*range ? http::status::partial_content : http::status::ok, std::move(body),
                           asset_content_type(*resolved), version, keep);
  res.set(http::field::accept_ranges, "bytes");
  // A user file is data, never a page of ours: no script may run in it if it is opened directly.
  res.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox");
  if (*range) res.set(http::field::content_range, fmt::format("bytes {}-{}/{}", first, last, size));
  return res;
}

Response Host::Impl::serve_launch(const Connection& connection, const Admission& admission, const Request& req) {
  // Only this program's own account may have a window's token: the browser it started is of that account, and
  // that account can read the tokens in the runtime file anyway. The first ask of this account gets the window's
  // page with its token inside; any other ask (another account, a name asked again or never given, a page loaded
  // again at its launch address) gets the page of the name alone, which tells nothing, not even whether the name
  // exists. A page loaded again finds its token where it kept it (shell.ts).
  beast::error_code ec;
  const auto peer = connection.stream.socket().remote_endpoint(ec);
  std::optional<std::string> url;
  if (!ec && launches) {
    const auto uid = loopback_peer_uid(peer.port(), port);
    if (uid && *uid == ::geteuid()) url = launches->take(admission.name);
    // A refused caller leaves a window without its token: the log says why (never the address's name).
    else if (!uid) diag_log("窗口", fmt::format("窗口的启动地址没有给出去：{}", uid.error()));
    else diag_log("窗口", fmt::format("窗口的启动地址没有给出去：连接来自另一个账户（{}）", *uid));
  }
  std::string target;  // the page's path and query
  if (url) {
    const std::size_t scheme = url->find("://");
    const std::size_t path = scheme == std::string::npos ? std::string::npos : url->find('/', scheme + 3);
    if (path != std::string::npos) target = url->substr(path);
  } else if (auto page = launch_page(admission.name)) {
    target = std::move(*page);
  }
  const ServedAsset asset = assets.route(target_path(target));
  if (target.empty() || !asset.is_page)
    return error_status(404, "这个窗口地址不能用了", req.version(), req.keep_alive());
  const std::string token = url ? query_param(target, "t") : std::string();
  Response res = make_response(http::status::ok, token.empty() ? std::string(asset.body) : with_token(asset.body, token),
                               asset.content_type, req.version(), req.keep_alive());
  res.set("Content-Security-Policy", served_policy(asset.path));
  std::lock_guard lock(served_mutex);
  ++pages_served[std::string(asset.path)];
  return res;
}

Response Host::Impl::serve_page(const Request& req) {
  ServedAsset asset = assets.route(target_path(sv(req.target())));  // the router decodes the path itself
  Response res = make_response(http::status::ok, std::string(asset.body), asset.content_type, req.version(),
                               req.keep_alive());
  if (asset.is_page) {
    res.set("Content-Security-Policy", served_policy(asset.path));
    if (req.method() == http::verb::get) {
      std::lock_guard lock(served_mutex);
      ++pages_served[std::string(asset.path)];
    }
  } else {
    res.set(http::field::cache_control, "public, max-age=31536000, immutable");
  }
  if (req.method() == http::verb::head) res.body().clear();
  return res;
}

// Writes one answer within its deadline; false when the connection is gone.
awaitable<bool> Host::Impl::write_answer(Connection& connection, Response& res) {
  beast::error_code ec;
  connection.stream.expires_after(transfer_timeout(res.body().size()));
  co_await http::async_write(connection.stream, res, net::redirect_error(use_awaitable, ec));
  co_return !ec;
}

// Ends a connection whose request body was not read: the rest of what the caller sends (up to a bound, within a
// deadline) is read and thrown away, so that it reads the answer instead of a reset.
awaitable<void> Host::Impl::end_unread(Connection& connection, std::uint64_t declared) {
  beast::error_code ec;
  auto& stream = connection.stream;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  // A sender that is not done within the head deadline loses the answer: a refused caller holds nothing longer.
  std::uint64_t limit = std::min(declared, kDrainLimit);
  stream.expires_after(options.head_timeout);
  std::array<char, 65536> sink;
  std::uint64_t drained = 0;
  while (drained < limit) {
    auto n = co_await stream.async_read_some(net::buffer(sink), net::redirect_error(use_awaitable, ec));
    if (ec) break;
    drained += n;
  }
}

awaitable<void> Host::Impl::session(std::shared_ptr<Connection> connection) {
  auto& stream = connection->stream;
  beast::flat_buffer buffer;
  bool first_request = true;
  for (;;) {
    beast::error_code ec;
    set_idle(*connection, true);
    if (!first_request && buffer.size() == 0) {
      // A kept-alive connection may wait this long for its next request; its head then has the head deadline.
      stream.expires_after(options.idle_timeout);
      auto n = co_await stream.async_read_some(buffer.prepare(4096), net::redirect_error(use_awaitable, ec));
      if (ec) break;
      buffer.commit(n);
    }
    first_request = false;
    http::request_parser<http::string_body> parser;
    parser.header_limit(32 * 1024);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // the gate decides once the route is known
    stream.expires_after(options.head_timeout);
    co_await http::async_read_header(stream, buffer, parser, net::redirect_error(use_awaitable, ec));
    if (ec) break;
    set_idle(*connection, false);

    const Request& head_req = parser.get();
    unsigned version = head_req.version();
    bool keep = head_req.keep_alive();
    Admission admission = gate->admit(head_of(head_req));
    auto length = parser.content_length();
    // Bytes still to come: the declared length, or for a chunked body anything up to the route's limit (the
    // largest limit for a refused request, whose rest is only drained).
    std::uint64_t chunked_bound = admission.route == Route::Refused ? kRawBodyLimit : admission.body_limit;
    std::uint64_t declared = length ? *length : (parser.chunked() ? chunked_bound : 0);
    if (admission.route == Route::Refused || declared > admission.body_limit) {
      bool too_large = admission.route != Route::Refused;
      Response res = too_large ? error_status(413, "请求内容太大", version, false)
                               : error_status(admission.status, admission.sentence, version, keep && declared == 0);
      bool kept = res.keep_alive();
      if (!co_await write_answer(*connection, res)) break;
      if (kept) continue;
      co_await end_unread(*connection, declared);
      break;
    }
    if (!reserve_body(declared)) {
      Response res = error_status(503, "现在忙不过来，请稍后再试", version, false);
      if (co_await write_answer(*connection, res)) co_await end_unread(*connection, declared);
      break;
    }
    struct Reservation {
      Impl& impl;
      std::size_t bytes;
      ~Reservation() { impl.release_body(bytes); }
    } reservation{*this, declared};

    if (!parser.is_done()) {
      parser.body_limit(admission.body_limit);
      // Each read takes at most what the buffer holds: a body comes in reads of up to 64 KiB, not of 512 bytes
      // (a 50 MB upload would otherwise cost a hundred thousand wake-ups). Given back once the request is read.
      buffer.reserve(std::min<std::uint64_t>(declared, kBodyReadSize));
      stream.expires_after(transfer_timeout(declared));
      co_await http::async_read(stream, buffer, parser, net::redirect_error(use_awaitable, ec));
      buffer.shrink_to_fit();
      if (ec == http::error::body_limit) {
        Response res = error_status(413, "请求内容太大", version, false);
        if (co_await write_answer(*connection, res)) co_await end_unread(*connection, kRawBodyLimit);
        break;
      }
      if (ec) break;
    }
    Request req = parser.release();
    Response res;
    std::function<void()> after_answer;
    const bool is_call =
        admission.route == Route::Ipc || admission.route == Route::Control || admission.route == Route::Shell;
    std::optional<Answering> answering;
    if (is_call) answering.emplace(*this);
    // A call or an event stream of a window's page: the page runs (the first show waits for it to show itself).
    if (admission.route == Route::Ipc || admission.route == Route::Shell || admission.route == Route::Events)
      windows.page_heard(admission.label);
    // Calls wait until the program runs; pages, files and event streams never do.
    if (is_call) co_await until_calls_open();
    switch (admission.route) {
      case Route::Events:
        co_await serve_events(connection, admission.label);
        close_connection(*connection);
        co_return;
      case Route::Ipc: res = co_await serve_ipc(admission, req); break;
      case Route::Control: res = co_await serve_control(admission, req, after_answer); break;
      case Route::Shell: res = serve_shell(admission, req); break;
      case Route::Asset: res = serve_file(req); break;
      case Route::Page: res = serve_page(req); break;
      case Route::Launch: res = serve_launch(*connection, admission, req); break;
      case Route::Refused: break;
    }
    if (is_call && options.answer_delay.count() > 0) {
      net::steady_timer late(stream.get_executor(), options.answer_delay);
      co_await late.async_wait(net::redirect_error(use_awaitable, ec));
    }
    bool kept = res.keep_alive();
    const bool written = co_await write_answer(*connection, res);
    answering.reset();
    if (after_answer) after_answer();
    if (!written || !kept) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.close();
  close_connection(*connection);
}

awaitable<void> Host::Impl::accept_loop() {
  constexpr auto kFirstPause = std::chrono::milliseconds(10);
  constexpr auto kLongestPause = std::chrono::milliseconds(1000);
  auto pause = kFirstPause;
  net::steady_timer backoff(io);
  for (;;) {
    beast::error_code ec;
    tcp::socket socket(net::make_strand(io));
    co_await acceptor.async_accept(socket, net::redirect_error(use_awaitable, ec));
    if (ec == net::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors, for example: wait for connections to end instead of retrying at once.
      backoff.expires_after(pause);
      co_await backoff.async_wait(net::redirect_error(use_awaitable, ec));
      pause = std::min(pause * 2, kLongestPause);
      continue;
    }
    pause = kFirstPause;
    set_close_on_exec(socket.native_handle());
    // Answers go out at once: waiting to merge small writes costs a delayed acknowledgement on loopback.
    socket.set_option(tcp::no_delay(true), ec);
    auto strand = socket.get_executor();
    auto connection = open_connection(socket);
    if (!connection) {  // every connection is busy: this one is refused
      socket.close(ec);
      continue;
    }
    net::co_spawn(strand, session(std::move(connection)), net::detached);
  }
}

Host::Host(Options options, WindowRegistry& windows, const AssetTable& assets)
    : impl_(std::make_unique<Impl>(options, windows, assets)) {}

Host::~Host() {
  stop();
  // Pages served while the program started, and it ended before it ran.
  for (auto& t : impl_->threads) t.join();
  finish_work();
}

void Host::finish_work() {
  impl_->services.finish();
  impl_->workers.finish();
}

void Host::set_dispatcher(Dispatcher& dispatcher) { impl_->dispatcher = &dispatcher; }
void Host::add_control(std::string verb, ControlHandler handler, std::function<void()> after_answer) {
  impl_->controls[std::move(verb)] = Impl::ControlVerb{std::move(handler), std::move(after_answer)};
}
void Host::set_shell_handler(ShellHandler handler) { impl_->shell_handler = std::move(handler); }
void Host::set_launches(std::shared_ptr<LaunchTable> launches) { impl_->launches = std::move(launches); }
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
  if (ec) return std::unexpected(fmt::format("监听 127.0.0.1:{} 失败：{}", impl_->options.port, system_error_text(ec)));
  set_close_on_exec(acc.native_handle());
  // Connections must never take every descriptor: the database, the log and the files need theirs.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
    impl_->options.max_connections =
        std::max<std::size_t>(1, std::min<std::size_t>(impl_->options.max_connections, files.rlim_cur / 2));
  impl_->port = acc.local_endpoint().port();
  impl_->gate = std::make_unique<RequestGate>(
      impl_->port, [this](std::string_view token) { return impl_->windows.label_for_token(token); },
      impl_->control_token);
  net::co_spawn(impl_->io, impl_->accept_loop(), net::detached);
  return impl_->port;
}

std::map<std::string, std::uint64_t> Host::pages_served() const {
  std::lock_guard lock(impl_->served_mutex);
  return impl_->pages_served;
}

std::uint16_t Host::port() const { return impl_->port; }
std::string Host::base_url() const { return fmt::format("http://127.0.0.1:{}/", impl_->port); }
const std::string& Host::control_token() const { return impl_->control_token; }

void Host::serve_pages() { impl_->start_io_threads(); }

void Host::run() {
  impl_->start_io_threads();
  impl_->open_calls();
  impl_->io.run();
  impl_->io_work.reset();
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
}

void Host::stop() {
  {
    std::lock_guard lock(impl_->answering_mutex);
    impl_->stopped = true;
    impl_->after_answered.clear();
  }
  impl_->io.stop();
}

void Host::emit(std::string_view event, std::string_view payload_json, std::optional<std::string_view> label) {
  auto message = std::make_shared<const std::string>(fmt::format("event: {}\ndata: {}\n\n", event, payload_json));
  std::vector<std::shared_ptr<SseClient>> targets;
  {
    std::lock_guard lock(impl_->sse_mutex);
    for (auto& weak : impl_->sse_clients)
      if (auto c = weak.lock(); c && (!label || c->label == *label)) targets.push_back(std::move(c));
  }
  for (auto& c : targets) {
    bool dropped = false;
    {
      std::lock_guard lock(c->mutex);
      if (c->closed) continue;
      // A page that does not read its events is dropped rather than let its backlog grow; it reconnects.
      if (!c->queue.empty() && c->queued_bytes + message->size() > impl_->options.event_backlog) {
        c->closed = true;
        c->queue.clear();
        c->queued_bytes = 0;
        dropped = true;
      } else {
        c->queue.push_back(message);
        c->queued_bytes += message->size();
      }
    }
    auto connection = dropped ? c->connection.lock() : nullptr;
    net::post(c->signal.get_executor(), [c, connection] {
      c->signal.cancel();
      if (connection) connection->stream.close();  // also ends a write the page is not reading
    });
  }
}

void Host::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto timer = std::make_shared<net::steady_timer>(impl_->io, delay);
  timer->async_wait([timer, fn = std::move(fn)](beast::error_code ec) {
    if (!ec) fn();
  });
}

void Host::Impl::answered() {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(answering_mutex);
    if (--calls_answering == 0 && !stopped) ready.swap(after_answered);
  }
  for (auto& fn : ready) net::post(io, std::move(fn));
}

void Host::after_answers(std::chrono::milliseconds most, std::function<void()> fn) {
  auto once = std::make_shared<std::atomic<bool>>(false);
  auto run = [once, fn = std::move(fn)] {
    if (!once->exchange(true)) fn();
  };
  {
    std::lock_guard lock(impl_->answering_mutex);
    if (impl_->stopped) return;
    if (impl_->calls_answering == 0) {
      net::post(impl_->io, std::move(run));
      return;
    }
    impl_->after_answered.push_back(run);
  }
  after(most, std::move(run));
}

void Host::post_work(std::function<void()> fn) { impl_->workers.post(std::move(fn)); }

void Host::post_service(std::function<void()> fn) { impl_->services.post(std::move(fn)); }

}  // namespace quibra
