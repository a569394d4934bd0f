// A busy machine for a test: one CPU that the program under test and its browser are held to, shared with busy loops
// of the test's own, so that the program's threads wait their turn as on a loaded computer. The X server, the window
// manager and the test itself run free.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace quibra::testing {

class BusyCpu {
 public:
  // Picks the last CPU this thread may run on and starts `loops` threads that spin on it until destruction.
  explicit BusyCpu(int loops = 2);
  ~BusyCpu();
  BusyCpu(const BusyCpu&) = delete;
  BusyCpu& operator=(const BusyCpu&) = delete;

  // Runs `start` with the calling thread held to the busy CPU, then lets the thread run free again: every process
  // `start` starts (the program, and the browser the program starts) is held there for its whole life.
  template <typename F>
  auto held(F&& start) -> decltype(start()) {
    struct Free {
      BusyCpu& busy;
      ~Free() { busy.let_go(); }
    } free{*this};
    hold();
    return start();
  }

  int cpu() const { return cpu_; }

 private:
  void hold();
  void let_go();

  int cpu_ = 0;
  std::vector<unsigned char> mask_;  // the calling thread's CPU set before `hold`, as the kernel gave it
  std::atomic<bool> stop_{false};
  std::vector<std::thread> loops_;
};

}  // namespace quibra::testing
