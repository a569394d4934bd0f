// The clean-ups of copied codes when the program ends: `finish` cuts each 20-s wait short, clears a code the
// clipboard still holds (a newer copy stays), and returns only once every clean-up thread has ended, so that none
// outlives the clipboard and the program it reaches. The waits here are an hour long: a finish that did not cut
// them short would never return within the test's limit.
#include "otp/code_copy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "platform/clipboard.h"

namespace quibra {
namespace {

using namespace std::chrono_literals;

struct FinishCase {
  const char* name;
  const char* copied_later;  // copied by the user after the code; nullptr: nothing
  const char* held_after;    // what the clipboard holds once the clean-ups have finished
};

TEST(CopyCleanups, FinishingCutsTheWaitsShortClearsACodeStillHeldAndJoinsTheThreads) {
  const FinishCase cases[] = {
      {"the code still on the clipboard", nullptr, "<empty>"},
      {"something copied after it", "a newer copy", "a newer copy"},
  };
  for (const FinishCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryClipboard clipboard;
    CopyCleanups cleanups;
    CopyEnv env;
    env.clipboard = &clipboard;
    env.cleanups = &cleanups;
    env.clear_after = std::chrono::hours(1);
    ASSERT_TRUE(put_private(clipboard, "123456"));
    clear_later(env, "123456", Paste::No);
    if (c.copied_later) ASSERT_TRUE(clipboard.put_text(c.copied_later, false));
    auto finished = std::async(std::launch::async, [&cleanups] { cleanups.finish(); });
    ASSERT_EQ(finished.wait_for(60s), std::future_status::ready) << "finishing waited for the clean-up's hour";
    EXPECT_EQ(clipboard.read_text()->value_or("<empty>"), c.held_after);
    // Once finished, a copy starts no clean-up that could outlive the program.
    clear_later(env, "654321", Paste::No);
  }
}

}  // namespace
}  // namespace quibra
