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
    hold_now(at);
    // 23:59:58 UTC is 07:59:58 on the next day in Shanghai.
    EXPECT_EQ(now_local_text(), "2024-02-01 07:59:58");
  }
  {
    TimeZone zone("UTC");
    hold_now(at);
    EXPECT_EQ(now_local_text(), "2024-01-31 23:59:58");
  }
}

// Spins until the real clock has moved on by `step`.
void let_real_time_pass(std::chrono::milliseconds step) {
  const auto from = std::chrono::system_clock::now();
  while (std::chrono::system_clock::now() - from < step) {
  }
}

TEST(Now, AHeldMomentStandsStillUntilSetAgainAndASetOneRunsOn) {
  using namespace std::chrono;
  const SystemTime at = sys_days(2030y / May / 6d) + hours(2);
  hold_now(at);
  let_real_time_pass(5ms);
  EXPECT_EQ(now(), at);
  // The shift a signal handler adds to the real clock leads to the held moment too.
  const auto shifted = system_clock::now() + nanoseconds(now_shift_ns());
  EXPECT_LT(abs(shifted - at), seconds(1));

  set_now(at);
  let_real_time_pass(5ms);
  EXPECT_GE(now() - at, 5ms);
  EXPECT_LT(now() - at, minutes(1));

  hold_now(at);
  set_now(std::nullopt);
  EXPECT_EQ(now_shift_ns(), 0);
  EXPECT_LT(abs(now() - system_clock::now()), seconds(1));
}

}  // namespace
}  // namespace quibra
