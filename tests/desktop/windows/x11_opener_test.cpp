// Real windows: the program on an X display of the test's own (Xvfb with openbox), its pages in Chromium app
// windows that the window layer finds, places, hides, shows and hears.
#include "windows/x11_opener.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/running_app.h"
#include "support/x_clients.h"
#include "support/temp_folder.h"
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
using testing::http_request;
using testing::pager_move;
using testing::read_until;
using testing::RunningApp;
using testing::XSession;

// Mapped and not held unseen: what a user sees of the window.
bool viewable(Display* d, unsigned long w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsViewable && !testing::has_empty_shape(d, w);
}

// The window's title as the desktop shows it (_NET_WM_NAME, UTF-8).
std::string title_of(Display* d, unsigned long w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 256, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return title;
}

std::string describe(const std::vector<testing::VisibleWindow>& all) {
  std::string text;
  for (const auto& v : all)
    text += "[" + v.res_class + " " + v.res_name + " " + std::to_string(v.width) + "x" + std::to_string(v.height) +
            "+" + std::to_string(v.x) + "+" + std::to_string(v.y) + "] ";
  return text;
}

// Every top-level window and every window inside the window manager's frames that has a WM_CLASS, whether it is
// viewable and whether its shape is empty: what a failure on a busy machine left on the display.
std::string every_window(Display* d) {
  std::string text;
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) == 0) return "(no tree)";
  for (unsigned int i = 0; i < count; ++i) {
    std::vector<Window> here{children[i]};
    Window* inner = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, children[i], &root, &parent, &inner, &n) != 0 && inner != nullptr) {
      here.insert(here.end(), inner, inner + n);
      XFree(inner);
    }
    for (Window w : here) {
      XClassHint hint{};
      if (XGetClassHint(d, w, &hint) == 0) continue;
      text += fmt::format("[{:#x} {} {}{}{}] ", w, hint.res_class ? hint.res_class : "",
                          hint.res_name ? hint.res_name : "", viewable(d, w) ? " viewable" : "",
                          testing::has_empty_shape(d, w) ? " unseen" : "");
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
  }
  if (children) XFree(children);
  return text;
}

// The command lines of the processes whose command line names `word` (the browser's, by its profile folder).
std::string processes_naming(const std::string& word) {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (line.find(word) == std::string::npos) continue;
    std::replace(line.begin(), line.end(), '\0', ' ');
    text += name + ": " + line.substr(0, 300) + "\n";
  }
  return text;
}

// Screenshots kept beside the build for a person to look at.
std::filesystem::path artifact(const std::string& name) {
  return std::filesystem::path(QUIBRA_BINARY).parent_path() / "artifacts" / name;
}

// The images of the window's icon (_NET_WM_ICON), each as its width, height and the colour (0xRRGGBB) of its middle
// pixel; empty when it has none.
struct IconImage {
  long width = 0, height = 0;
  unsigned long middle = 0;
};
std::vector<IconImage> icon_images(Display* d, unsigned long w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<IconImage> images;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 1L << 20, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) != Success || data == nullptr)
    return images;
  // Xlib gives 32-bit items as longs.
  const long* item = reinterpret_cast<const long*>(data);
  for (unsigned long at = 0; at + 2 <= count;) {
    const long width = item[at], height = item[at + 1];
    if (width <= 0 || height <= 0 || static_cast<unsigned long>(width * height) > count - at - 2) break;
    const long middle = item[at + 2 + (height / 2) * width + width / 2];
    images.push_back({width, height, static_cast<unsigned long>(middle) & 0xffffff});
    at += 2 + static_cast<unsigned long>(width * height);
  }
  XFree(data);
  return images;
}

// Whether the browser has given the window its page's icon. Every page adds its icon (the program's face) by script,
// and the browser takes a page's icons only once the page's load has ended: by then it has made whatever it shows
// for the page's load, and the X server has those windows before the icon, asked for on the same connection. Told
// from the icon the window's frames give it first (the same face, in four sizes from 16 to 64 pixels) by its sizes.
bool has_page_icon(Display* d, unsigned long w) {
  const std::vector<IconImage> images = icon_images(d, w);
  if (images.empty()) return false;
  std::vector<long> sizes;
  for (const IconImage& image : images) {
    const unsigned long r = image.middle >> 16, g = (image.middle >> 8) & 0xff, b = image.middle & 0xff;
    // The face's warm yellow (#f6b33c), not the browser's own globe or logo.
    if (r < 0xd0 || g < 0x90 || g > 0xd0 || b > 0x80) return false;
    sizes.push_back(image.width);
  }
  return sizes != std::vector<long>{16, 32, 48, 64};
}

// A round trip through the window manager of `display`: it has done whatever was asked of it before (a window
// another client mapped is managed and on the screen) once it answers a request of the test's own, the frame
// extents of a window of the test's (_NET_REQUEST_FRAME_EXTENTS), which it writes on that window. False when it
// did not answer within `limit`.
bool window_manager_round_trip(const std::string& display, std::chrono::milliseconds limit) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
  const Window asking = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
  XSelectInput(d, asking, PropertyChangeMask);
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = asking;
  request.xclient.message_type = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
  request.xclient.format = 32;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
  XFlush(d);
  const bool answered = eventually([&] {
    while (XPending(d) > 0) {
      XEvent e{};
      XNextEvent(d, &e);
      if (e.type == PropertyNotify && e.xproperty.atom == extents) return true;
    }
    return false;
  }, limit);
  XDestroyWindow(d, asking);
  XCloseDisplay(d);
  return answered;
}

