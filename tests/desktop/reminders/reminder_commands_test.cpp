// The reminder commands through the running program: what a page sends, what it gets back, what is stored
// (stamp and dirty flag included) and which events every window hears. "Now" is fixed through the test hooks.
#include "reminders/reminder_commands.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "support/running_app.h"

namespace quibra {
namespace {

using json = nlohmann::json;
using testing::read_until;

// The program with its main window and the reminder card open, "now" at 2026-12-14 09:00:00.
struct Commands : ::testing::Test {
  // gtest builds the fixture anew for each test, so each one runs a program of its own and starts
  // with no reminders, which the checks on counts and whole lists rely on.
  testing::RunningApp app{{"--autostart"}};

  void SetUp() override {
    ASSERT_TRUE(app.open("main"));
    ASSERT_TRUE(app.open("remind"));
    at("2026-12-14 09:00:00");
  }

  // Moves the program's clock. A failed ASSERT leaves this helper only, and the test would go on
  // with the old time.
  void at(const std::string& now) {
    ASSERT_EQ(app.control("clock", json{{"now", now}}.dump()).first, 200);
  }

  // Hands back status and body unjudged, for tests that expect a refusal. `window` is the page the
  // call comes from, which matters for the onboarding marks.
  std::pair<int, json> save(const json& reminder, const std::string& window = "main") {
    return app.call(window, "save_reminder", json{{"reminder", reminder}}.dump());
  }

  // For saves that must succeed. A failure is recorded but does not stop the test, and the body
  // returned is then the error text instead of a reminder.
  json saved(const json& reminder) {
    auto [status, body] = save(reminder);
    EXPECT_EQ(status, 200) << body;
    return body;
  }

  // `until` is always sent, as null when the caller gives none; that is how snooze_to without a
  // time is tried.
  std::pair<int, json> action(std::int64_t id, const std::string& what, const json& until = nullptr,
                              const std::string& window = "main") {
    return app.call(window, "reminder_action", json{{"id", id}, {"action", what}, {"until", until}}.dump());
  }

  json acted(std::int64_t id, const std::string& what, const json& until = nullptr) {
    auto [status, body] = action(id, what, until);
    EXPECT_EQ(status, 200) << what << ": " << body;
    return body;
  }

  json list() { return app.call("main", "list_reminders").second; }

