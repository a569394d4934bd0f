// The program's real windows on desktops of 100 %, 150 % and 200 % (Xvfb with openbox, Xft.dpi set before the
// program starts), measured in the pages themselves through the browser's debugging endpoint (opened for these
// tests only, through QUIBRA_WEBVIEW_ARGS); their own buttons' states carried out by the window manager and heard
// back; the font size setting's zoom on screen; windows found late; places on the monitors' whole rectangles.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include "platform/proc_stat.h"
#include "platform/x11_windows.h"
#include "support/busy_cpu.h"
#include "support/desktop_of_our_own.h"
#include "support/running_app.h"
#include "support/temp_folder.h"
#include "support/x_session.h"
#include "windows/x11_opener.h"

// Last: Xlib's macros would clash with the names of the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace quibra {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::eventually;
using testing::has_wm_state;
using testing::http_request;
using testing::DesktopOfOurOwn;
using testing::page_eval;
using testing::RunningApp;
using testing::shown_window;
using testing::XSession;

bool viewable(Display* d, unsigned long w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsViewable;
}

std::string text_of(const std::optional<X11Rect>& r) {
  if (!r) return "(none)";
  return std::to_string(r->width) + "x" + std::to_string(r->height) + "+" + std::to_string(r->x) + "+" +
         std::to_string(r->y);
}

// A home whose onboarding is done, with the morning briefing off and the quick box on a key openbox does not hold
// (so settings save there).
void prepare_home(const std::filesystem::path& home) {
  ASSERT_TRUE(testing::prepare_everyday_home(home, {{"hk_flash", "Ctrl+Alt+F9"}}));
}

// Whether a page's [innerWidth, innerHeight, devicePixelRatio] is `width` × `height` CSS pixels drawn at `scale`.
// At a fractional scale the browser makes whole CSS pixels of the window's pixels rounding up, so a size may be one
// more.
bool css_size_is(const json& size, double width, double height, double scale) {
  const auto near = [](double got, double want) { return got >= std::floor(want) && got <= std::ceil(want) + 1; };
  return size.is_array() && size.size() == 3 && near(size[0].get<double>(), width) &&
         near(size[1].get<double>(), height) && size[2].get<double>() == scale;
}

