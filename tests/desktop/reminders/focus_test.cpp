// Focus mode: holding reminders that are not urgent while quiet, releasing them when the quiet period ends, and
// releasing what the last run left held. Below the host on a real database, then through the running program.
#include "reminders/focus.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "reminders/reminder_rows.h"
#include "support/running_app.h"
#include "support/test_app.h"

namespace quibra {
namespace {

using json = nlohmann::json;

// Follows reminders through their state column: 0 waiting, 1 ringing, 2 held, 3 dismissed. Taking
// the due ones moves them from 0 to 1, or to 2 when it is quiet and they are not urgent. When the
// quiet ends, held rows go to 1, their ids become the focus batch and the card window is made.
// Manual focus and the automatic flag both count as quiet, so a release waits until neither is on.
// The fixture calls these functions directly; the later tests go through commands and event
// streams and write state 2 into the database themselves.
struct Focus : ::testing::Test {
  // Declared before the app, so the clock is already fixed while the app is being built.
  testing::FixedNow now{"2026-12-14 09:00:00"};
  testing::TestApp t;

  // A failed save is turned into id 0 and is not reported here; it shows only in the checks that
  // follow.
  std::int64_t add(const std::string& title, const std::string& due, bool urgent = false,
                   std::vector<std::string> only_on = {}, bool allday = false) {
    Reminder r;
    r.title = title;
    r.due_at = due;
    r.urgent = urgent;
    r.only_on = std::move(only_on);
    r.allday = allday;
    return t.state.db.with([&](Database& db) { return save_reminder_row(db, r).value_or(0); });
  }
  std::int64_t state_of(std::int64_t id) {
    return t.integer("SELECT state FROM reminders WHERE id=" + std::to_string(id));
  }
  // `quiet` is handed in and not taken from the focus state, so a test that wants reminders held
  // has to pass true itself. The given minute is inclusive: 09:00 is due, 09:01 is not.
  std::int64_t take_due(bool quiet) {
    return t.state.db.with([&](Database& db) {
      return take_due_reminders(db, "2026-12-14 09:00", t.state.device_id, quiet);
    });
  }
};

TEST_F(Focus, OnAndOffWithNothingHeldAnnouncesTwiceAndLeavesTheBatchEmpty) {
  // An id left over from an earlier release: it must be gone after the switch off, or the card
  // would group a reminder that was not held this time.
  t.state.focus_batch.set({42});
  set_manual_focus(t.app, true);
  set_manual_focus(t.app, false);
  auto events = t.events.take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "focus-changed");
  EXPECT_EQ(events[0].payload, R"({"manual":true,"auto":false,"active":true,"held":0})");
  EXPECT_EQ(events[1].payload, R"({"manual":false,"auto":false,"active":false,"held":0})");
  EXPECT_TRUE(t.state.focus_batch.get().empty());
  EXPECT_FALSE(t.windows.find("remind"));
}

TEST_F(Focus, DueWhileQuietHoldsAllButUrgentThenReleasesThemTogether) {
  std::int64_t a = add("a", "2026-12-14 08:00");
  std::int64_t urgent = add("urgent", "2026-12-14 08:30", true);
  std::int64_t b = add("b", "2026-12-14 09:00");
  std::int64_t later = add("later", "2026-12-14 09:01");
  // Clears the flags that saving raised, so the check at the end sees only what holding and
  // releasing do.
  t.exec("UPDATE reminders SET dirty=0");
  const std::string vers = t.text("SELECT group_concat(ver) FROM reminders");

  set_manual_focus(t.app, true);
  // Throws away the event of switching on, so that the names compared below belong to the release
  // alone.
  t.events.take();
  // The count takes in held and ringing reminders alike: a and b are held, the urgent one rings.
  EXPECT_EQ(take_due(true), 3);
  EXPECT_EQ(state_of(a), 2);
  EXPECT_EQ(state_of(urgent), 1);
  EXPECT_EQ(state_of(b), 2);
  EXPECT_EQ(state_of(later), 0);
  EXPECT_EQ(focus_status_json(focus_status(t.app)), R"({"manual":true,"auto":false,"active":true,"held":2})");

  set_manual_focus(t.app, false);
  EXPECT_EQ(state_of(a), 1);
  EXPECT_EQ(state_of(b), 1);
  // The urgent reminder is not in the batch, since it rang during the quiet and was never held.
  EXPECT_EQ(t.state.focus_batch.get(), (std::vector<std::int64_t>{a, b}));
  EXPECT_EQ(t.events.names(),
            (std::vector<std::string>{"queue-changed", "data-changed", "focus-changed"}));
  // The reminder card is made; its page shows it once loaded.
  EXPECT_TRUE(t.windows.find("remind"));
  // Ring states are local: nothing for sync.
  EXPECT_EQ(t.integer("SELECT SUM(dirty) FROM reminders"), 0);
  EXPECT_EQ(t.text("SELECT group_concat(ver) FROM reminders"), vers);
}

TEST_F(Focus, ManualOffWhileBusyReleasesNothing) {
  std::int64_t a = add("a", "2026-12-14 08:00");
  // Stands for the automatic source of quiet, set directly; with it on, switching manual focus off
  // leaves the program quiet.
  t.state.focus_auto.store(true);
  set_manual_focus(t.app, true);
  take_due(true);
  t.events.take();
  set_manual_focus(t.app, false);
  EXPECT_EQ(state_of(a), 2);
  auto events = t.events.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, R"({"manual":false,"auto":true,"active":true,"held":1})");
  EXPECT_EQ(*get_focus(t.app), R"({"manual":false,"auto":true,"active":true,"held":1})");
  // The busy state ends (as `save_settings` does when `auto_focus` is switched off).
  t.state.focus_auto.store(false);
  // Storing the flag releases nothing by itself. This call carries the change, with quiet before
  // as true and quiet now as false, and that pair triggers the release.
  apply_quiet_change(t.app, true, false);
  EXPECT_EQ(state_of(a), 1);
  EXPECT_EQ(t.state.focus_batch.get(), std::vector<std::int64_t>{a});
}

