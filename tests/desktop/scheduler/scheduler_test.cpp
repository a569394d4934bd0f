// The scheduler: one pass under a set clock on a real database (due reminders, holding, ringing again, clock
// jumps, the daily chores, the morning briefing and the wrap-up card), then the running loop through the host,
// driven by the test hooks `clock` and `tick`. Nothing here sleeps: the clock is set and a pass is asked for.
#include "scheduler/scheduler.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/kv.h"
#include "desktop/tray.h"
#include "db/sqlite.h"
#include "db/sqlite_faults.h"
#include "platform/activity.h"
#include "reminders/reminder_rows.h"
#include "windows/small_windows.h"
#include "windows/window_commands.h"
#include "support/running_app.h"
#include "support/test_app.h"
#include "support/x_session.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Steady = std::chrono::steady_clock;

// A reminder row to arrange.
struct Row {
  std::string name;
  std::string due_at;
  std::optional<std::string> snoozed_until;
  bool urgent = false;
  std::vector<std::string> only_on;
  bool allday = false;
  bool done = false;
  std::int64_t state = 0;
  std::string repeat;  // rule kind, "" for none
  std::optional<std::string> deleted_at;
};

struct Scheduler : ::testing::Test {
  testing::FixedNow fixed{"2030-03-01 09:00:00"};
  testing::TestApp t;
  SettableActivity activity;
  SchedulerEnv env;
  // The monotonic clock of the passes starts where the application state's last-ring time starts.
  Steady::time_point start = t.state.last_ring.get();
  SystemTime wall_start = *parse_local("2030-03-01 09:00:00");

  Scheduler() {
    env.activity = &activity;
    Settings s = t.state.settings.get();
    s.morning = false;
    s.wrap = false;
    t.state.settings.set(s);
    // Onboarding is done in these tests unless one says otherwise.
    t.state.db.with([](Database& db) { (void)kv_set(db, "onboard", "done"); });
  }

  void settings(const std::function<void(Settings&)>& change) {
    Settings s = t.state.settings.get();
    change(s);
    t.state.settings.set(s);
  }

  std::int64_t add(const Row& row) {
    Reminder r;
    r.title = row.name;
    r.due_at = row.due_at;
    r.snoozed_until = row.snoozed_until;
    r.urgent = row.urgent;
    r.only_on = row.only_on;
    r.allday = row.allday;
    r.done = row.done;
    r.state = row.state;
    r.repeat.kind = row.repeat;
    std::int64_t id = t.state.db.with([&](Database& db) { return save_reminder_row(db, r).value_or(0); });
    if (row.deleted_at)
      t.exec("UPDATE reminders SET deleted_at='" + *row.deleted_at + "' WHERE id=" + std::to_string(id));
    return id;
  }
  // The application's connection, for putting faults into it; the passes use it one at a time with the test.
  Database& db() {
    return *t.state.db.with([](Database& d) { return &d; });
  }
  std::int64_t state_of(std::int64_t id) {
    return t.integer("SELECT state FROM reminders WHERE id=" + std::to_string(id));
  }