// What a user sees once the program has started on a fresh desktop: exactly one window on the screen, the
// program's window `label` with its page `page` as a borderless window of `size` centred at `at`, in front and
// focused, titled with the page's title, with nothing of the browser over its page (the window's top row is
// `top_colour`, the page's own); then the screen is kept as `shot`.
void expect_one_program_window(const XSession& x, Display* display, RunningApp& app, const std::string& label,
                               const std::string& page, X11Rect bounds, unsigned long top_colour,
                               const std::string& shot) {
  std::vector<testing::VisibleWindow> seen;
  const bool settled = eventually([&] {
    seen = testing::visible_windows(x.display());
    return seen.size() == 1 && seen[0].res_name.ends_with("-" + page) &&
           X11Rect{seen[0].x, seen[0].y, seen[0].width, seen[0].height} == bounds &&
           testing::active_window(display) == seen[0].client;
  });
  ASSERT_TRUE(settled) << "the first window never settled alone in its place: " << describe(seen);
  // Its page draws: a window the browser put on the screen before it could be held unseen is there, blank, before
  // its page has loaded, on a busy machine for seconds.
  EXPECT_TRUE(eventually([&] {
    return testing::screen_pixel(x.display(), seen[0].x + seen[0].width / 2, seen[0].y + 4) == top_colour;
  })) << "the page never drew its top";
  // A second window or a bubble would show up by now:
  // - every other window of the start (the quick box …) has been found by the window layer and driven to what the
  //   model has, which keeps it hidden: one shown, or left to be seen when found, is on the screen by then;
  const nlohmann::json listed = app.runtime()["windows"];
  for (const auto& [other, token] : listed.items()) {
    if (other == label) continue;
    EXPECT_TRUE(eventually([&] {
      return app.log_text().find("[窗口] " + other + " 的窗口找到了") != std::string::npos;
    })) << other << " was never found";
    // Not const: a window the model no longer has answers null, whose members then read as null.
    nlohmann::json model = app.control("window", nlohmann::json{{"label", other}}.dump()).second;
    EXPECT_EQ(model["shown"], false) << other;
    EXPECT_EQ(model["first_show_waiting"], false) << other;
  }
  // - the browser has ended the page's load (it has given the window its page's icon), and the window manager has
  //   managed what the browser mapped before.
  EXPECT_TRUE(eventually([&] { return has_page_icon(display, seen[0].client); }))
      << "the browser never gave the window its page's icon";
  EXPECT_TRUE(window_manager_round_trip(x.display(), 100s)) << "the window manager never answered";
  seen = testing::visible_windows(x.display());
  ASSERT_EQ(seen.size(), 1u) << describe(seen);
  const auto& only = seen[0];
  EXPECT_EQ(only.res_class, "quibra");
  EXPECT_TRUE(only.res_name.ends_with("-" + page)) << only.res_name;
  // Borderless: the window manager's frame is exactly the page's window.
  EXPECT_EQ((X11Rect{only.x, only.y, only.width, only.height}), bounds) << describe(seen);
  EXPECT_EQ(testing::active_window(display), only.client);
  EXPECT_EQ(title_of(display, only.client), "趣布");
  // No bar of the browser's over the page: the top of the window is the page's own.
  EXPECT_EQ(testing::screen_pixel(x.display(), only.x + only.width / 2, only.y + 4), top_colour);
  EXPECT_TRUE(testing::save_screen_png(x.display(), artifact(shot).string())) << artifact(shot);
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
    app = std::make_unique<RunningApp>(std::vector<std::string>{}, std::filesystem::path{}, std::filesystem::path{},
                                       x.display(), app_env());
  }
  // Added to the program's environment ("NAME=value").
  virtual std::vector<std::string> app_env() const { return {}; }
  void TearDown() override {
    // What the program did, for a failure that happens only on a busy machine.
    if (HasFailure() && app) {
      std::cerr << "the program's log:\n" << app->log_text() << "\nthe windows: " << every_window(display)
                << "\nthe browser's processes:\n" << processes_naming(app->home().string());
    }
    app.reset();
    windows.reset();
    if (display != nullptr) XCloseDisplay(display);
  }

  // Opens the window `label` through the control endpoint and gives its X window, found by the instance name of
  // its page ("index.html" …), once it is shown.
  std::optional<X11Window> open_shown(const std::string& label, const std::string& page) {
    if (!app->open(label)) return std::nullopt;
    return wait_shown(page);
  }
  // The shown window of the page ("remind.html" …). A page shows its window once it has drawn, which a browser
  // starting beside the rest of the suite may take long to do.
  std::optional<X11Window> wait_shown(const std::string& page) {
    std::optional<X11Window> found;
    eventually(
        [&] {
          for (X11Window w : testing::page_windows(x.display(), page))
            if (viewable(display, w)) found = w;
          return found.has_value();
        });
    return found;
  }
  // A stored note's window label ("note-<id>"): a note window whose note is missing closes itself.
  std::string make_note() {
    auto saved = app->call("main", "save_note", R"({"note":{"title":"窗口里的笔记","body":"正文"}})");
    return saved.first == 200 ? "note-" + std::to_string(saved.second["id"].get<std::int64_t>()) : "";
  }
  int shell(const std::string& label, const std::string& op) {
    return http_request(app->port(), "POST", "/shell/" + op, {{"x-quibra-token", app->token_of(label)}}, "{}").status;
  }

  XSession x;
  Display* display = nullptr;
  std::unique_ptr<X11Windows> windows;
  std::unique_ptr<RunningApp> app;
};

