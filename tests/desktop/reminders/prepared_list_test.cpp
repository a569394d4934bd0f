// The reminder list read ahead at start for the main page's first ask: given once, only while no row has changed
// since it was read, and never in place of a list that would differ. Below the host, on a real database.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/prepared_answer.h"
#include "db/sqlite.h"
#include "reminders/reminder_commands.h"
#include "reminders/reminder_rows.h"
#include "support/test_app.h"

namespace quibra {
namespace {

using namespace std::chrono_literals;

struct PreparedList : ::testing::Test {
  testing::FixedNow now{"2026-12-14 09:00:00"};
  testing::TestApp t;
  void SetUp() override {
    for (const char* title : {"交房租", "给妈妈打电话", "取快递"}) add(title, "2026-12-20 09:00");
  }
  std::int64_t add(const std::string& title, const std::string& due) {
    Reminder r;
    r.title = title;
    r.due_at = due;
    return t.state.db.with([&](Database& db) { return save_reminder_row(db, r).value_or(0); });
  }
  // What the list is now, read without anything prepared.
  std::string fresh() {
    auto list = t.state.db.with([](Database& db) { return query_reminders_json(db, kLiveRemindersClause); });
    EXPECT_TRUE(list) << list.error();
    return list.value_or("<failed>");
  }
  std::string asked() {
    auto answer = list_reminders(t.app);
    EXPECT_TRUE(answer) << answer.error();
    return answer.value_or("<failed>");
  }
};

TEST_F(PreparedList, TheFirstAskTakesTheListReadAheadOnceAndLaterAsksReadAnew) {
  const std::string before = fresh();
  prepare_reminder_list(t.state);
  EXPECT_EQ(asked(), before);
  // Taken: nothing is left to take or to make.
  EXPECT_FALSE(t.state.first_reminder_list.take([](const ChangeMark&) { return true; }, 0ms));
  EXPECT_FALSE(t.state.first_reminder_list.begin());
  add("新的一条", "2026-12-21 10:00");
  EXPECT_NE(asked(), before);
  EXPECT_EQ(asked(), fresh());
}

// A row changed after the list was read, by the program's own connection or by another one, is in the first list.
TEST_F(PreparedList, AChangeAfterTheListWasReadIsInTheFirstList) {
  const struct {
    const char* name;
    bool own_connection;
  } cases[] = {{"the program's connection", true}, {"another connection", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestApp app;
    Reminder r;
    r.title = "交房租";
    r.due_at = "2026-12-20 09:00";
    ASSERT_TRUE(app.state.db.with([&](Database& db) { return save_reminder_row(db, r); }));
    prepare_reminder_list(app.state);
    if (c.own_connection) {
      app.exec("UPDATE reminders SET title='交房租和水费'");
    } else {
      auto other = Database::open(app.folder.path / "data" / "quibra.db");
      ASSERT_TRUE(other) << other.error();
      ASSERT_TRUE(other->exec("UPDATE reminders SET title='交房租和水费'"));
    }
    auto answer = list_reminders(app.app);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_NE(answer->find("交房租和水费"), std::string::npos) << *answer;
  }
}

TEST_F(PreparedList, AnAskBeforeTheListIsReadLeavesNothingToMake) {
  const std::string before = fresh();
  EXPECT_EQ(asked(), before);
  prepare_reminder_list(t.state);  // finds the ask came first and reads nothing
  EXPECT_FALSE(t.state.first_reminder_list.take([](const ChangeMark&) { return true; }, 0ms));
  add("新的一条", "2026-12-21 10:00");
  EXPECT_EQ(asked(), fresh());
}

TEST_F(PreparedList, ADroppedListIsNotGiven) {
  prepare_reminder_list(t.state);
  t.state.first_reminder_list.drop();
  EXPECT_FALSE(t.state.first_reminder_list.take([](const ChangeMark&) { return true; }, 0ms));
  EXPECT_EQ(asked(), fresh());
}

TEST(PreparedAnswer, AnAskWhileTheAnswerIsMadeWaitsForIt) {
  for (const bool read_fails : {false, true}) {
    SCOPED_TRACE(read_fails ? "the read fails" : "the read succeeds");
    PreparedAnswer prepared;
    ASSERT_TRUE(prepared.begin());
    EXPECT_FALSE(prepared.begin());
    std::optional<std::string> taken = "<not yet>";
    std::thread asker([&] { taken = prepared.take([](const ChangeMark&) { return true; }, 60s); });
    if (read_fails) prepared.finish(ChangeMark{1, 0, 0}, std::nullopt);
    else prepared.finish(ChangeMark{1, 0, 0}, std::string("[1]"));
    asker.join();
    if (read_fails) EXPECT_FALSE(taken);
    else EXPECT_EQ(taken, "[1]");
  }
}

TEST(PreparedAnswer, AnAnswerMadeUnderAnotherMarkIsNotGiven) {
  PreparedAnswer prepared;
  ASSERT_TRUE(prepared.begin());
  prepared.finish(ChangeMark{1, 4, 7}, std::string("[1]"));
  EXPECT_FALSE(prepared.take([](const ChangeMark& mark) { return mark == ChangeMark{1, 5, 7}; }, 0ms));
  // Spent either way.
  EXPECT_FALSE(prepared.take([](const ChangeMark&) { return true; }, 0ms));
}

}  // namespace
}  // namespace quibra