  // A pass at a local time; the monotonic clock has moved as far as the wall clock since the start.
  PassResult pass_at(const std::string& local) {
    SystemTime wall = *parse_local(local);
    return pass_at(wall, start + (wall - wall_start));
  }
  PassResult pass_at(SystemTime wall, Steady::time_point ringing) {
    return scheduler_pass(t.app, env, PassClock{wall, std::chrono::time_point_cast<Steady::duration>(ringing)});
  }
  std::vector<std::string> ring_events() {
    std::vector<std::string> out;
    for (auto& e : t.events.take())
      if (e.name == "ring") out.push_back(e.label.value_or("<all>"));
    return out;
  }
  std::vector<std::string> snapshots() {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(t.state.data_folder / "backups", ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// ---- Due reminders ----

TEST_F(Scheduler, WhichRemindersBecomeDueAtNineOClock) {
  struct Case {
    Row row;
    std::int64_t quiet_off;  // state after a pass that is not quiet
    std::int64_t quiet_on;   // state after a pass in focus mode
  };
  const std::vector<Case> cases = {
      {{"due a minute ago", "2030-03-01 08:59"}, 1, 2},
      {{"due this minute", "2030-03-01 09:00"}, 1, 2},
      {{"due next minute", "2030-03-01 09:01"}, 0, 0},
      {{"due last year", "2029-03-01 09:00"}, 1, 2},
      {{"no time set", "9999-12-31 23:59"}, 0, 0},
      {{"snoozed past now", "2030-03-01 08:00", "2030-03-01 09:10"}, 0, 0},
      {{"snooze ended", "2030-03-01 08:00", "2030-03-01 08:55"}, 1, 2},
      {{"urgent", "2030-03-01 08:30", std::nullopt, true}, 1, 1},
      {{"here only", "2030-03-01 08:30", std::nullopt, false, {"aaaaaaaaaaaa"}}, 1, 2},
      {{"other computer only", "2030-03-01 08:30", std::nullopt, false, {"bbbbbbbbbbbb"}}, 0, 0},
      {{"here among others", "2030-03-01 08:30", std::nullopt, false, {"bbbbbbbbbbbb", "aaaaaaaaaaaa"}}, 1, 2},
      {{"all day", "2030-03-01 00:00", std::nullopt, false, {}, true}, 0, 0},
      {{"done", "2030-03-01 08:30", std::nullopt, false, {}, false, true}, 0, 0},
      {{"already ringing", "2030-03-01 08:30", std::nullopt, false, {}, false, false, 1}, 1, 1},
      {{"already held", "2030-03-01 08:30", std::nullopt, false, {}, false, false, 2}, 2, 2},
      {{"dismissed", "2030-03-01 08:30", std::nullopt, false, {}, false, false, 3}, 3, 3},
      {{"repeating daily", "2030-03-01 08:30", std::nullopt, false, {}, false, false, 0, "daily"}, 1, 2},
      {{"in the trash", "2030-03-01 08:30", std::nullopt, false, {}, false, false, 0, "", "2030-03-01 08:40:00"}, 0, 0},
  };
  for (bool quiet : {false, true}) {
    t.exec("DELETE FROM reminders");
    std::vector<std::int64_t> ids;
    for (const Case& c : cases) ids.push_back(add(c.row));
    t.state.focus_manual.store(quiet);
    auto result = pass_at("2030-03-01 09:00:00");
    std::int64_t expected_due = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      std::int64_t want = quiet ? cases[i].quiet_on : cases[i].quiet_off;
      EXPECT_EQ(state_of(ids[i]), want) << cases[i].row.name << (quiet ? " (quiet)" : "");
      if (cases[i].row.state == 0 && want != 0) ++expected_due;
    }
    EXPECT_EQ(result.due, expected_due);
    EXPECT_EQ(result.quiet, quiet);
  }
}

// The moves are rolled back when their commit fails: the pass reports none, announces none and rings for none;
// the next pass moves them as usual.
TEST_F(Scheduler, AFailedCommitReportsNothingMovedAndRingsNothing) {
  std::int64_t a = add({"a", "2030-03-01 08:00"});
  create_remind_window(t.app);  // an open card would be rung for a newly due reminder
  t.events.take();
  {
    testing::RefusedCommits refused(db());
    auto failed = pass_at("2030-03-01 09:00:00");
    EXPECT_EQ(failed.due, 0);
    EXPECT_EQ(failed.queue, 0);
    EXPECT_FALSE(failed.rang);
    EXPECT_FALSE(failed.card_opened);
    EXPECT_EQ(state_of(a), 0);
    EXPECT_EQ(t.events.names(), std::vector<std::string>{});
  }
  auto next = pass_at("2030-03-01 09:00:10");
  EXPECT_EQ(next.due, 1);
  EXPECT_TRUE(next.rang);
  EXPECT_EQ(state_of(a), 1);
}

// Passes with nothing due skip the due query while no row changes; whatever becomes due meanwhile (by the clock,
// by a write on the program's connection or on another one) still rings at the first pass at or after its time,
// and the queue's size follows every change.
TEST_F(Scheduler, WhatBecomesDueBetweenQuietPassesStillRingsOnTime) {
  std::int64_t later = add({"later", "2030-03-01 09:05"});
  EXPECT_EQ(pass_at("2030-03-01 09:00:00").due, 0);
  EXPECT_EQ(pass_at("2030-03-01 09:04:50").due, 0);
  EXPECT_EQ(state_of(later), 0);
  auto at_five = pass_at("2030-03-01 09:05:00");
  EXPECT_EQ(at_five.due, 1);
  EXPECT_EQ(at_five.queue, 1);
  EXPECT_EQ(state_of(later), 1);

  // A write through the program's connection.
  std::int64_t moved = add({"moved", "2030-03-01 10:00"});
  EXPECT_EQ(pass_at("2030-03-01 09:06:00").due, 0);
  t.exec("UPDATE reminders SET due_at='2030-03-01 09:06' WHERE id=" + std::to_string(moved));
  auto after_update = pass_at("2030-03-01 09:06:10");
  EXPECT_EQ(after_update.due, 1);
  EXPECT_EQ(after_update.queue, 2);

  // Writes through another connection to the same file.
  EXPECT_EQ(pass_at("2030-03-01 09:07:00").due, 0);
  auto other = Database::open(t.state.data_folder / "quibra.db");
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->exec("UPDATE reminders SET state=0 WHERE title='later'"));
  auto after_other = pass_at("2030-03-01 09:07:10");
  EXPECT_EQ(after_other.due, 1);
  EXPECT_EQ(after_other.queue, 2);
  ASSERT_TRUE(other->exec("UPDATE reminders SET state=3 WHERE title='moved'"));
  EXPECT_EQ(pass_at("2030-03-01 09:07:20").queue, 1);
}

// What the passes and the tray ask about the open reminders (the due ones, the earliest still waiting, how many
// ring, the next one, whether any rings) is found through their order by ring state and time, not by reading every
// stored reminder: with many stored, neither a pass nor a tray refresh grows with their number.
TEST_F(Scheduler, WhenRemindersRingIsFoundWithoutReadingEveryReminder) {
  t.state.db.with([&](Database& db) {
    auto tx = Transaction::begin(db);
    for (int i = 0; i < 300; ++i) {
      Reminder r;
      r.title = "later " + std::to_string(i);
      r.due_at = "2030-04-" + std::to_string(10 + i % 20) + " 10:00";
      ASSERT_TRUE(save_reminder_row(db, r));
    }
    ASSERT_TRUE(tx && tx->commit());
  });
  add({"due", "2030-03-01 08:00"});
  add({"snoozed", "2030-03-01 07:00", "2030-03-01 08:30"});
  add({"next", "2030-03-01 09:30", std::nullopt, false, {"aaaaaaaaaaaa"}});
  EXPECT_EQ(pass_at("2030-03-01 09:00:00").due, 2);
  EXPECT_EQ(pass_at("2030-03-01 09:00:10").due, 0);  // the earliest waiting time is learnt after this one
  auto next = t.state.db.with([&](Database& db) { return next_reminder(db, "2030-03-01 09:00", "aaaaaaaaaaaa"); });
  ASSERT_TRUE(next);
  EXPECT_EQ(next->second, "next");
  EXPECT_EQ(t.state.db.with([](Database& db) { return any_reminder_in_state(db, 1); }), true);

  // Each statement that asks when reminders ring, as the connection ran it: the rows it stepped through by
  // scanning a table or index from its start (a handful before the first that fits, not the 303 stored) and the
  // sorts it ran (none).
  // The due reminders, the earliest one still waiting, the size of the ringing queue, the tray's next one and
  // whether anything rings.
  const std::vector<std::string> asking = {
      "SELECT id, urgent FROM reminders",
      "SELECT MIN(COALESCE(snoozed_until, due_at)) FROM reminders",
      "SELECT COUNT(*) FROM reminders WHERE state=?1",
      "SELECT COALESCE(snoozed_until, due_at) AS f, title FROM reminders",
      "SELECT EXISTS(SELECT 1 FROM reminders WHERE state=?1",
  };
  sqlite3* handle = db().handle();
  for (const std::string& start : asking) {
    sqlite3_stmt* found = nullptr;
    for (sqlite3_stmt* st = sqlite3_next_stmt(handle, nullptr); st != nullptr; st = sqlite3_next_stmt(handle, st))
      if (std::string_view(sqlite3_sql(st)).starts_with(start)) found = st;
    ASSERT_NE(found, nullptr) << start;
    EXPECT_LT(sqlite3_stmt_status(found, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0), 10) << sqlite3_sql(found);
    EXPECT_EQ(sqlite3_stmt_status(found, SQLITE_STMTSTATUS_SORT, 0), 0) << sqlite3_sql(found);
  }
}

TEST_F(Scheduler, MovingDueRemindersLeavesStampAndDirtyFlagAlone) {
  std::int64_t a = add({"a", "2030-03-01 08:00"});
  t.exec("UPDATE reminders SET dirty=0");
  const std::string ver = t.text("SELECT ver FROM reminders");
  pass_at("2030-03-01 09:00:00");
  EXPECT_EQ(state_of(a), 1);
  EXPECT_EQ(t.integer("SELECT dirty FROM reminders"), 0);
  EXPECT_EQ(t.text("SELECT ver FROM reminders"), ver);
}

TEST_F(Scheduler, FirstPassOpensTheCardThenNewDueRemindersRingIt) {
  add({"a", "2030-03-01 08:00"});
  auto first = pass_at("2030-03-01 09:00:00");
  EXPECT_EQ(first.due, 1);
  EXPECT_EQ(first.queue, 1);
  EXPECT_TRUE(first.card_opened);
  EXPECT_FALSE(first.rang);
  EXPECT_TRUE(t.windows.find("remind"));
  // Opening the card sends neither `queue-changed` nor `ring`.
  auto names = t.events.names();
  EXPECT_EQ(names, std::vector<std::string>{"data-changed"});

  add({"b", "2030-03-01 09:00"});
  auto second = pass_at("2030-03-01 09:00:10");
  EXPECT_EQ(second.due, 1);
  EXPECT_EQ(second.queue, 2);
  EXPECT_TRUE(second.rang);
  auto events = t.events.take();
  std::vector<std::string> seen;
  for (auto& e : events) seen.push_back(e.name + "@" + e.label.value_or("all"));
  EXPECT_EQ(seen, (std::vector<std::string>{"data-changed@all", "queue-changed@all", "ring@remind"}));

  // Nothing new and the interval has not passed: quiet.
  auto third = pass_at("2030-03-01 09:00:20");
  EXPECT_EQ(third.due, 0);
  EXPECT_FALSE(third.rang);
  EXPECT_TRUE(t.events.take().empty());
}

TEST_F(Scheduler, ACardClosedWhileRemindersStillRingComesBackAtTheNextPass) {
  add({"a", "2030-03-01 08:00"});
  pass_at("2030-03-01 09:00:00");
  ASSERT_TRUE(t.windows.destroy("remind"));
  auto again = pass_at("2030-03-01 09:00:10");
  EXPECT_TRUE(again.card_opened);
  EXPECT_TRUE(t.windows.find("remind"));
}

TEST_F(Scheduler, AnEmptyQueueNeitherOpensNorRings) {
  add({"later", "2030-03-01 10:00"});
  auto result = pass_at("2030-03-01 09:30:00");
  EXPECT_EQ(result.queue, 0);
  EXPECT_FALSE(result.card_opened);
  EXPECT_FALSE(t.windows.find("remind"));
  EXPECT_TRUE(ring_events().empty());
}

TEST_F(Scheduler, RingsAgainEveryRingEveryMinMinutesWhileTheQueueIsNotEmpty) {
  struct Step {
    std::string at;
    bool rings;
  };
  const std::vector<Step> steps = {
      {"2030-03-01 09:00:00", false},  // the card opens
      {"2030-03-01 09:04:59", false},
      {"2030-03-01 09:05:00", true},
      {"2030-03-01 09:05:10", false},
      {"2030-03-01 09:09:59", false},
      {"2030-03-01 09:10:00", true},
  };
  add({"a", "2030-03-01 08:00"});
  for (const Step& s : steps) {
    auto result = pass_at(s.at);
    EXPECT_EQ(result.rang, s.rings) << s.at;
    EXPECT_EQ(ring_events(), s.rings ? std::vector<std::string>{"remind"} : std::vector<std::string>{}) << s.at;
  }
}

TEST_F(Scheduler, RingEveryMinZeroNeverRingsAgain) {
  settings([](Settings& s) { s.ring_every_min = 0; });
  add({"a", "2030-03-01 08:00"});
  pass_at("2030-03-01 09:00:00");
  for (const char* at : {"2030-03-01 09:05:00", "2030-03-01 10:00:00", "2030-03-01 18:00:00"})
    EXPECT_FALSE(pass_at(at).rang) << at;
  EXPECT_TRUE(ring_events().empty());
}

TEST_F(Scheduler, TheRingIntervalFollowsTheMonotonicClockNotTheWallClock) {
  add({"a", "2030-03-01 08:00"});
  pass_at(*parse_local("2030-03-01 09:00:00"), start);
  // The wall clock is put back an hour while only a minute passes: no ring; nor when it jumps ahead a day.
  EXPECT_FALSE(pass_at(*parse_local("2030-03-01 08:01:00"), start + std::chrono::minutes(1)).rang);
  EXPECT_FALSE(pass_at(*parse_local("2030-03-02 09:02:00"), start + std::chrono::minutes(2)).rang);
  EXPECT_TRUE(pass_at(*parse_local("2030-03-02 09:05:00"), start + std::chrono::minutes(5)).rang);
}

// ---- Holding while quiet ----

TEST_F(Scheduler, FocusModeHoldsAllButUrgentAndAnnouncesTheHeldCount) {
  std::int64_t plain = add({"plain", "2030-03-01 08:00"});
  std::int64_t urgent = add({"urgent", "2030-03-01 08:00", std::nullopt, true});
  t.state.focus_manual.store(true);
  auto result = pass_at("2030-03-01 09:00:00");
  EXPECT_TRUE(result.quiet);
  EXPECT_EQ(state_of(plain), 2);
  EXPECT_EQ(state_of(urgent), 1);
  bool announced = false;
  for (auto& e : t.events.take())
    if (e.name == "focus-changed") {
      EXPECT_EQ(e.payload, R"({"manual":true,"auto":false,"active":true,"held":1})");
      announced = true;
    }
  EXPECT_TRUE(announced);
  // The urgent one rings: the card opens for it.
  EXPECT_TRUE(result.card_opened);
}

TEST_F(Scheduler, BusyCountsAsQuietOnlyWithAutoFocusAndItsEndReleasesTheHeld) {
  std::int64_t a = add({"a", "2030-03-01 08:00"});
  settings([](Settings& s) { s.auto_focus = false; });
  activity.set_busy(true);
  auto not_quiet = pass_at("2030-03-01 07:00:00");  // nothing due yet
  EXPECT_FALSE(not_quiet.quiet);
  EXPECT_FALSE(t.state.focus_auto.load());

  settings([](Settings& s) { s.auto_focus = true; });
  auto busy = pass_at("2030-03-01 09:00:00");
  EXPECT_TRUE(busy.quiet);
  EXPECT_TRUE(t.state.focus_auto.load());
  EXPECT_EQ(state_of(a), 2);
  EXPECT_FALSE(t.windows.find("remind"));

  std::int64_t b = add({"b", "2030-03-01 09:00"});
  t.events.take();
  activity.set_busy(false);
  auto after = pass_at("2030-03-01 09:00:10");
  EXPECT_FALSE(after.quiet);
  EXPECT_FALSE(t.state.focus_auto.load());
  EXPECT_EQ(state_of(a), 1);  // released together, then the new one rings in the same pass
  EXPECT_EQ(state_of(b), 1);
  EXPECT_EQ(t.state.focus_batch.get(), std::vector<std::int64_t>{a});
  EXPECT_TRUE(t.windows.find("remind"));
  bool released = false;
  for (auto& e : t.events.take())
    if (e.name == "focus-changed" && e.payload == R"({"manual":false,"auto":false,"active":false,"held":0})")
      released = true;
  EXPECT_TRUE(released);
}

TEST_F(Scheduler, TheBusyStateIsAnnouncedOnlyWhenItChanges) {
  auto focus_events = [&] {
    std::vector<std::string> payloads;
    for (auto& e : t.events.take())
      if (e.name == "focus-changed") payloads.push_back(e.payload);
    return payloads;
  };
  activity.set_busy(true);
  pass_at("2030-03-01 09:00:00");
  EXPECT_EQ(focus_events(), std::vector<std::string>{R"({"manual":false,"auto":true,"active":true,"held":0})"});
  pass_at("2030-03-01 09:00:10");
  EXPECT_TRUE(focus_events().empty());
  // Focus mode on top of busy changes nothing for the pass: quiet stays on.
  t.state.focus_manual.store(true);
  activity.set_busy(false);
  auto still = pass_at("2030-03-01 09:00:20");
  EXPECT_TRUE(still.quiet);
  EXPECT_FALSE(t.state.focus_auto.load());
  EXPECT_TRUE(focus_events().empty());
}

// ---- Clock jumps ----

TEST_F(Scheduler, DueTimesTheClockJumpedOverRingOnceAtTheNextPass) {
  struct Case {
    std::string name, first, jump, due;
  };
  const std::vector<Case> cases = {
      {"forward by hours", "2030-03-01 09:00:00", "2030-03-01 15:00:00", "2030-03-01 12:00"},
      {"across midnight", "2030-03-01 23:59:55", "2030-03-02 00:00:05", "2030-03-02 00:00"},
      {"forward by days", "2030-03-01 09:00:00", "2030-03-05 09:00:00", "2030-03-03 07:00"},
  };
  for (const Case& c : cases) {
    t.exec("DELETE FROM reminders");
    (void)t.windows.destroy("remind");
    std::int64_t id = add({c.name, c.due});
    EXPECT_EQ(pass_at(c.first).due, 0) << c.name;
    EXPECT_EQ(state_of(id), 0) << c.name;
    auto jumped = pass_at(c.jump);
    EXPECT_EQ(jumped.due, 1) << c.name;
    EXPECT_TRUE(jumped.card_opened) << c.name;
    EXPECT_EQ(state_of(id), 1) << c.name;
    // Not twice: the next pass finds nothing new and does not ring before the interval.
    auto next = pass_at(*parse_local(c.jump) + std::chrono::seconds(10),
                        start + (*parse_local(c.jump) - wall_start) + std::chrono::seconds(10));
    EXPECT_EQ(next.due, 0) << c.name;
    EXPECT_FALSE(next.rang) << c.name;
  }
}

TEST_F(Scheduler, PuttingTheClockBackNeitherRingsAgainNorUndoesTheQueue) {
  std::int64_t rang = add({"rang", "2030-03-01 12:00"});
  std::int64_t later = add({"later", "2030-03-01 12:30"});
  pass_at(*parse_local("2030-03-01 12:05:00"), start);
  ASSERT_EQ(state_of(rang), 1);
  t.events.take();
  auto back = pass_at(*parse_local("2030-03-01 11:00:00"), start + std::chrono::minutes(1));
  EXPECT_EQ(back.due, 0);
  EXPECT_FALSE(back.rang);
  EXPECT_EQ(back.queue, 1);
  EXPECT_EQ(state_of(rang), 1);
  EXPECT_EQ(state_of(later), 0);
  // Once the clock reaches 12:30 again, the later one rings as usual.
  auto on = pass_at(*parse_local("2030-03-01 12:30:00"), start + std::chrono::minutes(2));
  EXPECT_EQ(on.due, 1);
  EXPECT_TRUE(on.rang);
  EXPECT_EQ(state_of(later), 1);
}

TEST_F(Scheduler, ADailyChoreBoundaryCrossedByAJumpRunsTheChoresOnceForTheNewDay) {
  auto first = pass_at("2030-03-01 09:00:00");
  EXPECT_TRUE(first.chores);
  EXPECT_FALSE(pass_at("2030-03-01 23:59:59").chores);
  auto jumped = pass_at("2030-03-05 00:00:01");
  EXPECT_TRUE(jumped.chores);
  EXPECT_FALSE(pass_at("2030-03-05 12:00:00").chores);
  EXPECT_EQ(snapshots(), (std::vector<std::string>{"quibra-2030-03-01.db", "quibra-2030-03-05.db"}));
  EXPECT_EQ(t.text("SELECT value FROM kv WHERE key='last_daily'"), "2030-03-05");
}

// ---- Daily chores ----

TEST_F(Scheduler, DailySnapshotKeepsTheNewestSevenAndNoOtherFiles) {
  fs::path backups = t.state.data_folder / "backups";
  fs::create_directories(backups);
  for (int day = 20; day <= 28; ++day)
    std::ofstream(backups / ("quibra-2030-02-" + std::to_string(day) + ".db")) << "old";
  std::ofstream(backups / "恢复前-20300101-101010.db") << "keep";
  std::ofstream(backups / "替换前-20300101-101010.db") << "keep";
  std::ofstream(backups / "quibra-notes.txt") << "keep";

  auto result = pass_at("2030-03-01 09:00:00");
  EXPECT_TRUE(result.snapshot);
  EXPECT_EQ(snapshots(), (std::vector<std::string>{
                             "quibra-2030-02-23.db", "quibra-2030-02-24.db", "quibra-2030-02-25.db",
                             "quibra-2030-02-26.db", "quibra-2030-02-27.db", "quibra-2030-02-28.db",
                             "quibra-2030-03-01.db", "quibra-notes.txt", "恢复前-20300101-101010.db",
                             "替换前-20300101-101010.db"}));
  // The snapshot is a database with the live rows.
  add({"x", "2030-03-02 09:00"});
  auto copy = Database::open(backups / "quibra-2030-03-01.db");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->query_int("SELECT COUNT(*) FROM reminders").value_or(-1), 0);
  EXPECT_EQ(copy->query_int("SELECT COUNT(*) FROM kv WHERE key='last_daily'").value_or(-1), 1);
}

