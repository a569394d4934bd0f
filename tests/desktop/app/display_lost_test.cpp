// The action taken when the X display is gone: it holds the single-instance guard only weakly, so that a display
// lost at the moment a normal exit lets the guard go finds it gone, never freed memory, and then leaves the runtime
// file (no longer this run's) and the socket of a copy started since alone. Built twice: in quibra_tests, and
// instrumented by AddressSanitizer in quibra_asan_tests, where a use of the freed guard ends the run with its report.
#include "app/display_lost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/single_instance.h"
#include "platform/x11_errors.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

TEST(DisplayLost, TheActionLeavesTheGuardAndRuntimeFileOnlyWhileTheGuardIsThisRuns) {
  struct Case {
    bool guard_alive;  // false: the exit let the guard go before the display was lost
    bool runtime_file_stays;
    bool socket_stays;
  };
  for (const Case c : {Case{true, false, false}, Case{false, true, true}}) {
    SCOPED_TRACE(c.guard_alive ? "guard alive" : "guard gone");
    TempFolder folder;
    const fs::path socket = folder.path / "instance.sock";
    const fs::path runtime_file = folder.path / "runtime.json";
    auto acquired = InstanceGuard::acquire(socket, [] {});
    ASSERT_TRUE(acquired) << acquired.error();
    ASSERT_EQ(acquired->first, InstanceGuard::Outcome::Primary);
    std::shared_ptr<InstanceGuard> guard = std::move(acquired->second);
    write_file(runtime_file, "this run");
    const std::function<void()> action = display_lost_action(guard, {}, runtime_file);
    // Another copy since: the runtime file and the socket are its own.
    std::unique_ptr<InstanceGuard> successor;
    if (!c.guard_alive) {
      guard.reset();
      ASSERT_FALSE(fs::exists(socket));
      auto next = InstanceGuard::acquire(socket, [] {});
      ASSERT_TRUE(next) << next.error();
      ASSERT_EQ(next->first, InstanceGuard::Outcome::Primary);
      successor = std::move(next->second);
      write_file(runtime_file, "the next run");
    }
    // In a fork of this process (it acts on this process's guard), as the action ends the program's waits for
    // good; the handler then ends the process. The guards' threads, asleep in poll, hold nothing the action takes.
    EXPECT_EXIT(
        {
          action();
          std::_Exit(kDisplayLostExitCode);
        },
        ::testing::ExitedWithCode(kDisplayLostExitCode), "");
    EXPECT_EQ(fs::exists(runtime_file), c.runtime_file_stays);
    EXPECT_EQ(fs::exists(socket), c.socket_stays);
  }
}

}  // namespace
}  // namespace quibra
