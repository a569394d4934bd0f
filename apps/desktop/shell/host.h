// The loopback shell host: serves the pages, carries page calls to the dispatcher, pushes events and files.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/call.h"
#include "core/events.h"

namespace quibra {

class AssetTable;
class Dispatcher;
class LaunchTable;
class WindowRegistry;

// A control verb (`POST /control/<verb>`, control token only): takes the JSON body text, answers like a command.
using ControlHandler = std::function<Answer(const std::string& body)>;

// A page operation on the calling window (`POST /shell/<name>`), after the permission check.
using ShellHandler = std::function<Answer(std::string_view label, std::string_view name, const std::string& body)>;

// HTTP/1.1 on 127.0.0.1 only. Every request's head is checked before its body is read (shell/request_gate.h):
// Host header is this host's own → an Origin, where present, is this host's own → token valid → permission of
// the token's window → handler. Everything a caller can hold is bounded: the time to send a head, a body and to
// read an answer, the time a kept-alive connection may sit idle, the number of open connections (the oldest idle
// one makes room for a new one), the bytes of bodies in flight, and each event stream's backlog (a page that
// falls that far behind is dropped and reconnects).
// Thread-safety: emit, after, after_answers, post_work and post_service may be called from any thread; the set-up
// calls (add_control, set_asset_scope, set_shell_handler, set_dispatcher) only before start().
class Host final : public EventSink {
 public:
  struct Options {
    std::uint16_t port = 0;  // 0: an ephemeral port
    // Threads that serve requests and run sync commands: enough that a few long reads (a list of thousands of
    // reminders) leave threads free for the short calls of other windows and clients.
    int io_threads = 0;      // threads that serve requests and run sync commands; 0: one per processor, 4 to 16
    // The async runtime (async commands and background work): this many threads always, more while all are busy
    // (a picker open, a network call), up to worker_most.
    int worker_threads = 8;
    int worker_most = 64;
    // The service lane (the first scheduler pass and `tick`, shortcut presses, tray clicks, control verbs): this
    // many threads, up to twice as many while all are busy.
    int service_threads = 2;
    // A request's head must arrive within this, counted from the connection or from its first byte; bodies and
    // answers get this plus a second for every 4 MiB.
    std::chrono::milliseconds head_timeout{10'000};
    std::chrono::milliseconds idle_timeout{30'000};  // a kept-alive connection waiting for its next request
    std::size_t max_connections = 256;               // open connections, event streams included
    std::size_t body_budget = 512u << 20;            // bytes of request bodies held at once, all connections
    std::size_t event_backlog = 1u << 20;            // bytes of events one page may have waiting
    // Test hooks only: every answer of a call (a command, a page operation, a control verb) is written this late,
    // as on a machine too busy to write it at once.
    std::chrono::milliseconds answer_delay{0};
  };

  Host(Options options, WindowRegistry& windows, const AssetTable& assets);
  ~Host() override;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Where page calls go. Must be set before start().
  void set_dispatcher(Dispatcher& dispatcher);
  // `after_answer`, when given, runs on an io thread each time the verb's answer has been written (or could not
  // be): the quit, whose answer must reach its caller before the host stops.
  void add_control(std::string verb, ControlHandler handler, std::function<void()> after_answer = {});
  void set_shell_handler(ShellHandler handler);
  // Files the asset route may serve: everything below `attachments`, and files directly inside `sounds`.
  void set_asset_scope(std::filesystem::path attachments, std::filesystem::path sounds);
  // The windows' launch addresses: `GET /launch/<run>-<n>-<page>` from a connection of this program's own account
  // is answered once with the page of the address kept under the name, the window's token inside it; any other ask
  // with that page alone (404 for a name of another shape). Before start().
  void set_launches(std::shared_ptr<LaunchTable> launches);

  // Binds and listens; gives the port.
  std::expected<std::uint16_t, std::string> start();
  std::uint16_t port() const;
  // "http://127.0.0.1:<port>/"
  std::string base_url() const;
  // How many times each page document ("index.html" …) was sent: a page loaded again (reloaded) counts again.
  std::map<std::string, std::uint64_t> pages_served() const;
  // The token of the control endpoint (256 random bits, hex). Never logged.
  const std::string& control_token() const;

  // Starts the io threads before the program is ready: pages, their files and their event streams are served at
  // once, so that a window's page loads while the program finishes starting; calls (commands, shell operations,
  // control verbs) that come meanwhile wait until run(). Optional, after start() and before run().
  void serve_pages();
  // Lets the calls through, then runs the event loop on the calling thread (plus the io threads) until stop().
  void run();
  // Ends run(); pending work is dropped.
  void stop();
  // Once run() has returned: lets the worker pool finish the work already posted and ends its threads, so that no
  // background work runs while the program takes apart what that work reaches. Work posted later never runs.
  void finish_work();

  void emit(std::string_view event, std::string_view payload_json,
            std::optional<std::string_view> label = std::nullopt) override;

  // Runs `fn` on the event loop after `delay`.
  void after(std::chrono::milliseconds delay, std::function<void()> fn);
  // Runs `fn` once on the event loop as soon as no call is being answered (every call that came has its answer
  // written, or could not be written), or after `most`: for the quit, whose own call, or the call that asked for
  // it, must hear its answer before the host stops.
  void after_answers(std::chrono::milliseconds most, std::function<void()> fn);
  // Runs `fn` on the async runtime's worker pool.
  void post_work(std::function<void()> fn);
  // Runs `fn` on the service lane: for work that must act promptly (the first scheduler pass, a shortcut press, a
  // tray click) and never waits for the user or the network itself.
  void post_service(std::function<void()> fn);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quibra
