// Jobs handed to a thread that sleeps in poll(): a queue behind a mutex, and a pipe whose read end wakes that poll
// whenever a job (or a wake-up to stop) arrives.
//
// Thread-safety: `push` and `wake` may be called from any thread; `take` on the thread that runs the jobs.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace quibra {

class JobQueue {
 public:
  JobQueue();  // makes the pipe (non-blocking, closed on exec); `ok` is false when it could not be made
  ~JobQueue();
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  bool ok() const { return wake_[0] >= 0; }
  // The descriptor to poll for POLLIN.
  int fd() const { return wake_[0]; }

  void push(std::function<void()> job);  // queues the job and wakes the thread
  void wake();                           // wakes the thread without a job
  // Empties the pipe, then hands over every job waiting (in the order pushed). A job pushed after this has its
  // own byte in the pipe, so the next poll returns at once.
  std::deque<std::function<void()>> take();

 private:
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
};

}  // namespace quibra
