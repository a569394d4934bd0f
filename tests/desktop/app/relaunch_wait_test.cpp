// A relaunch whose old copy's browser takes its time to end (4 s, on an X display of the test's own): the new copy
// starts its browser only once the old copy and its browser have ended, so that the two never share the browser
// profile (a browser started while the old one still runs hands its window to that one and ends, and the window is
// lost with it).
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/eventually.h"
#include "support/running_app.h"
#include "support/temp_folder.h"
#include "support/x_session.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RunningApp;
using testing::XSession;

// A stand-in for the browser, given to the program through the test hooks: the first one started keeps the profile
// (a lock folder) until it is told to end, then takes 4 s to end; one started while the profile is kept hands over
// to the one that keeps it and ends at once, as the browser does. Each writes one line to `log`: "start <program>",
// "handed <program>" or, when it has ended, "end <program>", where <program> is the process id of the program that
// started it.
void write_slow_browser(const fs::path& script, const fs::path& lock, const fs::path& log) {
  testing::write_text(script, fmt::format(R"(#!/bin/sh
if ! mkdir '{0}' 2>/dev/null; then echo "handed $PPID" >> '{1}'; exit 0; fi
echo "start $PPID" >> '{1}'
trap 'trap "" TERM; sleep 4; echo "end $PPID" >> "{1}"; rmdir "{0}"; exit 0' TERM
while :; do sleep 0.05 & wait $!; done
)",
                                          lock.string(), log.string()));
  fs::permissions(script, fs::perms::owner_all);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Where `line` is in `lines`; -1 when it is not there.
long position_of(const std::vector<std::string>& lines, const std::string& line) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == line) return static_cast<long>(i);
  return -1;
}

TEST(RelaunchWait, TheNewCopyStartsItsBrowserOnlyOnceTheOldOneHasEnded) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  testing::TempFolder home{"quibra-relaunch-wait"};
  ASSERT_TRUE(testing::prepare_everyday_home(home.path));
  testing::TempFolder scratch{"quibra-slow-browser"};
  const fs::path browser = scratch.path / "browser";
  const fs::path log = scratch.path / "browser.log";
  write_slow_browser(browser, scratch.path / "profile-kept", log);

  RunningApp app({}, home.path, {}, x.display(), {"QUIBRA_TEST_BROWSER=" + browser.string()});
  const long old_pid = app.pid();
  ASSERT_TRUE(testing::eventually([&] {
    return position_of(lines_of(testing::read_text(log)), fmt::format("start {}", old_pid)) >= 0;
  })) << testing::read_text(log);

  // A data-folder move restarts the program at once (no wait of two minutes, as for other relaunches).
  const fs::path target = home.path / "elsewhere";
  fs::create_directories(target);
  ASSERT_EQ(app.control("pick", nlohmann::json{{"folder", target.string()}}.dump()).first, 200);
  const auto choice = app.call("main", "data_dir_pick");
  ASSERT_EQ(choice.first, 200) << choice.second;
  (void)app.call("main", "data_dir_move",
                 nlohmann::json{{"pick", choice.second["pick"]}, {"dir", choice.second["dir"]}}.dump());
  EXPECT_EQ(app.wait_exit(60s), 0);
  long new_pid = 0;
  ASSERT_TRUE(testing::eventually([&] {
    const auto now = app.runtime();
    if (!now.is_object() || now.value("pid", 0L) == old_pid || now.value("pid", 0L) == 0) return false;
    new_pid = now.value("pid", 0L);
    return true;
  })) << "no new copy came up";
  // The new copy is no child of this test: it ends with the test, and its browser with it.
  struct EndNewCopy {
    long pid;
    ~EndNewCopy() { ::kill(static_cast<pid_t>(pid), SIGKILL); }
  } end_new_copy{new_pid};

  // The new copy's first browser: one that keeps the profile, started after the old one had ended.
  std::vector<std::string> lines;
  ASSERT_TRUE(testing::eventually([&] {
    lines = lines_of(testing::read_text(log));
    return position_of(lines, fmt::format("start {}", new_pid)) >= 0 ||
           position_of(lines, fmt::format("handed {}", new_pid)) >= 0;
  })) << testing::read_text(log);
  EXPECT_EQ(position_of(lines, fmt::format("handed {}", new_pid)), -1)
      << "the new copy's window went to the old copy's browser:\n" << testing::read_text(log);
  const long old_end = position_of(lines, fmt::format("end {}", old_pid));
  ASSERT_GE(old_end, 0) << "the old copy's browser never ended by itself:\n" << testing::read_text(log);
  EXPECT_GT(position_of(lines, fmt::format("start {}", new_pid)), old_end) << testing::read_text(log);
}

}  // namespace
}  // namespace quibra