TEST_F(Scheduler, ChoresRunOncePerDayEvenWhenTheSnapshotFails) {
  fs::create_directories(t.state.data_folder);
  std::ofstream(t.state.data_folder / "backups") << "a file where the folder should be";
  std::int64_t old_id = add({"old", "2030-01-01 09:00", std::nullopt, false, {}, false, false, 0, "",
                             "2030-01-30 08:59:59"});
  auto first = pass_at("2030-03-01 09:00:00");
  EXPECT_TRUE(first.chores);
  EXPECT_FALSE(first.snapshot);
  EXPECT_EQ(first.purged, 1);  // the purge still ran
  EXPECT_EQ(t.integer("SELECT purged FROM reminders WHERE id=" + std::to_string(old_id)), 1);
  EXPECT_FALSE(pass_at("2030-03-01 09:00:10").chores);
}

// The ring state's commit does not wait for the disk's flush; every other write of the connection still does.
TEST_F(Scheduler, AfterMovingDueRemindersTheConnectionWaitsForTheDiskAgain) {
  std::int64_t due = add({"due", "2030-03-01 08:00"});
  auto result = pass_at("2030-03-01 09:00:00");
  EXPECT_EQ(result.due, 1);
  EXPECT_EQ(state_of(due), 1);
  EXPECT_EQ(t.integer("PRAGMA synchronous"), 2);  // FULL
  // A second connection sees the move: it was committed.
  auto other = Database::open(t.state.data_folder / "quibra.db");
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(other->query_int("SELECT state FROM reminders WHERE id=" + std::to_string(due)).value_or(-1), 1);
}

