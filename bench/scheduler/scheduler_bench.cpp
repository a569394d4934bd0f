// The scheduler: one pass over 10,000 stored reminders of which 100 are due, and one with nothing due, below the
// host on a real database. Reports the pass time and how long the pass holds the database lock to move the due
// reminders (median and p99), each beside its floor measured in the same run (the bare due query, the 100 bare
// updates and their commit, with statements prepared once; for a pass with nothing due, the bare due query alone)
// and the ratio to it; and, once, the first pass of a day, which also writes the daily snapshot and purges the
// trash.
//
// Then the whole pass through the test hooks (`tick`, answered once the pass is done: the tray's refresh included)
// of the real program on an X display of its own (Xvfb with openbox) with a session bus and a notification area's
// watcher, started as at log-on with the widget on, over the same 10,000 reminders: with nothing new due, and with
// 100 due (made due again between passes through a connection of the bench's own), each beside a control call
// (`idle`) on the same connection in the same run, and the ratio to it; and where a pass with 100 due spends its
// time, step by step, as the pass reports it (`took_us` of the tick's answer).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/schema.h"
#include "db/sqlite.h"
#include "core/app.h"
#include "platform/activity.h"
#include "platform/now.h"
#include "reminders/focus.h"
#include "reminders/reminder_rows.h"
#include "scheduler/scheduler.h"
#include "windows/windows.h"
#include "support/dbus_session.h"
#include "support/running_app.h"
#include "support/temp_folder.h"
#include "support/x_session.h"
#include "../support/bench_support.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kStored = 10'000;
constexpr int kDue = 100;
constexpr int kPasses = 300;

using quibra::bench::percentile;
using quibra::bench::report;
using quibra::bench::report_against;

constexpr const char* kDueQuery =
    "SELECT id, urgent FROM reminders WHERE done=0 AND state=0 AND deleted_at IS NULL AND allday=0 "
    "AND COALESCE(snoozed_until, due_at) <= ?1 "
    "AND (only_on='[]' OR EXISTS(SELECT 1 FROM json_each(only_on) WHERE value=?2))";

// The SQL work of a pass alone: the due query, one update per due row and the commit, statements prepared once.
// With `move` false, the due query alone. Median in microseconds.
double floor_of_pass(quibra::Database& db, bool move) {
  auto due = db.prepare(kDueQuery);
  auto update = db.prepare("UPDATE reminders SET state=?2 WHERE id=?1");
  if (!due || !update) return 0;
  std::vector<double> us;
  for (int i = 0; i < kPasses; ++i) {
    if (move) (void)db.exec("UPDATE reminders SET state=0 WHERE state=1");
    auto t = Clock::now();
    auto tx = quibra::Transaction::begin(db);
    due->reset();
    due->bind(1, "2030-03-01 09:00").bind(2, "aaaaaaaaaaaa");
    std::vector<std::int64_t> ids;
    (void)due->for_each_row([&](quibra::Statement& row) { ids.push_back(row.column_int64(0)); });
    for (auto id : ids) {
      update->reset();
      (void)update->bind(1, id).bind(2, 1).run();
    }
    if (tx) (void)tx->commit();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
  }
  return percentile(us, 0.5);
}

struct NullSink : quibra::EventSink {
  void emit(std::string_view, std::string_view, std::optional<std::string_view>) override {}
};

// Due times: the first 100 rows before "now" (2030-03-01 09:00), the rest later in the year.
std::string due_of(int i) {
  char buf[32];
  if (i < kDue) std::snprintf(buf, sizeof buf, "2030-03-01 %02d:%02d", 7 + i / 60, i % 60);
  else std::snprintf(buf, sizeof buf, "2030-%02d-%02d %02d:%02d", 4 + i % 8, 1 + i % 28, i % 24, (i * 7) % 60);
  return buf;
}

bool fill(quibra::Database& db) {
  auto tx = quibra::Transaction::begin(db);
  if (!tx) return false;
  for (int i = 0; i < kStored; ++i) {
    quibra::Reminder r;
    r.title = "提醒 " + std::to_string(i);
    r.due_at = due_of(i);
    r.urgent = i % 5 == 0;
    r.uid = "bench-" + std::to_string(i);
    if (!quibra::save_reminder_row(db, r)) return false;
  }
  return tx->commit().has_value();
}

