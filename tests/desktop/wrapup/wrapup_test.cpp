// The wrap-up state: the commands on a real database with a fixed clock, and through the running program.
#include "wrapup/wrapup.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "db/kv.h"
#include "platform/now.h"
#include "support/running_app.h"
#include "support/test_app.h"

namespace quibra {
namespace {

using json = nlohmann::json;
using testing::RunningApp;
using testing::TestApp;

// Checks that finishing the day writes the local date to both the kv key last_wrap and the shared
// row wrapped, while the status is answered from the shared row and the clock. The fixture pins
// the time before each of its tests, and the tests move it with set_now to cross into another day.
// shared_row reads the stored row directly, so the tests see its stamp and dirty flag, which the
// commands do not answer. The last test sends the same commands through a running program, whose
// clock is set by a control request.
struct SharedRow {
  std::string value, ver;
  std::int64_t dirty = 0;
};

// Nullopt covers a failed prepare or step as well as a missing row, so an empty result does not
// tell which of them happened.
std::optional<SharedRow> shared_row(TestApp& t, const char* uid) {
  return t.with_db([uid](Database& db) -> std::optional<SharedRow> {
    auto st = db.prepare("SELECT value, ver, dirty FROM shared WHERE uid=?1");
    if (!st) return std::nullopt;
    st->bind(1, uid);
    auto row = st->step();
    if (!row || !*row) return std::nullopt;
    return SharedRow{st->column_text(0), st->column_text(1), st->column_int64(2)};
  });
}

class WrapUp : public ::testing::Test {
 protected:
  void SetUp() override { set_now(parse_local("2024-05-01 19:30:00")); }
  // The clock override lives outside the fixture, so it is cleared here to keep the fixed time out
  // of later tests in the same process.
  void TearDown() override { set_now(std::nullopt); }
  TestApp t;
};

TEST_F(WrapUp, TodayTextIsTheLocalDateOfNow) {
  EXPECT_EQ(today_text(), "2024-05-01");
  // One second before midnight the date must still be the old one. In a zone behind UTC, a date
  // taken in UTC would already read 2025-01-01.
  set_now(parse_local("2024-12-31 23:59:59"));
  EXPECT_EQ(today_text(), "2024-12-31");
}

TEST_F(WrapUp, DoneMarksTodayInBothPlacesAndAnnouncesIt) {
  // The commands answer JSON text, so the results are compared with the strings "false", "true"
  // and "null".
  EXPECT_EQ(wrap_status(t.app), "false");
  ASSERT_EQ(wrap_done(t.app), "null");
  EXPECT_EQ(wrap_status(t.app), "true");
  EXPECT_EQ(t.with_db([](Database& db) { return kv_get(db, "last_wrap"); }), "2024-05-01");
  auto row = shared_row(t, "wrapped");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->value, "2024-05-01");
  EXPECT_EQ(row->dirty, 1);
  auto events = t.events.take();
  // Two places are written, but listeners must hear of it just once.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "data-changed");
}

TEST_F(WrapUp, SecondDoneOnTheSameDayLeavesTheSharedRowsStampAlone) {
  ASSERT_EQ(wrap_done(t.app), "null");
  const auto first = shared_row(t, "wrapped");
  // As after a sync pass pushed the mark.
  t.with_db([](Database& db) { (void)db.exec("UPDATE shared SET dirty=0 WHERE uid='wrapped'"); });
  // Later on the same day: today's text is still 2024-05-01, equal to the value already stored.
  set_now(parse_local("2024-05-01 22:00:00"));
  ASSERT_EQ(wrap_done(t.app), "null");
  const auto second = shared_row(t, "wrapped");
  ASSERT_TRUE(first && second);
  // An unchanged ver and a dirty flag still at 0 show that the repeated call did not write the row
  // again, which would have queued it for another push.
  EXPECT_EQ(second->ver, first->ver);
  EXPECT_EQ(second->dirty, 0);

  set_now(parse_local("2024-05-02 08:00:00"));
  ASSERT_EQ(wrap_done(t.app), "null");
  const auto next_day = shared_row(t, "wrapped");
  EXPECT_EQ(next_day->value, "2024-05-02");
  // ver is text, so this compares character by character: a newer stamp has to sort after an older
  // one.
  EXPECT_GT(next_day->ver, first->ver);
  EXPECT_EQ(next_day->dirty, 1);
}

TEST_F(WrapUp, StatusFollowsOnlyTheSharedRowAndTheDay) {
  struct Case {
    const char* wrapped;    // shared row "wrapped"; nullptr: none
    const char* last_wrap;  // kv "last_wrap"; nullptr: none
    const char* now;
    const char* status;
  };
  const Case cases[] = {
      {nullptr, "2024-05-01", "2024-05-01 20:00:00", "false"},        // opened here, not finished anywhere
      {"2024-05-01", nullptr, "2024-05-01 20:00:00", "true"},         // finished on another computer
      {"2024-05-01", "2024-05-01", "2024-05-02 00:00:05", "false"},   // just after midnight
      {"2024-04-30", "2024-05-01", "2024-05-01 20:00:00", "false"},
      {"2024-05-01", "2024-04-30", "2024-05-01 00:00:00", "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    // The cases share one database, so both marks are removed first. Otherwise the second case
    // would still find the last_wrap that the first one stored.
    t.with_db([&c](Database& db) {
      (void)db.exec("DELETE FROM shared WHERE uid='wrapped'");
      (void)kv_delete(db, "last_wrap");
      if (c.wrapped) (void)shared_set(db, "wrapped", c.wrapped);
      if (c.last_wrap) (void)kv_set(db, "last_wrap", c.last_wrap);
    });
    set_now(parse_local(c.now));
    EXPECT_EQ(wrap_status(t.app), c.status);
  }
}

TEST_F(WrapUp, FailedSharedRowAnswersTheDatabaseErrorAndKeepsTheLocalDate) {
  // With only the shared table gone, the kv write can still succeed while the shared write fails.
  t.with_db([](Database& db) { (void)db.exec("DROP TABLE shared"); });
  auto answer = wrap_done(t.app);
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("shared"), std::string::npos) << answer.error();
  // The local date is not rolled back when the shared write fails, but no event is sent for the
  // half-finished command.
  EXPECT_EQ(t.with_db([](Database& db) { return kv_get(db, "last_wrap"); }), "2024-05-01");
  EXPECT_TRUE(t.events.take().empty());
  // A row that cannot be read is the database's error, not "not finished today".
  auto status = wrap_status(t.app);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "no such table: shared");
}

