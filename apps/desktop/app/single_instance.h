// One running copy per user: a Unix socket beside the runtime file.
//
// A second start connects, says "show\n" and waits for the one-byte answer the running copy sends once its main
// (or onboarding) window is shown. Both sides keep deadlines: the running copy serves every waiting connection
// at once and drops one that has not said its line within 1 s (or the oldest, beyond 32 waiting), so idle
// connections delay nobody; a second start waits at most 5 s for the whole exchange.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace quibra {

// The running copy's side of the guard. Owns the listening socket and a thread that serves second starts;
// `on_second` runs on that thread, once per second start, and the second start is answered when it returns.
// Destroying it stops the thread, closes the socket and removes its file. Every descriptor is close-on-exec.
class InstanceGuard {
 public:
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  enum class Outcome { Primary, HandedOver };

  // How long a second start waits for the running copy: connecting, saying its line and reading the answer.
  static constexpr std::chrono::seconds kAnswerDeadline{5};
  // How long the running copy waits for a connection to say its line.
  static constexpr std::chrono::seconds kHelloDeadline{1};
  // Connections waiting to say their line; beyond this the oldest is closed.
  static constexpr std::size_t kMaxWaiting = 32;

  // Tries to become the running copy. When another copy answers on the socket it is told to come forward and
  // the result is HandedOver (the caller then ends); when nobody listens there (no file, or one left by a copy
  // that ended) this process listens and is Primary. A copy that listens but does not answer within
  // kAnswerDeadline is an error (its socket is left alone), as is a socket that cannot be made.
  static std::expected<std::pair<Outcome, std::unique_ptr<InstanceGuard>>, std::string> acquire(
      const std::filesystem::path& socket_path, std::function<void()> on_second);

  // This copy is about to end for a new one (a relaunch): the socket's file goes, so that a copy starting from now
  // on does not find this one and listens itself; the destructor then leaves the file, the new copy's, alone. Any
  // thread, also the guard's own.
  void leave_to_successor();

 private:
  InstanceGuard(int fd, int stop_fd, std::filesystem::path path, std::function<void()> on_second);
  void serve();

  int fd_;       // the listening socket (non-blocking)
  int stop_fd_;  // an eventfd; readable once the guard is being destroyed
  std::filesystem::path path_;
  std::atomic<bool> left_{false};  // leave_to_successor was called: the file at path_ is not ours
  std::function<void()> on_second_;
  std::thread thread_;
};

}  // namespace quibra
