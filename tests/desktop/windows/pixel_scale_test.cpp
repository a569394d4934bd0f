// Logical and physical pixels: the one conversion, and the window model kept in physical pixels at any scale.
#include "windows/pixel_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quibra {
namespace {

TEST(PixelScale, LogicalSizesBecomePhysicalAtTheScale) {
  struct Case {
    LogicalSize logical;
    double scale;
    WindowSize physical;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {{688, 200}, 1, {688, 200}},
      {{688, 200}, 1.5, {1032, 300}},
      {{688, 200}, 2, {1376, 400}},
      {{1040, 686.5}, 1, {1040, 687}},   // halves away from zero
      {{400, 133.3}, 1.5, {600, 200}},
      {{760, 520}, 0, {760, 520}},       // an unusable scale counts as 1
      {{760, 520}, -2, {760, 520}},
      {{760, 520}, nan, {760, 520}},
      {{0, -5}, 2, {1, 1}},              // never below one pixel
      {{1e12, 10}, 2, {std::numeric_limits<int>::max(), 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.logical.width) + "x" + std::to_string(c.logical.height) + " at " +
                 std::to_string(c.scale));
    EXPECT_EQ(physical_size(c.logical, c.scale), c.physical);
  }
  EXPECT_EQ(logical_size({1376, 400}, 2), (LogicalSize{688, 200}));
  EXPECT_DOUBLE_EQ(logical_length(1032, 1.5), 688);
  EXPECT_DOUBLE_EQ(physical_length(40, 1.5), 60);
}

// The model at the scale of a 200 % desktop: every size that enters it in logical pixels is kept in the display's
// pixels, so the real window and the page the browser draws at that scale agree.
class ScaledRegistry : public ::testing::Test {
 protected:
  static WindowRegistry::Options options() {
    WindowRegistry::Options o;
    o.scale_at = [](WindowPosition, WindowSize) { return 2.0; };
    o.work_area = WorkArea{0, 0, 3200, 1760};
    // Two monitors side by side: the window is centred on the one under its middle.
    o.work_area_at = [](WindowPosition at, WindowSize size) {
      return at.x + size.width / 2 < 3200 ? WorkArea{0, 0, 3200, 1760} : WorkArea{3200, 0, 2400, 1400};
    };
    o.main_size = [] { return WindowSize{1040, 680}; };
    return o;
  }
  WindowRegistry registry_{options()};
};

TEST_F(ScaledRegistry, CatalogueSizesAndPageSizesAreKeptInPhysicalPixels) {
  ASSERT_TRUE(registry_.build("main"));
  EXPECT_EQ(registry_.inner_size("main"), (WindowSize{2080, 1360}));
  EXPECT_EQ(registry_.outer_position("main"), (WindowPosition{560, 200}));  // centred with its physical size
  ASSERT_TRUE(registry_.build("flash"));
  EXPECT_EQ(registry_.inner_size("flash"), (WindowSize{1376, 400}));

  // A page asks in CSS pixels; the minimum (760 × 520 logical) holds in physical pixels too.
  ASSERT_TRUE(registry_.set_size("main", {900, 600.5}));
  EXPECT_EQ(registry_.inner_size("main"), (WindowSize{1800, 1201}));
  ASSERT_TRUE(registry_.set_size("main", {500, 300}));
  EXPECT_EQ(registry_.inner_size("main"), (WindowSize{1520, 1040}));
  // A remembered rectangle is physical already.
  ASSERT_TRUE(registry_.set_physical_size("main", {1700, 1100}));
  EXPECT_EQ(registry_.inner_size("main"), (WindowSize{1700, 1100}));
  ASSERT_TRUE(registry_.set_physical_size("main", {100, 100}));
  EXPECT_EQ(registry_.inner_size("main"), (WindowSize{1520, 1040}));
  EXPECT_EQ(registry_.scale_factor("main"), 2.0);
}

TEST_F(ScaledRegistry, CentringUsesTheMonitorTheWindowIsOn) {
  ASSERT_TRUE(registry_.build("main"));
  ASSERT_TRUE(registry_.set_physical_size("main", {1600, 1100}));
  ASSERT_TRUE(registry_.set_position("main", {3300, 500}));  // its middle on the second monitor
  ASSERT_TRUE(registry_.center("main"));
  EXPECT_EQ(registry_.outer_position("main"), (WindowPosition{3600, 150}));
  ASSERT_TRUE(registry_.set_position("main", {100, 100}));
  ASSERT_TRUE(registry_.center("main"));
  EXPECT_EQ(registry_.outer_position("main"), (WindowPosition{800, 330}));
}

}  // namespace
}  // namespace quibra
