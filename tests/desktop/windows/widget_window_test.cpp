// The widget's pads, size and place, on the registry's model with the screens the test sets.
#include "windows/widget_window.h"

#include <gtest/gtest.h>

#include "core/dispatch.h"
#include "db/kv.h"
#include "db/sqlite.h"
#include "platform/desktop_open.h"
#include "platform/dialogs.h"
#include "support/test_app.h"
#include "windows/desktop_commands.h"

namespace quibra {
namespace {

using testing::TestApp;

TEST(WidgetWindow, PadsFollowTheMascot) {
  Settings s;
  EXPECT_EQ(pads_for(s), (WidgetPads{16, 40}));
  s.style = "simple";
  EXPECT_EQ(pads_for(s), (WidgetPads{16, 12}));
  s.mascot = true;
  EXPECT_EQ(pads_for(s), (WidgetPads{16, 40}));
  s.style = "warm";
  s.mascot = false;
  EXPECT_EQ(pads_for(s), (WidgetPads{16, 12}));
}

TEST(WidgetWindow, StoredPlaceReads) {
  EXPECT_EQ(read_widget_pos("-1200,80"), (WindowPosition{-1200, 80}));
  EXPECT_EQ(read_widget_pos(" 5 , +7 "), (WindowPosition{5, 7}));
  for (const char* bad : {"5", "5,", ",5", "5,7,9", "x,1", "2147483648,0", ""})
    EXPECT_FALSE(read_widget_pos(bad)) << bad;
}

class WidgetPlace : public ::testing::Test {
 protected:
  WidgetPlace() {
    register_desktop_commands(t.dispatcher, t.app, dialogs, opener);
    set_screens_source([] {
      return Screens{{MonitorArea{0, 0, 1920, 1040, 1}, MonitorArea{-1920, 0, 1920, 1040, 1}}, std::nullopt};
    });
  }
  void TearDown() override { set_screens_source(nullptr); }
  std::optional<std::string> widget_pos() {
    return t.with_db([](Database& db) { return kv_get(db, "widget_pos").value(); });
  }
  TestApp t;
  ScriptedDialogs dialogs;
  RecordingOpener opener;
};

TEST_F(WidgetPlace, ShowsQuietlyAtTheDefaultSpotOrWhereItWasLeft) {
  ASSERT_TRUE(t.windows.build("widget"));
  EXPECT_EQ(t.call("widget_show", R"({"tint":[35,30,26,192],"dpr":1})", "widget"), "false");
  auto w = t.windows.find("widget");
  EXPECT_TRUE(w->shown);
  EXPECT_FALSE(w->focused);
  EXPECT_EQ(w->size.width, 332);
  // Content 24 px in from the top-right corner: (1920 − 340, 64); the window 16 and 40 further out.
  EXPECT_EQ(w->position, (WindowPosition{1564, 24}));

  // Dragged to the left monitor and told: the content's corner is stored and used the next time.
  ASSERT_TRUE(t.windows.set_position("widget", {-1216, 40}));
  EXPECT_EQ(t.call("widget_place", R"({"reset":false})", "widget"), "null");
  EXPECT_EQ(widget_pos(), "-1200,80");
  ASSERT_TRUE(t.windows.set_position("widget", {0, 0}));
  EXPECT_EQ(t.call("widget_show", R"({"tint":[35,30,26,192],"dpr":1})", "widget"), "false");
  EXPECT_EQ(t.windows.find("widget")->position, (WindowPosition{-1216, 40}));

  // A stored place off every monitor is not used, and kept.
  t.with_db([](Database& db) { ASSERT_TRUE(kv_set(db, "widget_pos", "9000,80")); });
  EXPECT_EQ(t.call("widget_show", R"({"tint":[35,30,26,192],"dpr":2})", "widget"), "false");
  w = t.windows.find("widget");
  EXPECT_EQ(w->size.width, 664);  // zoom 2
  EXPECT_EQ(w->position, (WindowPosition{1232, 24}));
  EXPECT_EQ(widget_pos(), "9000,80");

  // Reset: forgotten, and back at the default spot.
  EXPECT_EQ(t.call("widget_place", R"({"reset":true})", "main"), "null");
  EXPECT_EQ(widget_pos(), std::nullopt);
}

TEST_F(WidgetPlace, ARememberedPlaceComesBackInsideTheWorkArea) {
  // A panel along the top of the primary monitor: its work area starts 32 px down.
  set_screens_source([] { return Screens{{MonitorArea{0, 32, 1920, 1008, 1}}, std::nullopt}; });
  ASSERT_TRUE(t.windows.build("widget"));
  struct Case {
    const char* stored;
    WindowPosition window;
  };
  for (const Case& c : {
           // Its content just below the panel: the mascot's margin above it would be under the panel.
           Case{"100,40", {84, 32}},
           // Near the bottom-right corner: the window would reach past the work area's edges.
           Case{"1700,900", {1588, 640}},
           // Well inside: where it was left.
           Case{"600,300", {584, 260}},
       }) {
    t.with_db([&](Database& db) { ASSERT_TRUE(kv_set(db, "widget_pos", c.stored)); });
    EXPECT_EQ(t.call("widget_show", R"({"tint":[35,30,26,192],"dpr":1})", "widget"), "false");
    EXPECT_EQ(t.windows.find("widget")->position, c.window) << c.stored;
    // The remembered place itself is kept as it was.
    EXPECT_EQ(widget_pos(), c.stored);
  }
}

TEST(WidgetWindow, KeptInsideTheWorkArea) {
  const MonitorArea area{100, 50, 800, 600, 1};
  struct Case {
    WindowPosition window;
    WindowPosition kept;
  };
  for (const Case& c : {Case{{200, 100}, {200, 100}}, Case{{0, 0}, {100, 50}}, Case{{700, 500}, {568, 250}},
                        Case{{-5000, 9000}, {100, 250}}}) {
    EXPECT_EQ(keep_inside_work_area(c.window, 332, 400, area), c.kept) << c.window.x << "," << c.window.y;
  }
  // Larger than the work area: its top-left corner stays inside.
  EXPECT_EQ(keep_inside_work_area({300, 300}, 1000, 700, area), (WindowPosition{100, 50}));
}

TEST_F(WidgetPlace, PlaceWithoutAWidgetStoresNothing) {
  EXPECT_EQ(t.call("widget_place", R"({"reset":false})", "main"), "null");
  EXPECT_EQ(widget_pos(), std::nullopt);
}

TEST_F(WidgetPlace, TurnedOffItIsStoredOffAndDestroyed) {
  t.state.settings.with([](Settings& s) { s.widget = true; });
  ASSERT_TRUE(t.windows.build("widget"));
  EXPECT_EQ(t.call("widget_off", "{}", "widget"), "null");
  EXPECT_FALSE(t.state.settings.get().widget);
  EXPECT_FALSE(t.windows.find("widget"));
  EXPECT_EQ(t.events.names(), std::vector<std::string>{"settings-changed"});
  EXPECT_NE(t.text("SELECT value FROM kv WHERE key='settings'").find("\"widget\":false"), std::string::npos);
}

TEST(WidgetWindow, MadeHiddenAndShownQuietlyAfterThreeSecondsWhenItsPageDidNot) {
  TestApp t;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> pending;
  WindowRegistry registry(WindowRegistry::Options{
      .schedule = [&pending](std::chrono::milliseconds delay, std::function<void()> work) {
        pending.emplace_back(delay, std::move(work));
      },
  });
  AppHandle app{t.state, t.events, registry, t.app.spawn};

  create_widget_window(app);
  ASSERT_TRUE(registry.find("widget"));
  EXPECT_FALSE(registry.find("widget")->shown);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].first, std::chrono::seconds(3));
  ASSERT_TRUE(registry.set_position("widget", {0, 0}));
  pending[0].second();
  const auto w = registry.find("widget");
  EXPECT_TRUE(w->shown);
  EXPECT_FALSE(w->focused);
  EXPECT_EQ(w->position, (WindowPosition{1564, 24}));

  // A second call leaves the existing window where it is, and a page that showed itself is not moved.
  ASSERT_TRUE(registry.set_position("widget", {5, 5}));
  create_widget_window(app);
  EXPECT_EQ(pending.size(), 1u);
  ASSERT_TRUE(registry.destroy("widget"));
  create_widget_window(app);
  ASSERT_TRUE(registry.show_quiet("widget"));
  ASSERT_TRUE(registry.set_position("widget", {5, 5}));
  pending.back().second();
  EXPECT_EQ(registry.find("widget")->position, (WindowPosition{5, 5}));
}

}  // namespace
}  // namespace quibra
