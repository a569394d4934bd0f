// How long the server's invites live and how it writes times: a pairing code lives 24 hours and is used once,
// the console's invite for a new space keeps 7 days, and every time text is UTC whatever the machine's zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "server.h"
#include "store.h"
#include "support/server_process.h"

namespace quibra::server {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;  // 2027-01-15 08:00:00 UTC
constexpr std::int64_t kHour = 3600;

Key32 key_of(std::uint8_t b) {
  Key32 k{};
  k.fill(b);
  return k;
}

// Sets TZ for the life of the object (and of the programs started meanwhile), then puts the old value back.
class ZoneForTest {
 public:
  explicit ZoneForTest(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneForTest() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  ZoneForTest(const ZoneForTest&) = delete;
  ZoneForTest& operator=(const ZoneForTest&) = delete;

 private:
  std::optional<std::string> old_;
};

TEST(ServerTimes, TextsAreUtcInEveryZoneAndTheConsoleShowsItsOwnZone) {
  struct Case {
    const char* zone;
    std::int64_t at;
    const char* utc;
    const char* local;
  };
  for (const Case& c : {Case{"Asia/Shanghai", kNow, "2027-01-15 08:00:00", "2027-01-15 16:00:00"},
                        Case{"America/New_York", kNow, "2027-01-15 08:00:00", "2027-01-15 03:00:00"},
                        // 07:52 on 18 December in Shanghai is still the 17th in UTC.
                        Case{"Asia/Shanghai", 1'797'551'520, "2026-12-17 23:52:00", "2026-12-18 07:52:00"},
                        Case{"UTC", 0, "1970-01-01 00:00:00", "1970-01-01 00:00:00"}}) {
    ZoneForTest zone(c.zone);
    EXPECT_EQ(utc_time_text(c.at), c.utc) << c.zone;
    EXPECT_EQ(utc_time_text(c.at, 16), std::string(c.utc).substr(0, 16)) << c.zone;
    EXPECT_EQ(local_time_text(c.at), c.local) << c.zone;
  }
}

TEST(ServerInvites, APairingCodeLivesADayAndANewSpaceInviteAWeekEachUsedOnce) {
  ZoneForTest zone("Asia/Shanghai");
  struct Case {
    bool new_space;
    std::int64_t life;
    const char* expires_at;
  };
  for (const Case& c : {Case{false, 24 * kHour, "2027-01-16 08:00"}, Case{true, 7 * 24 * kHour, "2027-01-22 08:00"}}) {
    SCOPED_TRACE(c.new_space ? "new space" : "pairing code");
    sync::testing::TempFolder folder;
    auto opened = open_sqlite_store((folder.path() / "s.db").string());
    ASSERT_TRUE(opened) << opened.error();
    Store& store = **opened;

    NewInvite made = make_invite(c.new_space, kNow);
    EXPECT_EQ(made.token.size(), 32u);
    EXPECT_EQ(made.token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(made.expires_unix, kNow + c.life);
    EXPECT_EQ(made.expires_at, c.expires_at);
    EXPECT_EQ(made.new_space, c.new_space);

    // Taken in its last second, and then never again, whatever the key.
    ASSERT_TRUE(store.add_invite(made));
    EXPECT_TRUE(store.redeem_invite(made.token, key_of(1), "电脑A", kNow + c.life - 1, "t"));
    auto again = store.redeem_invite(made.token, key_of(2), "电脑B", kNow + 1, "t");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), RedeemError::Refused);

    // One of the same kind is refused once its life is over.
    NewInvite late = make_invite(c.new_space, kNow);
    ASSERT_TRUE(store.add_invite(late));
    auto expired = store.redeem_invite(late.token, key_of(3), "电脑C", kNow + c.life, "t");
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error(), RedeemError::Refused);
  }
}

}  // namespace
}  // namespace quibra::server
