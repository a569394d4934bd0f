// The pool of threads for work that may wait: more threads while every one is busy, never more than the bound,
// every task posted before the finish run, none after.
#include "platform/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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
  TaskPool pool(2, 4);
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
  TaskPool pool(1, 3, 20ms);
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

}  // namespace
}  // namespace quibra
