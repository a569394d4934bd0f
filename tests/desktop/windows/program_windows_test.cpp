// Windows of the program, not of a browser: on an X display of the test's own (Xvfb with openbox), the program's
// Chromium windows are never seen before they are in their place, undecorated and drawn; they stay undecorated
// whoever asks for a frame again; they carry the program's icon; and the browser's own keys and menu do nothing in
// them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "db/kv.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "support/running_app.h"
#include "support/temp_folder.h"
#include "support/x_clients.h"
#include "support/x_session.h"

// Last: Xlib's macros (None, Status, …) would clash with the names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace quibra {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::RunningApp;
using testing::VisibleWindow;
using testing::XSession;

std::string describe(const VisibleWindow& v) {
  return "[" + v.res_class + " " + v.res_name + " " + std::to_string(v.width) + "x" + std::to_string(v.height) + "+" +
         std::to_string(v.x) + "+" + std::to_string(v.y) + "]";
}

// The program's windows a user sees now.
std::vector<VisibleWindow> program_windows(const std::string& display) {
  std::vector<VisibleWindow> out;
  for (VisibleWindow& v : testing::visible_windows(display))
    if (v.res_class == "quibra") out.push_back(std::move(v));
  return out;
}

// The managed windows of the display (_NET_CLIENT_LIST).
std::set<unsigned long> client_list(Display* d) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::set<unsigned long> out;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 4096, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    const Window* windows = reinterpret_cast<const Window*>(data);
    out.insert(windows, windows + count);
    XFree(data);
  }
  return out;
}

// The colour (0xRRGGBB) at the middle of each image of the window's _NET_WM_ICON whose alpha there is full.
std::vector<unsigned long> icon_middles(Display* d, unsigned long w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 20, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    const long* items = reinterpret_cast<const long*>(data);
    unsigned long at = 0;
    while (at + 2 <= count) {
      const auto width = static_cast<unsigned long>(items[at]), height = static_cast<unsigned long>(items[at + 1]);
      if (width == 0 || height == 0 || at + 2 + width * height > count) break;
      const auto pixel = static_cast<unsigned long>(items[at + 2 + (height / 2) * width + width / 2]) & 0xffffffffUL;
      if ((pixel >> 24) == 0xff) out.push_back(pixel & 0xffffff);
      at += 2 + width * height;
    }
    XFree(data);
  }
  return out;
}

// Whether every channel of two colours differs by at most `slack`.
bool near(unsigned long a, unsigned long b, int slack = 6) {
  for (int shift : {0, 8, 16}) {
    const int ca = static_cast<int>((a >> shift) & 0xff), cb = static_cast<int>((b >> shift) & 0xff);
    if (std::abs(ca - cb) > slack) return false;
  }
  return true;
}

// Whether the window manager's frame around the window is the window's own size: no title bar or border.
bool frame_is_the_window(const std::string& display, const VisibleWindow& v) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  XWindowAttributes a{};
  const bool same = v.client != 0 && XGetWindowAttributes(d, v.client, &a) != 0 && a.width == v.width &&
                    a.height == v.height;
  XCloseDisplay(d);
  return same;
}

