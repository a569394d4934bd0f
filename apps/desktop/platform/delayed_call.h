// One call run after a delay on a thread of its own that sleeps in between. For a task that comes due every few
// seconds for the life of the program (the scheduler's passes): a timer of the host's event loop would wake every
// thread that serves pages each time, this wakes one.
//
// Thread-safety: `after` and `stop` from any thread; `stop` not from the call itself (it would wait for itself).
// Lock order: `mutex_` alone; the call never runs under it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quibra {

class DelayedCall {
 public:
  // `name`: what its thread is called (see platform/thread_name.h).
  explicit DelayedCall(std::string name = "delayed call");
  ~DelayedCall();  // stop()
  DelayedCall(const DelayedCall&) = delete;
  DelayedCall& operator=(const DelayedCall&) = delete;

  // Runs `fn` on this object's thread once `delay` has passed, in place of a call still waiting. Dropped after
  // stop() began.
  void after(std::chrono::milliseconds delay, std::function<void()> fn);
  // Drops the call waiting, waits for one running, ends the thread.
  void stop();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> call_;                // guarded by mutex_: the call waiting; empty when none
  std::chrono::steady_clock::time_point due_;  // guarded by mutex_: when `call_` runs
  bool stopping_ = false;                      // guarded by mutex_
  const std::string name_;                     // the thread's name
  std::thread thread_;                         // last: it starts once the fields above are made
};

}  // namespace quibra
