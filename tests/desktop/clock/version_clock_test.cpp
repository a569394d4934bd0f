/*
 * Exercises the clock that issues version stamps made of a millisecond time, a counter and a node.
 * Stamps are compared as plain strings, so their fixed widths are what makes text order equal
 * issue order. The cases move the wall clock, feed in foreign stamps through observe and check
 * that next still goes up, with the node changing only through set_node. Most cases build their
 * own clock; the last one uses the process-wide clock, whose progress and node outlive the test.
 */
#include "clock/version_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/sqlite.h"
#include "platform/now.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

using std::chrono::milliseconds;

// Puts the back end's clock at a moment for the length of a test.
struct ClockAt {
  explicit ClockAt(SystemTime at) { set_now(at); }
  // Runs also when an ASSERT leaves the test early, so a shifted clock does not leak into the next
  // one.
  ~ClockAt() { set_now(std::nullopt); }
};

std::int64_t ms_of(SystemTime t) { return std::chrono::floor<milliseconds>(t).time_since_epoch().count(); }
std::int64_t time_part(const std::string& stamp) { return std::stoll(stamp.substr(0, stamp.find('-'))); }
// Offset 14 skips 13 time digits and a hyphen, so this holds only for stamps of full width.
unsigned counter_part(const std::string& stamp) { return std::stoul(stamp.substr(14, 4)); }

const SystemTime kSomeDay = *parse_local("2026-01-08 09:30:00");

// A clock seeded with a device id, as after the database open.
struct Seeded : VersionClock {
  // No time is set here: the first stamp still takes its time from the wall clock.
  Seeded() { set_node("a1b2c3d4e5f6"); }
};

TEST(VersionClock, StampHasThirteenDigitsFourDigitsAndTheNode) {
  ClockAt at(kSomeDay);
  Seeded clock;
  std::string stamp = clock.next();
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{13}-\d{4}-a1b2c3d4e5f6)"))) << stamp;
  EXPECT_EQ(stamp.size(), 31u);
}

TEST(VersionClock, UnseededClockUsesTheZeroNodeAndTheCurrentTime) {
  ClockAt at(kSomeDay);
  VersionClock clock;
  EXPECT_EQ(clock.state(), std::nullopt);
  // The clock set by ClockAt runs on, so the stamp's time is bracketed between two readings
  // instead of compared for equality.
  std::int64_t before = ms_of(now());
  std::string stamp = clock.next();
  std::int64_t after = ms_of(now());
  EXPECT_TRUE(stamp.ends_with("-0000-000000000000")) << stamp;
  EXPECT_GE(time_part(stamp), before);
  EXPECT_LE(time_part(stamp), after);
}

TEST(VersionClock, TenThousandAndOneStampsInOneMillisecondCarryIntoTheNext) {
  ClockAt at(kSomeDay);
  Seeded clock;
  std::string first = clock.next();
  // The wall clock goes back an hour, so it cannot reach the next millisecond during the burst: all stamps
  // below share the first one's millisecond until the counter runs out.
  set_now(kSomeDay - std::chrono::hours(1));
  std::string previous = first;
  // The first stamp has counter 0, so these 9999 more bring it to 9999, the largest value that
  // fits four digits.
  for (int i = 1; i <= 9999; ++i) {
    std::string stamp = clock.next();
    ASSERT_EQ(time_part(stamp), time_part(first));
    ASSERT_EQ(counter_part(stamp), static_cast<unsigned>(counter_part(first) + i));
    ASSERT_GT(stamp, previous);
    previous = stamp;
  }
  ASSERT_EQ(counter_part(previous), 9999u);
  std::string last = clock.next();  // the 10,001st
  EXPECT_EQ(time_part(last), time_part(first) + 1);
  EXPECT_EQ(counter_part(last), 0u);
  EXPECT_GT(last, previous);
}

TEST(VersionClock, StampsStrictlyIncreaseWhateverTheWallClockDoes) {
  Seeded clock;
  const std::chrono::seconds moves[] = {std::chrono::seconds(0),     std::chrono::hours(-1), std::chrono::hours(5),
                                        std::chrono::hours(-24 * 400), std::chrono::seconds(-1), std::chrono::hours(6)};
  // An empty string sorts below every stamp, so the first comparison holds.
  std::string previous;
  for (auto move : moves) {
    ClockAt at(kSomeDay + move);
    for (int i = 0; i < 50; ++i) {
      std::string stamp = clock.next();
      ASSERT_GT(stamp, previous);
      previous = stamp;
    }
  }
  // Back to a later wall clock: the time part follows it again.
  ClockAt at(kSomeDay + std::chrono::hours(7));
  // The furthest move above was six hours, so seven is ahead of all issued stamps and the clock
  // leaves its own count for the wall time.
  EXPECT_GE(time_part(clock.next()), ms_of(kSomeDay + std::chrono::hours(7)));
}

TEST(VersionClock, ObservedStampAheadIsContinuedWithThisNode) {
  ClockAt at(kSomeDay);
  Seeded clock;
  // One hour ahead in milliseconds, so the wall clock cannot overtake the observed stamp during
  // the test.
  std::int64_t ahead = ms_of(kSomeDay) + 3'600'000;
  clock.observe(std::to_string(ahead) + "-0005-ffffffffffff");
  EXPECT_EQ(clock.next(), std::to_string(ahead) + "-0006-a1b2c3d4e5f6");

  // A counter over 9999 is accepted when read but cannot be written in four digits, so the next
  // stamp carries: ahead + 10 becomes ahead + 11 with counter 0.
  clock.observe(std::to_string(ahead + 10) + "-70000-ffffffffffff");
  EXPECT_EQ(clock.next(), std::to_string(ahead + 11) + "-0000-a1b2c3d4e5f6");
}

