#include "signal_stack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace quibra {

namespace {

constexpr std::size_t kStackSize = 64 * 1024;

// One thread's alternate stack: a guard page, then the stack. Invariant: while `base_` is set, the thread's
// alternate stack is this mapping.
class AlternateStack {
 public:
  AlternateStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;  // has one already
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* mapped = ::mmap(nullptr, page + kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                          -1, 0);
    if (mapped == MAP_FAILED) return;
    ::mprotect(mapped, page, PROT_NONE);  // an overflow of the handler's own stack faults instead of writing on
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapped) + page;
    stack.ss_size = kStackSize;
    if (::sigaltstack(&stack, nullptr) != 0) {
      ::munmap(mapped, page + kStackSize);
      return;
    }
    base_ = mapped;
    length_ = page + kStackSize;
  }
  ~AlternateStack() {
    if (!base_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(base_, length_);
  }
  AlternateStack(const AlternateStack&) = delete;
  AlternateStack& operator=(const AlternateStack&) = delete;

 private:
  void* base_ = nullptr;
  std::size_t length_ = 0;
};

}  // namespace

void prepare_fatal_signal_stack() { thread_local AlternateStack stack; }

}  // namespace quibra
