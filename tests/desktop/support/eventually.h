// Waiting for something the program does on a thread of its own, without a fixed sleep.
#pragma once

#include <chrono>
#include <thread>

namespace quibra::testing {

// Polls `ok` every 10 ms until it holds; false after `limit`.
template <typename F>
bool eventually(F&& ok, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ok()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace quibra::testing
