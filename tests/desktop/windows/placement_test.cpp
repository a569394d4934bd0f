// The placement rules as tables over work areas, the pixel conversions, the "flash_pos" text and the zoom.
#include "windows/placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quibra {
namespace {

// The fields are the work area's left, top, width and height in physical pixels, then the scale.
constexpr MonitorArea kFullHd{0, 0, 1920, 1040, 1};
// The origin is negative in x and not zero in y, so a rule that forgets to add the origin or to
// apply the scale gives a wrong position here.
constexpr MonitorArea kLeftHiDpi{-2880, 100, 2880, 1560, 1.5};

// One table row. `got` is already computed when the list is built, so `check` only compares, and
// `name` is what identifies a failed row.
struct Expect {
  const char* name;
  WindowPosition got;
  WindowPosition want;
};

void check(std::initializer_list<Expect> cases) {
  for (const Expect& c : cases) {
    EXPECT_EQ(c.got.x, c.want.x) << c.name;
    EXPECT_EQ(c.got.y, c.want.y) << c.name;
  }
}

TEST(Placement, PixelsAreRoundedOrCutThenClamped) {
  const double inf = std::numeric_limits<double>::infinity();
  constexpr int lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
  struct Case {
    double in;
    int rounded, cut;
  };
  // Rounding takes halves away from zero, cutting drops the fraction. Values beyond int,
  // infinities included, stop at its limits, and NaN gives 0.
  const Case cases[] = {{2.5, 3, 2},   {-2.5, -3, -2}, {2.4999, 2, 2}, {-0.7, -1, 0},      {1e12, hi, hi},
                        {-1e12, lo, lo}, {inf, hi, hi}, {-inf, lo, lo}, {std::nan(""), 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(rounded_pixel(c.in), c.rounded) << c.in;
    EXPECT_EQ(cut_pixel(c.in), c.cut) << c.in;
  }
}

TEST(Placement, FixedRulesOnTheWorkArea) {
  // Sizes are logical and are multiplied by the scale before placing: 548 × 520 at 1.5 is 822 ×
  // 780, so centring leaves (2880 - 822) / 2 = 1029 and (1560 - 780) / 2 = 390. The upper centre
  // puts the window's middle at 40 % of the height: 416 - 240 = 176. For a height of 1000 that
  // would be -84, so the top is held at 0.
  check({
      {"centre", centered_position(kFullHd, 548, 520), {686, 260}},
      {"centre, scaled and left of the primary", centered_position(kLeftHiDpi, 548, 520), {-2880 + 1029, 100 + 390}},
      {"centre, taller than the area keeps the top", centered_position(kFullHd, 548, 1200), {686, 0}},
      {"centre cuts toward zero", centered_position({0, 0, 1921, 1041, 1}, 548, 520), {686, 260}},
      {"bottom right", bottom_right_position(kFullHd, 400, 260), {1520, 780}},
      {"bottom right, scaled", bottom_right_position(kLeftHiDpi, 400, 260), {-600, 100 + 1560 - 390}},
      {"upper centre", upper_center_position(kFullHd, 476, 480), {722, 176}},
      {"upper centre, scaled", upper_center_position(kLeftHiDpi, 476, 480), {-2880 + 1083, 100 + 624 - 360}},
      {"upper centre, tall window stays below the top", upper_center_position(kFullHd, 476, 1000), {722, 0}},
  });
}

TEST(Placement, QuickNoteSitsAtTwentyTwoPercentWithZoom) {
  // The width that fits these numbers is 488 times zoom and scale: (1920 - 488) / 2 = 716. The top
  // is 22 % of the height less 10 times zoom and scale: 228.8 - 10 = 218.8, rounded to 219. In the
  // last row -1921 + 716.5 = -1204.5 becomes -1205.
  check({
      {"zoom 1", qnote_position(kFullHd, 1), {716, 219}},
      {"zoom 1.25", qnote_position(kFullHd, 1.25), {655, 216}},
      {"scale 1.5", qnote_position(kLeftHiDpi, 1), {-2880 + 1074, 100 + 343 - 15}},
      {"halves round away from zero", qnote_position({-1921, 0, 1921, 1040, 1}, 1), {-1205, 219}},
  });
}

TEST(Placement, QuickBoxUsesItsSavedOffsetOnlyOnTheSameMonitor) {
  const MonitorArea second{1920, 0, 1920, 1040, 1};
  // The saved text is the monitor's origin, then the window's offset from it. An origin that
  // differs, or a count of numbers other than four, gives the default place. A piece that is no
  // number is dropped before counting. The offset is held so that the box, 688 × 120 times the
  // zoom here, stays inside: 1920 - 688 = 1232 and 1040 - 120 = 920.
  check({
      {"nothing saved", flash_position(kFullHd, 1, std::nullopt), {616, 219}},
      {"nothing saved, zoom 1.25", flash_position(kFullHd, 1.25, std::nullopt), {530, 216}},
      {"saved here", flash_position(kFullHd, 1, "0,0,100,200"), {100, 200}},
      {"saved with blanks and a bad piece", flash_position(kFullHd, 1, " 0 , 0 ,x, 100 , 200 "), {100, 200}},
      {"fractions round", flash_position(kFullHd, 1, "0,0,100.5,200.4"), {101, 200}},
      {"saved on the second monitor", flash_position(kFullHd, 1, "1920,0,100,200"), {616, 219}},
      {"used on the second monitor", flash_position(second, 1, "1920,0,100,200"), {2020, 200}},
      {"off the right and bottom edges", flash_position(kFullHd, 1, "0,0,5000,5000"), {1232, 920}},
      {"off the edges, zoom 2", flash_position(kFullHd, 2, "0,0,5000,5000"), {1920 - 1376, 1040 - 240}},
      {"never left of or above the origin", flash_position(kFullHd, 1, "0,0,-50,-60"), {0, 0}},
      {"five numbers", flash_position(kFullHd, 1, "0,0,100,200,5"), {616, 219}},
      {"three numbers", flash_position(kFullHd, 1, "0,0,100"), {616, 219}},
      {"empty", flash_position(kFullHd, 1, ""), {616, 219}},
  });
}

TEST(Placement, FlashPosTextRoundTrips) {
  EXPECT_EQ(write_flash_pos(0, 0, 100, 200), "0,0,100,200");
  EXPECT_EQ(write_flash_pos(-1920, 0, 10.5, -3), "-1920,0,10.5,-3");
  EXPECT_EQ(read_flash_pos("-1920,0,10.5,-3"), (std::vector<double>{-1920, 0, 10.5, -3}));
  // A plus sign, an exponent and blanks around a number are accepted. A piece must be a number to
  // its end, so "3x" is dropped and not read as 3.
  EXPECT_EQ(read_flash_pos("+1, 2e2 ,,abc,3x"), (std::vector<double>{1, 200}));
}

TEST(Placement, MonitorLookUps) {
  const MonitorArea second{1920, 0, 2560, 1400, 1.25};
  // With no monitor known there is still an area to place windows in.
  EXPECT_EQ(primary_work_area(Screens{}), (MonitorArea{0, 0, 1920, 1040, 1}));
  EXPECT_EQ(primary_work_area(model_screens(WorkArea{10, 20, 800, 600})), (MonitorArea{10, 20, 800, 600, 1}));
  Screens two{{kFullHd, second}, ScreenPoint{2000, 10}};
  EXPECT_EQ(work_area_at_cursor(two), second);
  // A cursor on no monitor, or one that is not known, falls back to the first monitor listed.
  two.cursor = ScreenPoint{5000, 5000};
  EXPECT_EQ(work_area_at_cursor(two), kFullHd);
  two.cursor.reset();
  EXPECT_EQ(work_area_at_cursor(two), kFullHd);
  // The left and top edges belong to a monitor, the right and bottom ones do not, so x = 1920 is
  // on the second monitor only.
  EXPECT_EQ(monitor_containing(two, {1919.5, 1039}), kFullHd);
  EXPECT_EQ(monitor_containing(two, {1920, 0}), second);
  EXPECT_EQ(monitor_containing(two, {0, 1040}), std::nullopt);
  EXPECT_EQ(monitor_containing(two, {-1, 0}), std::nullopt);
}

// A monitor is found by its whole rectangle, panels included; windows are placed inside its work area.
TEST(Placement, PointsAreOnAMonitorByItsWholeRectangle) {
  // A 1920 × 1080 monitor with a 40-pixel panel at the bottom, and one to its right with a panel on top.
  const MonitorArea left{0, 0, 1920, 1040, 1, ScreenRect{0, 0, 1920, 1080}};
  const MonitorArea right{1920, 48, 1920, 1032, 1, ScreenRect{1920, 0, 1920, 1080}};
  Screens two{{left, right}, std::nullopt};
  struct Case {
    ScreenPoint point;
    std::optional<MonitorArea> monitor;
  };
  const Case cases[] = {
      {{100, 1060}, left},    // on the bottom panel
      {{2000, 10}, right},    // on the top panel
      {{1919, 1079}, left},
      {{1920, 1079}, right},
      {{100, 1080}, std::nullopt},
      {{-1, 10}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.point.x) + "," + std::to_string(c.point.y));
    EXPECT_EQ(monitor_containing(two, c.point), c.monitor);
  }
  // The cursor on the right monitor's panel: the box goes to that monitor's work area.
  two.cursor = ScreenPoint{2500, 20};
  EXPECT_EQ(work_area_at_cursor(two), right);
  // The box is placed from the work area's top, below the panel: 48 + 0.22 × 1032 - 10 = 265.04,
  // and 1920 + (1920 - 688) / 2 = 2536.
  EXPECT_EQ(flash_position(work_area_at_cursor(two), 1, std::nullopt), (WindowPosition{2536, 265}));
  // A monitor whose rectangle is not known stands for its work area.
  EXPECT_EQ(monitor_bounds(MonitorArea{5, 6, 70, 80, 1}), (ScreenRect{5, 6, 70, 80}));
}

TEST(PageZoom, RatioOverScaleWithinBounds) {
  struct Case {
    double dpr, scale, zoom;
  };
  // The ratio is held between 0.5 and 3: 6 / 1.5 = 4 becomes 3, and 0.5 / 2 = 0.25 becomes 0.5. A
  // ratio of zero, below zero or NaN gives zoom 1, and a scale of 0 counts as 1.
  const Case cases[] = {{0, 1, 1},   {-2, 1, 1},  {std::nan(""), 1, 1}, {6, 1.5, 3},  {0.5, 2, 0.5},
                        {1.5, 1, 1.5}, {2, 2, 1}, {1, 0, 1},            {0.2, 1, 0.5}, {1.25, 1, 1.25}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(zoom_for(c.dpr, c.scale), c.zoom) << c.dpr << " " << c.scale;
  EXPECT_DOUBLE_EQ(page_zoom("no-such-window"), 1);
}

}  // namespace
}  // namespace quibra