// Stores key-value rows ("('key', 'value'), …") in the prepared home's database, as the program writes them.
void store_kv(const std::filesystem::path& home, const std::string& rows) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((home / "data" / "app.quibra" / "quibra.db").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, ("INSERT OR REPLACE INTO kv(key, value) VALUES" + rows).c_str(), nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

class AtEveryScale : public ::testing::TestWithParam<int> {};

// The main window, the quick box and the reminder card measure in their pages what the layout says in CSS pixels,
// and sit where their rules put them, at 100 %, 150 % and 200 %.
TEST_P(AtEveryScale, WindowsHaveTheirCssSizesAndPlaces) {
  testing::TempFolder home{"quibra-scaled"};
  prepare_home(home.path);
  DesktopOfOurOwn d(GetParam(), true, home.path);
  ASSERT_TRUE(d.ready()) << d.x.error();
  const double s = d.scale;

  // The main window: 1040 × 680 CSS pixels (the default size of a 1600 × 900 logical screen), centred.
  const auto main = d.wait_shown("index.html");
  ASSERT_TRUE(main);
  EXPECT_TRUE(eventually([&] {
    return d.windows->bounds(*main) == std::optional<X11Rect>(X11Rect{d.px(280), d.px(110), d.px(1040), d.px(680)});
  })) << text_of(d.windows->bounds(*main));
  const std::optional<json> main_size = d.page_size("index.html");
  ASSERT_TRUE(main_size);
  EXPECT_TRUE(css_size_is(*main_size, 1040, 680, s)) << main_size->dump();
  EXPECT_EQ(json::parse(d.shell("main", "window.scale_factor")), s);

  // The quick box: 688 CSS pixels wide, as high as its page asked, centred at 22 % of the screen's height less 10.
  ASSERT_EQ(d.app->call("main", "open_window", R"({"name":"flash"})").first, 200);
  const auto flash = d.wait_shown("flash.html");
  ASSERT_TRUE(flash);
  std::optional<json> flash_size;
  EXPECT_TRUE(eventually([&] {
    const auto b = d.windows->bounds(*flash);
    flash_size = d.page_size("flash.html");
    return b && flash_size && b->x == d.px(456) && b->y == d.px(188) && b->width == d.px(688) &&
           css_size_is(*flash_size, 688, b->height / s, s);
  })) << text_of(d.windows->bounds(*flash)) << " " << flash_size.value_or(json()).dump();

  // The reminder card: 400 CSS pixels wide, flush with the bottom-right corner. A card that comes by itself waits
  // while the quick box is shown, so the box is put away first.
  ASSERT_EQ(d.shell("flash", "window.hide"), "null");
  ASSERT_EQ(d.app->control("clock", R"({"now":"2031-05-04 09:00:00"})").first, 200);
  ASSERT_EQ(d.app->call("main", "save_reminder",
                        json{{"reminder", {{"title", "交房租"}, {"due_at", "2031-05-04 08:30"}}}}.dump())
                .first,
            200);
  ASSERT_EQ(d.app->control("tick").first, 200);
  const auto card = d.wait_shown("remind.html");
  ASSERT_TRUE(card);
  std::optional<json> card_size;
  EXPECT_TRUE(eventually([&] {
    const auto b = d.windows->bounds(*card);
    card_size = d.page_size("remind.html");
    return b && card_size && b->width == d.px(400) && b->x + b->width == d.width && b->y + b->height == d.height &&
           css_size_is(*card_size, 400, b->height / s, s);
  })) << text_of(d.windows->bounds(*card)) << " " << card_size.value_or(json()).dump();
}

INSTANTIATE_TEST_SUITE_P(Dpi, AtEveryScale, ::testing::Values(96, 144, 192));

bool maximized(const XSession& x, X11Window w) {
  return has_wm_state(x.display(), w, "_NET_WM_STATE_MAXIMIZED_VERT") &&
         has_wm_state(x.display(), w, "_NET_WM_STATE_MAXIMIZED_HORZ");
}

// The main window has no title bar: its page's buttons are the only way to minimise, maximise and go full screen.
// They act on the real window, and what the desktop does to those states comes back into the model.
TEST(RealWindowStates, ThePagesButtonsActOnTheWindowAndTheDesktopsChangesComeBack) {
  testing::TempFolder home{"quibra-states"};
  prepare_home(home.path);
  DesktopOfOurOwn d(96, true, home.path);
  ASSERT_TRUE(d.ready()) << d.x.error();
  const auto main = d.wait_shown("index.html");
  ASSERT_TRUE(main);
  const X11Rect placed{280, 110, 1040, 680};
  const X11Rect screen{0, 0, 1600, 900};
  ASSERT_TRUE(eventually([&] { return d.windows->bounds(*main) == std::optional<X11Rect>(placed); }));

  // Maximised and back.
  ASSERT_EQ(d.shell("main", "window.toggle_maximize"), "null");
  EXPECT_TRUE(eventually([&] { return maximized(d.x, *main) && d.windows->bounds(*main) == std::optional(screen); }))
      << text_of(d.windows->bounds(*main));
  EXPECT_TRUE(eventually([&] { return d.shell("main", "window.is_maximized") == "true"; }));
  ASSERT_EQ(d.shell("main", "window.toggle_maximize"), "null");
  EXPECT_TRUE(eventually([&] { return !maximized(d.x, *main) && d.windows->bounds(*main) == std::optional(placed); }))
      << text_of(d.windows->bounds(*main));
  EXPECT_TRUE(eventually([&] { return d.shell("main", "window.is_maximized") == "false"; }));

  // Minimised; brought back by the task bar.
  ASSERT_EQ(d.shell("main", "window.minimize"), "null");
  EXPECT_TRUE(eventually([&] { return !viewable(d.display, *main); }));
  EXPECT_TRUE(eventually([&] { return d.shell("main", "window.is_minimized") == "true"; }));
  testing::pager_activate(d.x.display(), *main);
  EXPECT_TRUE(eventually([&] { return viewable(d.display, *main) && d.shell("main", "window.is_minimized") == "false"; }));

  // Full screen; left by the desktop.
  ASSERT_EQ(d.shell("main", "window.set_fullscreen", R"({"fullscreen":true})"), "null");
  EXPECT_TRUE(eventually([&] {
    return has_wm_state(d.x.display(), *main, "_NET_WM_STATE_FULLSCREEN") && d.windows->bounds(*main) == std::optional(screen);
  })) << text_of(d.windows->bounds(*main));
  EXPECT_TRUE(eventually([&] { return d.shell("main", "window.is_fullscreen") == "true"; }));
  testing::pager_set_state(d.x.display(), *main, false, {"_NET_WM_STATE_FULLSCREEN"});
  EXPECT_TRUE(eventually([&] { return d.shell("main", "window.is_fullscreen") == "false"; }));
  EXPECT_TRUE(eventually([&] { return d.windows->bounds(*main) == std::optional(placed); }))
      << text_of(d.windows->bounds(*main));

  // Maximised by the desktop: the model hears it; the settings' reset puts it back unmaximised at its default size,
  // centred.
  testing::pager_set_state(d.x.display(), *main, true, {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"});
  EXPECT_TRUE(eventually([&] { return d.shell("main", "window.is_maximized") == "true"; }));
  ASSERT_EQ(d.app->call("main", "main_reset").first, 200);
  EXPECT_TRUE(eventually([&] { return !maximized(d.x, *main) && d.windows->bounds(*main) == std::optional(placed); }))
      << text_of(d.windows->bounds(*main));
  EXPECT_TRUE(eventually([&] { return d.shell("main", "window.is_maximized") == "false"; }));
}

// A size asked for right after the user moved the window, before the program has heard of the move, leaves the
// window where the user put it.
TEST(RealWindowStates, ASizeAskedRightAfterAMoveKeepsTheWindowWhereTheUserPutIt) {
  testing::TempFolder home{"quibra-move-size"};
  prepare_home(home.path);
  DesktopOfOurOwn d(96, true, home.path);
  ASSERT_TRUE(d.ready()) << d.x.error();
  const auto main = d.wait_shown("index.html");
  ASSERT_TRUE(main);
  ASSERT_TRUE(eventually([&] { return d.windows->bounds(*main) == std::optional<X11Rect>(X11Rect{280, 110, 1040, 680}); }));
  const std::vector<X11Rect> steps = {
      {40, 30, 900, 600}, {500, 200, 960, 640}, {120, 80, 1000, 660}, {300, 150, 920, 610}, {60, 40, 980, 650}};
  for (const X11Rect& want : steps) {
    testing::pager_move(d.x.display(), *main, want.x, want.y);
    const std::string size =
        R"({"width":)" + std::to_string(want.width) + R"(,"height":)" + std::to_string(want.height) + "}";
    ASSERT_EQ(d.shell("main", "window.set_size", size), "null");
    EXPECT_TRUE(eventually([&] { return d.windows->bounds(*main) == std::optional(want); }))
        << text_of(d.windows->bounds(*main));
  }
}

// The font size setting (字号) zooms what the main page draws: a box of 100 CSS pixels measures 110 on screen at
// "l" and 92 at "s".
TEST(FontSize, TheSettingZoomsThePageOnScreen) {
  testing::TempFolder home{"quibra-zoom"};
  prepare_home(home.path);
  DesktopOfOurOwn d(96, true, home.path);
  ASSERT_TRUE(d.ready()) << d.x.error();
  ASSERT_TRUE(d.wait_shown("index.html"));
  const std::string box =
      "(() => { const b = document.createElement(\"div\"); b.style.width = \"100px\"; document.body.append(b); "
      "const w = b.getBoundingClientRect().width; b.remove(); return Math.round(w); })()";
  std::optional<json> width;
  EXPECT_TRUE(eventually([&] { return (width = page_eval(d.port, "/index.html", box)) == json(100); }))
      << width.value_or(json()).dump();
  for (const auto& [size, want] : {std::pair{"l", 110}, std::pair{"s", 92}}) {
    SCOPED_TRACE(size);
    auto settings = d.app->call("main", "get_settings").second;
    settings["font_size"] = size;
    const auto saved = d.app->call("main", "save_settings", json{{"settings", settings}}.dump());
    ASSERT_EQ(saved.first, 200) << saved.second.dump();
    EXPECT_TRUE(eventually([&] { return (width = page_eval(d.port, "/index.html", box)) == json(want); }))
        << width.value_or(json()).dump();
  }
}

// A window manager that comes late (a session still starting): the windows opened before it are found once it
// manages them, and take the model's state of that moment: the main window, which its page showed meanwhile, is
// shown borderless at its place; the quick box, made hidden, is hidden.
TEST(LateWindows, WindowsFoundAfterTheirOpenGaveUpTakeTheModelsState) {
  testing::TempFolder home{"quibra-late"};
  prepare_home(home.path);
  DesktopOfOurOwn d(96, false, home.path, {"--autostart"});
  ASSERT_TRUE(d.ready()) << d.x.error();
  ASSERT_TRUE(d.app->open("main"));  // answers once its open has given up waiting for the window (10 s)
  // Its page showed it.
  EXPECT_TRUE(eventually([&] { return d.shell("main", "window.is_visible") == "true"; }));
  ASSERT_TRUE(d.x.start_window_manager()) << d.x.error();

  std::vector<testing::VisibleWindow> seen;
  EXPECT_TRUE(eventually(
      [&] {
        seen = testing::visible_windows(d.x.display());
        bool main_placed = false, flash_shown = false;
        for (const auto& v : seen) {
          if (v.res_name.ends_with("-index.html"))
            main_placed = X11Rect{v.x, v.y, v.width, v.height} == X11Rect{280, 110, 1040, 680};
          if (v.res_name.ends_with("-flash.html")) flash_shown = true;
        }
        return main_placed && !flash_shown;
      }));
  std::string text;
  for (const auto& v : seen)
    text += v.res_name + " " + std::to_string(v.width) + "x" + std::to_string(v.height) + "+" + std::to_string(v.x) +
            "+" + std::to_string(v.y) + "; ";
  EXPECT_FALSE(seen.empty()) << text;
  SCOPED_TRACE(text);
  EXPECT_EQ(d.shell("main", "window.is_visible"), "true");
}

// The window manager comes while the main window's open still waits for its window, after its page has shown
// itself: the window found then is shown, not hidden as it was when the open began.
TEST(LateWindows, AShowWhileTheWindowIsBeingFoundIsKept) {
  testing::TempFolder home{"quibra-found"};
  prepare_home(home.path);
  DesktopOfOurOwn d(96, false, home.path, {"--autostart"});
  ASSERT_TRUE(d.ready()) << d.x.error();
  std::atomic<bool> opened{false};
  std::thread open([&] { opened = d.app->open("main"); });
  EXPECT_TRUE(eventually([&] { return d.shell("main", "window.is_visible") == "true"; }));
  ASSERT_TRUE(d.x.start_window_manager()) << d.x.error();
  open.join();
  EXPECT_TRUE(opened);
  std::optional<X11Window> main;
  EXPECT_TRUE(eventually(
      [&] {
        main = shown_window(d.x.display(), "index.html", 0ms);
        return main && d.windows->bounds(*main) == std::optional<X11Rect>(X11Rect{280, 110, 1040, 680});
      }))
      << text_of(main ? d.windows->bounds(*main) : std::nullopt);
}

// Whether a remembered place is on a monitor is asked of the monitor's whole rectangle: a main window left with its
// corner over a top panel comes back with its size and left edge (the work area starts below the panel, so asked of
// the work area the place would be off every monitor and the window would open centred at its default size).
TEST(WholeMonitor, ARememberedPlaceOverThePanelIsUsed) {
  testing::TempFolder home{"quibra-panel"};
  prepare_home(home.path);
  // The rectangle a close at (200, 0) left, as the program writes it.
  store_kv(home.path, "('main_rect', '200,0,1000,640')");
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  ASSERT_TRUE(x.add_top_panel(1600, 900, 40));
  RunningApp app({}, home.path, {}, x.display());
  auto windows = X11Windows::connect(nullptr, x.display());
  ASSERT_TRUE(windows) << windows.error();
  std::optional<X11Window> main;
  EXPECT_TRUE(eventually(
      [&] {
        main = shown_window(x.display(), "index.html", 0ms);
        if (!main) return false;
        const auto b = (*windows)->bounds(*main);
        // Where it goes up and down is the window manager's: it keeps windows off the panel.
        return b && b->x == 200 && b->width == 1000 && b->height == 640;
      }))
      << text_of(main ? (*windows)->bounds(*main) : std::nullopt);
}

// Splits the screen of `display` into two monitors side by side (XRandR monitors), as two screens of one desktop.
bool split_into_two_monitors(const std::string& display, int width, int height) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  const Window root = DefaultRootWindow(d);
  bool ok = true;
  // The left half takes over the screen's one output (so the monitor made for that output goes); the right half has
  // none.
  XRRScreenResources* resources = XRRGetScreenResources(d, root);
  const RROutput output = resources != nullptr && resources->noutput > 0 ? resources->outputs[0] : None;
  if (resources != nullptr) XRRFreeScreenResources(resources);
  for (int i = 0; i < 2; ++i) {
    XRRMonitorInfo* m = XRRAllocateMonitor(d, i == 0 && output != None ? 1 : 0);
    if (i == 0 && output != None) m->outputs[0] = output;
    const std::string name = "half" + std::to_string(i);
    m->name = XInternAtom(d, name.c_str(), False);
    m->primary = i == 0;
    m->x = i * width / 2;
    m->y = 0;
    m->width = width / 2;
    m->height = height;
    m->mwidth = 300;
    m->mheight = 200;
    XRRSetMonitor(d, root, m);
    XFree(m);
  }
  XSync(d, False);
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &count);
  ok = monitors != nullptr && count == 2;
  if (!ok) std::fprintf(stderr, "monitors: %d\n", count);
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  XCloseDisplay(d);
  return ok;
}

// The settings' reset puts the main window back at its default size in the middle of the monitor it is on, not of
// the primary one.
TEST(WholeMonitor, ResetCentresTheMainWindowOnItsOwnMonitor) {
  testing::TempFolder home{"quibra-two"};
  prepare_home(home.path);
  XSession x("3200x900x24");
  ASSERT_TRUE(x.ok()) << x.error();
  ASSERT_TRUE(split_into_two_monitors(x.display(), 3200, 900));
  RunningApp app({}, home.path, {}, x.display());
  auto windows = X11Windows::connect(nullptr, x.display());
  ASSERT_TRUE(windows) << windows.error();
  const auto main = shown_window(x.display(), "index.html");
  ASSERT_TRUE(main);
  // On the primary (left) monitor at first; moved by the user onto the right one and made smaller there.
  EXPECT_TRUE(eventually([&] {
    return (*windows)->bounds(*main) == std::optional<X11Rect>(X11Rect{280, 110, 1040, 680});
  })) << text_of((*windows)->bounds(*main));
  testing::pager_move(x.display(), *main, 2000, 40);
  ASSERT_TRUE(eventually([&] { return (*windows)->bounds(*main) == std::optional<X11Rect>(X11Rect{2000, 40, 1040, 680}); }))
      << text_of((*windows)->bounds(*main));
  ASSERT_EQ(http_request(app.port(), "POST", "/shell/window.set_size", {{"x-quibra-token", app.token_of("main")}},
                         R"({"width":900,"height":600})")
                .status,
            200);
  ASSERT_TRUE(eventually([&] { return (*windows)->bounds(*main) == std::optional<X11Rect>(X11Rect{2000, 40, 900, 600}); }))
      << text_of((*windows)->bounds(*main));
  ASSERT_EQ(app.call("main", "main_reset").first, 200);
  EXPECT_TRUE(eventually([&] {
    return (*windows)->bounds(*main) == std::optional<X11Rect>(X11Rect{1600 + 280, 110, 1040, 680});
  })) << text_of((*windows)->bounds(*main));
}

// On a busy machine the program hears of the user's moves late: a reset asked right after a move (the window is at
// its new place on the screen, the program has not heard of it yet) still centres the window on the monitor it was
// moved to, each time, from either monitor to the other.
TEST(WholeMonitor, OnABusyMachineAResetRightAfterAMoveCentresOnTheMonitorMovedTo) {
  testing::TempFolder home{"quibra-busy-reset"};
  prepare_home(home.path);
  XSession x("3200x900x24");
  ASSERT_TRUE(x.ok()) << x.error();
  ASSERT_TRUE(split_into_two_monitors(x.display(), 3200, 900));
  testing::BusyCpu busy;
  auto app = busy.held([&] { return std::make_unique<RunningApp>(std::vector<std::string>{}, home.path,
                                                                 std::filesystem::path{}, x.display()); });
  auto windows = X11Windows::connect(nullptr, x.display());
  ASSERT_TRUE(windows) << windows.error();
  const auto main = shown_window(x.display(), "index.html", testing::kBrowserWait);
  ASSERT_TRUE(main);
  const X11Rect left_centre{280, 110, 1040, 680}, right_centre{1600 + 280, 110, 1040, 680};
  ASSERT_TRUE(eventually([&] { return (*windows)->bounds(*main) == std::optional(left_centre); }))
      << text_of((*windows)->bounds(*main));
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const bool to_right = round % 2 == 0;
    const X11Rect moved = to_right ? X11Rect{2000 + round, 40, 1040, 680} : X11Rect{60 + round, 50, 1040, 680};
    testing::pager_move(x.display(), *main, moved.x, moved.y);
    ASSERT_TRUE(eventually([&] { return (*windows)->bounds(*main) == std::optional(moved); }))
        << text_of((*windows)->bounds(*main));
    ASSERT_EQ(app->call("main", "main_reset").first, 200);
    const X11Rect want = to_right ? right_centre : left_centre;
    ASSERT_TRUE(eventually([&] { return (*windows)->bounds(*main) == std::optional(want); }, 60s))
        << text_of((*windows)->bounds(*main));
  }
}

