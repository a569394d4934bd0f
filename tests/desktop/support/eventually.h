// Waiting for something the program does on a thread of its own, without a fixed sleep.
#pragma once

#include <chrono>
#include <thread>

namespace quibra::testing {

// How long a test waits for the browser to start, or to make, load or show a window. On a loaded 2-core machine
// that takes from a second to well over a minute, so the bound is most of a test's own time limit (300 s in
// CMakeLists.txt), kept below it so that a window that never comes fails the test saying what it waited for.
inline constexpr std::chrono::seconds kBrowserWait{240};

// Polls `ok` every 10 ms until it holds; false after `limit`. The limit only says how long a failing test takes to
// fail, so by default it is the browser's: what the program does on its own threads can take as long on a loaded
// machine. A wait for something that must not happen gives its own, short, limit.
template <typename F>
bool eventually(F&& ok, std::chrono::milliseconds limit = kBrowserWait) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ok()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace quibra::testing
