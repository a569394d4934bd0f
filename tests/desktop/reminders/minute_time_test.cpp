// Reading and writing the local-time texts of reminders.
#include "reminders/minute_time.h"

#include <gtest/gtest.h>

namespace quibra {
namespace {

// Checks the two text forms of local time, to the minute and to the second: parsing gives a time
// or nothing, formatting writes it with padded fields. Accepted texts are parsed and written
// again, so the table shows trimming and padding too. The last test sets the program clock that
// the "now" functions read, and clears it at the end because that setting outlives the test.
TEST(MinuteTime, ReadsOnlyMinuteTexts) {
  struct Case {
    const char* text;
    const char* reads_as;  // nullptr: refused
  };
  const Case cases[] = {
      {"2026-12-14 09:05", "2026-12-14 09:05"},
      {"  2026-12-14 09:05\t", "2026-12-14 09:05"},
      {"\u30002026-12-14 09:05", "2026-12-14 09:05"},
      {"2026-1-5 8:3", "2026-01-05 08:03"},
      {"9999-12-31 23:59", "9999-12-31 23:59"},
      {"2028-02-29 00:00", "2028-02-29 00:00"},
      {"2026-02-29 00:00", nullptr},
      {"2026-12-14 24:00", nullptr},
      {"2026-12-14 09:60", nullptr},
      {"2026-13-01 09:00", nullptr},
      {"2026-12-14 09:05:00", nullptr},
      {"2026-12-14T09:05", nullptr},
      {"2026-12-14", nullptr},
      {"9999-", nullptr},
      {"", nullptr},
      {"明天 9 点", nullptr},
      {"2026-12-14 09:05x", nullptr},
      {"2026-012-14 09:05", nullptr},
  };
  for (const auto& c : cases) {
    auto at = parse_minute_time(c.text);
    if (!c.reads_as) {
      EXPECT_FALSE(at) << c.text;
      continue;
    }
    ASSERT_TRUE(at) << c.text;
    EXPECT_EQ(format_minute_time(*at), c.reads_as) << c.text;
  }
}

TEST(MinuteTime, SecondTextsAndFormatting) {
  auto at = parse_second_time("2026-12-14 09:05:07");
  ASSERT_TRUE(at);
  EXPECT_EQ(format_second_time(*at), "2026-12-14 09:05:07");
  EXPECT_EQ(format_minute_time(*at), "2026-12-14 09:05");
  EXPECT_FALSE(parse_second_time("2026-12-14 09:05"));
  EXPECT_FALSE(parse_second_time("2026-12-14 09:05:61"));
  // Parts of a second are cut off, not rounded: 09:05:07.999 is still written as 09:05:07.
  EXPECT_EQ(format_second_time(*at + std::chrono::milliseconds(999)), "2026-12-14 09:05:07");
}

TEST(MinuteTime, NowFollowsTheProgramClock) {
  set_now(parse_local("2026-12-14 09:00:30"));
  EXPECT_EQ(now_local_minute_text(), "2026-12-14 09:00");
  // The first 17 characters end at the colon before the seconds, so the check does not depend on
  // whether the clock has moved on since it was set.
  EXPECT_EQ(format_second_time(local_now()).substr(0, 17), "2026-12-14 09:00:");
  set_now(std::nullopt);
}

}  // namespace
}  // namespace quibra