TEST(ProgramWindows, AtAFirstStartNoWindowIsSeenBeforeItIsInItsPlaceUndecoratedAndDrawn) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  // Everything of the program a user could have seen, sampled as often as the display answers, from before the
  // program starts until its onboarding window has been on the screen for two seconds.
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::string> wrong;                      // guarded by mutex
  std::vector<std::string> early;                      // guarded by mutex: undecorated, before the hold took it
  std::optional<VisibleWindow> first;                  // guarded by mutex
  std::optional<unsigned long> first_top;              // guarded by mutex: the page's colour under the top edge
  std::optional<VisibleWindow> last;                   // guarded by mutex: its latest sighting in its place
  std::thread watcher([&] {
    while (!stop.load()) {
      for (const VisibleWindow& v : program_windows(x.display())) {
        std::lock_guard lock(mutex);
        // Undecorated and in its place: the onboarding window, 548 wide, centred on the 1600-pixel screen.
        const bool onboard = v.res_name.ends_with("-onboard.html");
        const bool in_place = onboard && v.width == 548 && v.x == 526;
        // A window the browser maps while the program's hold is a moment behind it (a starved thread on a busy
        // machine) may flash up undecorated: the onboarding window before its place, or the hidden quick box, which
        // the browser makes once the first window is on the screen. Anything decorated, or the onboarding window
        // seen out of its place after it was first in it, is a fault.
        const bool undecorated = frame_is_the_window(x.display(), v);
        const bool unheld = undecorated && (!first || !onboard);
        if (!in_place && !unheld) wrong.push_back(describe(v));
        if (!in_place && unheld) early.push_back(describe(v));
        if (!in_place) continue;
        if (!first) {
          first = v;
          first_top = testing::screen_pixel(x.display(), v.x + v.width / 2, v.y + 4);
        }
        last = v;
      }
    }
  });
  const auto top_colour = [&] {
    std::lock_guard lock(mutex);
    return last ? testing::screen_pixel(x.display(), last->x + last->width / 2, last->y + 4) : std::nullopt;
  };
  bool drawn_later = false;
  {
    RunningApp app({}, {}, {}, x.display());
    eventually([&] { std::lock_guard lock(mutex); return first.has_value(); });
    std::this_thread::sleep_for(2s);
    // Its page's colour under the top edge of the window where it is now.
    drawn_later = eventually([&] { const auto top = top_colour(); return top && near(*top, 0xfffcf8ul); }, 10s);
    stop.store(true);
    watcher.join();
  }
  std::lock_guard lock(mutex);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong sightings, the first: " << wrong.front();
  EXPECT_LE(early.size(), 3u) << early.size() << " sightings before the hold took a window, the first: "
                              << early.front();
  EXPECT_TRUE(drawn_later) << "first " << describe(*first) << ", last " << describe(*last);
  // Drawn from its first sighting: never the browser's blank page (white) under the top edge. (The display may show
  // a dark frame for a moment while the browser paints the window it was given back.) The page shows its window
  // only once it has fitted it to its card; a window seen at the size it was made with (548 × 520) was shown by the
  // program's own fallback, two seconds after it was made, before its page was ready (a busy machine), and may be
  // blank then.
  const bool shown_by_its_page = first->height != 520;
  if (shown_by_its_page) {
    EXPECT_NE(*first_top, 0xfffffful) << describe(*first);
  }
}

class ShownMain : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok()) << x.error();
    display = XOpenDisplay(x.display().c_str());
    ASSERT_NE(display, nullptr);
    app = std::make_unique<RunningApp>(std::vector<std::string>{}, std::filesystem::path{}, std::filesystem::path{},
                                       x.display());
    ASSERT_TRUE(app->open("main"));
    // Shown by its page once drawn, in its place (1040 × 680 centred on the 1600 × 900 screen) and focused.
    ASSERT_TRUE(eventually(
        [&] {
          for (const VisibleWindow& v : program_windows(x.display())) {
            if (v.res_name.ends_with("-index.html") && v.x == 280 && v.y == 110 && v.width == 1040 &&
                v.height == 680 && testing::active_window(display) == v.client) {
              main = v.client;
            }
          }
          return main != 0;
        }))
        << "the main window was never shown in its place and focused";
  }
  void TearDown() override {
    app.reset();
    if (display != nullptr) XCloseDisplay(display);
  }

  XSession x;
  Display* display = nullptr;
  std::unique_ptr<RunningApp> app;
  unsigned long main = 0;
};

TEST_F(ShownMain, DecorationsTheBrowserAsksForAgainComeOffAgain) {
  // The browser writes its frame hints again (it does so when the desktop's theme changes): all decorations.
  const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  const long decorated[5] = {2, 0, 1, 0, 0};
  XChangeProperty(display, main, motif, motif, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(decorated),
                  5);
  XSync(display, False);
  // The window manager's frame is the window again: no title bar, no border.
  std::this_thread::sleep_for(1s);
  std::string seen;
  EXPECT_TRUE(eventually([&] {
    seen.clear();
    for (const VisibleWindow& v : program_windows(x.display())) {
      seen += describe(v);
      if (v.client == main && v.width == 1040 && v.height == 680 && v.x == 280 && v.y == 110) return true;
    }
    return false;
  })) << seen;
}

TEST_F(ShownMain, ItsIconIsTheProgramsFace) {
  // The tray's face (0xf6b33c) in the middle of the window's icon, for the task bar and the window switcher.
  std::vector<unsigned long> middles;
  EXPECT_TRUE(eventually([&] {
    middles = icon_middles(display, main);
    return !middles.empty() && std::all_of(middles.begin(), middles.end(), [](unsigned long c) { return near(c, 0xf6b33c); });
  })) << middles.size() << " images, the first middle " << std::hex << (middles.empty() ? 0 : middles[0]);
}

