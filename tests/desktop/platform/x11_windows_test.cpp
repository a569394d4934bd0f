// Driving a window of a real X display through the window manager: Xvfb with openbox, started by the test, and a
// plain X window of the test's own standing in for a browser window.
#include "platform/x11_windows.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "support/eventually.h"
#include "support/x_session.h"

// Last: Xlib's macros (None, Status, …) would clash with the names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quibra {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::has_wm_state;
using testing::pager_move;
using testing::XSession;

class Notices {
 public:
  void add(const X11Notice& n) {
    std::lock_guard lock(mutex_);
    seen_.push_back(n);
    cv_.notify_all();
  }
  // Forgets every notice heard so far.
  void clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }
  // Waits (at most the harness's browser wait) for a notice of `kind` that `match` accepts.
  // Every notice heard so far of `kind`, in order.
  std::vector<X11Notice> of_kind(X11Notice::Kind kind) {
    std::lock_guard lock(mutex_);
    std::vector<X11Notice> found;
    for (const X11Notice& n : seen_)
      if (n.kind == kind) found.push_back(n);
    return found;
  }
  template <typename F>
  std::optional<X11Notice> wait(X11Notice::Kind kind, F&& match) {
    std::unique_lock lock(mutex_);
    std::optional<X11Notice> found;
    cv_.wait_for(lock, testing::kBrowserWait, [&] {
      for (const X11Notice& n : seen_)
        if (n.kind == kind && match(n)) found = n;
      return found.has_value();
    });
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<X11Notice> seen_;
};

// Holds the notice thread inside the next move it tells, as a busy machine may keep it between two events, until
// let go. A `LetGo` made after the X11Windows lets it go before that object's end waits for its thread.
class MoveHold {
 public:
  // Hands every notice on to `notices`, once the thread, held in a move, is let go.
  std::function<void(const X11Notice&)> listener(Notices& notices) {
    return [this, &notices](const X11Notice& n) {
      {
        std::unique_lock lock(mutex_);
        if (hold_ && n.kind == X11Notice::Kind::Moved) {
          holding_ = true;
          cv_.notify_all();
          cv_.wait(lock, [this] { return !hold_; });
        }
      }
      notices.add(n);
    };
  }
  void hold_next_move() {
    std::lock_guard lock(mutex_);
    hold_ = true;
    holding_ = false;
  }
  // Whether the thread is held in a move, waiting for it at most the harness's browser wait.
  bool held() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, testing::kBrowserWait, [this] { return holding_; });
  }
  void let_go() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    cv_.notify_all();
  }
  struct LetGo {
    MoveHold& hold;
    ~LetGo() { hold.let_go(); }
  };

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool hold_ = false;     // guarded by mutex_
  bool holding_ = false;  // guarded by mutex_
};

// A plain 300 × 200 window of class "quibra-test", instance "page", made (not shown) on `d`.
Window make_page_window(Display* d) {
  const Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 200, 0, 0, 0);
  XClassHint hint{const_cast<char*>("page"), const_cast<char*>("quibra-test")};
  XSetClassHint(d, win, &hint);
  XSync(d, False);
  return win;
}

TEST(X11Windows, FindsPlacesLayersAndHearsAWindow) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  Notices notices;
  auto windows = X11Windows::connect([&notices](const X11Notice& n) { notices.add(n); }, x.display());
  ASSERT_TRUE(windows) << windows.error();
  X11Windows& w11 = **windows;

  // The program's window, made by "another program": found by its class once the window manager manages it.
  Display* own = XOpenDisplay(x.display().c_str());
  ASSERT_NE(own, nullptr);
  const Window win = make_page_window(own);
  const std::vector<X11Window> before = w11.clients_of_class("quibra-test");
  EXPECT_TRUE(before.empty());

  // Settings made before it is shown: no decorations, no taskbar entry, below the others.
  w11.set_decorations(win, false);
  w11.set_skip_taskbar(win, true);
  w11.set_layer(win, X11Layer::AtBottom);
  w11.show(win, false);
  EXPECT_EQ(w11.wait_new_client("quibra-test", "page", before, 5s), std::optional<X11Window>(win));
  EXPECT_EQ(w11.wait_new_client("quibra-test", "", before, 5s), std::optional<X11Window>(win));
  EXPECT_EQ(w11.wait_new_client("quibra-test", "other", before, 100ms), std::nullopt);
  EXPECT_EQ(w11.wait_new_client("quibra-test", "page", {win}, 100ms), std::nullopt);
  EXPECT_TRUE(eventually([&] { return has_wm_state(x.display(), win, "_NET_WM_STATE_BELOW"); }));
  EXPECT_TRUE(has_wm_state(x.display(), win, "_NET_WM_STATE_SKIP_TASKBAR"));
  {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(own, win, XInternAtom(own, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL,
                                 &type, &format, &count, &after, &data),
              Success);
    ASSERT_EQ(count, 4u);
    const long* extents = reinterpret_cast<long*>(data);
    EXPECT_EQ(extents[0] + extents[1] + extents[2] + extents[3], 0);  // no title bar, no border
    XFree(data);
  }

  // Bounds asked by the program.
  w11.set_bounds(win, {100, 120, 400, 300});
  EXPECT_TRUE(eventually([&] {
    return w11.bounds(win) == std::optional<X11Rect>(X11Rect{100, 120, 400, 300});
  })) << w11.bounds(win)->x
      << "," << w11.bounds(win)->y;

  // Moved by someone else through the window manager (a pager's move): the program hears it.
  w11.watch(win);
  pager_move(x.display(), win, 500, 60);
  auto moved = notices.wait(X11Notice::Kind::Moved, [](const X11Notice& n) { return n.bounds.x == 500; });
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->window, win);
  EXPECT_EQ(moved->bounds, (X11Rect{500, 60, 400, 300}));

  // Above the others now, shown again with the focus after being hidden.
  w11.set_layer(win, X11Layer::OnTop);
  EXPECT_TRUE(eventually([&] {
    return has_wm_state(x.display(), win, "_NET_WM_STATE_ABOVE") &&
           !has_wm_state(x.display(), win, "_NET_WM_STATE_BELOW");
  }));
  w11.hide(win);
  EXPECT_TRUE(eventually([&] {
    XWindowAttributes a{};
    return XGetWindowAttributes(own, win, &a) && a.map_state != IsViewable;
  }));
  w11.show(win, true);
  EXPECT_TRUE(notices.wait(X11Notice::Kind::Mapped, [win](const X11Notice& n) { return n.window == win; }));
  EXPECT_TRUE(notices.wait(X11Notice::Kind::Focused, [win](const X11Notice& n) { return n.window == win; }));

  // Gone: heard as destroyed.
  XDestroyWindow(own, win);
  XFlush(own);
  EXPECT_TRUE(notices.wait(X11Notice::Kind::Destroyed, [win](const X11Notice& n) { return n.window == win; }));
  XCloseDisplay(own);
}

