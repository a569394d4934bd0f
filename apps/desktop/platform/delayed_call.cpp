#include "platform/delayed_call.h"

#include <utility>

#include "platform/signal_stack.h"
#include "platform/thread_name.h"

namespace quibra {

DelayedCall::DelayedCall(std::string name) : name_(std::move(name)), thread_([this] { run(); }) {}

DelayedCall::~DelayedCall() { stop(); }

void DelayedCall::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    call_ = std::move(fn);
    due_ = std::chrono::steady_clock::now() + delay;
  }
  changed_.notify_one();
}

void DelayedCall::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    call_ = nullptr;
  }
  changed_.notify_one();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void DelayedCall::run() {
  prepare_fatal_signal_stack();
  name_this_thread(name_);
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!call_) {
      changed_.wait(lock, [&] { return stopping_ || call_; });
      continue;
    }
    // Woken early by a new call or the stop: look again.
    if (changed_.wait_until(lock, due_, [&] { return stopping_ || !call_; })) continue;
    if (std::chrono::steady_clock::now() < due_) continue;  // a new call came with a later time
    auto call = std::move(call_);
    call_ = nullptr;
    lock.unlock();
    call();
    call = nullptr;  // what the call holds goes before the lock is taken again
    lock.lock();
  }
}

}  // namespace quibra