// While the start-up still opens its first windows, the day's chores (which hold the database lock for the snapshot
// and the purge, and the first window's reads would wait for them) are left to the first pass after; the due
// reminders ring as in every pass.
TEST_F(Scheduler, TheDailyChoresWaitUntilTheFirstWindowsAreOpen) {
  bool opening = true;
  env.first_windows_opening = [&] { return opening; };
  std::int64_t due = add({"due", "2030-03-01 08:00"});
  for (const char* at : {"2030-03-01 09:00:00", "2030-03-01 09:00:10"}) {
    auto result = pass_at(at);
    EXPECT_FALSE(result.chores) << at;
    EXPECT_FALSE(result.snapshot) << at;
    EXPECT_EQ(t.text("SELECT value FROM kv WHERE key='last_daily'"), "<none>") << at;
  }
  EXPECT_EQ(state_of(due), 1);
  EXPECT_TRUE(snapshots().empty());
  opening = false;
  auto after = pass_at("2030-03-01 09:00:20");
  EXPECT_TRUE(after.chores);
  EXPECT_TRUE(after.snapshot);
  EXPECT_EQ(snapshots(), (std::vector<std::string>{"quibra-2030-03-01.db"}));
  EXPECT_FALSE(pass_at("2030-03-01 09:00:30").chores);
}

