// A fatal signal leaves one line in the daily log before the process ends as the signal would end it, a stack
// overflow included.
#include "diag/fatal_signal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <stdexcept>

#include "diag/daily_log.h"
#include "diag/log_folder_for_tests.h"
#include "app/panic_hook.h"
#include "platform/now.h"
#include "support/running_app.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

using testing::read_text;

// A crash must not leave a core file behind in the test's folder.
void no_core_files() {
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

// Recurses until the stack runs out; the frames cannot be folded away.
[[gnu::noinline]] std::size_t dive(std::size_t depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth == SIZE_MAX) return 0;
  return dive(depth + 1) + static_cast<std::size_t>(frame[0]);
}

// Runs `crash` in a child process whose log folder is the tests' shared one
// and whose clock stands at `local` in `tz`, after one ordinary log line; gives the log file of that local date
// and removes it. `signal` is the signal the child must end by.
std::string crash_log(const char* tz, const char* local, const std::string& date, int signal, void (*crash)()) {
  const fs::path file = testing::test_log_folder() / (date + ".log");
  fs::remove(file);
  // A forked child: it writes into the same log folder as this process.
  EXPECT_EXIT(
      {
        no_core_files();
        ::setenv("TZ", tz, 1);
        ::tzset();
        set_now(parse_local(local));
        install_panic_hook();  // the fatal-signal line comes with it
        diag_log("启动", "开始");
        crash();
      },
      ::testing::KilledBySignal(signal), "");
  std::string text = read_text(file);
  fs::remove(file);
  return text;
}

TEST(FatalSignal, AStackOverflowIsLoggedOnTheAlternateStackBeforeTheProcessEnds) {
  struct Case {
    const char* tz;
    const char* local;  // the child's "now"
    const char* date;   // the log file the lines go to: the local date
    const char* time;   // the start of each line's local time
  };
  const Case cases[] = {
      {"Asia/Shanghai", "2032-02-03 07:30:00", "2032-02-03", "07:30:0"},        // UTC is the day before
      {"America/Los_Angeles", "2032-02-04 20:15:00", "2032-02-04", "20:15:0"},  // UTC is the day after
  };
  for (const Case& c : cases) {
    std::string log = crash_log(c.tz, c.local, c.date, SIGSEGV, [] { dive(0); });
    const std::regex expected(std::string("^") + c.time + "\\d \\[启动\\] 开始\n" + c.time +
                              "\\d \\[出错\\] 程序出错了：SIGSEGV\n$");
    EXPECT_TRUE(std::regex_match(log, expected)) << c.tz << ":\n" << log;
  }
}

TEST(FatalSignal, EachFatalSignalIsNamedAndEndsTheProcessAsItWouldHave) {
  struct Case {
    int signal;
    const char* name;
  };
  const Case cases[] = {{SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGILL, "SIGILL"},
                        {SIGFPE, "SIGFPE"},   {SIGABRT, "SIGABRT"}};
  static int raised = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(fatal_signal_name(c.signal), c.name);
    raised = c.signal;
    std::string log = crash_log("Asia/Shanghai", "2032-03-01 10:00:00", "2032-03-01", c.signal, [] { ::raise(raised); });
    EXPECT_NE(log.find(std::string("[出错] 程序出错了：") + c.name + "\n"), std::string::npos) << log;
  }
  EXPECT_EQ(fatal_signal_name(SIGTERM), "");
}

TEST(FatalSignal, AnUncaughtFailureIsLoggedOnceNotAgainForTheAbortThatFollows) {
  std::string log = crash_log("Asia/Shanghai", "2032-03-02 10:00:00", "2032-03-02", SIGABRT, [] {
    std::thread([] { throw std::runtime_error("坏了"); }).join();
  });
  EXPECT_NE(log.find("[出错] 程序出错了：std::runtime_error: 坏了\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("SIGABRT"), std::string::npos) << log;
}

TEST(FatalSignalThroughTheProgram, ACrashOfTheRunningProgramEndsItWithOneLineInTheLog) {
  rlimit saved{};
  ::getrlimit(RLIMIT_CORE, &saved);
  no_core_files();  // the program inherits it
  testing::RunningApp app({"--autostart"});
  ::setrlimit(RLIMIT_CORE, &saved);
  ASSERT_EQ(::kill(app.pid(), SIGSEGV), 0);
  EXPECT_EQ(app.wait_exit(std::chrono::seconds(10)), -1);  // ended by the signal, not by an exit
  std::string log = app.log_text();
  EXPECT_NE(log.find("[出错] 程序出错了：SIGSEGV\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace quibra
