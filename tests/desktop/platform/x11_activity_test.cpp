// The user's activity read from a real X display (Xvfb with openbox, started by the test): the idle time of the
// screen-saver extension, and busy while another program's full-screen window is the active one.
#include "platform/x11_activity.h"

#include <gtest/gtest.h>

#include <chrono>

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
  ASSERT_TRUE(eventually([&] { return (*activity)->idle_seconds() >= 2; }, 20s)) << (*activity)->idle_seconds();
  ASSERT_TRUE(testing::press_keys(x.display(), {"Shift_L"}));
  EXPECT_TRUE(eventually([&] { return (*activity)->idle_seconds() == 0; }, 5s)) << (*activity)->idle_seconds();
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
    EXPECT_TRUE(eventually([&] { return (*activity)->busy(); }, 10s));
  }
  EXPECT_TRUE(eventually([&] { return !(*activity)->busy(); }, 10s));
}

}  // namespace
}  // namespace quibra
