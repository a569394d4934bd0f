// The program's windows after a relaunch and after a crash, on an X display of the test's own (Xvfb with
// openbox): the X server holds the new run's windows only, each driven by the new run, and no window or control
// token is on any command line or in any environment while windows are open. A relaunch whose new copy cannot
// start leaves the program as it was; a display that goes away ends the program cleanly.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/proc_stat.h"
#include "platform/x11_errors.h"
#include "support/running_app.h"
#include "support/temp_folder.h"
#include "support/x_clients.h"
#include "support/x_session.h"

// Last: Xlib's macros would clash with the names of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quibra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::http_request;
using testing::RunningApp;
using testing::XSession;

// The instance names of every window of the program's class on the display, mapped or not, at any depth of the
// window tree (the window manager reparents the windows it manages).
std::multiset<std::string> program_windows(const std::string& display) {
  std::multiset<std::string> names;
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return names;
  std::vector<Window> todo{DefaultRootWindow(d)};
  while (!todo.empty()) {
    const Window w = todo.back();
    todo.pop_back();
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count) == 0) continue;
    for (unsigned i = 0; i < count; ++i) {
      todo.push_back(children[i]);
      XClassHint hint{};
      if (XGetClassHint(d, children[i], &hint) == 0) continue;
      if (hint.res_class != nullptr && std::string(hint.res_class) == "quibra" && hint.res_name != nullptr)
        names.insert(hint.res_name);
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    if (children) XFree(children);
  }
  XCloseDisplay(d);
  return names;
}

// The run part of a page window's instance name (".._launch_<run>-<n>-<page>"); empty for other windows (the
// browser's own leader window).
std::string run_of(const std::string& instance) {
  const auto at = instance.rfind("_launch_");
  if (at == std::string::npos) return {};
  const auto start = at + 8;
  return instance.substr(start, instance.find('-', start) - start);
}

std::set<std::string> runs_of(const std::multiset<std::string>& names) {
  std::set<std::string> runs;
  for (const auto& n : names)
    if (!run_of(n).empty()) runs.insert(run_of(n));
  return runs;
}

std::string describe(const std::multiset<std::string>& names) {
  std::string text;
  for (const auto& n : names) text += n + " ";
  return text;
}

// Whether the window is on the screen for the user: mapped, and not held unseen (shaped to nothing) before its
// first show.
bool viewable(const std::string& display, unsigned long w) { return testing::seen_on_screen(display, w); }

// The main window shown on the display, of a run other than `run_not`; 0 when there is none within the browser's wait
// (a new run's browser starts cold, and a loaded machine takes over a minute for that).
unsigned long shown_main(const std::string& display, const std::string& run_not) {
  unsigned long found = 0;
  eventually(
      [&] {
        for (unsigned long w : testing::page_windows(display, "index.html")) {
          Display* d = XOpenDisplay(display.c_str());
          if (d == nullptr) return false;
          XClassHint hint{};
          std::string name;
          if (XGetClassHint(d, w, &hint) != 0) {
            name = hint.res_name ? hint.res_name : "";
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
          }
          XCloseDisplay(d);
          if (run_of(name) != run_not && viewable(display, w)) found = w;
        }
        return found != 0;
      });
  return found;
}

// Every process's command line and environment that this test can read, joined.
std::string all_command_lines_and_environments() {
  std::string all;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const char* part : {"cmdline", "environ"}) all += read_proc_file(name, part) + '\n';
  }
  return all;
}

// The size of the window `w` on the display; (0, 0) when it cannot be read.
std::pair<int, int> size_of(const std::string& display, unsigned long w) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return {0, 0};
  XWindowAttributes a{};
  std::pair<int, int> size{0, 0};
  if (XGetWindowAttributes(d, w, &a) != 0) size = {a.width, a.height};
  XCloseDisplay(d);
  return size;
}

// The window of the program listening on `port` whose token is `token` sizes, hides and shows its real window `w`
// when told.
void expect_driven(const std::string& display, int port, const std::string& token, unsigned long w) {
  ASSERT_EQ(http_request(port, "POST", "/shell/window.set_size", {{"x-quibra-token", token}},
                         R"({"width":900,"height":600})")
                .status,
            200);
  EXPECT_TRUE(eventually([&] { return size_of(display, w) == std::pair{900, 600}; }))
      << size_of(display, w).first << "x" << size_of(display, w).second;
  ASSERT_EQ(http_request(port, "POST", "/shell/window.hide", {{"x-quibra-token", token}}, "{}").status, 200);
  EXPECT_TRUE(eventually([&] { return !viewable(display, w); }));
  ASSERT_EQ(http_request(port, "POST", "/shell/window.show", {{"x-quibra-token", token}}, "{}").status, 200);
  EXPECT_TRUE(eventually([&] { return viewable(display, w); }));
}