// A browser's stand-in for the window layer: each open makes a top-level window of the browser's class, named after
// its label, whose size the window manager may change only in steps of 50 pixels (its size hints, as a terminal's
// are), and maps it at once, as the browser maps its new windows.
class SteppedWindows final : public WindowOpener {
 public:
  explicit SteppedWindows(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
  ~SteppedWindows() override {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  std::expected<void, std::string> open(const WindowInfo& window, const std::string&) override {
    std::lock_guard lock(mutex_);
    const Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 200, 200, 0, 0, 0xffffff);
    std::string name = prefix() + window.label;
    std::string res_class(kBrowserWindowClass);
    XClassHint hint{name.data(), res_class.data()};
    XSetClassHint(d_, w, &hint);
    testing::set_size_steps(d_, w, 50);
    XMapWindow(d_, w);
    XFlush(d_);
    return {};
  }
  void close(std::string_view) override {}
  std::optional<std::string> instance_name(std::string_view label) const override {
    return prefix() + std::string(label);
  }
  std::optional<std::string> instance_prefix() const override { return prefix(); }

 private:
  static std::string prefix() { return "stepped-" + std::to_string(::getpid()) + "-"; }
  std::mutex mutex_;
  Display* d_ = nullptr;  // guarded by mutex_
};

// The window layer alone (no program, no browser) on a display with openbox, driving SteppedWindows. The wait of a
// held window for its place is long here (200 s), longer than a test waits for the window to be seen (100 s), so that
// a wait that does not end with the window manager's answer fails the test rather than only slowing it; the test
// still ends within its own limit (300 s) either way.
class PlacedWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok()) << x.error();
    display = XOpenDisplay(x.display().c_str());
    ASSERT_NE(display, nullptr);
    inner = std::make_shared<SteppedWindows>(x.display());
    ASSERT_TRUE(inner->ok());
    auto connected = X11Opener::connect(inner, x.display(), X11Opener::Waits{.place = 200s});
    ASSERT_TRUE(connected) << connected.error();
    opener = *connected;
    auto looking = X11Windows::connect(nullptr, x.display());
    ASSERT_TRUE(looking) << looking.error();
    windows = std::move(*looking);
  }
  void TearDown() override {
    opener.reset();
    windows.reset();
    if (display != nullptr) XCloseDisplay(display);
  }
  // A window of the catalogue's small kind, modelled hidden at (100, 100) with 300 × 200 pixels.
  static WindowInfo modelled(const std::string& label) {
    WindowInfo w;
    w.label = label;
    w.entry.label = label;
    w.position = {100, 100};
    w.size = {300, 200};
    return w;
  }
  // Opens the window hidden and gives its real window once it is held unseen.
  std::optional<X11Window> open_held(const WindowInfo& w) {
    if (!opener->open(w, "about:blank")) return std::nullopt;
    std::optional<X11Window> found;
    eventually([&] {
      for (X11Window c : windows->clients_of_class(kBrowserWindowClass, "stepped-" + std::to_string(::getpid()) + "-" + w.label))
        if (testing::has_empty_shape(display, c)) found = c;
      return found.has_value();
    });
    return found;
  }

  XSession x;
  Display* display = nullptr;
  std::shared_ptr<SteppedWindows> inner;
  std::shared_ptr<X11Opener> opener;
  std::unique_ptr<X11Windows> windows;
};

TEST_F(PlacedWindows, AHeldWindowIsSeenAtThePlaceTheWindowManagerGivesAsSoonAsItAnswers) {
  WindowInfo card = modelled("card");
  const auto real = open_held(card);
  ASSERT_TRUE(real);
  // Shown at a size between the window's steps: the window manager gives it 300 × 200.
  card.shown = true;
  card.position = {120, 130};
  card.size = {333, 222};
  auto showing = std::async(std::launch::async, [&] { opener->apply(card); });
  EXPECT_TRUE(eventually([&] { return viewable(display, *real); }, 100s))
      << "the window waited for a place other than the one the window manager gave";
  EXPECT_EQ(windows->bounds(*real), std::optional<X11Rect>(X11Rect{120, 130, 300, 200}));
  showing.wait();
}

TEST_F(PlacedWindows, ACopyOfTheModelOlderThanOneDrivenAlreadyChangesNothing) {
  WindowInfo box = modelled("box");
  const auto real = open_held(box);
  ASSERT_TRUE(real);
  // The page's hide and the shortcut's show, taken from the model in that order on two threads, reach the opener
  // the other way round: the box stays shown, as the model has it.
  WindowInfo hidden = box;
  hidden.revision = 5;
  WindowInfo shown = box;
  shown.shown = true;
  shown.focused = true;
  shown.revision = 6;
  opener->apply(shown);
  ASSERT_TRUE(eventually([&] { return viewable(display, *real); }));
  opener->apply(hidden);
  // A later change still goes through; by the time it shows, the display has had whatever came before it.
  WindowInfo moved = shown;
  moved.position = {150, 150};
  moved.revision = 7;
  opener->apply(moved);
  ASSERT_TRUE(eventually([&] {
    return !viewable(display, *real) || windows->bounds(*real) == std::optional<X11Rect>(X11Rect{150, 150, 300, 200});
  }));
  EXPECT_TRUE(viewable(display, *real)) << "an older copy of the model hid the box";
}

