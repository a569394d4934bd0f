// The program's frames taken apart while windows of the program come and go on the display (as at a quit, with the
// browser still making windows): its thread ends before anything it uses goes, whatever event it is in.
#include "platform/x11_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/x_session.h"

// Last: Xlib's macros would clash with the names of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quibra {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPrefix = "127.0.0.1__launch_ab12-";

// Windows of the program's class made and named as the browser makes them, with an address for a name; mapped at
// once when `map` says so.
std::vector<Window> make_windows(Display* browser, int count, int& made, bool map) {
  std::vector<Window> windows;
  std::string res_class = "quibra";
  for (int i = 0; i < count; ++i, ++made) {
    std::string name = std::string(kPrefix) + std::to_string(made) + "-main";
    const Window w = XCreateSimpleWindow(browser, DefaultRootWindow(browser), 0, 0, 40, 30, 0, 0, 0xffffff);
    XClassHint hint{name.data(), res_class.data()};
    XSetClassHint(browser, w, &hint);
    XStoreName(browser, w, "127.0.0.1:40341/index.html");
    if (map) XMapWindow(browser, w);
    windows.push_back(w);
  }
  XFlush(browser);
  return windows;
}

TEST(X11FramesEnd, TakenApartWhileTheProgramsWindowsComeAndGo) {
  testing::XSession x("1600x900x24", false);
  ASSERT_TRUE(x.ok()) << x.error();
  Display* browser = XOpenDisplay(x.display().c_str());
  ASSERT_NE(browser, nullptr);
  int made = 0;
  for (int round = 0; round < 20; ++round) {
    auto frames = X11Frames::start("quibra", kPrefix, x.display());
    ASSERT_TRUE(frames) << frames.error();
    // The frames at work: a few windows taken (held before the browser maps them), then a burst of new ones still
    // to be heard of when they are taken apart.
    const auto first = make_windows(browser, 4, made, false);
    EXPECT_TRUE(testing::eventually([&] {
      for (const Window w : first)
        if (!(*frames)->held(w)) return false;
      return true;
    }, 30s)) << "round " << round;
    for (const Window w : first) XMapWindow(browser, w);
    const auto burst = make_windows(browser, 200, made, true);
    frames->reset();
    for (const Window w : first) XDestroyWindow(browser, w);
    for (const Window w : burst) XDestroyWindow(browser, w);
    XSync(browser, False);
  }
  XCloseDisplay(browser);
}

}  // namespace
}  // namespace quibra
