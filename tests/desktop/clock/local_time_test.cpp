#include "clock/local_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/now.h"

namespace quibra {
namespace {

// Runs the test in a given time zone and puts the previous one back.
struct TimeZone {
  std::optional<std::string> saved;
  explicit TimeZone(const char* zone) {
    if (const char* tz = std::getenv("TZ")) saved = tz;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (saved)
      ::setenv("TZ", saved->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
    set_now(std::nullopt);
  }
};

TEST(NowLocalText, IsTheLocalTimeInWholeSeconds) {
  using namespace std::chrono;
  const sys_days day = 2024y / January / 31d;
  const SystemTime at = day + hours(23) + minutes(59) + seconds(58) + milliseconds(400);
  {
    TimeZone zone("Asia/Shanghai");
    set_now(at);
    std::string text = now_local_text();
    // 23:59:58 UTC is 07:59:58 on the next day in Shanghai; the clock may have run on by a second.
    EXPECT_TRUE(text == "2024-02-01 07:59:58" || text == "2024-02-01 07:59:59") << text;
  }
  {
    TimeZone zone("UTC");
    set_now(at);
    std::string text = now_local_text();
    EXPECT_TRUE(text == "2024-01-31 23:59:58" || text == "2024-01-31 23:59:59") << text;
    EXPECT_EQ(text.size(), 19u);
  }
}

}  // namespace
}  // namespace quibra
