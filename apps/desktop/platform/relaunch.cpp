#include "platform/relaunch.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <cstdlib>
#include <filesystem>

#include "platform/run_program.h"

namespace quibra {

namespace {
std::chrono::steady_clock::time_point g_start = std::chrono::steady_clock::now();
std::atomic<bool> g_relaunching{false};
std::vector<std::string> g_carried;  // written once at start, before any thread reads it
std::function<void()> g_before;      // written once at start, before any thread reads it
// Whether the process `pid` runs this very executable (the same file, also when it was replaced on disk since).
bool runs_this_program(pid_t pid) {
  struct stat mine {};
  struct stat theirs {};
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  return ::stat("/proc/self/exe", &mine) == 0 && ::stat(exe.c_str(), &theirs) == 0 && mine.st_dev == theirs.st_dev &&
         mine.st_ino == theirs.st_ino;
}

}  // namespace

void mark_process_start() { g_start = std::chrono::steady_clock::now(); }
std::chrono::steady_clock::time_point process_start() { return g_start; }
void set_relaunch_switches(std::vector<std::string> carried) { g_carried = std::move(carried); }
void set_before_relaunch(std::function<void()> before) { g_before = std::move(before); }

bool relaunch_time_allowed(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - start).count() >= 120;
}

std::vector<std::string> relaunch_args(bool show, const std::vector<std::string>& carried) {
  std::vector<std::string> args = {"--relaunch"};
  if (!show) args.push_back("--autostart");
  args.insert(args.end(), carried.begin(), carried.end());
  return args;
}

bool start_relaunched_copy(bool show, const std::vector<std::string>& carried) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return false;
  std::vector<std::string> args = {exe.string()};
  for (auto& a : relaunch_args(show, carried)) args.push_back(a);
  return start_program(args, ChildStreams{.input = kInheritStream, .output = kInheritStream, .error = kInheritStream})
      .has_value();
}

void relaunch_app(bool show) {
  if (!relaunch_time_allowed(g_start, std::chrono::steady_clock::now())) return;
  if (g_relaunching.exchange(true)) return;  // a relaunch is under way
  (void)relaunch_now(show, g_carried);
}

bool relaunch_now(bool show, const std::vector<std::string>& carried) {
  // The new copy first: when it cannot start, this one goes on as it was, with its windows and its browser.
  if (!start_relaunched_copy(show, carried)) return false;
  // It waits for this one to end (--relaunch) before it looks for a running copy or starts its browser.
  if (g_before) g_before();
  std::_Exit(0);  // no exit run event: nothing more is logged or stopped
}

bool wait_for_relaunching_copy(std::chrono::milliseconds most) {
  const pid_t parent = ::getppid();
  if (parent <= 1 || !runs_this_program(parent)) return true;
  const int ended_fd = static_cast<int>(::syscall(SYS_pidfd_open, parent, 0));
  if (ended_fd < 0) return true;  // gone already
  // Still the parent once the descriptor is open: the descriptor is that copy's, not a later process's.
  if (::getppid() != parent) {
    ::close(ended_fd);
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + most;
  bool ended = false;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd watched{ended_fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000)));
    if (ready < 0 && errno == EINTR) continue;
    ended = ready > 0;
    if (ended || ready < 0 || left.count() <= 0) break;
  }
  ::close(ended_fd);
  return ended;
}

}  // namespace quibra