// A day that cannot be recorded in "last_daily" (the entry cannot be read, or cannot be written) runs no chores,
// pass after pass, instead of a snapshot every 10 seconds; once it can be recorded they run once.
TEST_F(Scheduler, ADailyMarkerThatCannotBeReadOrWrittenRunsNoChoresUntilItCan) {
  struct Case {
    std::string name;
    int action;          // what the connection refuses on the kv table
    std::string column;  // the column whose read is refused
    std::string day;
  };
  const std::vector<Case> cases = {
      {"marker unreadable", SQLITE_READ, "value", "2030-03-01"},
      {"marker unwritable", SQLITE_INSERT, "", "2030-03-02"},
  };
  for (const Case& c : cases) {
    {
      testing::RefusedAccess refused(db(), c.action, "kv", c.column);
      for (const char* at : {" 09:00:00", " 09:00:10", " 09:00:20"}) {
        auto result = pass_at(c.day + at);
        EXPECT_FALSE(result.chores) << c.name << at;
        EXPECT_FALSE(result.snapshot) << c.name << at;
      }
    }
    EXPECT_TRUE(pass_at(c.day + " 09:00:30").snapshot) << c.name;
    EXPECT_FALSE(pass_at(c.day + " 09:00:40").chores) << c.name;
  }
  EXPECT_EQ(snapshots(), (std::vector<std::string>{"quibra-2030-03-01.db", "quibra-2030-03-02.db"}));
}

