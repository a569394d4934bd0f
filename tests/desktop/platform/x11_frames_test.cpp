// The program's frames taken apart while windows of the program come and go on the display (as at a quit, with the
// browser still making windows): its thread ends before anything it uses goes, whatever event it is in. A held
// window's place asked of a window manager that tells first of what it did before it came to the request.
#include "platform/x11_frames.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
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

std::string text_of(const std::optional<X11Rect>& r) {
  if (!r) return "none";
  return std::to_string(r->width) + "x" + std::to_string(r->height) + "+" + std::to_string(r->x) + "+" +
         std::to_string(r->y);
}

// A window manager of the test's own on a display that has none: it holds the root window's redirect, maps every
// window that asks to be mapped (without a frame), and answers a request for a window's place as a busy window
// manager can: at once a notice that the window is where it was (what it did to the window before it came to the
// request, as openbox's notice of its own first placement of a new window), and the request carried out only later:
// once the test lets it (`go_on`), or `late` after the request at the latest.
class LateWindowManager {
 public:
  LateWindowManager(const std::string& display, std::chrono::milliseconds late)
      : d_(XOpenDisplay(display.c_str())), late_(late) {
    if (d_ == nullptr) return;
    XSelectInput(d_, DefaultRootWindow(d_), SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(d_, False);
    thread_ = std::thread([this] { run(); });
  }
  ~LateWindowManager() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  LateWindowManager(const LateWindowManager&) = delete;
  LateWindowManager& operator=(const LateWindowManager&) = delete;
  bool ok() const { return d_ != nullptr; }
  // From now on requests are carried out as soon as their first notice is out.
  void go_on() { going_on_.store(true); }
  // How many requests for a place it has carried out.
  int carried_out() const { return carried_out_.load(); }

 private:
  struct Request {
    XConfigureRequestEvent event;
    std::chrono::steady_clock::time_point due;
  };

  void run() {
    std::deque<Request> requests;
    while (!stop_.load()) {
      while (XPending(d_) > 0) {
        XEvent e;
        XNextEvent(d_, &e);
        if (e.type == MapRequest) XMapWindow(d_, e.xmaprequest.window);
        if (e.type == ConfigureRequest) {
          tell_where_it_is(e.xconfigurerequest.window);
          requests.push_back({e.xconfigurerequest, std::chrono::steady_clock::now() + late_});
        }
        XFlush(d_);
      }
      while (!requests.empty() && (going_on_.load() || std::chrono::steady_clock::now() >= requests.front().due)) {
        carry_out(requests.front().event);
        requests.pop_front();
      }
      pollfd fd{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&fd, 1, 10);
    }
  }
  // A notice sent as window managers send one for a window they do not move on the server (ICCCM): its place on
  // the screen as it is now.
  void tell_where_it_is(Window w) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d_, w, &a) == 0) return;
    XEvent notice{};
    notice.xconfigure.type = ConfigureNotify;
    notice.xconfigure.event = w;
    notice.xconfigure.window = w;
    notice.xconfigure.x = a.x;
    notice.xconfigure.y = a.y;
    notice.xconfigure.width = a.width;
    notice.xconfigure.height = a.height;
    notice.xconfigure.border_width = a.border_width;
    XSendEvent(d_, w, False, StructureNotifyMask, &notice);
  }
  // Counted first: whoever hears the notice that follows finds it counted.
  void carry_out(const XConfigureRequestEvent& r) {
    carried_out_.fetch_add(1);
    XWindowChanges changes{};
    changes.x = r.x;
    changes.y = r.y;
    changes.width = r.width;
    changes.height = r.height;
    XConfigureWindow(d_, r.window, r.value_mask & (CWX | CWY | CWWidth | CWHeight), &changes);
    XFlush(d_);
  }

  Display* d_ = nullptr;  // the window manager's thread only, once it has started
  std::chrono::milliseconds late_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> going_on_{false};
  std::atomic<int> carried_out_{0};
  std::thread thread_;
};

TEST(X11FramesPlace, AHeldWindowWaitsForTheWindowManagerToCarryOutItsPlaceNotForANoticeOfTheOldOne) {
  testing::XSession x("1600x900x24", false);
  ASSERT_TRUE(x.ok()) << x.error();
  // The request is carried out 3 s after it came, unless the window is let go before: a window shown on the first
  // notice is seen where it was.
  LateWindowManager manager(x.display(), 3s);
  ASSERT_TRUE(manager.ok());
  auto frames = X11Frames::start("quibra", kPrefix, x.display());
  ASSERT_TRUE(frames) << frames.error();
  Display* browser = XOpenDisplay(x.display().c_str());
  ASSERT_NE(browser, nullptr);
  std::string name = std::string(kPrefix) + "card";
  std::string res_class = "quibra";
  const Window w = XCreateSimpleWindow(browser, DefaultRootWindow(browser), 0, 0, 40, 30, 0, 0, 0xffffff);
  XClassHint hint{name.data(), res_class.data()};
  XSetClassHint(browser, w, &hint);
  XSync(browser, False);
  ASSERT_TRUE(testing::eventually([&] { return (*frames)->held(w); }));
  XMapWindow(browser, w);
  ASSERT_TRUE(testing::eventually([&] {
    XWindowAttributes a{};
    return XGetWindowAttributes(browser, w, &a) != 0 && a.map_state == IsViewable;
  }));

  const X11Rect asked{120, 130, 300, 200};
  const bool placed = (*frames)->place(w, asked, 20s);
  const std::optional<X11Rect> released_at = screen_bounds(browser, w);
  (*frames)->release(w);
  manager.go_on();
  EXPECT_TRUE(placed);
  EXPECT_EQ(manager.carried_out(), 1) << "let go before the window manager had carried out the request";
  EXPECT_EQ(released_at, std::optional<X11Rect>(asked)) << "released at " << text_of(released_at);
  XCloseDisplay(browser);
}

}  // namespace
}  // namespace quibra