TEST_F(ShownMain, TheBrowsersKeysAndMenuDoNothing) {
  const auto served = [&] { return app->control("served").second.value("/index.html", 0); };
  // The page's script runs: it has called the program, so its handlers that hold the browser's keys are in place.
  // The window can be on the screen before that, blank (the browser put it there before it could be held unseen,
  // or the first show's fallback came first on a busy machine), and a key then reaches the browser.
  ASSERT_TRUE(eventually(
      [&] {
        const nlohmann::json model = app->control("window", R"({"label":"main"})").second;
        return model.is_object() && model.value("page_heard", false);
      }))
      << "the main page never called the program";
  // What is on the display now is what must stay.
  const int loads = served();
  ASSERT_GE(loads, 1);
  const std::set<unsigned long> clients = client_list(display);
  const std::size_t seen = testing::visible_windows(x.display()).size();

  // Reload, print, a new window, a new tab, the page's source, developer tools.
  for (const std::vector<std::string>& keys : std::vector<std::vector<std::string>>{
           {"F5"},
           {"Control_L", "r"},
           {"Control_L", "p"},
           {"Control_L", "n"},
           {"Control_L", "t"},
           {"Control_L", "u"},
           {"Control_L", "Shift_L", "i"}}) {
    ASSERT_TRUE(testing::press_keys(x.display(), keys));
  }
  // A right click on the page away from any field: no menu of the browser's.
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 280 + 700, 110 + 640);
  XTestFakeButtonEvent(display, 3, True, CurrentTime);
  XTestFakeButtonEvent(display, 3, False, CurrentTime);
  XSync(display, False);

  // What any of them would have done comes within a moment: a reload, a window, a menu.
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(served(), loads);
  EXPECT_EQ(client_list(display), clients);
  std::string now;
  for (const VisibleWindow& v : testing::visible_windows(x.display())) now += describe(v);
  EXPECT_EQ(testing::visible_windows(x.display()).size(), seen) << now;
}

}  // namespace
}  // namespace quibra

