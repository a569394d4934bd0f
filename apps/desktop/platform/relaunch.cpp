#include "platform/relaunch.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "platform/run_program.h"

namespace quibra {

namespace {
std::chrono::steady_clock::time_point g_start = std::chrono::steady_clock::now();
std::atomic<bool> g_relaunching{false};
std::vector<std::string> g_carried;  // written once at start, before any thread reads it
std::function<void()> g_before;      // written once at start, before any thread reads it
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
  // It waits (--relaunch) before it looks for a running copy; this one is gone by then.
  if (g_before) g_before();
  std::_Exit(0);  // no exit run event: nothing more is logged or stopped
}

}  // namespace quibra
