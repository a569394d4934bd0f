// One call after a delay on a thread of its own: it runs once its time has come, a newer call takes the place of
// one still waiting, and the stop drops what waits.
#include "platform/delayed_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace quibra {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the calls did, in order, and when the first ran.
struct Record {
  std::mutex mutex;
  std::condition_variable changed;
  std::string calls;
  Clock::time_point first_at;
  std::thread::id thread;
  void add(char c) {
    std::lock_guard lock(mutex);
    if (calls.empty()) {
      first_at = Clock::now();
      thread = std::this_thread::get_id();
    }
    calls += c;
    changed.notify_all();
  }
  bool wait_for_calls(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return calls.size() >= n; });
  }
};

TEST(DelayedCall, RunsTheLatestCallOnceItsTimeHasComeOnItsOwnThread) {
  Record record;
  DelayedCall timer;
  const auto asked = Clock::now();
  timer.after(10min, [&] { record.add('a'); });  // replaced before its time
  timer.after(50ms, [&] { record.add('b'); });
  ASSERT_TRUE(record.wait_for_calls(1));
  EXPECT_EQ(record.calls, "b");
  EXPECT_GE(record.first_at - asked, 50ms);
  EXPECT_NE(record.thread, std::this_thread::get_id());
  // A call made by the call itself, as the scheduler's next pass is.
  timer.after(1ms, [&] {
    record.add('c');
    timer.after(1ms, [&] { record.add('d'); });
  });
  ASSERT_TRUE(record.wait_for_calls(3));
  timer.stop();
  EXPECT_EQ(record.calls, "bcd");
}

TEST(DelayedCall, TheStopDropsTheCallWaitingAndEveryLaterOne) {
  std::atomic<int> ran{0};
  DelayedCall timer;
  timer.after(10min, [&] { ++ran; });
  const auto asked = Clock::now();
  timer.stop();  // does not wait for the call's time
  EXPECT_LT(Clock::now() - asked, 5s);
  timer.after(0ms, [&] { ++ran; });
  timer.stop();
  EXPECT_EQ(ran.load(), 0);
}

}  // namespace
}  // namespace quibra