TEST(WrapUpThroughHost, TheWrapCardFinishesTheDayUntilMidnight) {
  RunningApp app({"--autostart"});
  ASSERT_TRUE(app.open("wrap"));
  ASSERT_TRUE(app.open("main"));
  ASSERT_EQ(app.control("clock", json{{"now", "2024-05-01 21:00:00"}}.dump()).first, 200);
  int events = app.open_event_stream("wrap");
  // Waiting for the stream's first text ensures that it is connected before wrap_done runs, so the
  // event cannot be missed.
  testing::read_until(events, "retry:");

  EXPECT_EQ(app.call("wrap", "wrap_status"), std::make_pair(200, json(false)));
  EXPECT_EQ(app.call("wrap", "wrap_done"), std::make_pair(200, json(nullptr)));
  EXPECT_EQ(app.call("wrap", "wrap_status"), std::make_pair(200, json(true)));
  EXPECT_NE(testing::read_until(events, "event: data-changed").find("event: data-changed"), std::string::npos);
  ::close(events);

  // Moving the clock past midnight is enough to turn the status back to false; nothing is written
  // in between.
  ASSERT_EQ(app.control("clock", json{{"now", "2024-05-02 00:00:10"}}.dump()).first, 200);
  EXPECT_EQ(app.call("wrap", "wrap_status"), std::make_pair(200, json(false)));

  // The main window is open and flash was not opened here, yet both get the same refusal:
  // permission goes by the label.
  for (const char* label : {"main", "flash"}) {
    EXPECT_EQ(app.call(label, "wrap_done"), std::make_pair(400, json("Command wrap_done not allowed by ACL")));
  }
}

}  // namespace
}  // namespace quibra
