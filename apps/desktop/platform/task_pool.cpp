#include "platform/task_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/signal_stack.h"
#include "platform/thread_name.h"

namespace quibra {

TaskPool::TaskPool(std::string name, int base, int most, std::chrono::milliseconds idle_end)
    : name_(std::move(name)),
      base_(std::max(base, 1)), most_(std::max({most, base, 1})), idle_end_(idle_end) {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < base_; ++i) start_thread();
}

TaskPool::~TaskPool() { finish(); }

void TaskPool::start_thread() {
  try {
    threads_.emplace_back([this] { run(); });
    ++live_;
  } catch (const std::system_error&) {
    // No thread to spare: the threads there are take the task in turn.
  }
}

void TaskPool::post(std::function<void()> task) {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mutex_);
    if (finishing_) return;
    queue_.push_back(std::move(task));
    if (static_cast<std::size_t>(idle_) < queue_.size() && live_ < most_) start_thread();
    // Threads that ended for want of work are joined here, off the lock.
    for (auto id : ended_) {
      auto it = std::find_if(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == id; });
      if (it == threads_.end()) continue;
      done.push_back(std::move(*it));
      threads_.erase(it);
    }
    ended_.clear();
  }
  wake_.notify_one();
  for (auto& t : done) t.join();
}

void TaskPool::run() {
  prepare_fatal_signal_stack();
  name_this_thread(name_);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // what the task holds goes before the lock is taken again
      lock.lock();
      continue;
    }
    if (finishing_) break;
    ++idle_;
    const auto ready = [&] { return !queue_.empty() || finishing_; };
    // Only a thread above the base can end for want of work, so only such a thread needs to wake when the idle
    // time is over; the base threads sleep until a task or the finish comes (an idle program wakes no one).
    bool work = true;
    if (live_ > base_) work = wake_.wait_for(lock, idle_end_, ready);
    else wake_.wait(lock, ready);
    --idle_;
    if (!work && live_ > base_) break;
  }
  --live_;
  ended_.push_back(std::this_thread::get_id());
}

void TaskPool::finish() {
  std::vector<std::thread> all;
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  wake_.notify_all();
  {
    std::lock_guard lock(mutex_);
    all = std::move(threads_);
    threads_.clear();
    ended_.clear();
  }
  for (auto& t : all)
    if (t.joinable()) t.join();
}

int TaskPool::threads() const {
  std::lock_guard lock(mutex_);
  return live_;
}

}  // namespace quibra