TEST(ProgramWindows, NoTokenIsOnACommandLineOrInAnEnvironment) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  testing::TempFolder home{"quibra-tokens"};
  ASSERT_TRUE(testing::prepare_everyday_home(home.path));
  RunningApp app({}, home.path, {}, x.display());
  ASSERT_NE(shown_main(x.display(), ""), 0u);
  ASSERT_TRUE(app.open("qnote"));
  const auto runtime = app.runtime();
  std::vector<std::string> tokens = {runtime["control"].get<std::string>()};
  for (const auto& [label, url] : runtime["windows"].items()) {
    const std::string text = url.get<std::string>();
    tokens.push_back(text.substr(text.find("t=") + 2, 64));
  }
  ASSERT_GE(tokens.size(), 3u);
  // Every page has called the program, so the browser has followed each launch address (a window may be on the
  // screen before its page has loaded, and a launch address asked for here first would keep its page from it).
  for (const auto& [label, url] : runtime["windows"].items()) {
    const std::string ask = nlohmann::json{{"label", label}}.dump();
    EXPECT_TRUE(eventually([&] {
      const nlohmann::json window = app.control("window", ask).second;
      return window.is_object() && window["page_heard"] == true;
    })) << label << "'s page never called the program";
  }
  const std::string all = all_command_lines_and_environments();
  ASSERT_NE(all.find("--class=quibra"), std::string::npos);  // the browser's command line was read
  for (const auto& token : tokens) EXPECT_EQ(all.find(token), std::string::npos) << "a token is readable";
  // The browser was started at a launch address, which gives nobody the token once the page has loaded: asked
  // again, it gives the page alone.
  const std::string launch = "--app=http://127.0.0.1:" + std::to_string(app.port()) + "/launch/";
  std::vector<std::string> names;
  for (std::size_t at = all.find(launch); at != std::string::npos; at = all.find(launch, at + 1)) {
    const std::size_t start = at + launch.size();
    names.push_back(all.substr(start, all.find_first_of(std::string("\0\n", 2), start) - start));
  }
  ASSERT_FALSE(names.empty());
  for (const auto& launched : names) {
    const std::string name = launched.substr(0, launched.find_first_of("?#"));
    EXPECT_TRUE(name.ends_with(".html")) << name;
    const auto again = http_request(app.port(), "GET", "/launch/" + launched, {}, "");
    EXPECT_EQ(again.status, 200) << name;
    EXPECT_NE(again.body.find("<title>"), std::string::npos) << name;
    EXPECT_EQ(again.body.find("quibra-token"), std::string::npos) << name;
    for (const auto& token : tokens) EXPECT_EQ(again.body.find(token), std::string::npos) << name;
  }
}

