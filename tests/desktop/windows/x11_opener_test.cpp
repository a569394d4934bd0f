// Real windows: the program on an X display of the test's own (Xvfb with openbox), its pages in Chromium app
// windows that the window layer finds, places, hides, shows and hears.
#include "windows/x11_opener.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/running_app.h"
#include "support/x_session.h"

// Last: Xlib's macros (None, Status, …) would clash with the names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quibra {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::has_wm_state;
using testing::http_request;
using testing::pager_move;
using testing::read_until;
using testing::RunningApp;
using testing::XSession;

bool viewable(Display* d, unsigned long w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsViewable;
}

class RealWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok()) << x.error();
    display = XOpenDisplay(x.display().c_str());
    ASSERT_NE(display, nullptr);
    auto connected = X11Windows::connect(nullptr, x.display());
    ASSERT_TRUE(connected) << connected.error();
    windows = std::move(*connected);
    app = std::make_unique<RunningApp>(std::vector<std::string>{}, std::filesystem::path{}, std::filesystem::path{}, x.display());
  }
  void TearDown() override {
    app.reset();
    windows.reset();
    if (display != nullptr) XCloseDisplay(display);
  }

  // Opens the window `label` through the control endpoint and gives its X window, found by the instance name of
  // its page ("index.html" …), once it is shown.
  std::optional<X11Window> open_shown(const std::string& label, const std::string& page) {
    if (!app->open(label)) return std::nullopt;
    std::optional<X11Window> found;
    eventually([&] {
      for (X11Window w : windows->clients_of_class(kBrowserWindowClass, "127.0.0.1__" + page))
        if (viewable(display, w)) found = w;
      return found.has_value();
    });
    return found;
  }
  int shell(const std::string& label, const std::string& op) {
    return http_request(app->port(), "POST", "/shell/" + op, {{"x-quibra-token", app->token_of(label)}}, "{}").status;
  }

  XSession x;
  Display* display = nullptr;
  std::unique_ptr<X11Windows> windows;
  std::unique_ptr<RunningApp> app;
};

TEST_F(RealWindows, MainWindowIsPlacedHeardHiddenOnCloseAndBackWhereItWas) {
  const auto main = open_shown("main", "index.html");
  ASSERT_TRUE(main);
  // Default size from the real 1600 × 900 screen, centred; no title bar; in the taskbar.
  EXPECT_TRUE(eventually([&] {
    return windows->bounds(*main) == std::optional<X11Rect>(X11Rect{280, 110, 1040, 680});
  })) << windows->bounds(*main)->x
      << "," << windows->bounds(*main)->y << " " << windows->bounds(*main)->width << "x"
      << windows->bounds(*main)->height;
  EXPECT_FALSE(has_wm_state(x.display(), *main, "_NET_WM_STATE_SKIP_TASKBAR"));

  // Moved by the window manager (a pager's request): the page hears it.
  int fd = app->open_event_stream("main");
  read_until(fd, "retry:");
  pager_move(x.display(), *main, 100, 50);
  const std::string events = read_until(fd, "event: window:moved\ndata: {\"x\":100,\"y\":50}");
  ::close(fd);
  EXPECT_NE(events.find("event: window:moved\ndata: {\"x\":100,\"y\":50}"), std::string::npos) << events;

  // Closed by its page: hidden, its place remembered; opened again, it is back there.
  ASSERT_EQ(shell("main", "window.close"), 200);
  EXPECT_TRUE(eventually([&] { return !viewable(display, *main); }));
  ASSERT_TRUE(app->open("main"));
  EXPECT_TRUE(eventually([&] { return viewable(display, *main); }));
  EXPECT_TRUE(eventually([&] {
    return windows->bounds(*main) == std::optional<X11Rect>(X11Rect{100, 50, 1040, 680});
  }));
}

TEST_F(RealWindows, APageDragsItsWindowWithTheMouse) {
  const auto main = open_shown("main", "index.html");
  ASSERT_TRUE(main);
  ASSERT_TRUE(eventually([&] {
    return windows->bounds(*main) == std::optional<X11Rect>(X11Rect{280, 110, 1040, 680});
  }));
  // The mouse is on the page's drag area when the page asks; then it moves 150 right and 40 down.
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 400, 130);
  XSync(display, False);
  ASSERT_EQ(shell("main", "window.start_dragging"), 200);
  EXPECT_TRUE(eventually(
      [&] {
        XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 550, 170);
        XSync(display, False);
        return windows->bounds(*main) == std::optional<X11Rect>(X11Rect{430, 150, 1040, 680});
      },
      5s))
      << windows->bounds(*main)->x << "," << windows->bounds(*main)->y;
}

TEST_F(RealWindows, ReminderCardComesUpAtTheBottomRightOfTheRealWorkArea) {
  ASSERT_TRUE(x.add_bottom_panel(1600, 900, 40));
  ASSERT_EQ(app->control("clock", R"({"now":"2031-05-04 09:00:00"})").first, 200);
  ASSERT_TRUE(app->open("main"));
  const auto saved =
      app->call("main", "save_reminder",
                nlohmann::json{{"reminder", {{"title", "交房租"}, {"due_at", "2031-05-04 08:30"}}}}.dump());
  ASSERT_EQ(saved.first, 200) << saved.second;
  ASSERT_EQ(app->control("tick").first, 200);
  // What the card's page does once it has drawn: fit its height, then show itself without taking the focus.
  ASSERT_EQ(app->call("remind", "fit_window", R"({"height":300,"dpr":1})").first, 200);
  ASSERT_EQ(app->call("remind", "show_quiet").first, 200);
  std::optional<X11Window> card;
  ASSERT_TRUE(eventually([&] {
    for (X11Window w : windows->clients_of_class(kBrowserWindowClass, "127.0.0.1__remind.html"))
      if (viewable(display, w)) card = w;
    return card.has_value();
  }));
  // Flush with the corner the panel leaves free. The card's own page fits the window to its content too, so the
  // height is the page's or the 300 asked here, whichever came last; the corner holds either way.
  EXPECT_TRUE(eventually([&] {
    const auto b = windows->bounds(*card);
    return b && b->width == 400 && b->x + b->width == 1600 && b->y + b->height == 860;
  })) << windows->bounds(*card)->x
      << "," << windows->bounds(*card)->y << " " << windows->bounds(*card)->width << "x"
      << windows->bounds(*card)->height;
  EXPECT_TRUE(has_wm_state(x.display(), *card, "_NET_WM_STATE_ABOVE"));
}

TEST_F(RealWindows, WidgetSitsBelowOtherWindowsOutsideTheTaskbar) {
  const auto widget = open_shown("widget", "widget.html");
  ASSERT_TRUE(widget);
  EXPECT_TRUE(eventually([&] { return has_wm_state(x.display(), *widget, "_NET_WM_STATE_BELOW"); }));
  EXPECT_TRUE(has_wm_state(x.display(), *widget, "_NET_WM_STATE_SKIP_TASKBAR"));
}

}  // namespace
}  // namespace quibra