// The whole pass through the test hooks of the real program (see the top of this file). False when a step failed.
bool program_passes() {
  quibra::testing::XSession x;
  quibra::testing::DBusSession bus;
  if (!x.ok() || !bus.ok()) {
    std::fprintf(stderr, "no X display or session bus: %s%s\n", x.error().c_str(), bus.error().c_str());
    return false;
  }
  quibra::testing::TestWatcher watcher(bus.address());
  quibra::testing::TempFolder home("quibra-bench-scheduler-program");
  if (!quibra::testing::prepare_everyday_home(home.path, {{"widget", true}, {"wrap", false}})) return false;
  const auto file = home.path / "data" / "app.quibra" / "quibra.db";
  {
    auto db = quibra::Database::open_existing(file);
    if (!db || !fill(*db)) return false;
  }
  quibra::testing::RunningApp app({"--autostart"}, home.path, {}, x.display(),
                                  {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  quibra::bench::HttpConnection http(app.port());
  std::string body;
  const auto control = [&](const char* verb, std::string_view json) {
    return http.call(app.control(), verb, json, body, "/control/") == 200;
  };
  // The first pass of the day (snapshot, purge, the reminder card opened) and a few more before the measurement.
  if (!control("clock", R"({"now":"2030-03-01 09:00:00"})")) return false;
  for (int i = 0; i < 5; ++i)
    if (!control("tick", "{}")) return false;
  auto own = quibra::Database::open_existing(file);
  if (!own) return false;

  constexpr int kCalls = 200;
  std::vector<double> floor_us, idle_us, due_us;
  constexpr std::array<const char*, 7> kSteps = {"start", "due", "announce", "ring", "chores", "cards", "tray"};
  std::array<std::vector<double>, kSteps.size()> steps;
  for (int i = 0; i < kCalls; ++i) {
    auto t = Clock::now();
    if (!control("idle", R"({"seconds":0})")) return false;
    floor_us.push_back(quibra::bench::micros_since(t));
    t = Clock::now();
    if (!control("tick", "{}")) return false;
    idle_us.push_back(quibra::bench::micros_since(t));
  }
  // The program's own pass (every 10 s) may take the 100 between the bench's update and its tick, which then finds
  // none due: such a sample is taken again, at most 10 times in a run.
  int taken_first = 0;
  while (due_us.size() < kCalls / 2) {
    // The same 100 due again, outside the measurement.
    if (!own->exec("UPDATE reminders SET state=0 WHERE state=1")) return false;
    auto t = Clock::now();
    if (!control("tick", "{}")) return false;
    const double us = quibra::bench::micros_since(t);
    if (body.find("\"due\":100,") != std::string::npos) {
      due_us.push_back(us);
      const auto answer = nlohmann::json::parse(body, nullptr, false);
      const auto took = answer.is_object() ? answer.value("took_us", nlohmann::json()) : nlohmann::json();
      for (std::size_t s = 0; s < kSteps.size(); ++s)
        if (took.is_object() && took.contains(kSteps[s]) && took[kSteps[s]].is_number())
          steps[s].push_back(took[kSteps[s]].get<double>());
      continue;
    }
    if (body.find("\"due\":0,\"queue\":100,") != std::string::npos && ++taken_first <= 10) continue;
    std::fprintf(stderr, "a pass through the program answered %s\n", body.c_str());
    return false;
  }
  const double floor = percentile(floor_us, 0.5);
  report("control call (idle), the floor", floor_us);
  report_against("whole pass through the program, nothing due", idle_us, floor);
  std::printf("%-52s goal: ratio at most 25\n", "");
  report_against("whole pass through the program, 100 due", due_us, floor);
  std::printf("%-52s goal: ratio at most 40\n", "");
  const char* const kStepNames[] = {"settings, widget, browser, quiet (1-4)", "due reminders and queue (5-6)",
                                    "announce (7)", "ring: card, queue-changed, tray (8)", "daily chores (9)",
                                    "briefing and wrap-up checks (10-11)", "tray refresh (12)"};
  for (std::size_t s = 0; s < kSteps.size(); ++s) report(std::string("  of which: ") + kStepNames[s], steps[s]);
  return true;
}

}  // namespace

int main() {
  quibra::testing::TempFolder folder("quibra-bench-scheduler");
  quibra::set_now(quibra::parse_local("2030-03-01 09:00:00"));

  quibra::AppState state;
  state.data_folder = folder.path;
  state.device_id = "aaaaaaaaaaaa";
  auto db = quibra::open_database(folder.path);
  if (!db || !fill(*db)) {
    std::fprintf(stderr, "filling the database failed\n");
    return 1;
  }
  state.db.set(std::move(*db));
  quibra::Settings settings = state.settings.get();
  settings.morning = false;
  settings.wrap = false;
  state.settings.set(settings);

  NullSink sink;
  quibra::WindowRegistry windows{quibra::WindowRegistry::Options{}};
  quibra::AppHandle app{state, sink, windows, [](std::function<void()> fn) { fn(); }};
  quibra::SettableActivity activity;
  quibra::SchedulerEnv env;
  env.activity = &activity;

  // The first pass of the day: snapshot of the whole database and the trash purge, under the lock.
  auto t0 = Clock::now();
  auto first = quibra::scheduler_pass(app, env);
  double first_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  if (first.due != kDue || !first.snapshot) {
    std::fprintf(stderr, "the first pass found %lld due reminders\n", static_cast<long long>(first.due));
    return 1;
  }
  std::printf("%-52s %9.2f us  (lock held %9.2f us)\n", "first pass of the day (snapshot, purge)", first_us,
              std::chrono::duration<double, std::micro>(first.chores_lock + first.due_lock).count());

  const double floor_due = state.db.with([](quibra::Database& d) { return floor_of_pass(d, true); });
  std::vector<double> pass_us, lock_us;
  for (int i = 0; i < kPasses; ++i) {
    // The same 100 become due again (outside the measurement).
    state.db.with([](quibra::Database& d) { (void)d.exec("UPDATE reminders SET state=0 WHERE state=1"); });
    auto t = Clock::now();
    auto r = quibra::scheduler_pass(app, env);
    pass_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    lock_us.push_back(std::chrono::duration<double, std::micro>(r.due_lock).count());
    if (r.due != kDue) {
      std::fprintf(stderr, "pass %d found %lld due reminders\n", i, static_cast<long long>(r.due));
      return 1;
    }
  }
  report_against("pass, 10,000 stored, 100 due", pass_us, floor_due);
  report_against("database lock held to move them", lock_us, floor_due);

  // Nothing due: every pass after the first finds the 100 already ringing.
  const double floor_none = state.db.with([](quibra::Database& d) { return floor_of_pass(d, false); });
  std::vector<double> idle_us, idle_lock_us;
  for (int i = 0; i < kPasses; ++i) {
    auto t = Clock::now();
    auto r = quibra::scheduler_pass(app, env);
    idle_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    idle_lock_us.push_back(std::chrono::duration<double, std::micro>(r.due_lock).count());
    if (r.due != 0 || r.queue != kDue) {
      std::fprintf(stderr, "an idle pass found %lld due, %lld ringing\n", static_cast<long long>(r.due),
                   static_cast<long long>(r.queue));
      return 1;
    }
  }
  report_against("pass, 10,000 stored, nothing due", idle_us, floor_none);
  report_against("database lock held", idle_lock_us, floor_none);

  // Where the lock time goes: the due query with its updates and commit, and the count of the queue.
  std::vector<double> move_us, commit_us, list_us;
  for (int i = 0; i < kPasses; ++i) {
    state.db.with([&](quibra::Database& d) {
      (void)d.exec("UPDATE reminders SET state=0 WHERE state=1");
      auto t = Clock::now();
      auto tx = quibra::Transaction::begin(d);
      std::int64_t due = quibra::take_due_reminders(d, "2030-03-01 09:00", state.device_id, false);
      auto c = Clock::now();
      if (tx) (void)tx->commit();
      auto l = Clock::now();
      auto queue = quibra::count_reminders_in_state(d, 1);
      auto e = Clock::now();
      if (due != kDue || !queue) std::fprintf(stderr, "unexpected due count\n");
      move_us.push_back(std::chrono::duration<double, std::micro>(c - t).count());
      commit_us.push_back(std::chrono::duration<double, std::micro>(l - c).count());
      list_us.push_back(std::chrono::duration<double, std::micro>(e - l).count());
    });
  }
  report("  of which: due query and 100 updates", move_us);
  report("  of which: commit", commit_us);
  report("  of which: counting the ringing queue", list_us);
  quibra::set_now(std::nullopt);
  return program_passes() ? 0 : 1;
}