TEST(VersionClock, ObserveIgnoresWhatIsNotGreaterOrNotAStamp) {
  ClockAt at(kSomeDay);
  Seeded clock;
  // This time lies in 2027, after the day set above, so the state depends on the stamp alone.
  clock.observe("1800000000000-0100-ffffffffffff");
  const VersionClock::State before = *clock.state();
  const char* ignored[] = {
      "1800000000000-0100-ffffffffffff",  // equal
      "1800000000000-0099-ffffffffffff",  // smaller counter
      "1799999999999-9999-ffffffffffff",  // smaller time
      "18000000000000100",                // no "-"
      "1900000000000-",                   // empty counter piece
      "1900000000000--0001",              // two "-" in a row
      "19000000000a0-0001-ffffffffffff",  // a letter in the time
      "-1900000000000-0001",              // empty time piece
      "+-0001",                           // lone sign
      "1900000000000-+-x",                // lone sign in the counter
      "1900000000000-4294967296-x",       // counter past 32 bits
      "99999999999999999999-0001-x",      // time past 64 bits
      "10000000000000-0000-ffffffffffff", // 14 digits: would sort below every 13-digit stamp
      "99999999999999-9999-ffffffffffff",
      "",
  };
  for (const char* stamp : ignored) {
    clock.observe(stamp);
    auto after = *clock.state();
    EXPECT_EQ(after.last_ms, before.last_ms) << stamp;
    EXPECT_EQ(after.counter, before.counter) << stamp;
    EXPECT_EQ(after.node, before.node) << stamp;
  }
  // The greatest time part that still has 13 digits is adopted.
  clock.observe("9999999999999-0001-ffffffffffff");
  EXPECT_EQ(clock.state()->last_ms, kMaxStampMs);
  // The limit still leaves room in the counter: 1 becomes 2 within the same millisecond.
  EXPECT_EQ(clock.next(), "9999999999999-0002-a1b2c3d4e5f6");
}

TEST(VersionClock, ObserveReadsLeadingPlusSigns) {
  Seeded clock;
  // Reading stops after the second piece, so the text behind the second hyphen is ignored. The
  // wall clock plays no part, as observe compares with the clock's own state, which before any
  // stamp is lower than 5.
  clock.observe("+5-+3-whatever-else");
  EXPECT_EQ(clock.state()->last_ms, 5);
  EXPECT_EQ(clock.state()->counter, 3u);
}

TEST(VersionClock, AbsentClockIgnoresObservedStamps) {
  VersionClock clock;
  // Without a node and before a first next there is no state to advance, and observing does not
  // create one.
  clock.observe("1900000000000-0001-ffffffffffff");
  EXPECT_EQ(clock.state(), std::nullopt);
}

TEST(VersionClock, SettingTheNodeKeepsTheProgressMade) {
  ClockAt at(kSomeDay);
  VersionClock clock;
  // This call creates the state, with the zero node, so the observed stamp below is taken in.
  // Setting the node afterwards replaces only that part: counter 9 goes on to 10.
  std::string early = clock.next();
  clock.observe("1900000000000-0009-ffffffffffff");
  clock.set_node("0a0b0c0d0e0f");
  EXPECT_EQ(clock.state()->node, "0a0b0c0d0e0f");
  std::string later = clock.next();
  EXPECT_EQ(later, "1900000000000-0010-0a0b0c0d0e0f");
  EXPECT_GT(later, early);
}

TEST(VersionClock, SeedStampOfSharedSettingsLosesToEveryIssuedStamp) {
  Seeded clock;
  // Both pieces read as zero, which is not ahead of a new clock, so next takes the wall time and
  // wins by its time part, even against the highest node.
  clock.observe("+0-+0");
  EXPECT_GT(clock.next(), "0000000000000-0000-a1b2c3d4e5f6");
  EXPECT_GT(clock.next(), "0000000000000-0000-ffffffffffff");
}

TEST(VersionClock, ConcurrentStampsAreDistinctAndIncreasePerThread) {
  Seeded clock;
  constexpr int kThreads = 8;
  constexpr int kEach = 3000;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread appends to its own list, and the outer vector keeps its size, so only the
      // clock itself is shared.
      for (int i = 0; i < kEach; ++i) got[t].push_back(clock.next());
    });
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& list : got) {
    for (std::size_t i = 1; i < list.size(); ++i) ASSERT_GT(list[i], list[i - 1]);
    all.insert(list.begin(), list.end());
  }
  // The set drops duplicates, so a size of 8 * 3000 = 24000 proves that no two threads got the
  // same stamp.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(VersionClock, ProcessWideFunctionsShareOneClock) {
  std::string a = next_version_stamp();
  // Far ahead of the present, so b can reach this time only if observing, setting the node and
  // issuing work on the same clock.
  observe_version_stamp("9000000000000-0000-ffffffffffff");
  set_clock_node("cafecafecafe");
  std::string b = next_version_stamp();
  EXPECT_GT(b, a);
  EXPECT_TRUE(b.ends_with("-cafecafecafe")) << b;
  EXPECT_GE(time_part(b), 9000000000000);
  EXPECT_EQ(version_clock().state()->node, "cafecafecafe");
}

}  // namespace
}  // namespace quibra