TEST_F(PlacedWindows, WhileAHeldWindowWaitsForItsPlaceOtherWindowsChange) {
  WindowInfo shown = modelled("shown");
  const auto other = open_held(shown);
  ASSERT_TRUE(other);
  shown.shown = true;
  opener->apply(shown);
  ASSERT_TRUE(eventually([&] { return viewable(display, *other); }));
  WindowInfo card = modelled("card");
  const auto real = open_held(card);
  ASSERT_TRUE(real);

  // The window manager stops answering for a while: the card's first show waits for it.
  ASSERT_GT(x.window_manager_pid(), 0);
  ASSERT_EQ(::kill(x.window_manager_pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{x.window_manager_pid()};
  card.shown = true;
  card.position = {400, 300};
  auto showing = std::async(std::launch::async, [&] { opener->apply(card); });
  // The other window is hidden meanwhile, and goes at once: hidden once the card's show has asked for its place and
  // waits for the answer, which does not come before the test lets the window manager go on (a hide that came first
  // would show nothing). A hide that waited behind it would come only after the card's wait (200 s).
  EXPECT_TRUE(eventually([&] { return opener->waiting_for_place("card"); }, 100s))
      << "the card's show never waited for its place";
  shown.shown = false;
  auto hiding = std::async(std::launch::async, [&] { opener->apply(shown); });
  EXPECT_TRUE(eventually([&] {
    XWindowAttributes a{};
    return XGetWindowAttributes(display, *other, &a) != 0 && a.map_state != IsViewable;
  }, 100s)) << "the hide waited behind the card's wait for its place";
  EXPECT_TRUE(opener->waiting_for_place("card")) << "the card's wait ended before the window manager answered";
  EXPECT_TRUE(testing::has_empty_shape(display, *real)) << "the card was seen before the window manager answered";

  // The window manager answers: the card is seen where it asked to be.
  ::kill(x.window_manager_pid(), SIGCONT);
  EXPECT_TRUE(eventually([&] { return viewable(display, *real); }));
  EXPECT_EQ(windows->bounds(*real), std::optional<X11Rect>(X11Rect{400, 300, 300, 200}));
  hiding.wait();
  showing.wait();
}

TEST_F(RealWindows, AFreshFolderShowsTheOnboardingWindowAloneBorderlessAndFocused) {
  // 548 wide, centred on the 1600 × 900 screen, and as high as the page's card once the page has fitted it (the
  // card fills its window: no margin around it); the quick box was made too, and stays hidden.
  ASSERT_TRUE(app->runtime()["windows"].contains("flash"));
  // The card's light surface at its top: no shadow or margin of another colour.
  expect_one_program_window(x, display, *app, "onboard", "onboard.html", X11Rect{526, 222, 548, 456}, 0xfffcf8ul,
                            "first-start-onboarding.png");
}

TEST(FirstStart, OnceOnboardingIsDoneTheMainWindowComesAlone) {
  testing::TempFolder home{"quibra-first-start"};
  // The morning briefing would join the main window from 05:00 on; this start is about the main window alone,
  // whatever the hour the test runs at.
  ASSERT_TRUE(testing::prepare_everyday_home(home.path));
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  Display* display = XOpenDisplay(x.display().c_str());
  ASSERT_NE(display, nullptr);
  {
    RunningApp app({}, home.path, {}, x.display());
    // The main page's title bar in the light look.
    expect_one_program_window(x, display, app, "main", "index.html", X11Rect{280, 110, 1040, 680}, 0xfbf6f1ul,
                              "first-start-main.png");
  }
  XCloseDisplay(display);
}

// The first window of a start: the onboarding window at the first start, the main window at an everyday one.
struct StartWindow {
  bool everyday;
  std::string label;
  std::string page;
};
const StartWindow kStartWindows[] = {{false, "onboard", "onboard.html"}, {true, "main", "index.html"}};

struct DisplayCloser {
  Display* d;
  ~DisplayCloser() { XCloseDisplay(d); }
};

// The first window of a start, whose page runs but holds back its own show (as a page still drawing on a busy
// machine does): it is not shown by the start-up's fallback, nothing of it is seen, and it comes once its page
// shows it. At the first start (onboarding) and at an everyday start (the main window).
TEST(FirstShow, AWindowWhosePageRunsIsFirstSeenWhenThePageShowsIt) {
  for (const StartWindow& start : kStartWindows) {
    SCOPED_TRACE(start.label);
    testing::TempFolder home{"quibra-first-show"};
    if (start.everyday) ASSERT_TRUE(testing::prepare_everyday_home(home.path));
    XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    Display* display = XOpenDisplay(x.display().c_str());
    ASSERT_NE(display, nullptr);
    const DisplayCloser closer{display};
    // The fallback looks only once the page has called, however long a browser slow to start on a busy machine
    // takes to load it.
    RunningApp app({}, home.path, {}, x.display(), {"QUIBRA_TEST_HOLD_PAGE_SHOWS=1", "QUIBRA_TEST_FIRST_SHOW_AFTER_PAGE=1"});
    const auto seen = [&] {
      for (X11Window w : testing::page_windows(x.display(), start.page))
        if (viewable(display, w)) return true;
      return false;
    };
    // Until the program has decided about its fallback: it waits for the page, or it has shown the window.
    nlohmann::json model;
    const std::string ask = nlohmann::json{{"label", start.label}}.dump();
    ASSERT_TRUE(eventually([&] {
      model = app.control("window", ask).second;
      return model.is_object() && (model["shown"] == true || model["first_show_waiting"] == true);
    })) << model.dump();
    EXPECT_EQ(model["shown"], false) << "shown before its page showed it";
    EXPECT_EQ(model["page_heard"], true);
    EXPECT_FALSE(seen()) << "a window not drawn yet was seen";

    // The page's show goes through: the window comes, drawn, and the model has it shown (at once after the page's
    // show; a moment after the window is seen where the browser put it on the screen before it could be held, as a
    // busy machine's browser may do meanwhile, and the program then takes it as shown).
    ASSERT_EQ(app.control("page_shows", R"({"release":true})").first, 200);
    EXPECT_TRUE(eventually(seen));
    EXPECT_TRUE(eventually([&] { return app.control("window", ask).second["shown"] == true; }))
        << app.control("window", ask).second.dump();
  }
}

// A window the browser puts on the screen before the program could hold it unseen (the frames' thread lags behind
// the browser on a busy machine; the test hook has it always do so): the first window of a start, which the start-up
// shows anyway, stays on the screen from the moment it is seen, taken as shown, while its page still holds back its
// own show; it never goes and comes back. The quick box, made ready hidden, is held unseen.
TEST(FirstShow, AWindowOnTheScreenBeforeItCouldBeHeldStaysThere) {
  for (const StartWindow& start : kStartWindows) {
    SCOPED_TRACE(start.label);
    testing::TempFolder home{"quibra-early-map"};
    if (start.everyday) ASSERT_TRUE(testing::prepare_everyday_home(home.path));
    XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    Display* display = XOpenDisplay(x.display().c_str());
    ASSERT_NE(display, nullptr);
    const DisplayCloser closer{display};
    // The start-up's fallback looks only after the test has ended: nothing but the window on the screen shows it.
    RunningApp app({}, home.path, {}, x.display(),
                   {"QUIBRA_TEST_HOLD_PAGE_SHOWS=1", "QUIBRA_TEST_FIRST_SHOW_DELAY_MS=3600000",
                    "QUIBRA_TEST_FRAMES_TAKE_AFTER_MAP=1"});
    const auto seen_on = [&](Display* d, const std::string& page) {
      for (X11Window w : testing::page_windows(x.display(), page))
        if (viewable(d, w)) return true;
      return false;
    };
    // Watched on a connection of its own from the start: once seen, the window must stay seen.
    std::atomic<bool> watching{true}, was_seen{false}, went_away{false};
    std::thread watcher([&] {
      Display* d = XOpenDisplay(x.display().c_str());
      if (d == nullptr) return;
      while (watching) {
        const bool now = seen_on(d, start.page);
        if (now) was_seen = true;
        else if (was_seen) went_away = true;
        std::this_thread::sleep_for(5ms);
      }
      XCloseDisplay(d);
    });
    struct Join {
      std::atomic<bool>& flag;
      std::thread& thread;
      ~Join() {
        flag = false;
        thread.join();
      }
    } join{watching, watcher};

    // Until the program has decided about the window on the screen: taken as shown, or held unseen.
    const std::string ask = nlohmann::json{{"label", start.label}}.dump();
    nlohmann::json model;
    const auto held = [&] {
      for (X11Window w : testing::page_windows(x.display(), start.page)) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(display, w, &a) != 0 && a.map_state == IsViewable &&
            testing::has_empty_shape(display, w))
          return true;
      }
      return false;
    };
    ASSERT_TRUE(eventually([&] {
      model = app.control("window", ask).second;
      return (model.is_object() && model["shown"] == true) || held();
    })) << model.dump();
    EXPECT_EQ(model["shown"], true) << "the window on the screen was not taken as shown";
    EXPECT_TRUE(seen_on(display, start.page)) << "the window was hidden before its page showed it";
    // The quick box is made after the first window and is held unseen however it came.
    EXPECT_TRUE(eventually([&] {
      return !testing::page_windows(x.display(), "flash.html").empty() && !seen_on(display, "flash.html");
    })) << "the quick box was left on the screen";
    // The page shows itself at last: the window was there all along.
    ASSERT_EQ(app.control("page_shows", R"({"release":true})").first, 200);
    EXPECT_TRUE(seen_on(display, start.page));
    EXPECT_FALSE(went_away.load()) << "the window was seen, hidden, and shown again";
  }
}

