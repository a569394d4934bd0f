// The user's activity read from a real X display (Xvfb with openbox, started by the test): the idle time of the
// screen-saver extension, and busy while another program's full-screen window is the active one.
#include "platform/x11_activity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/proc_stat.h"
#include "support/x_clients.h"
#include "support/x_session.h"

namespace quibra {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::XSession;

TEST(X11Activity, IdleTimeGrowsWithoutInputAndFallsAfterAKey) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  auto activity = X11Activity::connect("quibra", x.display());
  ASSERT_TRUE(activity) << activity.error();
  ASSERT_TRUE(testing::press_keys(x.display(), {"Shift_L"}));
  // The server counts the time since the last input: it passes 1 s while nobody types.
  ASSERT_TRUE(eventually([&] { return (*activity)->idle_seconds() >= 2; })) << (*activity)->idle_seconds();
  ASSERT_TRUE(testing::press_keys(x.display(), {"Shift_L"}));
  EXPECT_TRUE(eventually([&] { return (*activity)->idle_seconds() == 0; })) << (*activity)->idle_seconds();
}

TEST(X11Activity, AnotherProgramsActiveFullScreenWindowMakesTheUserBusyUntilItGoes) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  auto activity = X11Activity::connect("quibra", x.display());
  ASSERT_TRUE(activity) << activity.error();
  EXPECT_FALSE((*activity)->busy());
  {
    testing::FullScreenClient player(x.display(), "player", "Player");
    ASSERT_TRUE(player.ok());
    EXPECT_TRUE((*activity)->busy());
    {
      // A full-screen window of the program itself (its own class) in front is no reason to hold reminders.
      testing::FullScreenClient own(x.display(), "own", "quibra");
      ASSERT_TRUE(own.ok());
      EXPECT_FALSE((*activity)->busy());
    }
    // Back to the player once the program's window went.
    EXPECT_TRUE(eventually([&] { return (*activity)->busy(); }));
  }
  EXPECT_TRUE(eventually([&] { return !(*activity)->busy(); }));
}

// How many times the calling thread went to sleep and was woken (its voluntary context switches): each question
// that waits for the server's answer is one.
long own_wakeups() {
  const std::string status = read_proc_path("/proc/thread-self/status");
  const auto at = status.find("voluntary_ctxt_switches:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 24);
}

TEST(X11Activity, WhileNothingOnTheDesktopChangesTheBusyStateIsNotAskedAgain) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  auto activity = X11Activity::connect("quibra", x.display());
  ASSERT_TRUE(activity) << activity.error();
  ASSERT_FALSE((*activity)->busy());
  // Asked as every scheduler pass asks: with nothing changed, none of 50 answers waits for the server.
  const long before = own_wakeups();
  for (int i = 0; i < 50; ++i) ASSERT_FALSE((*activity)->busy());
  EXPECT_LE(own_wakeups() - before, 3);
  // A change still counts: a player's full-screen window comes in front, then goes.
  {
    testing::FullScreenClient player(x.display(), "player", "Player");
    ASSERT_TRUE(player.ok());
    EXPECT_TRUE(eventually([&] { return (*activity)->busy(); }));
  }
  EXPECT_TRUE(eventually([&] { return !(*activity)->busy(); }));
}

}  // namespace
}  // namespace quibra
