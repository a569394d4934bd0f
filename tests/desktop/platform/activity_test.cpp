// The activity provider of this system and the idle arithmetic of a wrapping tick counter.
#include "platform/activity.h"

#include <gtest/gtest.h>

namespace quibra {
namespace {

TEST(Activity, ReportsNotBusyAndPresentUntilSet) {
  SettableActivity a;
  EXPECT_EQ(a.idle_seconds(), 0u);
  EXPECT_FALSE(a.busy());
  a.set_idle_seconds(120);
  a.set_busy(true);
  ActivityProvider& p = a;
  EXPECT_EQ(p.idle_seconds(), 120u);
  EXPECT_TRUE(p.busy());
}

TEST(Activity, IdleSecondsSurviveTheTickCounterWrapping) {
  struct Case {
    std::uint32_t now, last, seconds;
  };
  for (const Case& c : {Case{10'000, 9'000, 1}, Case{10'999, 10'000, 0}, Case{5'000, 4'294'966'296u, 6},
                        Case{0, 0, 0}, Case{4'294'967'295u, 0, 4'294'967}})
    EXPECT_EQ(idle_seconds_between(c.now, c.last), c.seconds) << c.now << " " << c.last;
}

}  // namespace
}  // namespace quibra
