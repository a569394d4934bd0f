// The reading connections: the pool lends at most four at once and a fifth read waits for one to come back; reads
// on them see every finished commit; and a list read there neither waits for the writer's lock nor holds a save
// back. Waits are bounded: a read or save that would hang fails the test after 30 s instead.
#include "db/readers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "reminders/reminder_commands.h"
#include "support/test_app.h"

namespace quibra {
namespace {

using namespace std::chrono_literals;
constexpr auto kBound = 30s;

// Runs `f` on a thread of its own; the future is ready when it ended.
template <typename F>
std::future<void> on_thread(F f) {
  std::packaged_task<void()> task(std::move(f));
  auto done = task.get_future();
  std::thread(std::move(task)).detach();
  return done;
}

Reminder make(std::string title) {
  Reminder r;
  r.title = std::move(title);
  r.due_at = "2026-12-14 10:00";
  return r;
}

std::size_t listed(testing::TestApp& t) {
  auto answer = list_reminders(t.app);
  EXPECT_TRUE(answer) << answer.error();
  return answer ? nlohmann::json::parse(*answer).size() : 0;
}

TEST(ReaderPool, LendsAtMostFourAndAFifthReadWaitsForOneToComeBack) {
  testing::TestApp t;
  ReaderPool pool;
  EXPECT_FALSE(pool.acquire());  // not open yet
  pool.open(t.state.data_folder / "quibra.db");
  std::vector<ReaderPool::Lease> lent;
  for (std::size_t i = 0; i < ReaderPool::kMaxReaders; ++i) {
    auto lease = pool.acquire();
    ASSERT_TRUE(lease);
    EXPECT_EQ(*lease->db().query_int("SELECT COUNT(*) FROM reminders"), 0);
    lent.push_back(std::move(*lease));
  }
  std::promise<void> fifth_got_one;
  auto fifth = on_thread([&] {
    auto lease = pool.acquire();
    EXPECT_TRUE(lease);
    fifth_got_one.set_value();
  });
  EXPECT_EQ(fifth.wait_for(50ms), std::future_status::timeout);
  lent.pop_back();  // handed back
  EXPECT_EQ(fifth.wait_for(kBound), std::future_status::ready);
  // Readers only read.
  EXPECT_FALSE(lent.front().db().exec("DELETE FROM reminders"));
  pool.close();
  EXPECT_FALSE(pool.acquire());
}

// A list runs on a reading connection: it answers while the writer's lock is held (by a long save, or the
// scheduler's snapshot), and a save commits while a list is in the middle of its rows.
TEST(ReaderPool, AListNeitherWaitsForTheWritersLockNorHoldsASaveBack) {
  testing::FixedNow now("2026-12-14 09:00:00");
  testing::TestApp t;
  t.state.readers.open(t.state.data_folder / "quibra.db");
  ASSERT_TRUE(save_reminder(t.app, make("一"), "main"));

  t.state.db.with([&](Database&) {
    std::size_t seen = 0;
    auto list = on_thread([&] { seen = listed(t); });
    ASSERT_EQ(list.wait_for(kBound), std::future_status::ready) << "the list waited for the writer's lock";
    EXPECT_EQ(seen, 1u);
  });

  auto lease = t.state.readers.acquire();
  ASSERT_TRUE(lease);
  auto reading = lease->db().prepare("SELECT title FROM reminders ORDER BY id");
  ASSERT_TRUE(reading && *reading->step());  // a read is in the middle of its rows
  auto save = on_thread([&] { EXPECT_TRUE(save_reminder(t.app, make("二"), "main")); });
  ASSERT_EQ(save.wait_for(kBound), std::future_status::ready) << "the save waited for a read";
  EXPECT_FALSE(*reading->step());  // the read goes on in the state it began in
  reading->reset();
  EXPECT_EQ(listed(t), 2u);  // a read that begins now sees the commit
}

}  // namespace
}  // namespace quibra