TEST(ProgramWindows, AfterADataFolderMoveTheNewRunAloneHoldsTheWindows) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  testing::TempFolder home{"quibra-move-windows"};
  ASSERT_TRUE(testing::prepare_everyday_home(home.path));
  RunningApp app({}, home.path, {}, x.display());
  ASSERT_NE(shown_main(x.display(), ""), 0u);
  const auto before = runs_of(program_windows(x.display()));
  ASSERT_EQ(before.size(), 1u) << describe(program_windows(x.display()));
  const std::string old_run = *before.begin();

  const fs::path target = home.path / "elsewhere";
  fs::create_directories(target);
  ASSERT_EQ(app.control("pick", nlohmann::json{{"folder", target.string()}}.dump()).first, 200);
  const auto choice = app.call("main", "data_dir_pick");
  ASSERT_EQ(choice.first, 200) << choice.second;
  // The program ends while it answers; the new copy carries out the move and starts.
  const long old_pid = app.pid();
  (void)app.call("main", "data_dir_move",
                 nlohmann::json{{"pick", choice.second["pick"]}, {"dir", choice.second["dir"]}}.dump());
  EXPECT_EQ(app.wait_exit(30s), 0);
  long new_pid = 0;
  ASSERT_TRUE(eventually([&] {
    const auto now = app.runtime();
    if (!now.is_object() || now.value("pid", 0L) == old_pid || !now["windows"].contains("flash")) return false;
    new_pid = now.value("pid", 0L);
    return true;
  }));
  struct EndNewCopy {
    long pid;
    ~EndNewCopy() { ::kill(static_cast<pid_t>(pid), SIGKILL); }
  } end_new_copy{new_pid};

  const unsigned long main = shown_main(x.display(), old_run);
  ASSERT_NE(main, 0u) << describe(program_windows(x.display()));
  // Nothing of the earlier run is left on the display: every page window is the new run's.
  EXPECT_TRUE(eventually([&] { return !runs_of(program_windows(x.display())).contains(old_run); }))
      << describe(program_windows(x.display()));
  EXPECT_EQ(runs_of(program_windows(x.display())).size(), 1u) << describe(program_windows(x.display()));
  const auto now = app.runtime();
  const std::string url = now["windows"]["main"].get<std::string>();
  expect_driven(x.display(), now["port"].get<int>(), url.substr(url.find("t=") + 2, 64), main);
}

TEST(ProgramWindows, AfterAKillAndANewStartTheNewRunAloneHoldsTheWindows) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  testing::TempFolder home{"quibra-killed-windows"};
  ASSERT_TRUE(testing::prepare_everyday_home(home.path));
  std::string old_run;
  {
    RunningApp first({}, home.path, {}, x.display());
    ASSERT_NE(shown_main(x.display(), ""), 0u);
    const auto before = runs_of(program_windows(x.display()));
    ASSERT_EQ(before.size(), 1u) << describe(program_windows(x.display()));
    old_run = *before.begin();
    ::kill(first.pid(), SIGKILL);
    ASSERT_TRUE(first.wait_exit(10s));
  }
  // The browser went with the program: its windows are gone before anything new starts.
  EXPECT_TRUE(eventually([&] { return program_windows(x.display()).empty(); }))
      << describe(program_windows(x.display()));
  RunningApp second({}, home.path, {}, x.display());
  const unsigned long main = shown_main(x.display(), old_run);
  ASSERT_NE(main, 0u) << describe(program_windows(x.display()));
  const auto runs = runs_of(program_windows(x.display()));
  EXPECT_EQ(runs.size(), 1u) << describe(program_windows(x.display()));
  EXPECT_FALSE(runs.contains(old_run));
  expect_driven(x.display(), second.port(), second.token_of("main"), main);
}

// The processes whose command line holds `text` (the browser of a run names its profile below the run's home).
std::vector<std::string> processes_naming(const std::string& text) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (read_proc_file(name, "cmdline").find(text) != std::string::npos) found.push_back(name);
  }
  return found;
}

// The executable was replaced while the program ran (an upgrade): a data-folder move cannot start its new copy.
// The program goes on as it was: its main window stays on the screen and is driven, the page that asked hears the
// move's error, and the window opens again when asked.
TEST(ProgramWindows, ARelaunchWhoseNewCopyCannotStartLeavesTheProgramAsItWas) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  testing::TempFolder home{"quibra-relaunch-fails"};
  ASSERT_TRUE(testing::prepare_everyday_home(home.path));
  testing::TempFolder scratch{"quibra-relaunch-exe"};
  const fs::path copy = scratch.path / "quibra";
  fs::copy_file(QUIBRA_BINARY, copy);
  fs::permissions(copy, fs::perms::owner_all);
  RunningApp app({}, home.path, copy, x.display());
  const unsigned long main = shown_main(x.display(), "");
  ASSERT_NE(main, 0u) << describe(program_windows(x.display()));
  fs::remove(copy);

  const fs::path target = home.path / "elsewhere";
  fs::create_directories(target);
  ASSERT_EQ(app.control("pick", nlohmann::json{{"folder", target.string()}}.dump()).first, 200);
  const auto choice = app.call("main", "data_dir_pick");
  ASSERT_EQ(choice.first, 200) << choice.second;
  const auto moved = app.call("main", "data_dir_move",
                              nlohmann::json{{"pick", choice.second["pick"]}, {"dir", choice.second["dir"]}}.dump());
  EXPECT_NE(moved.first, 200);
  EXPECT_EQ(moved.second, "重新打开趣布没成功，关掉趣布再打开就会搬");
  EXPECT_EQ(app.wait_exit(0ms), std::nullopt) << "the program ended";
  // The same window, still the run's and still driven; hidden, it opens again through the control endpoint.
  EXPECT_TRUE(viewable(x.display(), main));
  expect_driven(x.display(), app.port(), app.token_of("main"), main);
  ASSERT_EQ(http_request(app.port(), "POST", "/shell/window.hide", {{"x-quibra-token", app.token_of("main")}}, "{}")
                .status,
            200);
  EXPECT_TRUE(eventually([&] { return !viewable(x.display(), main); }));
  ASSERT_TRUE(app.open("main"));
  EXPECT_TRUE(eventually([&] { return viewable(x.display(), main); }));
  EXPECT_EQ(app.log_text().find("程序出错了"), std::string::npos);
}

