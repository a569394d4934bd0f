// A notify-one signal: a raise while nobody waits is remembered, several raises before a wait count as one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quibra {

// Thread-safe. Invariant: `raised_` is true exactly when a raise has not yet been consumed by a wait.
class NotifyOne {
 public:
  void raise() {
    {
      std::lock_guard lock(mutex_);
      raised_ = true;
    }
    cv_.notify_one();
  }
  // Blocks until raised, then consumes the raise.
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return raised_; });
    raised_ = false;
  }
  // As wait, but gives up after `timeout`; true when a raise was consumed.
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return raised_; })) return false;
    raised_ = false;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool raised_ = false;  // guarded by mutex_
};

}  // namespace quibra
