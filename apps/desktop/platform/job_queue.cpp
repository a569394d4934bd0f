/*
 * Pairs a locked queue with a non-blocking pipe whose bytes only signal; the jobs themselves stay
 * in the queue.
 */
#include "platform/job_queue.h"

#include <fcntl.h>
#include <unistd.h>

namespace quibra {

JobQueue::JobQueue() {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

JobQueue::~JobQueue() {
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void JobQueue::push(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake();
}

void JobQueue::wake() {
  const char c = 1;
  // A full pipe refuses the byte, which loses nothing: it is readable already.
  if (wake_[1] >= 0) (void)!::write(wake_[1], &c, 1);
}

std::deque<std::function<void()>> JobQueue::take() {
  char drain[64];
  // Drained before the swap: the other order could swallow the byte of a job pushed in between.
  while (::read(wake_[0], drain, sizeof drain) > 0) {
  }
  std::deque<std::function<void()>> todo;
  std::lock_guard lock(mutex_);
  todo.swap(jobs_);
  return todo;
}

}  // namespace quibra