TEST_F(Scheduler, TrashOlderThanThirtyDaysIsPurgedWithItsFiles) {
  std::int64_t older = add({"older", "2030-01-01 09:00", std::nullopt, false, {}, false, false, 0, "",
                            "2030-01-30 08:59:59"});
  std::int64_t newer = add({"newer", "2030-01-01 09:00", std::nullopt, false, {}, false, false, 0, "",
                            "2030-01-31 09:00:00"});
  std::string uid = t.text("SELECT uid FROM reminders WHERE id=" + std::to_string(older));
  t.exec("INSERT INTO attachments(uid,file,mime,size,sha256,created_at,ver,reminder_uid) VALUES"
         "('att','p.png','image/png',1,'x','2030-01-01 00:00:00','v','" + uid + "')");
  fs::create_directories(t.state.data_folder / "attachments");
  std::ofstream(t.state.data_folder / "attachments" / "p.png") << "png";
  t.events.take();

  auto result = pass_at("2030-03-01 09:00:00");
  EXPECT_EQ(result.purged, 1);
  EXPECT_EQ(t.integer("SELECT purged FROM reminders WHERE id=" + std::to_string(older)), 1);
  EXPECT_EQ(t.integer("SELECT purged FROM reminders WHERE id=" + std::to_string(newer)), 0);
  EXPECT_FALSE(fs::exists(t.state.data_folder / "attachments" / "p.png"));
  EXPECT_EQ(t.integer("SELECT local_ok FROM attachments WHERE uid='att'"), 0);
  auto names = t.events.names();
  EXPECT_NE(std::find(names.begin(), names.end(), "data-changed"), names.end());
}

// ---- Morning briefing and wrap-up card ----

TEST_F(Scheduler, MorningBriefingOpensOnceADayFromFiveWhenTheUserIsThere) {
  settings([](Settings& s) { s.morning = true; });
  struct Step {
    std::string at;
    std::uint32_t idle;
    bool opens;
  };
  const std::vector<Step> steps = {
      {"2030-03-01 04:59:59", 0, false},    // before 05:00
      {"2030-03-01 05:00:00", 120, false},  // away from the computer
      {"2030-03-01 05:00:10", 119, true},
      {"2030-03-01 05:00:20", 0, false},  // once a day
      {"2030-03-02 05:00:00", 0, true},
  };
  for (const Step& s : steps) {
    activity.set_idle_seconds(s.idle);
    (void)t.windows.destroy("morning");
    EXPECT_EQ(pass_at(s.at).morning, s.opens) << s.at;
    EXPECT_EQ(t.windows.find("morning").has_value(), s.opens) << s.at;
  }
}

TEST_F(Scheduler, NeitherBriefingNorWrapUpWhileOnboardingIsPending) {
  settings([](Settings& s) {
    s.morning = true;
    s.wrap = true;
  });
  add({"open today", "2030-03-01 20:00"});
  t.state.db.with([](Database& db) { (void)kv_set(db, "onboard", "pending"); });
  auto pending = pass_at("2030-03-01 19:00:00");
  EXPECT_FALSE(pending.morning);
  EXPECT_FALSE(pending.wrap);
  t.state.db.with([](Database& db) { (void)kv_set(db, "onboard", "done"); });
  ASSERT_TRUE(t.windows.build("onboard"));
  EXPECT_FALSE(pass_at("2030-03-01 19:00:10").morning);
  ASSERT_TRUE(t.windows.destroy("onboard"));
  EXPECT_TRUE(pass_at("2030-03-01 19:00:20").morning);
}

TEST_F(Scheduler, WrapUpCardOpensFromWrapTimeWhenTheDayHadSomething) {
  settings([](Settings& s) {
    s.wrap = true;
    s.wrap_time = "18:00";
  });
  add({"open today", "2030-03-01 20:00"});
  EXPECT_FALSE(pass_at("2030-03-01 17:59:59").wrap);
  activity.set_idle_seconds(120);
  EXPECT_FALSE(pass_at("2030-03-01 18:00:00").wrap);
  activity.set_idle_seconds(0);
  auto opened = pass_at("2030-03-01 18:00:10");
  EXPECT_TRUE(opened.wrap);
  EXPECT_TRUE(t.windows.find("wrap"));
  EXPECT_EQ(t.text("SELECT value FROM kv WHERE key='last_wrap'"), "2030-03-01");
  ASSERT_TRUE(t.windows.destroy("wrap"));
  EXPECT_FALSE(pass_at("2030-03-01 18:30:00").wrap);  // once a day
}

TEST_F(Scheduler, WrapUpCardStaysShutOnAnEmptyDayOrWhenFinishedElsewhere) {
  settings([](Settings& s) { s.wrap = true; });
  add({"tomorrow", "2030-03-02 09:00"});
  EXPECT_FALSE(pass_at("2030-03-01 18:00:00").wrap);
  // The empty day still counts as handled: no second try that day, even with something open now.
  EXPECT_EQ(t.text("SELECT value FROM kv WHERE key='last_wrap'"), "2030-03-01");
  add({"late addition", "2030-03-01 22:00"});
  EXPECT_FALSE(pass_at("2030-03-01 18:00:10").wrap);

  // Next day: finished on another computer (shared row "wrapped").
  add({"open", "2030-03-02 20:00"});
  t.state.db.with([](Database& db) { (void)shared_set(db, "wrapped", "2030-03-02"); });
  EXPECT_FALSE(pass_at("2030-03-02 18:00:00").wrap);
  EXPECT_EQ(t.text("SELECT value FROM kv WHERE key='last_wrap'"), "2030-03-01");
}

