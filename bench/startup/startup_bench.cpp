// From starting the program to its first window on the screen with its page drawn, on an X display of its own (Xvfb
// with openbox, started here), beside its floor, the browser alone opening a blank page of one colour as an app
// window with the program's own switches (cold: a new profile; warm: the same profile again). Two starts:
// - a first start: a new home (so a new browser profile), then the same home again; the first window is onboarding;
// - a restart with data, the start a user meets every morning: 10,000 reminders, 2,000 notes, 500 programs in the
//   launcher's index (indexed by an earlier run), the widget on, onboarding done, so the main window comes first;
//   cold is that home's first start with a display (a new browser profile), warm the same home again;
// - the same restart (warm) on a new day, the day's snapshot not yet written: the scheduler's first pass of the day
//   writes it and purges the trash under the database lock, which the main window's reads must not wait for; goal:
//   within 5 % of the same-day restart;
// - the same restart (warm) of a home without reminders and notes (the programs, the widget and onboarding as
//   above): what the data costs the main window over the empty home; goal: at most 100 ms.
// The three warm restarts run one after the other in each round, so that they share the machine's load, each on a
// copy of the home made the same way, in an order that turns from round to round.
// A window counts once a user could see it (mapped, not held unseen) and the pixel under the middle of its top edge
// is its page's colour. Prints the medians of 5 runs each (or as many as the first argument asks for), with the
// fastest and slowest, and the ratio of the medians to the floor of the same run; the goal is 1.3 at most.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clock/version_clock.h"
#include "db/kv.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "notes/note_rows.h"
#include "platform/browser_check.h"
#include "platform/run_program.h"
#include "reminders/reminder_rows.h"
#include "../support/bench_support.h"
#include "../support/desktop_entries.h"
#include "support/eventually.h"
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

