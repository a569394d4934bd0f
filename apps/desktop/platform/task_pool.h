// A pool of threads for work that may wait (a picker open for the user, a network call, a long file): `base`
// threads always, more started while every thread is busy, up to `most`; a thread above `base` ends after a
// minute with nothing to do, while the base threads sleep until work comes (an idle pool wakes no thread). So a
// few waiting tasks never hold up the short ones behind them, and the number of threads stays bounded: past
// `most`, tasks queue.
//
// Thread-safety: `post` and `finish` from any thread but a task of this pool's own (finish would wait for itself).
// Lock order: `mutex_` alone; no task runs under it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quibra {

class TaskPool {
 public:
  // `name`: what its threads are called (see platform/thread_name.h).
  TaskPool(std::string name, int base, int most, std::chrono::milliseconds idle_end = std::chrono::minutes(1));
  ~TaskPool();  // finish()
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues the task; starts a thread when no thread is free and there are fewer than `most`. Dropped after
  // finish() began.
  void post(std::function<void()> task);
  // Lets the tasks already posted run to their end, then ends and joins every thread. Once.
  void finish();
  // Threads running now (busy or waiting for work).
  int threads() const;

 private:
  void start_thread();  // with mutex_ held
  void run();

  const std::string name_;
  const int base_;
  const int most_;
  const std::chrono::milliseconds idle_end_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  int live_ = 0;                             // guarded by mutex_: threads not yet ended
  int idle_ = 0;                             // guarded by mutex_: threads waiting for work
  bool finishing_ = false;                   // guarded by mutex_
  std::vector<std::thread> threads_;         // guarded by mutex_: every thread not yet joined
  std::vector<std::thread::id> ended_;       // guarded by mutex_: threads that ended and wait to be joined
};

}  // namespace quibra