// The briefing and the wrap-up card open once a day by their markers; a marker that cannot be read or written
// keeps them shut rather than opening them again at every pass after the user closed them.
TEST_F(Scheduler, BriefingAndWrapUpStayShutWhileTheirMarkerCannotBeReadOrWritten) {
  settings([](Settings& s) {
    s.morning = true;
    s.wrap = true;
    s.wrap_time = "18:00";
  });
  struct Case {
    std::string name;
    int action;  // what the connection refuses
    std::string table, column;
    std::string day;
  };
  const std::vector<Case> cases = {
      {"kv unreadable", SQLITE_READ, "kv", "value", "2030-03-01"},
      {"kv unwritable", SQLITE_INSERT, "kv", "", "2030-03-02"},
      {"wrapped unreadable", SQLITE_READ, "shared", "value", "2030-03-03"},
  };
  for (const Case& c : cases) {
    const std::string& day = c.day;
    add({"open today", day + " 23:00"});
    {
      testing::RefusedAccess refused(db(), c.action, c.table, c.column);
      for (const char* at : {" 18:00:00", " 18:00:10"}) {
        auto result = pass_at(day + at);
        EXPECT_FALSE(result.wrap) << c.name << at;
        EXPECT_FALSE(t.windows.find("wrap")) << c.name << at;
        if (c.table == "kv") {
          EXPECT_FALSE(result.morning) << c.name << at;
        }
        (void)t.windows.destroy("morning");
      }
    }
    // Recorded now: the briefing opens (unless it already did today), then the wrap-up card, each once.
    if (c.table == "kv") {
      EXPECT_TRUE(pass_at(day + " 18:00:20").morning) << c.name;
    }
    (void)t.windows.destroy("morning");
    EXPECT_TRUE(pass_at(day + " 18:00:30").wrap) << c.name;
    ASSERT_TRUE(t.windows.destroy("wrap"));
    EXPECT_FALSE(pass_at(day + " 18:00:40").morning) << c.name;
    EXPECT_FALSE(pass_at(day + " 18:00:50").wrap) << c.name;
  }
}

TEST_F(Scheduler, WrapUpCardWaitsWhileTheMorningBriefingIsOpen) {
  settings([](Settings& s) {
    s.morning = true;
    s.wrap = true;
    s.wrap_time = "06:00";
  });
  add({"done today", "2030-03-01 07:00"});
  t.exec("UPDATE reminders SET done=1, completed_at='2030-03-01 07:10'");
  auto first = pass_at("2030-03-01 07:30:00");
  EXPECT_TRUE(first.morning);
  EXPECT_FALSE(first.wrap);
  ASSERT_TRUE(t.windows.destroy("morning"));
  EXPECT_TRUE(pass_at("2030-03-01 07:30:10").wrap);
}

// ---- Widget and browser change ----

TEST_F(Scheduler, ASwitchedOnWidgetIsBuiltAgainWhenItIsGone) {
  pass_at("2030-03-01 09:00:00");
  EXPECT_FALSE(t.windows.find("widget"));
  settings([](Settings& s) { s.widget = true; });
  pass_at("2030-03-01 09:00:10");
  EXPECT_TRUE(t.windows.find("widget"));
}

TEST_F(Scheduler, ABrowserChangeRelaunchesOnlyWhenNoWindowButTheWidgetIsVisible) {
  std::string installed = "chromium 1";
  std::vector<bool> relaunches;
  env.browser_at_start = "chromium 1";
  env.browser_version = [&] { return installed; };
  env.relaunch = [&](bool show) { relaunches.push_back(show); };

  EXPECT_FALSE(pass_at("2030-03-01 09:00:00").relaunch);
  installed = "chromium 2";
  ASSERT_TRUE(t.windows.build("main"));
  ASSERT_TRUE(t.windows.show("main"));
  EXPECT_FALSE(pass_at("2030-03-01 09:00:10").relaunch);
  ASSERT_TRUE(t.windows.hide("main"));
  ASSERT_TRUE(t.windows.build("widget"));
  (void)t.windows.show("widget");
  EXPECT_TRUE(pass_at("2030-03-01 09:00:20").relaunch);
  EXPECT_EQ(relaunches, std::vector<bool>{false});
}

// ---- The loop ----

TEST_F(Scheduler, TheLoopRunsAPassAtOnceThenEveryTenSecondsOnTheTimers) {
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
  add({"a", "2030-03-01 08:00"});
  // The service lane runs what it is given on this thread, and counts it.
  int on_service_lane = 0;
  AppHandle handle = t.app;
  handle.service = [&](std::function<void()> fn) {
    ++on_service_lane;
    fn();
  };
  ReminderLoop loop(handle, env, [&](std::chrono::milliseconds d, std::function<void()> fn) {
    timers.emplace_back(d, std::move(fn));
  });
  EXPECT_FALSE(loop.run_pass());  // the start-up step has not started it yet
  EXPECT_EQ(state_of(1), 0);
  loop.start();  // the first pass on the service lane
  EXPECT_EQ(state_of(1), 1);
  EXPECT_EQ(on_service_lane, 1);
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].first, std::chrono::milliseconds(10'000));
  add({"b", "2030-03-01 08:30"});
  auto fire = std::move(timers[0].second);
  timers.clear();
  fire();
  // The timed pass ran on the timer's own thread: nothing else was woken for it.
  EXPECT_EQ(state_of(2), 1);
  EXPECT_EQ(on_service_lane, 1);
  EXPECT_EQ(timers.size(), 1u);
  // What is given to run first runs before the pass, which sees what it did.
  ASSERT_TRUE(loop.run_pass([&] { add({"c", "2030-03-01 08:40"}); }));
  EXPECT_EQ(state_of(3), 1);
  loop.stop();
  EXPECT_FALSE(loop.run_pass([] { ADD_FAILURE() << "ran after the stop"; }));
  auto after_stop = std::move(timers[0].second);
  timers.clear();
  after_stop();
  EXPECT_TRUE(timers.empty());
}

