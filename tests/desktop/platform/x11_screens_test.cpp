// The screens of a real X display: Xvfb with openbox, started by the test, and a panel that takes the bottom
// 40 pixels of the screen, so the work area the window manager announces is smaller than the monitor.
#include "platform/x11_screens.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/x_session.h"
#include "windows/placement.h"

// Last: Xlib's macros (None, Status, …) would clash with the names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quibra {
namespace {

using namespace std::chrono_literals;
using testing::XSession;

TEST(X11Screens, MonitorsWorkAreaAndCursorOfARealDisplay) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(x.add_bottom_panel(1600, 900, 40));
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 300, 200);
  XSync(d, False);

  const std::expected<X11Screens, std::string> screens = read_x11_screens(x.display());
  ASSERT_TRUE(screens) << screens.error();
  ASSERT_EQ(screens->monitors.size(), 1u);
  EXPECT_EQ(screens->monitors[0].area, (X11Rect{0, 0, 1600, 900}));
  EXPECT_EQ(screens->monitors[0].work, (X11Rect{0, 0, 1600, 860}));
  ASSERT_TRUE(screens->cursor);
  EXPECT_EQ(*screens->cursor, std::make_pair(300, 200));

  // Placement on it: the reminder card sits flush with the bottom-right corner of the real work area.
  const Screens placed = screens_of(*screens);
  ASSERT_EQ(placed.monitors.size(), 1u);
  EXPECT_EQ(placed.monitors[0], (MonitorArea{0, 0, 1600, 860, 1, ScreenRect{0, 0, 1600, 900}}));
  EXPECT_EQ(bottom_right_position(primary_work_area(placed), 400, 260), (WindowPosition{1200, 600}));
  XCloseDisplay(d);
}

// Pages fit and place their windows from the host's threads at the same moment. Every read opens and closes a
// connection that uses XRandR, whose per-display records the X libraries keep in one shared list: reads that
// overlap must not corrupt it (they once did, and the program died in malloc).
TEST(X11Screens, ReadsFromManyThreadsAtOnceAllSucceed) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  constexpr int kThreads = 8;
  constexpr int kReads = 150;
  std::atomic<int> succeeded{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kReads; ++i) {
        auto screens = read_x11_screens(x.display());
        if (screens && screens->monitors.size() == 1 && screens->monitors[0].area == X11Rect{0, 0, 1600, 900})
          succeeded.fetch_add(1);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(succeeded.load(), kThreads * kReads);
}

TEST(X11Screens, ADisplayThatIsNotThereIsAnError) {
  auto screens = read_x11_screens(":65000");
  ASSERT_FALSE(screens);
  EXPECT_EQ(screens.error(), "连不上图形界面（X 显示）");
}

}  // namespace
}  // namespace quibra
