/*
 * Builds the application state, window registry and dispatcher in one process over a temporary
 * folder, and lets a test set the clock and look at the events sent. A call goes through the
 * dispatcher; work handed to the function given to `app` runs at once or on a thread kept in
 * tasks_. Those threads are joined before an answer is read and before the members they use are
 * destroyed.
 */
#include "support/test_app.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "db/schema.h"
#include "db/sqlite.h"
#include "platform/now.h"

namespace quibra::testing {

namespace fs = std::filesystem;

FixedNow::FixedNow(const std::string& local, NowMoves moves) {
  const auto at = parse_local(local);
  // hold_now needs a value, so a `local` that does not parse goes to set_now empty, the same call
  // the destructor makes.
  if (moves == NowMoves::Held && at) hold_now(*at);
  else set_now(at);
}

FixedNow::~FixedNow() { set_now(std::nullopt); }

void EventRecorder::emit(std::string_view event, std::string_view payload, std::optional<std::string_view> label) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), std::string(payload),
                     label ? std::optional<std::string>(std::string(*label)) : std::nullopt});
}

std::vector<RecordedEvent> EventRecorder::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(events_, {});
}

// Empties the recorder as take() does: a take() right after it finds only what was sent since.
std::vector<std::string> EventRecorder::names() {
  std::vector<std::string> out;
  for (auto& e : take()) out.push_back(std::move(e.name));
  return out;
}

Call call_of(std::string command, std::string body, std::string window) {
  Call c;
  c.command = std::move(command);
  c.body = std::move(body);
  c.window = std::move(window);
  return c;
}

TestApp::TestApp(Options options)
    : app{state, events, windows, [this, tasks = options.tasks](std::function<void()> fn) {
            if (tasks == Tasks::Inline) return fn();
            std::lock_guard lock(tasks_mutex_);
            tasks_.emplace_back(std::move(fn));
          }} {
  state.app_folder = folder.path / "home";
  state.data_folder = folder.path / "data";
  state.device_id = "aaaaaaaaaaaa";
  fs::create_directories(state.app_folder);
  fs::create_directories(state.data_folder);
  if (!options.database) return;
  auto db = open_database(state.data_folder);
  if (!db) throw std::runtime_error(db.error());
  state.db.set(std::move(*db));
}

TestApp::~TestApp() { join_tasks(); }

void TestApp::join_tasks() {
  // A task may start another: take the threads until none is left.
  for (;;) {
    // The lock is let go before the joins: a task that starts another needs tasks_mutex_ to add
    // its thread, and could never end while it was held here.
    std::vector<std::thread> running;
    {
      std::lock_guard lock(tasks_mutex_);
      running = std::exchange(tasks_, {});
    }
    if (running.empty()) return;
    for (auto& t : running) t.join();
  }
}

Answer TestApp::call(const std::string& command, const std::string& body, const std::string& window) {
  std::optional<Answer> got;
  // The answer may come from a task's thread, so `got` is read only after join_tasks().
  EXPECT_TRUE(dispatcher.invoke(call_of(command, body, window), [&](Answer a) { got = std::move(a); })) << command;
  join_tasks();
  return got.value_or(std::unexpected(std::string("no answer")));
}

void TestApp::exec(const std::string& sql) {
  state.db.with([&](Database& db) {
    auto r = db.exec(sql);
    if (!r) throw std::runtime_error(r.error());
  });
}

std::int64_t TestApp::integer(const std::string& sql) {
  return state.db.with([&](Database& db) { return db.query_int(sql).value_or(-999); });
}

std::string TestApp::text(const std::string& sql) {
  return state.db.with([&](Database& db) {
    auto s = db.prepare(sql);
    if (!s || !s->step().value_or(false)) return std::string("<none>");
    return s->column_is_null(0) ? std::string("<null>") : s->column_text(0);
  });
}

}  // namespace quibra::testing