// ---- Through the running program ----

std::string save_body(const std::string& title, const std::string& due) {
  return json{{"reminder", {{"title", title}, {"due_at", due}}}}.dump();
}

TEST(SchedulerThroughHost, APastDueReminderRingsAndRingsAgainAfterTheInterval) {
  testing::RunningApp app({"--autostart"});
  ASSERT_EQ(app.control("clock", R"({"now":"2031-05-04 09:00:00"})").first, 200);
  ASSERT_TRUE(app.open("main"));
  auto saved = app.call("main", "save_reminder", save_body("交房租", "2031-05-04 08:30"));
  ASSERT_EQ(saved.first, 200) << saved.second;

  auto tick = app.control("tick");
  ASSERT_EQ(tick.first, 200) << tick.second;
  EXPECT_TRUE(app.runtime()["windows"].contains("remind"));
  auto queue = app.call("remind", "get_queue").second;
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0]["title"], "交房租");
  EXPECT_EQ(queue[0]["state"], 1);

  int events = app.open_event_stream("remind");
  testing::read_until(events, "retry:");
  // A second reminder becomes due while the card is open: `queue-changed` and `ring` reach the card.
  ASSERT_EQ(app.call("main", "save_reminder", save_body("取快递", "2031-05-04 09:01")).first, 200);
  ASSERT_EQ(app.control("clock", R"({"now":"2031-05-04 09:01:00"})").first, 200);
  auto second = app.control("tick").second;
  std::string got = testing::read_until(events, "event: ring");
  EXPECT_NE(got.find("event: queue-changed"), std::string::npos) << got;
  EXPECT_NE(got.find("event: ring"), std::string::npos) << got << second;

  // Four minutes on: not yet; five minutes after the last ring: again.
  ASSERT_EQ(app.control("clock", R"({"now":"2031-05-04 09:05:00"})").first, 200);
  EXPECT_EQ(app.control("tick").second["rang"], false);
  ASSERT_EQ(app.control("clock", R"({"now":"2031-05-04 09:06:05"})").first, 200);
  auto again = app.control("tick").second;
  got = testing::read_until(events, "event: ring");
  EXPECT_NE(got.find("event: ring"), std::string::npos) << got << again;
  ::close(events);
}

TEST(SchedulerThroughHost, TheDailySnapshotAppearsAndOnlySevenAreKept) {
  testing::RunningApp app({"--autostart"});
  fs::path backups = app.data_folder() / "backups";
  fs::create_directories(backups);
  for (int day = 1; day <= 9; ++day)
    std::ofstream(backups / ("quibra-2031-04-0" + std::to_string(day) + ".db")) << "old";
  ASSERT_EQ(app.control("clock", R"({"now":"2031-05-04 09:00:00"})").first, 200);
  auto tick = app.control("tick");
  ASSERT_EQ(tick.first, 200) << tick.second;

  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(backups)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 7u) << ::testing::PrintToString(names);
  EXPECT_EQ(names.front(), "quibra-2031-04-04.db");
  EXPECT_EQ(names.back(), "quibra-2031-05-04.db");
  auto snapshot = Database::open(backups / "quibra-2031-05-04.db");
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->query_int("SELECT COUNT(*) FROM reminders"));
  // A second tick the same day takes no second snapshot.
  EXPECT_EQ(app.control("tick").second["chores"], false);
}

// A widget the pass builds again comes up as at start: without a browser its page never shows it, and the
// fallback of start-up shows it after 3 s all the same.
TEST(SchedulerThroughHost, AWidgetBuiltAgainIsShownByTheStartUpFallback) {
  testing::RunningApp app({"--autostart"});
  ASSERT_TRUE(app.open("main"));
  auto settings = app.call("main", "get_settings").second;
  settings["widget"] = true;
  ASSERT_EQ(app.call("main", "save_settings", json{{"settings", settings}}.dump()).first, 200);
  auto widget_shell = [&](const std::string& op) {
    return testing::http_request(app.port(), "POST", "/shell/" + op, {{"x-quibra-token", app.token_of("widget")}},
                                 "{}");
  };
  // The widget switched on is shown by that fallback once (and so none is left waiting), then goes.
  ASSERT_TRUE(testing::eventually([&] { return widget_shell("window.is_visible").body == "true"; }));
  ASSERT_EQ(widget_shell("window.destroy").status, 200);
  ASSERT_TRUE(testing::eventually([&] { return app.token_of("widget").empty(); }));
  ASSERT_EQ(app.control("tick").first, 200);
  ASSERT_FALSE(app.token_of("widget").empty());
  EXPECT_TRUE(testing::eventually([&] { return widget_shell("window.is_visible").body == "true"; }))
      << widget_shell("window.is_visible").body;
}

TEST(SchedulerThroughHost, BusyAndIdleHooksSetWhatThePassReads) {
  testing::RunningApp app({"--autostart"});
  ASSERT_EQ(app.control("clock", R"({"now":"2031-05-04 09:00:00"})").first, 200);
  ASSERT_TRUE(app.open("main"));
  ASSERT_EQ(app.call("main", "save_reminder", save_body("周会", "2031-05-04 08:59")).first, 200);
  ASSERT_EQ(app.control("busy", R"({"busy":true})").first, 200);
  auto quiet = app.control("tick").second;
  EXPECT_EQ(quiet["quiet"], true) << quiet;
  EXPECT_EQ(app.call("main", "get_focus").second,
            json::parse(R"({"manual":false,"auto":true,"active":true,"held":1})"));
  ASSERT_EQ(app.control("busy", R"({"busy":false})").first, 200);
  EXPECT_EQ(app.control("tick").second["quiet"], false);
  EXPECT_EQ(app.call("remind", "focus_batch").second.size(), 1u);
  EXPECT_EQ(app.control("busy", R"({"busy":"yes"})").first, 400);
  EXPECT_EQ(app.control("idle", R"({"seconds":-1})").first, 400);
  EXPECT_EQ(app.control("idle", R"({"seconds":300})").first, 200);
}

}  // namespace
}  // namespace quibra