  // Opens a connection of its own to the running program's file, so the tests see what has been
  // stored and not what the program holds in memory.
  Database db() {
    auto opened = Database::open(app.data_folder() / "quibra.db");
    EXPECT_TRUE(opened) << opened.error();
    return std::move(*opened);
  }
  // Changes rows behind the program's back, with no stamp, flag or event unless the SQL sets them.
  void exec(const std::string& sql) { ASSERT_TRUE(db().exec(sql)); }
  std::string text(const std::string& sql) {
    Database d = db();
    auto s = d.prepare(sql);
    if (!s || !s->step().value_or(false)) return "<none>";
    return s->column_is_null(0) ? "<null>" : s->column_text(0);
  }
  std::string ver(std::int64_t id) { return text("SELECT ver FROM reminders WHERE id=" + std::to_string(id)); }
  std::string dirty(std::int64_t id) { return text("SELECT dirty FROM reminders WHERE id=" + std::to_string(id)); }
};

// The least a page has to send; a test adds the other fields it needs, and those left out take
// their defaults.
json reminder(const std::string& title, const std::string& due) { return {{"title", title}, {"due_at", due}}; }

TEST_F(Commands, SaveNormalisesAndAnswersTheStoredReminder) {
  json r = saved(reminder("  交房租 ", "2026-12-20 9:5"));
  EXPECT_EQ(r["title"], "交房租");
  EXPECT_EQ(r["due_at"], "2026-12-20 09:05");
  EXPECT_EQ(r["state"], 0);
  EXPECT_EQ(r["created_at"], "2026-12-14 09:00:00");
  EXPECT_EQ(r["uid"].get<std::string>().size(), 36u);
  // Counts the fields of the answer, so adding a field to the reminder means changing this number
  // too.
  EXPECT_EQ(r.size(), 25u);
  EXPECT_EQ(list(), json::array({r}));
  EXPECT_EQ(dirty(r["id"]), "1");
  const std::string device = text("SELECT value FROM kv WHERE key='device_id'");
  // A stamp is three parts joined by hyphens, 13 + 1 + 4 + 1 + 12 = 31 characters, and ends with
  // the id of the device that wrote it.
  EXPECT_EQ(ver(r["id"]).size(), 31u);
  EXPECT_TRUE(ver(r["id"]).ends_with("-" + device)) << ver(r["id"]);

  json todo = reminder("待办", "9999-01-01");
  todo["repeat"] = {{"kind", "daily"}};
  todo["allday"] = true;
  json t = saved(todo);
  EXPECT_EQ(t["due_at"], "9999-12-31 23:59");
  EXPECT_EQ(t["repeat"]["kind"], "");
  EXPECT_EQ(t["allday"], false);

  // A repeating reminder saved with a past due time moves to its next occurrence after now. From
  // 12-13 08:00 daily, 12-14 08:00 is already past at 09:00, so it lands on 12-15 08:00. The
  // snooze belonged to the old occurrence and goes.
  json past = reminder("晨跑", "2026-12-13 08:00");
  past["repeat"] = {{"kind", "daily"}};
  past["allday"] = true;
  past["snoozed_until"] = "2026-12-13 08:10";
  json moved = saved(past);
  EXPECT_EQ(moved["due_at"], "2026-12-15 08:00");
  EXPECT_EQ(moved["allday"], false);
  EXPECT_EQ(moved["snoozed_until"], nullptr);
  // Already ahead of now, so the due time is left as sent and does not skip a further day.
  json future = past;
  future["due_at"] = "2026-12-15 08:00";
  EXPECT_EQ(saved(future)["due_at"], "2026-12-15 08:00");
}

TEST_F(Commands, BadInputIsRefusedAndNothingIsWritten) {
  struct Case {
    const char* body;
    const char* answer;  // the whole answer, or its start when it ends with "…"
  };
  const Case cases[] = {
      {R"({"reminder":{"title":"a","due_at":"2026-12-20 09:00","title":"b"}})",
       "invalid args `reminder` for command `save_reminder`: duplicate field `title`"},
      {R"({"reminder":{"id":1.0,"title":"a","due_at":"2026-12-20 09:00"}})",
       "invalid args `reminder` for command `save_reminder`: field `id`: invalid type: floating point `1.0`, expected i64"},
      {R"({"reminder":{"title":"a","due_at":"2026-12-20 09:00","urgent":1}})",
       "invalid args `reminder` for command `save_reminder`: field `urgent`: …"},
      {R"({"reminder":null})", "invalid args `reminder` for command `save_reminder`: invalid type: null, expected struct Reminder"},
      {R"({})", "invalid args `reminder` for command `save_reminder`: command save_reminder missing required key reminder"},
      {R"({"reminder":{"title":"a","due_at":"2026-12-20"}})", "时间格式不对"},
      {R"({"reminder":{"title":"a","due_at":"2026-12-20 09:00:00"}})", "时间格式不对"},
      {R"({"reminder":{"title":"a","due_at":"明天九点"}})", "时间格式不对"},
      {R"({"reminder":{"title":"a"}})", "时间格式不对"},
      {R"({"reminder":{"title":" \u3000 ","due_at":"2026-12-20 09:00"}})", "先写上要提醒什么"},
      // Stored times have four-digit years from 1 on, so that they compare in time order as texts.
      {R"({"reminder":{"title":"a","due_at":"0000-01-01 00:00"}})", "时间格式不对"},
      {R"({"reminder":{"title":"a","due_at":"10000-01-01 00:00"}})", "时间格式不对"},
      // A rule kind that is not known still needs a due time that parses.
      {R"({"reminder":{"title":"a","due_at":"2026-12-20 25:00","repeat":{"kind":"fortnightly"}}})", "时间格式不对"},
      // A new reminder stores the start and the last completion the page sent: they must be written times.
      {R"({"reminder":{"title":"a","due_at":"2026-12-20 09:00","started_at":"s"}})", "时间格式不对"},
      {R"({"reminder":{"title":"a","due_at":"2026-12-20 09:00","started_at":"2026-12-14 08:00"}})", "时间格式不对"},
      {R"({"reminder":{"title":"a","due_at":"2026-12-20 09:00","started_at":"2026-12-14 8:00:00"}})", "时间格式不对"},
      {R"({"reminder":{"title":"a","due_at":"2026-12-20 09:00","started_at":""}})", "时间格式不对"},
      {R"({"reminder":{"title":"a","due_at":"2026-12-20 09:00","last_done_at":"2026-12-1 08:00"}})", "时间格式不对"},
      {R"({"reminder":{"title":"a","due_at":"2026-12-20 09:00","last_done_at":"0000-12-01 08:00"}})", "时间格式不对"},
  };
  // Opened before the refused calls, so that an event sent by one of them would be in this stream.
  int events = app.open_event_stream("main");
  read_until(events, "retry:");
  for (const auto& c : cases) {
    auto [status, body] = app.call("main", "save_reminder", c.body);
    EXPECT_EQ(status, 400) << c.body;
    ASSERT_TRUE(body.is_string()) << c.body;
    std::string want = c.answer;
    if (want.ends_with("…")) {
      // The ellipsis takes more than one byte in UTF-8, so its length is taken from the string;
      // cutting one character would leave a broken tail in the expected start.
      want.resize(want.size() - std::string("…").size());
      EXPECT_TRUE(body.get<std::string>().starts_with(want)) << body;
    } else {
      EXPECT_EQ(body, want) << c.body;
    }
  }
  EXPECT_EQ(list(), json::array());
  // Looks at the table itself, since the list could leave out a row that was stored all the same.
  EXPECT_EQ(text("SELECT COUNT(*) FROM reminders"), "0");
  // Nothing was announced: the first event after the refusals is the one of this save. (The app index announces
  // its first pass whenever that ends; that event is not one of theirs.)
  saved(reminder("ok", "2026-12-20 09:00"));
  std::string got = read_until(events, "event: data-changed");
  const std::string before = got.substr(0, got.find("event: data-changed"));
  // Walks through the event names that came before the save's own; 23 is the length of "event:
  // launcher-changed".
  for (std::size_t at = before.find("event: "); at != std::string::npos; at = before.find("event: ", at + 1))
    EXPECT_EQ(before.substr(at, 23), "event: launcher-changed") << got;
  EXPECT_NE(got.find("event: data-changed"), std::string::npos) << got;
  ::close(events);
}

TEST_F(Commands, ARuleKindFromANewerVersionIsStoredAndTheDueTimeStays) {
  json page = reminder("双周例会", "2026-12-10 08:00");
  page["repeat"] = {{"kind", "fortnightly"}, {"days", {4}}, {"every", 2}};
  page["allday"] = true;
  json r = saved(page);
  EXPECT_EQ(r["repeat"]["kind"], "fortnightly");
  EXPECT_EQ(r["repeat"]["days"], json::array({4}));
  EXPECT_EQ(r["repeat"]["every"], 2);
  EXPECT_EQ(r["due_at"], "2026-12-10 08:00");  // the kind matches no day: nothing moves it on
  EXPECT_EQ(r["allday"], false);                // it repeats, so it is never all-day
  // The rule is stored with all six of its fields, those the page left out as 0. The unknown kind
  // is kept as sent, so the version that knows it can still use it.
  EXPECT_EQ(text("SELECT repeat FROM reminders WHERE id=" + std::to_string(r["id"].get<std::int64_t>())),
            R"({"kind":"fortnightly","days":[4],"monthday":0,"every":2,"month":0,"nth":0})");

  // It can be edited here like any other reminder.
  r["title"] = "双周例会（改）";
  r["repeat"]["kind"] = "Daily";  // case matters: also unknown
  // The answer carries an id, so sending it back updates the row; the list of one entry below
  // shows that no second row was made.
  json edited = saved(r);
  EXPECT_EQ(edited["title"], "双周例会（改）");
  EXPECT_EQ(edited["repeat"]["kind"], "Daily");
  EXPECT_EQ(edited["due_at"], "2026-12-10 08:00");
  EXPECT_EQ(list().size(), 1u);
}

TEST_F(Commands, ANewReminderKeepsWrittenStartAndCompletionTimes) {
  json page = reminder("读书", "2026-12-20 09:00");
  // The two times have different written forms: the start has seconds, the last completion does
  // not. Year 1 is the earliest that is accepted.
  page["started_at"] = "2026-12-14 08:30:00";
  page["last_done_at"] = "0001-01-01 00:00";
  json r = saved(page);
  EXPECT_EQ(r["started_at"], "2026-12-14 08:30:00");
  EXPECT_EQ(r["last_done_at"], "0001-01-01 00:00");
  // An existing reminder takes both from its stored row, so what the page sends there is not looked at.
  r["started_at"] = "s";
  r["last_done_at"] = "x";
  json again = saved(r);
  EXPECT_EQ(again["started_at"], "2026-12-14 08:30:00");
  EXPECT_EQ(again["last_done_at"], "0001-01-01 00:00");
}

TEST_F(Commands, SaveKeepsWhatOnlyTheStoreChanges) {
  json r = saved(reminder("周报", "2026-12-14 08:00"));
  std::int64_t id = r["id"];
  // Sets directly the columns a save must not change, to values that differ from those the page
  // will send.
  exec("UPDATE reminders SET snooze_count=3, started_at='2026-12-14 08:30:00', snoozed_until='2026-12-14 12:30' "
       "WHERE id=" + std::to_string(id));
  // The page still holds the reminder as it was before the direct update, like a window left open
  // while the row changed.
  json page = r;
  page["uid"] = "not-mine";
  page["snooze_count"] = 0;
  page["created_at"] = "2000-01-01 00:00:00";
  page["snoozed_until"] = "2026-12-14 10:00";
  // Of the fields changed here, title and vague are the ones meant to get through.
  page["title"] = "周报（改）";
  page["vague"] = true;
  json back = saved(page);
  EXPECT_EQ(back["title"], "周报（改）");
  EXPECT_EQ(back["uid"], r["uid"]);
  EXPECT_EQ(back["snooze_count"], 3);
  EXPECT_EQ(back["created_at"], r["created_at"]);
  EXPECT_EQ(back["started_at"], "2026-12-14 08:30:00");
  EXPECT_EQ(back["snoozed_until"], "2026-12-14 12:30");  // started and not done: the stored snooze stands
  EXPECT_EQ(back["vague"], true);                          // same due text: the page's flag stands
  // The due text changes from 08:00 to 08:05, so the vague flag is dropped although the page still
  // sends true: a newly chosen time is an exact one.
  page["due_at"] = "2026-12-14 08:05";
  EXPECT_EQ(saved(page)["vague"], false);
}

TEST_F(Commands, ACompletedOneOffStaysCompletedUnlessMovedIntoTheFuture) {
  json r = saved(reminder("缴费", "2026-12-14 08:00"));
  std::int64_t id = r["id"];
  json done = acted(id, "done");
  ASSERT_EQ(done["done"], true);
  EXPECT_EQ(done["completed_at"], "2026-12-14 09:00");
  // Sent back unchanged, with 08:00 still in the past, so saving an edit does not undo the
  // completion.
  json again = saved(done);
  EXPECT_EQ(again["done"], true);
  EXPECT_EQ(again["completed_at"], "2026-12-14 09:00");
  // A due time ahead of now opens the reminder again, as a completed one would not ring there.
  again["due_at"] = "2026-12-15 08:00";
  json reopened = saved(again);
  EXPECT_EQ(reopened["done"], false);
  EXPECT_EQ(reopened["completed_at"], nullptr);
}

TEST_F(Commands, SavingAReminderInTheTrashChangesNothing) {
  json r = saved(reminder("旧的", "2026-12-14 10:00"));
  std::int64_t id = r["id"];
  ASSERT_EQ(app.call("main", "delete_reminder", json{{"id", id}}.dump()).second, nullptr);
  // The stamp is kept for comparison: a refused save that still wrote a new one would make sync
  // treat the row as changed.
  const std::string stamp = ver(id);
  const std::string deleted = text("SELECT deleted_at FROM reminders");
  r["title"] = "复活";
  auto [status, body] = save(r);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body, "保存失败");
  EXPECT_EQ(ver(id), stamp);
  EXPECT_EQ(text("SELECT title FROM reminders"), "旧的");
  EXPECT_EQ(text("SELECT deleted_at FROM reminders"), deleted);
  // A purged row stays in the table with its title emptied. A late save from an old page must not
  // write the content back into it.
  exec("UPDATE reminders SET purged=1, title=''");
  EXPECT_EQ(save(r).second, "保存失败");
  EXPECT_EQ(text("SELECT title FROM reminders"), "");
  // An id without a row is refused and not turned into an insert; the count below stays at 1.
  r["id"] = 999;
  EXPECT_EQ(save(r).second, "保存失败");
  EXPECT_EQ(text("SELECT COUNT(*) FROM reminders"), "1");
}

TEST_F(Commands, DeleteIsSoftAndAnnounced) {
  json r = saved(reminder("删掉", "2026-12-14 08:00"));
  std::int64_t id = r["id"];
  // Starts from a ringing row with nothing to sync, so the deletion has to change both: "01" below
  // is state 0 followed by dirty 1.
  exec("UPDATE reminders SET state=1, dirty=0");
  // Listens at the card's window while the main window deletes, which shows that the events reach
  // windows other than the caller.
  int events = app.open_event_stream("remind");
  read_until(events, "retry:");
  ASSERT_EQ(app.call("main", "delete_reminder", json{{"id", id}}.dump()).first, 200);
  // data-changed is looked for in the text read up to queue-changed, so it has to be sent first.
  std::string got = read_until(events, "event: queue-changed");
  EXPECT_NE(got.find("event: data-changed\ndata: null"), std::string::npos) << got;
  ::close(events);
  EXPECT_EQ(list(), json::array());
  EXPECT_EQ(app.call("remind", "get_queue").second, json::array());
  EXPECT_EQ(text("SELECT deleted_at FROM reminders"), "2026-12-14 09:00:00");
  EXPECT_EQ(text("SELECT state || dirty FROM reminders"), "01");
  // Deleting again, or deleting an id that does not exist, is answered as a success, so a page may
  // repeat the call without handling an error.
  EXPECT_EQ(app.call("main", "delete_reminder", json{{"id", id}}.dump()).first, 200);
  EXPECT_EQ(app.call("main", "delete_reminder", R"({"id":12345})").first, 200);
}

TEST_F(Commands, EveryActionStoresANewStampAndAnnouncesTheQueue) {
  json r = saved(reminder("吃药", "2026-12-14 08:00"));
  std::int64_t id = r["id"];
  int events = app.open_event_stream("remind");
  read_until(events, "retry:");
  // All actions run on the same row, so the order matters: "undo" comes last, right after the
  // "done" it takes back.
  for (const char* what : {"snooze", "tomorrow", "start", "still", "drop", "done", "undo"}) {
    // Makes the row ringing and unflagged before each action, so the flag and state read
    // afterwards are the work of that action.
    exec("UPDATE reminders SET dirty=0, state=1");
    const std::string before = ver(id);
    json after = acted(id, what);
    // The clock stands still here, so time alone cannot make a stamp larger. It must still compare
    // greater as text, because that comparison decides which change is newer.
    EXPECT_GT(ver(id), before) << what;
    EXPECT_EQ(dirty(id), "1") << what;
    EXPECT_NE(after["state"], 1) << what;
    std::string got = read_until(events, "event: queue-changed");
    EXPECT_NE(got.find("event: data-changed"), std::string::npos) << what << got;
  }
  ::close(events);
}

TEST_F(Commands, SnoozeForms) {
  std::int64_t id = saved(reminder("开会", "2026-12-14 09:30"))["id"];
  // Ten minutes, the setting at its default, counted from now: 09:00 gives 09:10, whatever the due
  // time of 09:30 says.
  json s = acted(id, "snooze");
  EXPECT_EQ(s["snoozed_until"], "2026-12-14 09:10");
  EXPECT_EQ(s["snooze_count"], 1);

  json settings = app.call("main", "get_settings").second;
  // A setting of 0 acts as one minute, since a snooze of no length would make the reminder ring
  // again at once.
  settings["snooze_min"] = 0;
  ASSERT_EQ(app.call("main", "save_settings", json{{"settings", settings}}.dump()).first, 200);
  EXPECT_EQ(acted(id, "snooze")["snoozed_until"], "2026-12-14 09:01");

  // The count goes to 3: the two plain snoozes above and this one with a chosen time.
  json to = acted(id, "snooze_to", "2026-12-14 15:10");
  EXPECT_EQ(to["snoozed_until"], "2026-12-14 15:10");
  EXPECT_EQ(to["snooze_count"], 3);
  // The chosen time must be later than now; the current minute itself is refused.
  EXPECT_EQ(action(id, "snooze_to", "2026-12-14 09:00").second, "选一个以后的时间");
  EXPECT_EQ(action(id, "snooze_to", "下午三点").second, "时间格式不对");
  EXPECT_EQ(action(id, "snooze_to", "10000-01-01 00:00").second, "时间格式不对");  // past the four-digit years
  EXPECT_EQ(action(id, "snooze_to").second, "时间格式不对");

  // Tomorrow at the effective time of day (the snooze, 15:10), not the due time (09:30).
  exec("UPDATE reminders SET allday=1");
  json tomorrow = acted(id, "tomorrow");
  EXPECT_EQ(tomorrow["snoozed_until"], "2026-12-15 15:10");
  EXPECT_EQ(tomorrow["snooze_count"], 4);
  // Moving to tomorrow keeps the all-day flag, while the plain snooze on the next line clears it,
  // as it sets an exact minute.
  EXPECT_EQ(tomorrow["allday"], true);
  EXPECT_EQ(acted(id, "snooze")["allday"], false);

  std::int64_t todo = saved(reminder("待办", "9999-12-31 23:59"))["id"];
  for (const char* what : {"snooze", "snooze_to", "tomorrow"})
    EXPECT_EQ(action(todo, what, "2026-12-20 09:00").second, "待办还没定时间，改一下定个时间就行") << what;
  EXPECT_EQ(action(id, "bogus").second, "不认识的操作");
  EXPECT_EQ(action(4242, "snooze").second, "这条提醒已经不在了");
}

TEST_F(Commands, StartThenSnoozeKeepsWorkingAndDoneCountsTheSeconds) {
  std::int64_t id = saved(reminder("写报告", "2026-12-14 08:00"))["id"];
  // Starting also sets a check four hours ahead through the snooze field: 09:00 gives 13:00.
  json started = acted(id, "start");
  EXPECT_EQ(started["started_at"], "2026-12-14 09:00:00");
  EXPECT_EQ(started["snoozed_until"], "2026-12-14 13:00");
  at("2026-12-14 09:01:00");
  // Four hours from the present minute again, 09:01 to 13:01. The snooze count stays at 0, since
  // going on working is not putting off.
  json still = acted(id, "snooze");  // while started, a snooze means "still working"
  EXPECT_EQ(still["snoozed_until"], "2026-12-14 13:01");
  EXPECT_EQ(still["snooze_count"], 0);
  at("2026-12-14 09:01:30");
  json done = acted(id, "done");
  // Counted from the start at 09:00:00 to 09:01:30; the snooze in between did not restart the
  // count.
  EXPECT_EQ(done["used_sec"], 90);
  EXPECT_EQ(done["started_at"], nullptr);
  EXPECT_EQ(done["snoozed_until"], nullptr);
  EXPECT_EQ(done["done"], true);
  // The completion is written to the minute, so the 30 seconds are cut off.
  EXPECT_EQ(done["completed_at"], "2026-12-14 09:01");

  std::int64_t never = saved(reminder("没开始", "2026-12-14 08:00"))["id"];
  // Plants a leftover duration. Completing without a start must clear it, or the time of an
  // earlier round would be reported for this one.
  exec("UPDATE reminders SET used_sec=5 WHERE id=" + std::to_string(never));
  EXPECT_EQ(acted(never, "done")["used_sec"], nullptr);
}

TEST_F(Commands, DoneOnARepeatingReminderMovesItOnAndUndoLeavesIt) {
  json r = reminder("周会", "2026-12-14 08:00");
  r["repeat"] = {{"kind", "daily"}};
  // The middle line has a ticked box but no list mark, so it must come through untouched while the
  // two real checklist lines are opened for the next round.
  r["detail"] = "议程\n  - [x] 上周回顾\n[x] 不是清单\n* [X] 下周计划";
  // Saving moves the past 08:00 to the next one; put it back to today's to complete that occurrence.
  std::int64_t id = saved(r)["id"];
  exec("UPDATE reminders SET due_at='2026-12-14 08:00', state=1 WHERE id=" + std::to_string(id));
  json done = acted(id, "done");
  // Completing a repeating reminder does not close it: the completion goes to last_done_at and the
  // due time moves to the next day.
  EXPECT_EQ(done["done"], false);
  EXPECT_EQ(done["last_done_at"], "2026-12-14 09:00");
  EXPECT_EQ(done["due_at"], "2026-12-15 08:00");
  EXPECT_EQ(done["detail"], "议程\n  - [ ] 上周回顾\n[x] 不是清单\n* [ ] 下周计划");
  EXPECT_EQ(done["state"], 0);

  const std::string stamp = ver(id);
  json undone = acted(id, "undo");
  EXPECT_GT(ver(id), stamp);
  // Takes updated_at out of the comparison; all other fields must match. Undo on a repeating
  // reminder brings back neither the old due time nor the ticks.
  undone["updated_at"] = done["updated_at"];
  EXPECT_EQ(undone, done);
}

TEST_F(Commands, DropAndUndoDismissOnlyWhatIsPast) {
  std::int64_t past = saved(reminder("过去", "2026-12-14 08:00"))["id"];
  std::int64_t future = saved(reminder("将来", "2026-12-14 10:00"))["id"];
  // Gives both reminders the same ringing, started and snoozed state, so that only their due times
  // can explain the different results.
  exec("UPDATE reminders SET state=1, started_at='2026-12-14 08:00:00', snoozed_until='2026-12-14 12:00'");
  json dropped = acted(past, "drop");
  // The 08:00 reminder is past, so it goes to 3; with 0 it would be due again at the next check.
  EXPECT_EQ(dropped["state"], 3);
  EXPECT_EQ(dropped["started_at"], nullptr);
  EXPECT_EQ(dropped["snoozed_until"], nullptr);
  // Still ahead at 10:00, so it goes back to waiting and rings at its time.
  EXPECT_EQ(acted(future, "drop")["state"], 0);

  acted(past, "done");
  json undone = acted(past, "undo");
  EXPECT_EQ(undone["done"], false);
  EXPECT_EQ(undone["completed_at"], nullptr);
  EXPECT_EQ(undone["used_sec"], nullptr);
  // Undo chooses the state by the same rule as drop: reopened but past means dismissed, so it does
  // not ring the moment it is reopened.
  EXPECT_EQ(undone["state"], 3);
  acted(future, "done");
  EXPECT_EQ(acted(future, "undo")["state"], 0);
}

TEST_F(Commands, DoneAndUndoTickTheLinkedNoteLine) {
  exec("INSERT INTO notes(uid,title,body,created_at,updated_at,ver,dirty) "
       "VALUES('note-1','购物','- [ ] 牛奶\n- [ ] 面包','c','u','v',0)");
  json r = reminder("牛奶", "2026-12-14 08:00");
  r["note_uid"] = "note-1";
  r["todo"] = "牛奶";
  std::int64_t id = saved(r)["id"];
  acted(id, "done");
  EXPECT_EQ(text("SELECT body FROM notes"), "- [x] 牛奶\n- [ ] 面包");
  // The note changes along with the reminder, so it has to be flagged for sync as well.
  EXPECT_EQ(text("SELECT dirty FROM notes"), "1");
  acted(id, "undo");
  EXPECT_EQ(text("SELECT body FROM notes"), "- [ ] 牛奶\n- [ ] 面包");
}

TEST_F(Commands, AnActionRemovesItsIdFromTheFocusBatchEvenWhenItFails) {
  std::int64_t a = saved(reminder("a", "2026-12-14 08:00"))["id"];
  std::int64_t b = saved(reminder("b", "2026-12-14 08:30"))["id"];
  ASSERT_EQ(app.call("main", "set_focus", R"({"on":true})").first, 200);
  // Holds both reminders by hand instead of waiting for the scheduler; switching focus off then
  // fills the batch with them.
  exec("UPDATE reminders SET state=2");
  ASSERT_EQ(app.call("main", "set_focus", R"({"on":false})").first, 200);
  EXPECT_EQ(app.call("remind", "focus_batch").second, json::array({a, b}));
  acted(a, "snooze");
  EXPECT_EQ(app.call("remind", "focus_batch").second, json::array({b}));
  // The id leaves the batch before the action is judged, so even an unknown action takes it out.
  EXPECT_EQ(action(b, "bogus").second, "不认识的操作");
  EXPECT_EQ(app.call("remind", "focus_batch").second, json::array());
  // Only b is left in the queue: a was snoozed to 09:10, and the failed action did not change b's
  // row.
  EXPECT_EQ(app.call("remind", "get_queue").second.size(), 1u);
}

TEST_F(Commands, TheCardMarksTheOnboardingChecklistAndTheQuickBoxReportsItsTry) {
  std::int64_t id = saved(reminder("a", "2026-12-14 08:00"))["id"];
  int events = app.open_event_stream("main");
  read_until(events, "retry:");
  // Sent from the card's window, which is what marks the "card" item.
  ASSERT_EQ(action(id, "snooze", nullptr, "remind").first, 200);
  std::string got = read_until(events, "event: checklist-changed");
  // The rest of that message, unless the same read brought it already.
  if (got.find("\n\n", got.find("event: checklist-changed")) == std::string::npos) got += read_until(events, "\n\n");
  EXPECT_NE(got.find(R"({"id":"card","done":true})"), std::string::npos) << got;
  ::close(events);
  // The same save command as elsewhere, but sent from the quick box window, so the "flash" item is
  // marked too.
  ASSERT_EQ(save(reminder("从快速框", "2026-12-14 18:00"), "flash").first, 200);
  EXPECT_NE(text("SELECT value FROM kv WHERE key='onboard_checklist'").find("\"flash\""), std::string::npos);
}

TEST_F(Commands, ChangedOnNamesTheOtherComputer) {
  std::int64_t id = saved(reminder("a", "2026-12-14 08:00"))["id"];
  // The stamp ends with this computer's own id, so there is no other computer to name and the
  // answer is null.
  EXPECT_EQ(app.call("remind", "reminder_changed_on", json{{"id", id}}.dump()).second, nullptr);
  // The last part of the stamp is the device that wrote it, here one that is not in the devices
  // table yet.
  exec("UPDATE reminders SET ver='1765674000000-0001-bbbbbbbbbbbb'");
  // An empty text, unlike null, says that another computer made the change but its name is not
  // known.
  EXPECT_EQ(app.call("remind", "reminder_changed_on", json{{"id", id}}.dump()).second, "");
  exec("INSERT INTO devices(uid,name,ver) VALUES('bbbbbbbbbbbb','书房的电脑','v')");
  EXPECT_EQ(app.call("remind", "reminder_changed_on", json{{"id", id}}.dump()).second, "书房的电脑");
  // A stamp that cannot be taken apart gives null, the same answer as for a reminder that does not
  // exist.
  exec("UPDATE reminders SET ver='garbage'");
  EXPECT_EQ(app.call("remind", "reminder_changed_on", json{{"id", id}}.dump()).second, nullptr);
  EXPECT_EQ(app.call("remind", "reminder_changed_on", R"({"id":999})").second, nullptr);
}

}  // namespace
}  // namespace quibra
