// The reminder list read ahead at start for the main page's first ask: given once, only while no row has changed
// since it was read, and never in place of a list that would differ; neither the reading ahead nor the first ask waits
// for the writing connection's lock. Below the host, on a real database.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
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

// The reading connections beside the writer, as the start-up step opens them.
void open_readers(testing::TestApp& app) { app.state.readers.open(app.state.data_folder / "quibra.db"); }

struct PreparedList : ::testing::Test {
  testing::FixedNow now{"2026-12-14 09:00:00"};
  testing::TestApp t;
  void SetUp() override {
    open_readers(t);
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
  EXPECT_FALSE(t.state.first_reminder_list.take(0ms));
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
    open_readers(app);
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
  EXPECT_FALSE(t.state.first_reminder_list.take(0ms));
  add("新的一条", "2026-12-21 10:00");
  EXPECT_EQ(asked(), fresh());
}

TEST_F(PreparedList, ADroppedListIsNotGiven) {
  prepare_reminder_list(t.state);
  t.state.first_reminder_list.drop();
  EXPECT_FALSE(t.state.first_reminder_list.take(0ms));
  EXPECT_EQ(asked(), fresh());
}

// The scheduler's first pass of a day holds the database lock for the snapshot and the purge: the list is read
// ahead and given to the first ask all the same, and a list changed meanwhile by another connection is read anew on
// a reading connection, neither waiting for the lock.
TEST_F(PreparedList, NeitherTheReadingAheadNorTheFirstAskWaitsForTheDatabaseLock) {
  const struct {
    const char* name;
    bool changed_meanwhile;
  } cases[] = {{"nothing changed", false}, {"changed by another connection", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestApp app;
    open_readers(app);
    Reminder r;
    r.title = "交房租";
    r.due_at = "2026-12-20 09:00";
    ASSERT_TRUE(app.state.db.with([&](Database& db) { return save_reminder_row(db, r); }));
    auto other = Database::open(app.folder.path / "data" / "quibra.db");
    ASSERT_TRUE(other) << other.error();
    std::promise<void> held, answered;
    std::future<void> answered_seen = answered.get_future();
    bool answered_while_held = false;
    std::thread holder([&] {
      app.state.db.with([&](Database&) {
        held.set_value();
        // Held until the ask below is answered; a time limit, so that a test without the mend ends (and fails).
        answered_while_held = answered_seen.wait_for(30s) == std::future_status::ready;
      });
    });
    held.get_future().wait();
    prepare_reminder_list(app.state);
    const bool changed = !c.changed_meanwhile || other->exec("UPDATE reminders SET title='交房租和水费'").has_value();
    auto answer = list_reminders(app.app);
    answered.set_value();
    holder.join();
    EXPECT_TRUE(changed);
    EXPECT_TRUE(answered_while_held);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_NE(answer->find(c.changed_meanwhile ? "交房租和水费" : "交房租"), std::string::npos) << *answer;
    EXPECT_EQ(answer->find("交房租和水费") != std::string::npos, c.changed_meanwhile) << *answer;
  }
}

// Without a reading connection nothing is read ahead; the first ask reads as every later one.
TEST(PreparedListWithoutReaders, NothingIsReadAheadAndTheFirstAskReadsTheList) {
  testing::FixedNow now{"2026-12-14 09:00:00"};
  testing::TestApp app;
  prepare_reminder_list(app.state);
  EXPECT_FALSE(app.state.first_reminder_list.take(0ms));
  auto answer = list_reminders(app.app);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "[]");
}

// A connection of a pool over a database of its own, for the answer alone.
struct PreparedAnswerTest : ::testing::Test {
  testing::TestApp app;
  void SetUp() override { open_readers(app); }
  ReaderPool::Lease reader() {
    auto lease = app.state.readers.acquire();
    if (!lease) throw std::runtime_error("no reading connection");
    return std::move(*lease);
  }
  ChangeMark mark_of(ReaderPool::Lease& lease) {
    auto mark = lease.db().change_mark();
    if (!mark) throw std::runtime_error(mark.error());
    return *mark;
  }
};

TEST_F(PreparedAnswerTest, AnAskWhileTheAnswerIsMadeWaitsForIt) {
  for (const bool read_fails : {false, true}) {
    SCOPED_TRACE(read_fails ? "the read fails" : "the read succeeds");
    PreparedAnswer prepared;
    ASSERT_TRUE(prepared.begin());
    EXPECT_FALSE(prepared.begin());
    std::optional<std::string> taken = "<not yet>";
    std::thread asker([&] { taken = prepared.take(60s); });
    ReaderPool::Lease lease = reader();
    const ChangeMark mark = mark_of(lease);
    if (read_fails) prepared.finish(std::move(lease), mark, std::nullopt);
    else prepared.finish(std::move(lease), mark, std::string("[1]"));
    asker.join();
    if (read_fails) EXPECT_FALSE(taken);
    else EXPECT_EQ(taken, "[1]");
  }
}

TEST_F(PreparedAnswerTest, AnAnswerMadeUnderAnotherMarkIsNotGiven) {
  PreparedAnswer prepared;
  ASSERT_TRUE(prepared.begin());
  ReaderPool::Lease lease = reader();
  ChangeMark mark = mark_of(lease);
  mark.data_version -= 1;
  prepared.finish(std::move(lease), mark, std::string("[1]"));
  EXPECT_FALSE(prepared.take(0ms));
  // Spent either way.
  EXPECT_FALSE(prepared.take(0ms));
}

}  // namespace
}  // namespace quibra
