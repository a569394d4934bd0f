// The main window: its default size, the remembered rectangle, hiding on close and the delayed first show, on a
// registry whose delayed work the test runs by hand.
#include "windows/main_window.h"

#include <gtest/gtest.h>

#include "db/kv.h"
#include "db/sqlite.h"
#include "support/test_app.h"

namespace quibra {
namespace {

using testing::TestApp;

TEST(MainWindow, DefaultSizeFollowsThePrimaryWorkArea) {
  struct Case {
    MonitorArea area;
    WindowSize size;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1040, 1}, {1040, 686}},
      {{0, 0, 2560, 1400, 1}, {1200, 780}},
      {{0, 0, 1366, 728, 1}, {1040, 655}},
      {{0, 0, 3840, 2080, 2}, {1040, 686}},  // the same screen at scale 2
      {{0, 0, 1024, 700, 1}, {942, 630}},    // 92 % and 90 % of a small screen
      {{0, 0, 800, 500, 1}, {760, 520}},     // never below the minimum
  };
  for (const Case& c : cases) {
    EXPECT_EQ(default_main_size(c.area), c.size) << c.area.width << "x" << c.area.height << "@" << c.area.scale;
  }
}

TEST(MainWindow, RememberedRectangleReads) {
  using R = std::array<std::int64_t, 4>;
  struct Case {
    const char* text;
    std::optional<R> rect;
  };
  const Case cases[] = {
      {"10,20,1000,700", R{10, 20, 1000, 700}},
      {" -1910 , +5 ,800 , 600 ", R{-1910, 5, 800, 600}},
      {"10,20,1000", std::nullopt},
      {"10,20,1000,700,1", std::nullopt},
      {"10,20,0,700", std::nullopt},
      {"10,20,x,700", std::nullopt},
      {"10,,1000,700", std::nullopt},
      {"10,20,1000,99999999999999999999", std::nullopt},
      {"+-1,20,1000,700", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_main_rect(c.text), c.rect) << c.text;

  const Screens two{{MonitorArea{0, 0, 1920, 1040, 1}, MonitorArea{-1920, 0, 1920, 1040, 1}}, std::nullopt};
  EXPECT_TRUE(main_rect_on_screen({-1910, 5, 800, 600}, two));
  EXPECT_FALSE(main_rect_on_screen({1850, 5, 800, 600}, two));  // 80 px in is already off the right edge
  EXPECT_FALSE(main_rect_on_screen({-1910, 5, 800, 600}, Screens{{MonitorArea{}}, std::nullopt}));
}

// A remembered rectangle is kept inside the work area of the monitor it opens on: each side at most the work
// area's, the place moved just far enough.
TEST(MainWindow, ARememberedRectangleIsKeptInsideItsMonitorsWorkArea) {
  struct Case {
    const char* what;
    MonitorArea monitor;
    WindowPosition position;
    WindowSize size;
    WindowPosition fitted_position;
    WindowSize fitted_size;
  };
  const MonitorArea full_hd{0, 0, 1920, 1080, 1.5};
  const Case cases[] = {
      {"inside already", full_hd, {440, 183}, {1040, 713}, {440, 183}, {1040, 713}},
      {"1040 × 713 at 100 % turned to 150 %", full_hd, {440, 183}, {1560, 1070}, {360, 10}, {1560, 1070}},
      {"larger than the work area", full_hd, {-50, -20}, {2500, 1400}, {0, 0}, {1920, 1080}},
      {"left of and above it", full_hd, {-300, -100}, {800, 600}, {0, 0}, {800, 600}},
      {"a work area below a top panel, right of another monitor", {1920, 40, 1600, 860, 1}, {3000, 20}, {900, 600},
       {2620, 40}, {900, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [position, size] = fit_in_work_area(c.position, c.size, c.monitor);
    EXPECT_EQ(position, c.fitted_position);
    EXPECT_EQ(size, c.fitted_size);
  }
}

// A TestApp whose registry keeps its delayed work for the test to run, and stores the main rectangle on close.
class MainWindowLife : public ::testing::Test {
 protected:
  MainWindowLife()
      : registry(WindowRegistry::Options{
            .schedule = [this](std::chrono::milliseconds delay, std::function<void()> work) {
              delays.push_back(delay);
              pending.push_back(std::move(work));
            },
            .remember_main_rect = [this](const WindowInfo& main) { remember_main_rect(app, main); },
        }),
        app{t.state, t.events, registry, t.app.spawn} {}
  void TearDown() override { set_screens_source(nullptr); }

  void run_pending() {
    auto work = std::move(pending);
    pending.clear();
    for (auto& w : work) w();
  }
  std::optional<std::string> main_rect() {
    return t.with_db([](Database& db) { return kv_get(db, "main_rect").value(); });
  }

  TestApp t;
  std::vector<std::chrono::milliseconds> delays;
  std::vector<std::function<void()>> pending;
  WindowRegistry registry;
  AppHandle app;
};

TEST_F(MainWindowLife, OpensHiddenAtItsRememberedPlaceAndComesBackThere) {
  set_screens_source([] {
    return Screens{{MonitorArea{0, 0, 1920, 1040, 1}, MonitorArea{-1920, 0, 1920, 1040, 1}}, std::nullopt};
  });
  t.with_db([](Database& db) { ASSERT_TRUE(kv_set(db, "main_rect", "-1800,40,900,640")); });
  show_main_window(app);
  auto main = registry.find("main");
  ASSERT_TRUE(main);
  EXPECT_FALSE(main->shown);  // its page shows it
  EXPECT_EQ(main->position, (WindowPosition{-1800, 40}));
  EXPECT_EQ(main->size, (WindowSize{900, 640}));
  ASSERT_EQ(delays, std::vector<std::chrono::milliseconds>{std::chrono::seconds(2)});
  run_pending();  // the page never showed it: the fallback does
  EXPECT_TRUE(registry.find("main")->shown);

  // The user moves it and closes it: hidden, the place kept; opened again, it is where it was.
  ASSERT_TRUE(registry.set_position("main", {-1500, 100}));
  ASSERT_TRUE(registry.close("main"));
  EXPECT_FALSE(registry.find("main")->shown);
  EXPECT_EQ(main_rect(), "-1500,100,900,640");
  show_main_window(app);
  main = registry.find("main");
  EXPECT_TRUE(main->shown);
  EXPECT_EQ(main->position, (WindowPosition{-1500, 100}));

  // Closed while maximised: the earlier rectangle stays.
  ASSERT_TRUE(registry.toggle_maximize("main"));
  ASSERT_TRUE(registry.set_position("main", {0, 0}));
  ASSERT_TRUE(registry.close("main"));
  EXPECT_EQ(main_rect(), "-1500,100,900,640");
}

// At 200 % the rectangle is remembered and restored in the display's pixels, unchanged by the scale; a corner
// over the task bar still counts as on the monitor, and the window comes up inside the work area.
TEST(MainWindowScaled, RememberedRectangleIsPhysicalAndMayStartOverThePanel) {
  TestApp t;
  WindowRegistry registry(WindowRegistry::Options{
      .remember_main_rect = [&](const WindowInfo& main) { remember_main_rect(t.app, main); },
      .scale_at = [](WindowPosition, WindowSize) { return 2.0; },
      .work_area = WorkArea{0, 0, 3200, 1720},
  });
  AppHandle app{t.state, t.events, registry, t.app.spawn};
  set_screens_source([] {
    return Screens{{MonitorArea{0, 0, 3200, 1720, 2, ScreenRect{0, 0, 3200, 1800}}}, std::nullopt};
  });
  t.with_db([](Database& db) { ASSERT_TRUE(kv_set(db, "main_rect", "300,1760,1800,1200")); });
  show_main_window(app);
  auto main = registry.find("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->position, (WindowPosition{300, 1720 - 1200}));
  EXPECT_EQ(main->size, (WindowSize{1800, 1200}));
  ASSERT_TRUE(registry.set_position("main", {400, 200}));
  ASSERT_TRUE(registry.close("main"));
  EXPECT_EQ(t.with_db([](Database& db) { return kv_get(db, "main_rect").value(); }), "400,200,1800,1200");
  set_screens_source(nullptr);
}

TEST_F(MainWindowLife, FirstShowFallbackStepsBackForAShowInBetween) {
  show_main_window(app);
  ASSERT_TRUE(registry.show_window("main"));  // the page showed it …
  ASSERT_TRUE(registry.hide("main"));         // … and the user hid it before the 2 s were over
  run_pending();
  EXPECT_FALSE(registry.find("main")->shown);
}

TEST_F(MainWindowLife, UnusableOrOffScreenRectangleLeavesItCentred) {
  for (const char* stored : {"100,100,0,700", "5000,100,900,640", "1,2,3"}) {
    SCOPED_TRACE(stored);
    (void)registry.destroy("main");
    t.with_db([stored](Database& db) { ASSERT_TRUE(kv_set(db, "main_rect", stored)); });
    show_main_window(app);
    const auto main = registry.find("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->size, kMainSizeFallback);
    EXPECT_EQ(main->position, (WindowPosition{(1920 - 1100) / 2, (1040 - 720) / 2}));
  }
}

TEST_F(MainWindowLife, OnboardingTakesTheMainWindowsPlaceWhilePending) {
  t.with_db([](Database& db) { ASSERT_TRUE(kv_set(db, "onboard", "pending")); });
  show_main_or_onboard(app);
  EXPECT_TRUE(registry.find("onboard"));
  EXPECT_FALSE(registry.find("main"));
  EXPECT_EQ(registry.find("onboard")->position, (WindowPosition{686, 260}));
  run_pending();
  EXPECT_TRUE(registry.find("onboard")->shown);
  t.with_db([](Database& db) { ASSERT_TRUE(kv_set(db, "onboard", "done")); });
  show_main_or_onboard(app);
  EXPECT_TRUE(registry.find("main"));
}

}  // namespace
}  // namespace quibra