// A window is seen only once its page has shown it: the start-up's look at a window whose page is slow to draw is
// put an hour away. Otherwise, on a busy machine, the start-up shows such a window undrawn, the test hides it, and
// the page, drawn at last, shows it again.
class RealWindowsShownByPages : public RealWindows {
 protected:
  std::vector<std::string> app_env() const override { return {"QUIBRA_TEST_FIRST_SHOW_DELAY_MS=3600000"}; }
};

// Onboarding finished with the quick box opened on the way: once every window is hidden, none is seen.
TEST_F(RealWindowsShownByPages, OnceOnboardingIsDoneAndEveryWindowIsHiddenNoneIsSeen) {
  ASSERT_TRUE(wait_shown("onboard.html"));
  // openbox holds Alt+Space: the first start moved the quick box to Ctrl+Alt+Space.
  ASSERT_EQ(app->call("onboard", "get_settings").second["hk_flash"], "Ctrl+Alt+Space");
  ASSERT_TRUE(testing::press_keys(x.display(), {"Control_L", "Alt_L", "space"}));
  ASSERT_TRUE(wait_shown("flash.html"));
  ASSERT_EQ(app->call("onboard", "onboard_done").first, 200);
  const nlohmann::json listed = app->runtime()["windows"];
  for (const auto& [label, token] : listed.items()) EXPECT_EQ(shell(label, "window.hide"), 200) << label;
  for (const auto& [label, token] : listed.items()) {
    EXPECT_TRUE(eventually([&] {
      return http_request(app->port(), "POST", "/shell/window.is_visible", {{"x-quibra-token", app->token_of(label)}},
                          "{}").body == "false";
    })) << label;
  }
  std::vector<testing::VisibleWindow> seen;
  EXPECT_TRUE(eventually([&] {
    seen.clear();
    for (const testing::VisibleWindow& v : testing::visible_windows(x.display()))
      if (v.res_class == kBrowserWindowClass) seen.push_back(v);
    return seen.empty();
  })) << describe(seen);
}