// The program minimises a window and a task bar brings it back before the program's notice thread has read either
// change (here it is held inside an earlier notice): the thread then reads the states as they were before the
// request, and still tells them, so that the program does not keep the window minimised.
TEST(X11Windows, AStateTheProgramAskedForAndTheDesktopUndidBeforeItWasReadIsToldAsItIs) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  Notices notices;
  MoveHold hold;
  auto windows = X11Windows::connect(hold.listener(notices), x.display());
  ASSERT_TRUE(windows) << windows.error();
  X11Windows& w11 = **windows;
  const MoveHold::LetGo let_go{hold};

  Display* own = XOpenDisplay(x.display().c_str());
  ASSERT_NE(own, nullptr);
  const Window win = make_page_window(own);
  w11.watch(win);
  w11.show(win, true);
  const auto viewable = [&] {
    XWindowAttributes a{};
    return XGetWindowAttributes(own, win, &a) != 0 && a.map_state == IsViewable;
  };
  ASSERT_TRUE(notices.wait(X11Notice::Kind::StateChanged, [&](const X11Notice& n) {
    return n.window == win && !n.minimized;
  })) << "the shown window's states were never told";

  // The notice thread is held inside the notice of a move while the window is minimised and brought back.
  hold.hold_next_move();
  pager_move(x.display(), win, 300, 50);
  ASSERT_TRUE(hold.held()) << "no move was heard";
  w11.minimize(win);
  ASSERT_TRUE(eventually([&] { return !viewable(); })) << "the window manager never minimised the window";
  testing::pager_activate(x.display(), win);
  ASSERT_TRUE(eventually([&] { return viewable(); })) << "the task bar never brought the window back";
  notices.clear();
  hold.let_go();
  EXPECT_TRUE(notices.wait(X11Notice::Kind::StateChanged, [&](const X11Notice& n) {
    return n.window == win && !n.minimized;
  })) << "the program was never told the window is no longer minimised";
  XDestroyWindow(own, win);
  XCloseDisplay(own);
}

// The places or sizes the notices tell, in order: "(x, y) " or "WxH " each.
std::string places(const std::vector<X11Notice>& moves) {
  std::string text;
  for (const X11Notice& n : moves) text += fmt::format("({}, {}) ", n.bounds.x, n.bounds.y);
  return text;
}
std::string sizes(const std::vector<X11Notice>& resizes) {
  std::string text;
  for (const X11Notice& n : resizes) text += fmt::format("{}x{} ", n.bounds.width, n.bounds.height);
  return text;
}