TEST_F(Focus, OnlyRemindersThatCanRingHereBecomeDue) {
  std::int64_t here = add("here", "2026-12-14 08:00", false, {t.state.device_id});
  std::int64_t elsewhere = add("elsewhere", "2026-12-14 08:00", false, {"bbbbbbbbbbbb"});
  std::int64_t allday = add("allday", "2026-12-14 00:00", false, {}, true);
  std::int64_t todo = add("todo", "9999-12-31 23:59");
  std::int64_t done = add("done", "2026-12-14 08:00");
  std::int64_t snoozed = add("snoozed", "2026-12-14 08:00");
  std::int64_t dismissed = add("dismissed", "2026-12-14 08:00");
  t.exec("UPDATE reminders SET done=1 WHERE id=" + std::to_string(done));
  // The snooze outweighs the due time: due at 08:00 but put off to 09:10, which is after the 09:00
  // being taken.
  t.exec("UPDATE reminders SET snoozed_until='2026-12-14 09:10' WHERE id=" + std::to_string(snoozed));
  t.exec("UPDATE reminders SET state=3 WHERE id=" + std::to_string(dismissed));
  EXPECT_EQ(take_due(false), 1);
  EXPECT_EQ(state_of(here), 1);
  for (auto id : {elsewhere, allday, todo, done, snoozed}) EXPECT_EQ(state_of(id), 0) << id;
  // A dismissed reminder is past due as well, yet it keeps state 3 and does not ring a second
  // time.
  EXPECT_EQ(state_of(dismissed), 3);
}

TEST_F(Focus, ResetAtStartRingsWhatWasHeldAndNotDone) {
  std::int64_t held = add("held", "2026-12-14 08:00");
  std::int64_t held_done = add("held-done", "2026-12-14 08:00");
  t.exec("UPDATE reminders SET state=2");
  t.exec("UPDATE reminders SET done=1 WHERE id=" + std::to_string(held_done));
  ASSERT_TRUE(t.state.db.with([](Database& db) { return reset_held_reminders(db); }));
  EXPECT_EQ(state_of(held), 1);
  // The completed row stays at 2: the reset skips it, as ringing for finished work would be wrong.
  EXPECT_EQ(state_of(held_done), 2);
}

// ---- Through the running program ----