TEST_F(RealWindows, ClosedOnTheDesktopTheMainWindowHidesAndComesBackWhereItWas) {
  const auto main = open_shown("main", "index.html");
  ASSERT_TRUE(main);
  ASSERT_TRUE(eventually([&] {
    return windows->bounds(*main) == std::optional<X11Rect>(X11Rect{280, 110, 1040, 680});
  }));
  pager_move(x.display(), *main, 120, 60);
  ASSERT_TRUE(eventually([&] {
    return windows->bounds(*main) == std::optional<X11Rect>(X11Rect{120, 60, 1040, 680});
  }));
  // The window manager closes it (a task bar's close): the browser lets its window go, the program keeps the
  // window hidden, with its token and its place remembered.
  const std::string token = app->token_of("main");
  testing::pager_close(x.display(), *main);
  ASSERT_TRUE(eventually([&] {
    return testing::page_windows(x.display(), "index.html").empty();
  }));
  EXPECT_TRUE(eventually([&] {
    return http_request(app->port(), "POST", "/shell/window.is_visible", {{"x-quibra-token", token}}, "{}").body ==
           "false";
  }));
  EXPECT_EQ(app->token_of("main"), token);

  // Shown again: its page is back in a window at the same place.
  const auto again = open_shown("main", "index.html");
  ASSERT_TRUE(again);
  EXPECT_TRUE(eventually([&] {
    return windows->bounds(*again) == std::optional<X11Rect>(X11Rect{120, 60, 1040, 680});
  })) << windows->bounds(*again)->x << "," << windows->bounds(*again)->y;
}

TEST_F(RealWindows, APageThatHoldsClosesHearsACloseFromTheDesktopInItsPageOpenedAgain) {
  ASSERT_TRUE(app->open("main"));
  const std::string label = make_note();
  ASSERT_FALSE(label.empty());
  ASSERT_EQ(app->call("main", "open_note_window", R"({"id":)" + label.substr(5) + "}").first, 200);
  ASSERT_EQ(shell(label, "window.show"), 200);
  const auto note = wait_shown("note.html");
  ASSERT_TRUE(note);
  auto listen = [&] {
    return http_request(app->port(), "POST", "/shell/event.listen", {{"x-quibra-token", app->token_of(label)}},
                        R"({"event":"window:close-requested"})");
  };
  // The note page takes its close requests itself.
  ASSERT_EQ(listen().body, "false");

  // Closed by the window manager: the browser's window is gone, the page comes back in a new one, and when it takes
  // close requests again it hears that one is waiting (once).
  testing::pager_close(x.display(), *note);
  std::optional<X11Window> again;
  ASSERT_TRUE(eventually([&] {
    for (X11Window w : testing::page_windows(x.display(), "note.html"))
      if (w != *note && viewable(display, w)) again = w;
    return again.has_value();
  })) << "the note page never came back in a new window";
  EXPECT_EQ(listen().body, "true");
  EXPECT_EQ(listen().body, "false");
  // The page lets the window go.
  ASSERT_EQ(shell(label, "window.destroy"), 200);
  EXPECT_TRUE(eventually([&] {
    return testing::page_windows(x.display(), "note.html").empty();
  })) << describe(testing::visible_windows(x.display()));
}