// How long a program whose display went away takes to end at most, by its own account.
constexpr auto kDisplayLostPromise = 5000ms;

// When the program saw its display go (it says so in its log first; a later line only makes this later) and when
// it ended (the last thing it does is remove its runtime file, which changes the runtime folder), as the system
// stamped the two files: a test slowed down by a loaded machine changes neither.
std::chrono::milliseconds display_loss_took(const RunningApp& app) {
  std::error_code ec;
  const auto said = fs::last_write_time(app.log_file(), ec);
  const auto ended = fs::last_write_time(app.runtime_file().parent_path(), ec);
  EXPECT_FALSE(ec) << ec.message();
  return std::chrono::duration_cast<std::chrono::milliseconds>(ended - said);
}

// What the program's windows open in: Debian's Chromium, or (through the test hooks) a stand-in that is told to end
// and does not, as a browser too busy to end. Like the browser, the stand-in started first keeps the profile (a lock
// folder in the folder {0}); one started while it runs hands over to it and ends at once.
struct LostDisplayCase {
  const char* name;
  const char* browser_script;  // nullptr: Chromium
};

// The X server goes away under the running program (a crashed server, the end of the session): the program ends
// by itself within 5 s with its own exit code, says so in its log, leaves no crash line and no browser of its run
// behind.
TEST(ProgramWindows, ALostDisplayEndsTheProgramCleanly) {
  const LostDisplayCase cases[] = {
      {"Chromium", nullptr},
      {"a browser that does not end when told",
       "#!/bin/sh\nmkdir '{0}/profile-kept' 2>/dev/null || exit 0\ntrap '' TERM\nwhile :; do sleep 0.05; done\n"},
  };
  for (const LostDisplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    testing::TempFolder home{"quibra-display-lost"};
    ASSERT_TRUE(testing::prepare_everyday_home(home.path));
    testing::TempFolder scratch{"quibra-display-lost-browser"};
    std::vector<std::string> env;
    if (c.browser_script != nullptr) {
      testing::write_text(scratch.path / "browser", fmt::format(fmt::runtime(c.browser_script), scratch.path.string()));
      fs::permissions(scratch.path / "browser", fs::perms::owner_all);
      env.push_back("QUIBRA_TEST_BROWSER=" + (scratch.path / "browser").string());
    }
    RunningApp app({}, home.path, {}, x.display(), env);
    if (c.browser_script == nullptr) {
      ASSERT_NE(shown_main(x.display(), ""), 0u);
      ASSERT_TRUE(app.open("qnote"));
    }
    ASSERT_TRUE(eventually([&] { return !processes_naming(home.path.string() + "/").empty(); }))
        << "no browser of the run was found";
    x.kill_server();
    EXPECT_EQ(app.wait_exit(60s), kDisplayLostExitCode);
    const std::string log = app.log_text();
    EXPECT_NE(log.find("和桌面的连接断了（X 显示没有了），趣布退出"), std::string::npos) << log.substr(0, 4000);
    EXPECT_EQ(log.find("程序出错了"), std::string::npos) << log.substr(0, 4000);
    EXPECT_FALSE(fs::exists(app.runtime_file()));
    const auto took = display_loss_took(app);
    EXPECT_LE(took, kDisplayLostPromise) << "the program took " << took.count() << " ms to end";
    EXPECT_TRUE(eventually([&] { return processes_naming(home.path.string() + "/").empty(); }))
        << "a browser of the run is left";
  }
}

}  // namespace
}  // namespace quibra
