// The in-process fixture of the tests below the host: the application state over a real database in a temporary
// folder, an event recorder, a window registry and a dispatcher, as the program wires them, and a fixed "now".
// Tests through the host use RunningApp (support/running_app.h) instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/app.h"
#include "core/call.h"
#include "core/dispatch.h"
#include "windows/windows.h"
#include "support/temp_folder.h"

namespace quibra::testing {

// Whether a set "now" runs on from where it was set, or stands still there until the test sets it again (so that
// the time the work in between takes, longer on a busy machine, moves nothing).
enum class NowMoves { RunsOn, Held };

// "Now" is fixed for the fixture's life and put back to the real clock afterwards.
struct FixedNow {
  explicit FixedNow(const std::string& local, NowMoves moves = NowMoves::RunsOn);
  ~FixedNow();
  FixedNow(const FixedNow&) = delete;
  FixedNow& operator=(const FixedNow&) = delete;
};

struct RecordedEvent {
  std::string name, payload;
  std::optional<std::string> label;  // nullopt: sent to every window
};

// Keeps every event sent, in order. Thread-safe: emit and take may be called from any thread.
class EventRecorder final : public EventSink {
 public:
  void emit(std::string_view event, std::string_view payload, std::optional<std::string_view> label) override;
  // The events sent since the last take, which are then forgotten.
  std::vector<RecordedEvent> take();
  // The names of take().
  std::vector<std::string> names();

 private:
  std::mutex mutex_;
  std::vector<RecordedEvent> events_;  // guarded by mutex_
};

// A page call of `command` with the JSON body `body` from the window `window`.
Call call_of(std::string command, std::string body = "{}", std::string window = "main");

// The application as the program builds it, over a fresh temporary folder: the data folder is `folder / "data"`
// (with "quibra.db" opened in it unless Options::database is false; a database that does not open throws, failing
// the test), the app folder `folder / "home"`, the device id "aaaaaaaaaaaa". Async command bodies run inline by
// default, or each on a thread of its own, which join_tasks() and the destructor wait for. Not thread-safe itself;
// its members are as their own headers say.
struct TestApp {
  enum class Tasks { Inline, OnThreads };
  struct Options {
    bool database = true;
    Tasks tasks = Tasks::Inline;
  };

  TestApp() : TestApp(Options{}) {}
  explicit TestApp(Options options);
  ~TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  // Calls `command` through the dispatcher as the page of `window` would; a call the dispatcher declines (no
  // such command or no body) fails the test and answers "no answer". With Tasks::OnThreads the task is awaited.
  Answer call(const std::string& command, const std::string& body = "{}", const std::string& window = "main");

  // Waits until every task started so far has ended (Tasks::OnThreads).
  void join_tasks();

  template <typename F>
  auto with_db(F&& f) {
    return state.db.with(std::forward<F>(f));
  }
  // Runs statements that arrange rows; a failing statement throws, which fails the test.
  void exec(const std::string& sql);
  // The first column of the first row as an integer; -999 when there is none or the statement fails.
  std::int64_t integer(const std::string& sql);
  // The first column of the first row as text; "<none>" for no row or a failing statement, "<null>" for NULL.
  std::string text(const std::string& sql);

  TempFolder folder{"quibra-app"};
  AppState state;
  EventRecorder events;
  WindowRegistry windows{WindowRegistry::Options{}};
  AppHandle app;
  Dispatcher dispatcher{app};

 private:
  std::mutex tasks_mutex_;
  std::vector<std::thread> tasks_;  // guarded by tasks_mutex_
};

}  // namespace quibra::testing