TEST_F(RealWindows, AWindowsScaleIsTheDesktopsFontScale) {
  // The desktop says 144 dots per inch (Xft.dpi), as a 150 % setting does: the scale the browser draws at too.
  const std::string resources = "Xft.dpi:\t144\n";
  XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
  XSync(display, False);
  ASSERT_TRUE(app->open("main"));
  const auto scale = http_request(app->port(), "POST", "/shell/window.scale_factor",
                                  {{"x-quibra-token", app->token_of("main")}}, "{}");
  EXPECT_EQ(scale.status, 200);
  EXPECT_EQ(scale.body, "1.5");
}

TEST_F(RealWindows, FilesDroppedFromAnotherProgramReachThePageWithTheirPaths) {
  const auto main = open_shown("main", "index.html");
  ASSERT_TRUE(main);
  ASSERT_TRUE(eventually([&] {
    return windows->bounds(*main) == std::optional<X11Rect>(X11Rect{280, 110, 1040, 680});
  }));
  // Two files and a folder, one name needing percent-encoding in its URI.
  const auto folder = app->home() / "拖进来";
  std::filesystem::create_directories(folder / "一个文件夹");
  std::ofstream(folder / "a b.txt") << "a";
  std::ofstream(folder / "笔记.txt") << "b";
  const std::string first = (folder / "a b.txt").string();
  ASSERT_EQ(app->call("main", "open_path", nlohmann::json{{"path", first}}.dump()).first, 400);  // not chosen yet

  int fd = app->open_event_stream("main");
  read_until(fd, "retry:");
  const std::string home_uri = "file://" + app->home().string();
  const std::string uri_list = "# dragged from a file manager\r\n" + home_uri +
                               "/%E6%8B%96%E8%BF%9B%E6%9D%A5/a%20b.txt\r\n"
                               "file://localhost" + app->home().string() + "/%E6%8B%96%E8%BF%9B%E6%9D%A5/%E7%AC%94%E8%AE%B0.txt\r\n" +
                               home_uri + "/%E6%8B%96%E8%BF%9B%E6%9D%A5/%E4%B8%80%E4%B8%AA%E6%96%87%E4%BB%B6%E5%A4%B9\r\n"
                               "https://example.invalid/not-a-file\r\n";
  // The browser still gets the drag (its page sees the drop) and finishes it.
  EXPECT_TRUE(testing::drop_files(x.display(), *main, uri_list, 380, 210));
  const nlohmann::ordered_json expected = {
      {"type", "drop"},
      {"paths", {first, (folder / "笔记.txt").string(), (folder / "一个文件夹").string()}},
      {"position", {{"x", 100}, {"y", 100}}}};
  const std::string line = "event: webview:drag-drop\ndata: " + expected.dump();
  const std::string events = read_until(fd, line, testing::kBrowserWait);
  ::close(fd);
  EXPECT_NE(events.find(line), std::string::npos) << events;
  EXPECT_NE(events.find("event: webview:drag-drop\ndata: {\"type\":\"enter\""), std::string::npos) << events;
  // Dropped paths are the user's choice: the program may now open them.
  EXPECT_EQ(app->call("main", "open_path", nlohmann::json{{"path", first}}.dump()).first, 200);
}

TEST_F(RealWindows, QuittingTakesTheWindowsAlong) {
  ASSERT_TRUE(open_shown("main", "index.html"));
  ASSERT_EQ(app->control("quit").first, 200);
  EXPECT_EQ(app->wait_exit(10s), 0);
  EXPECT_TRUE(eventually([&] { return windows->clients_of_class(kBrowserWindowClass).empty(); }));
}

TEST_F(RealWindows, AWindowThatLosesTheFocusHearsIt) {
  const auto main = open_shown("main", "index.html");
  ASSERT_TRUE(main);
  ASSERT_TRUE(eventually([&] { return testing::active_window(display) == *main; }));
  int fd = app->open_event_stream("main");
  read_until(fd, "retry:");
  // Another window of the program takes the focus once it is shown.
  const std::string label = make_note();
  ASSERT_FALSE(label.empty());
  ASSERT_EQ(app->call("main", "open_note_window", R"({"id":)" + label.substr(5) + "}").first, 200);
  ASSERT_EQ(shell(label, "window.show"), 200);
  const std::string events = read_until(fd, "event: window:focus\ndata: false", testing::kBrowserWait);
  ::close(fd);
  EXPECT_NE(events.find("event: window:focus\ndata: false"), std::string::npos) << events;
  EXPECT_TRUE(eventually([&] {
    return http_request(app->port(), "POST", "/shell/window.is_focused", {{"x-quibra-token", app->token_of("main")}},
                        "{}")
               .body == "false";
  }));
}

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
  const std::string events = read_until(fd, "event: window:moved\ndata: {\"x\":100,\"y\":50}", testing::kBrowserWait);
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
      }))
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
  const auto card = wait_shown("remind.html");
  ASSERT_TRUE(card);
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

// A browser that never makes the window it was asked for.
class NoWindowBrowser final : public WindowOpener {
 public:
  std::expected<void, std::string> open(const WindowInfo&, const std::string&) override { return {}; }
  void close(std::string_view) override {}
};

// An opener over a browser that makes nothing, with short waits and the same schedule: the open waits 300 ms, then
// the finder looks 6 times, 10 ms apart at first.
std::expected<std::shared_ptr<X11Opener>, std::string> quick_finder(const XSession& x) {
  return X11Opener::connect(std::make_shared<NoWindowBrowser>(), x.display(),
                            X11Opener::Waits{.open = 300ms, .first_look = 10ms, .most_looks = 6});
}