// A main window remembered at 100 % on a 1920 × 1080 monitor at about the default size, opened once the desktop is
// at 150 % on the same monitor (its size in pixels unchanged): the layout size turned to 150 % is kept inside the
// monitor's work area, the window pulled up and left as far as needed, never partly below or beside the screen.
TEST(ScaleChange, ARememberedRectangleTurnedToALargerScaleStaysOnItsMonitor) {
  testing::TempFolder home{"quibra-rescale-fit"};
  prepare_home(home.path);
  // What a close at 100 % left: 1040 × 713 at (440, 183).
  store_kv(home.path, "('main_rect', '440,183,1040,713'), ('main_rect_scale', '1000')");
  XSession x("1920x1080x24");
  ASSERT_TRUE(x.ok()) << x.error();
  testing::set_xft_dpi(x.display(), 144);
  RunningApp app({}, home.path, {}, x.display());
  auto windows = X11Windows::connect(nullptr, x.display());
  ASSERT_TRUE(windows) << windows.error();
  const auto main = shown_window(x.display(), "index.html");
  ASSERT_TRUE(main);
  // 1560 × 1070 (1040 × 713 at 150 %) fits the 1920 × 1080 work area only where it starts at (360, 10) or further
  // up and left: moved just that far.
  EXPECT_TRUE(eventually([&] {
    return (*windows)->bounds(*main) == std::optional<X11Rect>(X11Rect{360, 10, 1560, 1070});
  })) << text_of((*windows)->bounds(*main));
}

