// A value published whole for readers that must never wait.
//
// Thread-safety: any thread. Readers take the copy last published and never wait for a writer's work (at most for
// the instant a pointer is swapped); writers replace the value whole.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace quibra {

// A value read without waiting: for state read on a thread that must not wait on any other thread (the shortcut
// thread while the keyboard is frozen). Invariant: the published copy is never null.
template <typename T>
class Published {
 public:
  Published() : value_(std::make_shared<const T>()) {}
  // The copy last published; never null.
  std::shared_ptr<const T> load() const { return value_.load(); }
  T get() const { return *value_.load(); }
  template <typename F>
  auto with(F&& f) const {
    return f(*value_.load());
  }
  void set(T value) { value_.store(std::make_shared<const T>(std::move(value))); }

 private:
  std::atomic<std::shared_ptr<const T>> value_;
};

}  // namespace quibra