// The main window as the model has it: 400 × 300 at (200, 150).
WindowInfo modelled_main(bool shown) {
  WindowInfo main;
  main.label = "main";
  main.entry = *catalogue_entry("main");
  main.position = {200, 150};
  main.size = {400, 300};
  main.shown = shown;
  return main;
}

// The main page's window as the browser makes it, late, on the connection `browser`.
Window make_main_page_window(Display* browser) {
  const Window made = XCreateSimpleWindow(browser, DefaultRootWindow(browser), 0, 0, 300, 200, 0, 0, 0xffffff);
  XClassHint hint{const_cast<char*>("127.0.0.1__index.html"), const_cast<char*>("quibra")};
  XSetClassHint(browser, made, &hint);
  XMapWindow(browser, made);
  XSync(browser, False);
  return made;
}

TEST(LateWindows, AWindowNeverMadeIsLookedForLessAndLessThenAgainWhenTheModelShowsIt) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  auto connected = quick_finder(x);
  ASSERT_TRUE(connected) << connected.error();
  X11Opener& opener = **connected;
  WindowInfo main = modelled_main(false);
  ASSERT_TRUE(opener.open(main, "http://127.0.0.1:1/index.html?t=0"));

  // The finder gives up after its looks and rests while the model keeps the window hidden.
  ASSERT_TRUE(eventually([&] { return opener.finder_resting() && opener.late_looks() > 0; }))
      << opener.late_looks() << " looks so far";
  EXPECT_EQ(opener.late_looks(), 6u);

  // The browser makes the window after all; the finder does not look until the model shows it.
  Display* browser = XOpenDisplay(x.display().c_str());
  ASSERT_NE(browser, nullptr);
  const Window made = make_main_page_window(browser);
  X11Windows* seen = nullptr;
  auto watcher = X11Windows::connect(nullptr, x.display());
  ASSERT_TRUE(watcher) << watcher.error();
  seen = watcher->get();
  ASSERT_TRUE(eventually([&] { return !seen->clients_of_class("quibra", "127.0.0.1__index.html").empty(); }));
  EXPECT_EQ(opener.late_looks(), 6u);

  // Shown: looked for again at once, found, and put where the model has it.
  main.shown = true;
  opener.apply(main);
  EXPECT_TRUE(eventually([&] { return seen->bounds(made) == std::optional<X11Rect>(X11Rect{200, 150, 400, 300}); }))
      << opener.late_looks() << " looks";
  EXPECT_GT(opener.late_looks(), 6u);
  EXPECT_TRUE(eventually([&] { return opener.finder_resting(); }));
  XCloseDisplay(browser);
}

// A window the user waits for whose browser window comes only after the finder's schedule (a browser slow to make it
// on a busy machine): one the model shows, and one the start-up is about to show (its first show is due) while its
// page holds back its own show. It is looked for on, found and put where the model has it.
TEST(LateWindows, AWindowTheUserWaitsForIsFoundWhenTheBrowserMakesItAfterTheSchedule) {
  struct Case {
    std::string name;
    bool shown;
    bool first_show_due;
  };
  for (const Case& c : {Case{"shown", true, false}, Case{"first show due", false, true}}) {
    SCOPED_TRACE(c.name);
    XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    auto connected = quick_finder(x);
    ASSERT_TRUE(connected) << connected.error();
    X11Opener& opener = **connected;
    WindowInfo main = modelled_main(c.shown);
    main.first_show_due = c.first_show_due;
    ASSERT_TRUE(opener.open(main, "http://127.0.0.1:1/index.html?t=0"));
    opener.apply(main);

    // Past the schedule's looks, and still looking.
    ASSERT_TRUE(eventually([&] {
      return opener.late_looks() > 8 || (opener.finder_resting() && opener.late_looks() > 0);
    })) << opener.late_looks() << " looks so far";
    EXPECT_FALSE(opener.finder_resting()) << "gave up after " << opener.late_looks() << " looks";

    Display* browser = XOpenDisplay(x.display().c_str());
    ASSERT_NE(browser, nullptr);
    const DisplayCloser closer{browser};
    const Window made = make_main_page_window(browser);
    auto watcher = X11Windows::connect(nullptr, x.display());
    ASSERT_TRUE(watcher) << watcher.error();
    EXPECT_TRUE(eventually([&] {
      return (*watcher)->bounds(made) == std::optional<X11Rect>(X11Rect{200, 150, 400, 300});
    })) << opener.late_looks() << " looks";
    // Found: nothing is looked for any more.
    EXPECT_TRUE(eventually([&] { return opener.finder_resting(); }));
  }
}

TEST_F(RealWindows, WidgetSitsBelowOtherWindowsOutsideTheTaskbar) {
  const auto widget = open_shown("widget", "widget.html");
  ASSERT_TRUE(widget);
  // The window manager may take the two states in separate steps.
  EXPECT_TRUE(eventually([&] { return has_wm_state(x.display(), *widget, "_NET_WM_STATE_BELOW"); }));
  EXPECT_TRUE(eventually([&] { return has_wm_state(x.display(), *widget, "_NET_WM_STATE_SKIP_TASKBAR"); }));
}

}  // namespace
}  // namespace quibra
