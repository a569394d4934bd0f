// From starting the program to its first window on the screen with its page drawn, on an X display of its own (Xvfb
// with openbox, started here): cold (a new home, so a new browser profile) and warm (the same home again), each
// beside its floor, the browser alone opening a blank page of one colour as an app window with the program's own
// switches (cold: a new profile; warm: the same profile again). A window counts once a user could see it (mapped,
// not held unseen) and the pixel under the middle of its top edge is its page's colour. Prints the medians of 5 runs each and the ratio
// to the floor.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/browser_check.h"
#include "platform/run_program.h"
#include "../support/bench_support.h"
#include "support/running_app.h"
#include "support/temp_folder.h"
#include "support/x_session.h"
#include "windows/chromium_window.h"

// Last: Xlib's macros would clash with the names of the headers above.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using quibra::bench::Clock;
using quibra::bench::percentile;
using quibra::testing::RunningApp;
using quibra::testing::XSession;

constexpr int kRuns = 5;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Waits (at most 60 s) until a window of class `res_class` is seen on the screen with `colour` `below_top` pixels
// below the middle of its frame's top edge; the
// milliseconds since `t0`, or nothing.
std::optional<double> wait_drawn(const std::string& display, const std::string& res_class, unsigned long colour,
                                 Clock::time_point t0, int below_top) {
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < end) {
    for (const auto& v : quibra::testing::visible_windows(display)) {
      if (v.res_class != res_class) continue;
      if (quibra::testing::screen_pixel(display, v.x + v.width / 2, v.y + below_top) == colour) return ms_since(t0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

// Waits (at most 20 s) until no window of class `res_class` is on the screen; false when one still is.
bool wait_gone(const std::string& display, const std::string& res_class) {
  const auto gone = [&] {
    for (const auto& v : quibra::testing::visible_windows(display))
      if (v.res_class == res_class) return false;
    return true;
  };
  for (const auto end = Clock::now() + std::chrono::seconds(20); !gone() && Clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return gone();
}

// The browser alone: an app window of the onboarding window's size on a blank page of one colour, with the
// program's switches and the profile in `folder`. The milliseconds to that page drawn, or nothing.
std::optional<double> floor_run(const std::string& display, const fs::path& folder) {
  const auto chromium = quibra::find_chromium();
  if (!chromium) return std::nullopt;
  quibra::WindowInfo window;
  window.label = "onboard";
  window.size = {548, 520};
  std::vector<std::string> argv = quibra::chromium_arguments(
      window, "data:text/html,<title>floor</title><body style='background:%23123456'>", folder, ::geteuid() == 0);
  for (std::string& a : argv)
    if (a == "--class=quibra") a = "--class=floor";
  argv.insert(argv.begin(), chromium->string());
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const std::string display_env = "DISPLAY=" + display;
  const std::string home_env = "HOME=" + folder.string();
  std::vector<char*> env = {const_cast<char*>(display_env.c_str()), const_cast<char*>(home_env.c_str()), nullptr};
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
  }
  // Under the window manager's title bar (the browser's own window keeps it): the middle of the window.
  const std::optional<double> drawn = wait_drawn(display, "floor", 0x123456, t0, 260);
  ::kill(-pid, SIGTERM);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The browser's helper processes go with it; the next run waits for its window to be gone.
  (void)wait_gone(display, "floor");
  return drawn;
}

// The program: its first window (onboarding, on a home that has not finished it) drawn: the card's surface under the
// middle of its top edge.
std::optional<double> program_run(const std::string& display, const fs::path& home) {
  // The last run's windows gone first (the browser ends with the program, its windows a moment later).
  if (!wait_gone(display, "quibra")) return std::nullopt;
  const auto t0 = Clock::now();
  std::optional<double> drawn;
  {
    // Watched from the start: the program may draw its first window before the rest of its start-up is done.
    std::jthread watcher([&] { drawn = wait_drawn(display, "quibra", 0xfffcf8, t0, 4); });
    RunningApp app({}, home, {}, display);
    watcher.join();
    // Quit as a user does, so that the program ends its browser (and the next run starts it anew, or warm).
    (void)app.control("quit");
    (void)app.wait_exit(std::chrono::seconds(10));
  }
  return drawn;
}

void line(const char* name, const std::vector<double>& ms, const std::vector<double>& floor) {
  const double median = percentile(ms, 0.5), floor_median = percentile(floor, 0.5);
  std::printf("%-34s n=%zu  median %8.1f ms   floor (browser alone) %8.1f ms   ratio %.2f\n", name, ms.size(), median,
              floor_median, floor_median > 0 ? median / floor_median : 0.0);
}

}  // namespace

int main() {
  // Windows come and go while the screen is looked at: an error about one that went away in between is no failure.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XSession session;
  if (!session.ok()) {
    std::fprintf(stderr, "no X display: %s\n", session.error().c_str());
    return 1;
  }
  std::vector<double> floor_cold, floor_warm, cold, warm;
  for (int i = 0; i < kRuns; ++i) {
    quibra::testing::TempFolder folder{"quibra-startup-floor"};
    if (auto ms = floor_run(session.display(), folder.path)) floor_cold.push_back(*ms);
    if (auto ms = floor_run(session.display(), folder.path)) floor_warm.push_back(*ms);
    quibra::testing::TempFolder home{"quibra-startup"};
    if (auto ms = program_run(session.display(), home.path)) cold.push_back(*ms);
    if (auto ms = program_run(session.display(), home.path)) warm.push_back(*ms);
  }
  line("first window drawn, cold browser", cold, floor_cold);
  line("first window drawn, warm browser", warm, floor_warm);
  return cold.size() == kRuns && warm.size() == kRuns ? 0 : 1;
}