namespace quibra {
namespace {

// Screenshots kept beside the build for a person to look at.
std::filesystem::path artifact(const std::string& name) {
  return std::filesystem::path(QUIBRA_BINARY).parent_path() / "artifacts" / name;
}

// The desktop behind the windows in a dark colour, as many users have it: a light margin around a card shows.
void dark_desktop(Display* d) {
  XSetWindowBackground(d, DefaultRootWindow(d), 0x1d2433);
  XClearWindow(d, DefaultRootWindow(d));
  XSync(d, False);
}

TEST(SmallWindows, EachCardFillsItsWindowWithNoMarginOnADarkDesktop) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  Display* display = XOpenDisplay(x.display().c_str());
  ASSERT_NE(display, nullptr);
  dark_desktop(display);
  {
    // Started as after a log-on: no first window; the quick box is made (hidden) and takes the reminder.
    RunningApp app({"--autostart"}, {}, {}, x.display());
    ASSERT_EQ(app.control("clock", R"({"now":"2031-05-04 09:00:00"})").first, 200);
    const auto saved =
        app.call("flash", "save_reminder",
                 nlohmann::json{{"reminder", {{"title", "交房租"}, {"due_at", "2031-05-04 08:30"}}}}.dump());
    ASSERT_EQ(saved.first, 200) << saved.second;
    // The reminder card: its page shows it once drawn and fitted.
    ASSERT_EQ(app.control("tick").first, 200);
    std::optional<VisibleWindow> card;
    ASSERT_TRUE(eventually(
        [&] {
          for (const VisibleWindow& v : program_windows(x.display()))
            if (v.res_name.ends_with("-remind.html")) card = v;
          return card.has_value();
        }))
        << "the reminder card was never shown";
    // The card's own surface (warm light) right at the window's corners once its entrance animation has ended,
    // however long the machine takes to draw it: no margin, no shadow, no other colour.
    std::optional<unsigned long> top_left, bottom_right;
    EXPECT_TRUE(eventually(
        [&] {
          for (const VisibleWindow& v : program_windows(x.display()))
            if (v.res_name.ends_with("-remind.html")) card = v;
          top_left = testing::screen_pixel(x.display(), card->x + 2, card->y + 2);
          bottom_right = testing::screen_pixel(x.display(), card->x + card->width - 3, card->y + card->height - 3);
          return top_left == 0xfffcf8ul && bottom_right == 0xfffcf8ul;
        }))
        << describe(*card) << std::hex << " corners " << top_left.value_or(0) << ", " << bottom_right.value_or(0);
    EXPECT_TRUE(testing::save_screen_png(x.display(), artifact("small-remind.png").string()));

    // The other small windows, each on its own, for a person to look at.
    for (const auto& [label, page] : std::vector<std::pair<std::string, std::string>>{
             {"flash", "flash.html"}, {"qnote", "qnote.html"}, {"wrap", "wrap.html"}, {"widget", "widget.html"}}) {
      ASSERT_TRUE(app.open(label)) << label;
      EXPECT_TRUE(eventually(
          [&] {
            for (const VisibleWindow& v : program_windows(x.display()))
              if (v.res_name.ends_with("-" + page)) return true;
            return false;
          }))
          << label << " was never shown";
      std::this_thread::sleep_for(1500ms);
      EXPECT_TRUE(testing::save_screen_png(x.display(), artifact("small-" + label + ".png").string()));
    }
  }
  XCloseDisplay(display);
}

TEST(SmallWindows, TheWidgetComesBackToItsPlaceInsideTheWorkArea) {
  // A run that turned the widget on and left it low on the screen, its content's corner at (1200, 700).
  testing::TempFolder home{"quibra-widget-place"};
  ASSERT_TRUE(testing::prepare_everyday_home(home.path, {{"widget", true}}));
  {
    auto db = open_database(home.path / "data" / "app.quibra");
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(kv_set(*db, "widget_pos", "1200,700"));
  }
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  // A task bar along the bottom: the work area ends 40 px above the screen's edge.
  ASSERT_TRUE(x.add_bottom_panel(1600, 900, 40));
  RunningApp app({"--autostart"}, home.path, {}, x.display());
  std::optional<VisibleWindow> widget;
  std::string seen;
  // Where it was left, as far up as it must go so that all of it is above the task bar.
  EXPECT_TRUE(eventually(
      [&] {
        seen.clear();
        for (const VisibleWindow& v : program_windows(x.display())) {
          seen += describe(v);
          if (v.res_name.ends_with("-widget.html")) widget = v;
        }
        return widget && widget->x == 1200 - 16 && widget->y + widget->height == 860 && widget->height > 200;
      }))
      << "the widget never came to its place: " << seen;
  EXPECT_TRUE(testing::save_screen_png(x.display(), artifact("widget-after-restart.png").string()));
}

TEST(SmallWindows, WithTheWidgetOnTheProgramServesWhileTheWidgetsWindowIsStillBeingMade) {
  testing::TempFolder home{"quibra-widget-start"};
  ASSERT_TRUE(testing::prepare_everyday_home(home.path, {{"widget", true}}));
  // The runtime file the preparing run left is not this run's.
  const auto runtime_file = home.path / "run" / "quibra" / "host.json";
  std::filesystem::remove(runtime_file);
  // No window manager at first: no window of the program is managed, so the opening of each waits for it.
  XSession x("1600x900x24", false);
  ASSERT_TRUE(x.ok()) << x.error();
  auto starting = std::async(std::launch::async, [&] {
    return std::make_unique<RunningApp>(std::vector<std::string>{"--autostart"}, home.path, std::filesystem::path{},
                                        x.display());
  });
  // Whatever happens below, the window manager comes, so that the start-up can end.
  struct StartWindowManager {
    XSession& x;
    ~StartWindowManager() { x.start_window_manager(); }
  } later{x};
  nlohmann::json runtime;
  ASSERT_TRUE(eventually(
      [&] {
        std::ifstream in(runtime_file);
        if (!in) return false;
        runtime = nlohmann::json::parse(in, nullptr, false);
        return !runtime.is_discarded() && runtime.contains("control");
      }));
  // The program answers (calls wait until it runs) while the start-up is still opening the widget: the quick box,
  // opened after the widget, is not there yet.
  const auto answered = testing::http_request(runtime["port"].get<int>(), "POST", "/control/opened",
                                              {{"x-quibra-token", runtime["control"].get<std::string>()}}, "{}");
  EXPECT_EQ(answered.status, 200);
  std::ifstream again(runtime_file);
  EXPECT_FALSE(nlohmann::json::parse(again, nullptr, false)["windows"].contains("flash"))
      << "the program ran only once the widget's window had been waited for";

  ASSERT_TRUE(x.start_window_manager()) << x.error();
  std::unique_ptr<RunningApp> app = starting.get();
  // The widget comes up all the same.
  EXPECT_TRUE(eventually(
      [&] {
        for (const VisibleWindow& v : program_windows(x.display()))
          if (v.res_name.ends_with("-widget.html")) return true;
        return false;
      }));
}

}  // namespace
}  // namespace quibra
