// The pool of threads for work that may wait: more threads while every one is busy, never more than the bound,
// every task posted before the finish run, none after.
#include "platform/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/proc_stat.h"

namespace quibra {
namespace {

using namespace std::chrono_literals;

// Tasks that wait until the test opens the gate.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;
  void wait() {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  bool wait_for_waiting(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return waiting == n; });
  }
  void let_go() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(TaskPool, GrowsWhileAllWaitUpToItsBoundAndRunsEveryTaskPostedBeforeTheFinish) {
  Gate gate;
  std::atomic<int> ran{0};
  TaskPool pool("test pool", 2, 4);
  EXPECT_EQ(pool.threads(), 2);
  for (int i = 0; i < 6; ++i) pool.post([&] {
    gate.wait();
    ++ran;
  });
  // Four wait at once: the two always there and two more; the other two queue behind them.
  ASSERT_TRUE(gate.wait_for_waiting(4));
  EXPECT_EQ(pool.threads(), 4);
  gate.let_go();
  pool.finish();
  EXPECT_EQ(ran.load(), 6);
  pool.post([&] { ++ran; });  // after the finish: dropped
  EXPECT_EQ(ran.load(), 6);
  EXPECT_EQ(pool.threads(), 0);
}

TEST(TaskPool, ThreadsAboveTheBaseEndWhenIdleAndComeBackWhenNeeded) {
  Gate gate;
  TaskPool pool("test pool", 1, 3, 20ms);
  for (int i = 0; i < 3; ++i) pool.post([&] { gate.wait(); });
  ASSERT_TRUE(gate.wait_for_waiting(3));
  EXPECT_EQ(pool.threads(), 3);
  gate.let_go();
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (pool.threads() > 1 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(pool.threads(), 1);
  std::atomic<bool> done{false};
  pool.post([&] { done = true; });
  pool.finish();
  EXPECT_TRUE(done.load());
}

// How many times the thread `tid` of this process went to sleep and was woken (its voluntary context switches).
long wakeups_of(long tid) {
  const std::string status = read_proc_path("/proc/self/task/" + std::to_string(tid) + "/status");
  const auto at = status.find("voluntary_ctxt_switches:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 24);
}

TEST(TaskPool, TheBaseThreadsSleepUntilWorkComes) {
  // An idle time far below the window watched: a base thread that woke at its end would wake about 60 times.
  TaskPool pool("test pool", 2, 4, 5ms);
  Gate gate;
  std::mutex mutex;
  std::vector<long> tids;
  for (int i = 0; i < 2; ++i) pool.post([&] {
    {
      std::lock_guard lock(mutex);
      tids.push_back(static_cast<long>(::syscall(SYS_gettid)));
    }
    gate.wait();
  });
  ASSERT_TRUE(gate.wait_for_waiting(2));
  gate.let_go();
  // Both back waiting for work once a task posted after them has run (its thread's return to the wait may still
  // fall in the window: one wake-up of leeway).
  std::atomic<bool> ran{false};
  pool.post([&] { ran = true; });
  const auto settled_by = std::chrono::steady_clock::now() + 20s;
  while (!ran.load() && std::chrono::steady_clock::now() < settled_by) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(ran.load());
  std::vector<long> before;
  for (long tid : tids) before.push_back(wakeups_of(tid));
  std::this_thread::sleep_for(300ms);
  for (std::size_t i = 0; i < tids.size(); ++i)
    EXPECT_LE(wakeups_of(tids[i]) - before[i], 2) << "thread " << tids[i] << " woke while the pool had nothing to do";
  EXPECT_EQ(pool.threads(), 2);
  std::atomic<bool> later{false};
  pool.post([&] { later = true; });
  pool.finish();
  EXPECT_TRUE(later.load());
}

}  // namespace
}  // namespace quibra
