// One running copy per user: a Unix socket beside the runtime file.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace quibra {

// The running copy's side of the guard. Owns the listening socket and a thread that accepts second starts;
// `on_second` runs on that thread, once per second start. Destroying it closes the socket and removes its file.
class InstanceGuard {
 public:
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  enum class Outcome { Primary, HandedOver };

  // Tries to become the running copy. When another copy answers on the socket it is told to come forward and
  // the result is HandedOver (the caller then ends); otherwise this process listens and is Primary.
  static std::expected<std::pair<Outcome, std::unique_ptr<InstanceGuard>>, std::string> acquire(
      const std::filesystem::path& socket_path, std::function<void()> on_second);

 private:
  InstanceGuard(int fd, std::filesystem::path path, std::function<void()> on_second);
  void accept_loop();

  int fd_;
  std::filesystem::path path_;
  std::function<void()> on_second_;
  std::thread thread_;
};

}  // namespace quibra
