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
using testing::http_request;
using testing::read_until;
using testing::RunningApp;
using testing::XSession;

template <typename F>
bool eventually(F&& ok, std::chrono::seconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ok()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool viewable(Display* d, unsigned long w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsViewable;
}

bool has_state(Display* d, unsigned long w, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format, &count,
                         &after, &data) == Success && data != nullptr) {
    const Atom wanted = XInternAtom(d, name, False);
    const Atom* atoms = reinterpret_cast<Atom*>(data);
    found = std::find(atoms, atoms + count, wanted) != atoms + count;
    XFree(data);
  }
  return found;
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
    app = std::make_unique<RunningApp>(std::vector<std::string>{}, std::filesystem::path{}, x.display());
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
  EXPECT_TRUE(eventually([&] { return windows->bounds(*main) == std::optional<X11Rect>(X11Rect{280, 110, 1040, 680}); }))
      << windows->bounds(*main)->x << "," << windows->bounds(*main)->y << " " << windows->bounds(*main)->width << "x"
      << windows->bounds(*main)->height;
  EXPECT_FALSE(has_state(display, *main, "_NET_WM_STATE_SKIP_TASKBAR"));

  // Moved by the window manager (a pager's request): the page hears it.
  int fd = app->open_event_stream("main");
  read_until(fd, "retry:");
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = *main;
  e.xclient.message_type = XInternAtom(display, "_NET_MOVERESIZE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 1 | (1 << 8) | (1 << 9) | (2 << 12);
  e.xclient.data.l[1] = 100;
  e.xclient.data.l[2] = 50;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(display);
  const std::string events = read_until(fd, "event: window:moved\ndata: {\"x\":100,\"y\":50}");
  ::close(fd);
  EXPECT_NE(events.find("event: window:moved\ndata: {\"x\":100,\"y\":50}"), std::string::npos) << events;

  // Closed by its page: hidden, its place remembered; opened again, it is back there.
  ASSERT_EQ(shell("main", "window.close"), 200);
  EXPECT_TRUE(eventually([&] { return !viewable(display, *main); }));
  ASSERT_TRUE(app->open("main"));
  EXPECT_TRUE(eventually([&] { return viewable(display, *main); }));
  EXPECT_TRUE(eventually([&] { return windows->bounds(*main) == std::optional<X11Rect>(X11Rect{100, 50, 1040, 680}); }));
}

TEST_F(RealWindows, APageDragsItsWindowWithTheMouse) {
  const auto main = open_shown("main", "index.html");
  ASSERT_TRUE(main);
  ASSERT_TRUE(eventually([&] { return windows->bounds(*main) == std::optional<X11Rect>(X11Rect{280, 110, 1040, 680}); }));
  // The mouse is on the page's drag area when the page asks; then it moves 150 right and 40 down.
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 400, 130);
  XSync(display, False);
  ASSERT_EQ(shell("main", "window.start_dragging"), 200);
  EXPECT_TRUE(eventually([&] {
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 550, 170);
    XSync(display, False);
    return windows->bounds(*main) == std::optional<X11Rect>(X11Rect{430, 150, 1040, 680});
  }, 5s)) << windows->bounds(*main)->x << "," << windows->bounds(*main)->y;
}

TEST_F(RealWindows, ReminderCardComesUpAtTheBottomRightOfTheRealWorkArea) {
  ASSERT_TRUE(x.add_bottom_panel(1600, 900, 40));
  ASSERT_EQ(app->control("clock", R"({"now":"2031-05-04 09:00:00"})").first, 200);
  ASSERT_TRUE(app->open("main"));
  const auto saved = app->call("main", "save_reminder",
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
  // Flush with the corner the panel leaves free.
  EXPECT_TRUE(eventually([&] { return windows->bounds(*card) == std::optional<X11Rect>(X11Rect{1200, 560, 400, 300}); })) << windows->bounds(*card)->x << "," << windows->bounds(*card)->y << " " << windows->bounds(*card)->width << "x"
      << windows->bounds(*card)->height;
  EXPECT_TRUE(has_state(display, *card, "_NET_WM_STATE_ABOVE"));
}

TEST_F(RealWindows, WidgetSitsBelowOtherWindowsOutsideTheTaskbar) {
  const auto widget = open_shown("widget", "widget.html");
  ASSERT_TRUE(widget);
  EXPECT_TRUE(eventually([&] { return has_state(display, *widget, "_NET_WM_STATE_BELOW"); }));
  EXPECT_TRUE(has_state(display, *widget, "_NET_WM_STATE_SKIP_TASKBAR"));
}

}  // namespace
}  // namespace quibra
