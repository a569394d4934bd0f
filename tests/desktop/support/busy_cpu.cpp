/*
 * Keeps threads spinning on one CPU and moves a caller's thread onto that CPU and back. The
 * constructor settles cpu_ before any loop starts, so the loops and hold() pin to the same CPU.
 * hold() fills mask_ and let_go() reads it, so both must run on the same thread, in that order.
 */
#include "support/busy_cpu.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace quibra::testing {

namespace {

cpu_set_t only(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return set;
}

}  // namespace

BusyCpu::BusyCpu(int loops) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    // Counting down finds the highest permitted CPU first: with CPUs 0 to 3 allowed, cpu_ becomes
    // 3.
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
      if (CPU_ISSET(cpu, &set)) {
        cpu_ = cpu;
        break;
      }
    }
  }
  for (int i = 0; i < loops; ++i) {
    loops_.emplace_back([this] {
      const cpu_set_t one = only(cpu_);
      pthread_setaffinity_np(pthread_self(), sizeof one, &one);
      volatile unsigned long spin = 0;
      while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
    });
  }
}

BusyCpu::~BusyCpu() {
  // Set before the joins, since a loop ends only when it sees the flag.
  stop_ = true;
  for (std::thread& loop : loops_) loop.join();
}

void BusyCpu::hold() {
  cpu_set_t before;
  CPU_ZERO(&before);
  pthread_getaffinity_np(pthread_self(), sizeof before, &before);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&before);
  mask_.assign(bytes, bytes + sizeof before);
  const cpu_set_t one = only(cpu_);
  pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

void BusyCpu::let_go() {
  if (mask_.size() != sizeof(cpu_set_t)) return;
  cpu_set_t before;
  std::copy(mask_.begin(), mask_.end(), reinterpret_cast<unsigned char*>(&before));
  pthread_setaffinity_np(pthread_self(), sizeof before, &before);
}

}  // namespace quibra::testing