// A main window closed on a desktop at 100 % and opened again once the desktop is at 150 % keeps its layout: the
// same size in CSS pixels (its wide layout, sidebar and hint line), not the same count of the display's pixels.
// A person looks at the two screenshots.
TEST(ScaleChange, TheMainWindowKeepsItsLayoutSizeWhenTheDesktopsScaleChanges) {
  testing::TempFolder home{"quibra-rescale"};
  prepare_home(home.path);
  const auto screenshot = [](const XSession& x, const std::string& name) {
    const auto folder = std::filesystem::path(QUIBRA_BINARY).parent_path() / "artifacts";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(testing::save_screen_png(x.display(), (folder / name).string()));
  };
  {
    DesktopOfOurOwn d(96, true, home.path);
    ASSERT_TRUE(d.ready()) << d.x.error();
    const auto main = d.wait_shown("index.html");
    ASSERT_TRUE(main);
    ASSERT_TRUE(eventually([&] { return d.windows->bounds(*main) == std::optional<X11Rect>(X11Rect{280, 110, 1040, 680}); }))
        << text_of(d.windows->bounds(*main));
    ASSERT_TRUE(d.page_size("index.html"));
    screenshot(d.x, "main-96dpi.png");
    // Closed by the user: its rectangle is remembered.
    testing::pager_close(d.x.display(), *main);
    ASSERT_TRUE(eventually([&] { return d.shell("main", "window.is_visible") == "false"; }));
  }
  // The first run's browser is gone before the next run starts one on the same profile.
  const auto browser_running = [&] {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (read_proc_file(name, "cmdline").find(home.path.string()) != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually([&] { return !browser_running(); }));
  DesktopOfOurOwn d(144, true, home.path);
  ASSERT_TRUE(d.ready()) << d.x.error();
  const auto main = d.wait_shown("index.html");
  ASSERT_TRUE(main);
  std::optional<json> size;
  EXPECT_TRUE(eventually([&] {
    size = d.page_size("index.html");
    return size && css_size_is(*size, 1040, 680, 1.5) &&
           d.windows->bounds(*main) == std::optional<X11Rect>(X11Rect{280, 110, 1560, 1020});
  })) << text_of(d.windows->bounds(*main)) << " " << size.value_or(json()).dump();
  screenshot(d.x, "main-144dpi.png");
}

}  // namespace
}  // namespace quibra
