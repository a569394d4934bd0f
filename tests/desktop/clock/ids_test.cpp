#include "clock/ids.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "db/kv.h"
#include "db/schema.h"
#include "clock/version_clock.h"
#include "platform/now.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

struct ClockAt {
  explicit ClockAt(SystemTime at) { set_now(at); }
  ~ClockAt() { set_now(std::nullopt); }
};

std::int64_t ms_of(SystemTime t) {
  return std::chrono::floor<std::chrono::milliseconds>(t).time_since_epoch().count();
}

// The 48-bit millisecond time of a version-7 uid.
std::int64_t uid_ms(const std::string& uid) {
  return std::stoll(uid.substr(0, 8) + uid.substr(9, 4), nullptr, 16);
}

const std::regex kUidForm("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST(NewUid, IsAVersionSevenUuidOfTheCurrentMillisecond) {
  // Later than any moment other tests of this process use: uids never go back, so after a later one the
  // generator would continue from that.
  ClockAt at(*parse_local("2099-05-06 07:08:09"));
  std::int64_t before = ms_of(now());
  std::string uid = new_uid();
  std::int64_t after = ms_of(now());
  EXPECT_TRUE(std::regex_match(uid, kUidForm)) << uid;
  EXPECT_GE(uid_ms(uid), before);
  EXPECT_LE(uid_ms(uid), after);
}

TEST(NewUid, UidsOfOneProcessIncreaseEvenWhenTheClockGoesBack) {
  ClockAt at(*parse_local("2030-05-06 07:08:09"));
  std::string previous = new_uid();
  std::set<std::string> seen{previous};
  for (int i = 0; i < 20000; ++i) {
    if (i == 10000) set_now(*parse_local("2029-01-01 00:00:00"));
    std::string uid = new_uid();
    ASSERT_TRUE(std::regex_match(uid, kUidForm)) << uid;
    ASSERT_GT(uid, previous);
    seen.insert(uid);
    previous = uid;
  }
  EXPECT_EQ(seen.size(), 20001u);
}

TEST(NewUuidV4, HasTheVersionAndVariantBitsAndIsRandom) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = new_uuid_v4_hex();
    ASSERT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << id;
    seen.insert(id.substr(0, 12));
  }
  EXPECT_EQ(seen.size(), 200u);  // 48 random bits: no repeats in 200 draws
}

TEST(RandomBytes, FillsTheWholeBuffer) {
  std::string a(1000, '\0'), b(1000, '\0');
  random_bytes(a.data(), a.size());
  random_bytes(b.data(), b.size());
  EXPECT_NE(a, b);
  // The last bytes were written too (all-zero 16 bytes would happen once in 2^128).
  EXPECT_NE(a.substr(984), std::string(16, '\0'));
}

}  // namespace
}  // namespace quibra