std::string save_body(const std::string& title, const std::string& due) {
  return json{{"reminder", {{"title", title}, {"due_at", due}}}}.dump();
}

// Writes through a second connection to the running program's database file, which puts rows in a
// state without waiting for the scheduler. A failed ASSERT leaves only this helper; the calling
// test goes on.
void set_states(const std::filesystem::path& data, const std::string& sql) {
  auto db = Database::open(data / "quibra.db");
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(db->exec(sql));
}

TEST(FocusThroughHost, ReleaseRingsTheHeldRemindersAndOpensTheCard) {
  testing::RunningApp app({"--autostart"});
  ASSERT_TRUE(app.open("main"));
  ASSERT_EQ(app.control("clock", R"({"now":"2026-12-14 09:00:00"})").first, 200);
  int main_events = app.open_event_stream("main");
  // The stream opens with its retry line. Waiting for it makes sure the stream is connected before
  // the command below sends its event.
  testing::read_until(main_events, "retry:");
  auto on = app.call("main", "set_focus", R"({"on":true})");
  ASSERT_EQ(on.first, 200) << on.second;
  EXPECT_EQ(on.second, json::parse(R"({"manual":true,"auto":false,"active":true,"held":0})"));
  std::string got = testing::read_until(main_events, "\"held\":0}");
  EXPECT_NE(got.find("event: focus-changed\ndata: {\"manual\":true"), std::string::npos) << got;

  auto a = app.call("main", "save_reminder", save_body("a", "2026-12-14 08:00")).second["id"].get<std::int64_t>();
  auto b = app.call("main", "save_reminder", save_body("b", "2026-12-14 08:30")).second["id"].get<std::int64_t>();
  // The scheduler held them while focus mode was on.
  set_states(app.data_folder(), "UPDATE reminders SET state=2");
  // The rows were changed behind the program's back, so a count of 2 shows that it is read from
  // the database and not kept in memory.
  EXPECT_EQ(app.call("main", "get_focus").second["held"], 2);

  auto off = app.call("main", "set_focus", R"({"on":false})");
  ASSERT_EQ(off.first, 200);
  EXPECT_EQ(off.second, json::parse(R"({"manual":false,"auto":false,"active":false,"held":0})"));
  // focus-changed comes last in a release, so reading up to its payload also brings in the queue
  // and data events checked next.
  got = testing::read_until(main_events, "\"active\":false");
  EXPECT_NE(got.find("event: queue-changed"), std::string::npos) << got;
  EXPECT_NE(got.find("event: data-changed"), std::string::npos) << got;
  ::close(main_events);
  auto queue = app.call("remind", "get_queue").second;
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0]["id"], a);
  EXPECT_EQ(queue[0]["state"], 1);
  EXPECT_EQ(app.call("remind", "focus_batch").second, json::array({a, b}));
  EXPECT_TRUE(app.runtime()["windows"].contains("remind"));
  // 40 is the length of the expected start; the rest of the message, about the wrong type, is left
  // open.
  EXPECT_EQ(app.call("main", "set_focus", R"({"on":"yes"})").second.get<std::string>().substr(0, 40),
            "invalid args `on` for command `set_focus");
}

TEST(FocusThroughHost, HeldRemindersRingAfterTheNextStart) {
  // Outlives both runs, so the second start finds the database the first one left.
  testing::TempFolder home;
  std::int64_t id = 0;
  {
    // The inner block ends the first program before the second opens the same folder.
    testing::RunningApp app({"--autostart"}, home.path);
    ASSERT_TRUE(app.open("main"));
    id = app.call("main", "save_reminder", save_body("held", "2026-12-14 08:00")).second["id"].get<std::int64_t>();
    set_states(app.data_folder(), "UPDATE reminders SET state=2");
  }
  testing::RunningApp again({"--autostart"}, home.path);
  ASSERT_TRUE(again.open("main"));
  ASSERT_TRUE(again.open("remind"));
  auto queue = again.call("remind", "get_queue").second;
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0]["id"], id);
  EXPECT_EQ(again.call("main", "get_focus").second,
            json::parse(R"({"manual":false,"auto":false,"active":false,"held":0})"));
}

}  // namespace
}  // namespace quibra