// Runs of each case: 5, or the number given as the first argument (more, where the machine is loaded and 5 runs
// cannot tell a few per cent apart).
constexpr int kDefaultRuns = 5;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Waits (at most 60 s) until a window of class `res_class` (and, when `name_end` is not empty, an instance name
// ending in it) is seen on the screen with `colour` `below_top` pixels below the middle of its frame's top edge; the
// milliseconds since `t0`, or nothing.
std::optional<double> wait_drawn(const std::string& display, const std::string& res_class, unsigned long colour,
                                 Clock::time_point t0, int below_top, const std::string& name_end = {}) {
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < end) {
    for (const auto& v : quibra::testing::visible_windows(display)) {
      if (v.res_class != res_class || !v.res_name.ends_with(name_end)) continue;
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

// The first window the program shows and how it is told drawn: the colour under the middle of its top edge.
struct FirstWindow {
  std::string page;  // the end of its instance name
  unsigned long colour;
};
// Onboarding, on a home that has not finished it: the card's surface.
const FirstWindow kOnboarding{"-onboard.html", 0xfffcf8};
// The main window: its title bar in the light look.
const FirstWindow kMain{"-index.html", 0xfbf6f1};

// The program: its first window drawn.
std::optional<double> program_run(const std::string& display, const fs::path& home, const FirstWindow& first) {
  // The last run's windows gone first (the browser ends with the program, its windows a moment later).
  if (!wait_gone(display, "quibra")) return std::nullopt;
  const auto t0 = Clock::now();
  std::optional<double> drawn;
  {
    // Watched from the start: the program may draw its first window before the rest of its start-up is done.
    std::jthread watcher([&] { drawn = wait_drawn(display, "quibra", first.colour, t0, 4, first.page); });
    try {
      RunningApp app({}, home, {}, display);
      watcher.join();
      // Quit as a user does, so that the program ends its browser (and the next run starts it anew, or warm).
      (void)app.control("quit");
      (void)app.wait_exit(std::chrono::seconds(10));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "a run failed: %s\n", e.what());
      return std::nullopt;
    }
  }
  return drawn;
}

// A user's home after months of use: onboarding done, the widget on, `reminders` reminders, `notes` notes and 500
// programs in the launcher's index, which a run of the program (headless) has indexed with their icons; that run
// also wrote today's snapshot. False when a step failed.
bool prepare_restart_home(const fs::path& home, int reminders, int notes) {
  const int kReminders = reminders, kNotes = notes;
  constexpr int kPrograms = 500;
  // The programs where the launcher looks (XDG_DATA_HOME is the home's "data").
  quibra::bench::write_desktop_entries(home / "data", kPrograms);
  if (!quibra::testing::prepare_everyday_home(home, {{"widget", true}})) return false;
  {
    quibra::VersionClock clock;
    auto db = quibra::open_database(home / "data" / "app.quibra", clock);
    if (!db) return false;
    auto tx = quibra::Transaction::begin(*db);
    if (!tx) return false;
    for (int i = 0; i < kReminders; ++i) {
      quibra::Reminder r;
      r.title = "提醒 " + std::to_string(i);
      char due[32];
      std::snprintf(due, sizeof due, "2031-%02d-%02d %02d:%02d", 1 + i % 12, 1 + i % 28, i % 24, (i * 7) % 60);
      r.due_at = due;
      r.urgent = i % 5 == 0;
      if (!quibra::save_reminder_row(*db, r)) return false;
    }
    const std::string paragraph = "今天的会议记录：讨论了下个季度的计划，需要跟进三件事。";
    for (int i = 0; i < kNotes; ++i) {
      quibra::Note n;
      n.title = "笔记 " + std::to_string(i);
      n.body = "# " + n.title + "\n\n" + paragraph + "\n- [ ] 第一件\n- [x] 第二件\n\n" + paragraph;
      if (!quibra::save_note_row(*db, n)) return false;
    }
    if (!tx->commit()) return false;
  }
  // A run that indexes the programs (and caches their icons), then quits.
  quibra::testing::RunningApp indexing({}, home);
  const auto indexed = [&] {
    const auto listed = indexing.call("main", "launcher_list");
    return listed.first == 200 && listed.second.is_array() && listed.second.size() >= kPrograms;
  };
  if (!indexing.open("main") || !quibra::testing::eventually(indexed, std::chrono::seconds(120))) return false;
  (void)indexing.control("quit");
  return indexing.wait_exit(std::chrono::seconds(10)).has_value();
}

// The median with the spread (the fastest and slowest run) of the case and of its floor, and their ratio.
void line(const char* name, const std::vector<double>& ms, const std::vector<double>& floor) {
  const double median = percentile(ms, 0.5), floor_median = percentile(floor, 0.5);
  std::printf("%-50s n=%zu  median %8.1f ms (%.0f-%.0f)   floor (browser alone) %8.1f ms (%.0f-%.0f)   "
              "ratio %.2f (goal 1.3)\n",
              name, ms.size(), median, percentile(ms, 0.0), percentile(ms, 1.0), floor_median, percentile(floor, 0.0),
              percentile(floor, 1.0), floor_median > 0 ? median / floor_median : 0.0);
}

// A copy of a prepared home's data in `to`; with `new_day`, as on the next morning: the daily chores last ran
// yesterday and no snapshot of today exists. False when a step failed.
bool copy_home(const fs::path& from, const fs::path& to, bool new_day) {
  std::error_code ec;
  fs::copy(from / "data", to / "data", fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) return false;
  if (!new_day) return true;
  const fs::path data = to / "data" / "app.quibra";
  fs::remove_all(data / "backups", ec);
  auto db = quibra::Database::open_existing(data / "quibra.db");
  return db && quibra::kv_set(*db, "last_daily", "2000-01-01").has_value();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 50) : kDefaultRuns;
  // Windows come and go while the screen is looked at: an error about one that went away in between is no failure.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XSession session;
  if (!session.ok()) {
    std::fprintf(stderr, "no X display: %s\n", session.error().c_str());
    return 1;
  }
  quibra::testing::TempFolder prepared{"quibra-startup-restart"};
  quibra::testing::TempFolder prepared_empty{"quibra-startup-empty"};
  bool prepared_ok = false;
  try {
    prepared_ok = prepare_restart_home(prepared.path, 10'000, 2'000) && prepare_restart_home(prepared_empty.path, 0, 0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  if (!prepared_ok) {
    std::fprintf(stderr, "the home with data could not be prepared\n");
    return 1;
  }
  std::vector<double> floor_cold, floor_warm, cold, warm, restart_cold, restart_warm, new_day, empty_warm;
  for (int i = 0; i < runs; ++i) {
    quibra::testing::TempFolder folder{"quibra-startup-floor"};
    if (auto ms = floor_run(session.display(), folder.path)) floor_cold.push_back(*ms);
    if (auto ms = floor_run(session.display(), folder.path)) floor_warm.push_back(*ms);
    quibra::testing::TempFolder home{"quibra-startup"};
    if (auto ms = program_run(session.display(), home.path, kOnboarding)) cold.push_back(*ms);
    if (auto ms = program_run(session.display(), home.path, kOnboarding)) warm.push_back(*ms);
    // A copy of the home with data, whose browser profile is made by this run's first start.
    quibra::testing::TempFolder restart{"quibra-startup-restart-run"};
    if (!copy_home(prepared.path, restart.path, false)) continue;
    if (auto ms = program_run(session.display(), restart.path, kMain)) restart_cold.push_back(*ms);
    // The browser profile made by that start, in a copy for each warm restart: the same day's, the new day's and the
    // empty home's, so that all three start on a copied profile alike.
    quibra::testing::TempFolder same_day{"quibra-startup-same-day"};
    quibra::testing::TempFolder next_day{"quibra-startup-new-day"};
    quibra::testing::TempFolder empty{"quibra-startup-empty-run"};
    std::error_code ec;
    if (!copy_home(restart.path, same_day.path, false) || !copy_home(restart.path, next_day.path, true) ||
        !copy_home(prepared_empty.path, empty.path, false))
      continue;
    fs::remove_all(empty.path / "data" / "app.quibra" / "browser", ec);
    fs::copy(restart.path / "data" / "app.quibra" / "browser", empty.path / "data" / "app.quibra" / "browser",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    // Their order turns from round to round, so that each comes first, second and third alike and its place in the
    // round (right after another start, or after the copying above) favours none of them.
    const struct {
      const fs::path& home;
      std::vector<double>& ms;
    } restarts[] = {{same_day.path, restart_warm}, {next_day.path, new_day}, {empty.path, empty_warm}};
    for (int k = 0; k < 3; ++k) {
      const auto& r = restarts[(i + k) % 3];
      if (auto ms = program_run(session.display(), r.home, kMain)) r.ms.push_back(*ms);
    }
  }
  line("first start: first window drawn, cold browser", cold, floor_cold);
  line("first start: first window drawn, warm browser", warm, floor_warm);
  line("restart with data: main window drawn, cold browser", restart_cold, floor_cold);
  line("restart with data: main window drawn, warm browser", restart_warm, floor_warm);
  line("  the same on a new day (snapshot not yet written)", new_day, floor_warm);
  line("  the same of a home without data", empty_warm, floor_warm);
  const double same_day = percentile(restart_warm, 0.5), next = percentile(new_day, 0.5),
               bare = percentile(empty_warm, 0.5);
  std::printf("new day against the same day: %+.1f %% (goal within 5 %%)\n",
              same_day > 0 ? (next / same_day - 1) * 100 : 0.0);
  std::printf("data against the home without data: %+.1f ms (goal at most 100 ms)\n", same_day - bare);
  const auto all = [runs](const std::vector<double>& v) { return v.size() == static_cast<std::size_t>(runs); };
  return all(cold) && all(warm) && all(restart_cold) && all(restart_warm) && all(new_day) && all(empty_warm) ? 0 : 1;
}