// The window manager carries out a place the program asked for only once the program has asked for the next one,
// and the program's notice thread reads the window between the two: here the thread is held inside an earlier
// notice while the window manager carries out the first request, then paused, still has the second to do. The first
// place is not told (the program's model of the window would go back to it, and a show would put the window there
// again); the second is, once the window manager gets to it.
TEST(X11Windows, APlaceCarriedOutAfterTheNextWasAskedForIsNotTold) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  ASSERT_GT(x.window_manager_pid(), 0);
  Notices notices;
  MoveHold hold;
  // Asked areas wait as long as the test may take for the window manager: only its answer ends them here.
  auto windows = X11Windows::connect(hold.listener(notices), x.display(), testing::kBrowserWait);
  ASSERT_TRUE(windows) << windows.error();
  X11Windows& w11 = **windows;
  const MoveHold::LetGo let_go{hold};
  Display* own = XOpenDisplay(x.display().c_str());
  ASSERT_NE(own, nullptr);
  const Window win = make_page_window(own);
  w11.set_decorations(win, false);  // as the program's windows: the window manager's frame is the window
  w11.watch(win);
  w11.show(win, false);
  ASSERT_TRUE(notices.wait(X11Notice::Kind::Mapped, [&](const X11Notice& n) { return n.window == win; }));
  w11.set_bounds(win, {100, 100, 300, 200});
  ASSERT_TRUE(notices.wait(X11Notice::Kind::Moved, [](const X11Notice& n) { return n.bounds.x == 100; }));
  notices.clear();

  hold.hold_next_move();
  pager_move(x.display(), win, 200, 50);
  ASSERT_TRUE(hold.held()) << "no move was heard";
  // The first place is carried out while the thread is held.
  w11.set_bounds(win, {400, 300, 300, 200});
  ASSERT_TRUE(eventually([&] { return w11.bounds(win) == std::optional<X11Rect>(X11Rect{400, 300, 300, 200}); }));
  // The second waits in the paused window manager.
  ASSERT_EQ(::kill(x.window_manager_pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{x.window_manager_pid()};
  w11.set_bounds(win, {600, 400, 300, 200});
  // The focus, given to the window without the window manager, comes to the thread after the first place's events:
  // once it is told, they have been read.
  XSetInputFocus(own, DefaultRootWindow(own), RevertToNone, CurrentTime);
  XSetInputFocus(own, win, RevertToNone, CurrentTime);
  XSync(own, False);
  hold.let_go();
  ASSERT_TRUE(notices.wait(X11Notice::Kind::Focused, [&](const X11Notice& n) { return n.window == win; }));
  EXPECT_EQ(places(notices.of_kind(X11Notice::Kind::Moved)), "(200, 50) ")
      << "a place told after the next was asked for";

  ::kill(x.window_manager_pid(), SIGCONT);
  EXPECT_TRUE(notices.wait(X11Notice::Kind::Moved, [](const X11Notice& n) { return n.bounds.x == 600; }))
      << places(notices.of_kind(X11Notice::Kind::Moved));
  EXPECT_EQ(places(notices.of_kind(X11Notice::Kind::Moved)), "(200, 50) (600, 400) ");
  XDestroyWindow(own, win);
  XCloseDisplay(own);
}

// The window manager gives another size than the one asked for (the window's size may only change in steps of 50
// pixels): the size it gave is told once the request's wait has ended.
TEST(X11Windows, AnAreaTheWindowManagerChangedIsToldWhenItsWaitEnds) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  Notices notices;
  auto windows = X11Windows::connect([&notices](const X11Notice& n) { notices.add(n); }, x.display(), 200ms);
  ASSERT_TRUE(windows) << windows.error();
  X11Windows& w11 = **windows;
  Display* own = XOpenDisplay(x.display().c_str());
  ASSERT_NE(own, nullptr);
  const Window win = make_page_window(own);
  testing::set_size_steps(own, win, 50);
  XSync(own, False);
  w11.set_decorations(win, false);  // as the program's windows: the window manager's frame is the window
  w11.watch(win);
  w11.show(win, false);
  ASSERT_TRUE(notices.wait(X11Notice::Kind::Mapped, [&](const X11Notice& n) { return n.window == win; }));

  w11.set_bounds(win, {100, 120, 433, 322});
  const auto resized = notices.wait(X11Notice::Kind::Resized, [](const X11Notice& n) { return n.bounds.width == 400; });
  ASSERT_TRUE(resized) << "the size the window manager gave was never told; sizes told: "
                       << sizes(notices.of_kind(X11Notice::Kind::Resized));
  EXPECT_EQ(resized->bounds, (X11Rect{100, 120, 400, 300}));
  XDestroyWindow(own, win);
  XCloseDisplay(own);
}

TEST(X11Windows, DroppedUriListsGiveLocalPaths) {
  struct Case {
    std::string text;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases = {
      {"file:///home/u/a.txt\r\nfile:///home/u/b%20c.txt\r\n", {"/home/u/a.txt", "/home/u/b c.txt"}},
      {"file:///tmp/x", {"/tmp/x"}},                                          // no line end after the last
      {"file:///tmp/x\n", {"/tmp/x"}},                                        // LF alone
      {"# a comment\r\nfile://localhost/tmp/%E7%AC%94%E8%AE%B0\r\n", {"/tmp/笔记"}},
      {"file:/tmp/short-form\r\n", {"/tmp/short-form"}},
      {"file://other-host/tmp/x\r\n", {}},                                    // another machine's file
      {"https://example.invalid/a\r\nmailto:a@b\r\n", {}},
      {"file:///tmp/bad%zz\r\nfile:///tmp/nul%00\r\nfile://\r\n", {}},        // undecodable, NUL, no path
      {"\r\n\r\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(paths_of_uri_list(c.text), c.paths) << c.text;
}

}  // namespace
}  // namespace quibra
