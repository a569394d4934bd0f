// A file system that does not answer, for tests of what the program does when something it runs is stuck in the
// kernel (a hung network or FUSE mount).
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

namespace quibra::testing {

// Mounted at `at` while it lives (a FUSE mount; the test runs as root): a thread of its own answers the kernel's
// first request and reads every later one without answering it. A process that asked the mount something is stuck
// in the kernel, and a kill does not end it until the mount is torn down (then every request waiting fails).
// Nothing of the test may look inside.
class HungMount {
 public:
  explicit HungMount(std::filesystem::path at);
  ~HungMount();
  HungMount(const HungMount&) = delete;
  HungMount& operator=(const HungMount&) = delete;
  bool ok() const { return mounted_; }
  // The machine offers no FUSE (no /dev/fuse, or mounts are not permitted here, as in some containers): the test
  // cannot be run here and is skipped rather than failed.
  bool unavailable() const { return unavailable_; }
  const std::string& error() const { return error_; }
  // Requests read and left without an answer: something is stuck on the mount.
  int unanswered() const { return unanswered_.load(); }

 private:
  void serve();

  std::filesystem::path at_;
  int fd_ = -1;
  bool mounted_ = false;
  bool unavailable_ = false;
  std::string error_;
  std::atomic<int> unanswered_{0};
  std::thread thread_;
};

}  // namespace quibra::testing
