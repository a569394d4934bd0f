// The stored entries below the host: adding with its duplicate and position rules, the row mapping, renaming,
// pinning, reordering and deleting, and what a gone entry answers.
#include "otp/otp_rows.h"

#include <gtest/gtest.h>

#include "db/sqlite.h"
#include "support/test_app.h"

namespace quibra {
namespace {

constexpr std::string_view kSecret = "JBFHX9CSUMMI2IFV";

// Digits and period keep the defaults of NewOtp, which show up as digits=6 and period=30 in the
// link checked by the deleting test.
NewOtp entry(std::string name, std::string secret) {
  return NewOtp{.name = std::move(name), .acct = "", .secret = std::move(secret), .algo = "SHA1"};
}

struct OtpRows : ::testing::Test {
  // Members are constructed in this order, so the time is already held when the app is built and
  // is released only after the app is gone. Exact timestamps can therefore be expected below.
  testing::FixedNow fixed{"2026-12-14 09:00:00", testing::NowMoves::Held};
  testing::TestApp a;

  // A failed insert is reported here without ending the test and comes back as an empty AddedOtps.
  // Callers must check ids before indexing, or use at(0), which throws on an empty list.
  AddedOtps add(const std::vector<NewOtp>& items) {
    auto added = a.with_db([&](Database& db) { return insert_new_otps(db, items); });
    EXPECT_TRUE(added) << (added ? "" : added.error());
    return added ? *added : AddedOtps{};
  }
  // Values are compared as text: a number reads as "0", and NULL reads as "<null>". The column
  // name goes into the SQL unquoted.
  std::string col(std::int64_t id, const std::string& column) {
    return a.text("SELECT " + column + " FROM otps WHERE id=" + std::to_string(id));
  }
};

TEST_F(OtpRows, AddingSkipsLiveSecretsAndPlacesEntriesAfterEveryRow) {
  // Both spellings clean to the same 16 symbols, so the second item is a duplicate of the row
  // inserted just before it in the same call. It is counted in skipped, not reported as an error.
  auto first = add({entry(" GitHub ", "jbsw y3dp ehpk 3pxp"), entry("again", std::string(kSecret))});
  ASSERT_EQ(first.ids.size(), 1u);
  EXPECT_EQ(first.skipped, 1u);
  EXPECT_EQ(col(first.ids[0], "name"), "GitHub");
  EXPECT_EQ(col(first.ids[0], "secret"), kSecret);
  EXPECT_EQ(col(first.ids[0], "pos"), "0");
  EXPECT_EQ(col(first.ids[0], "created_at"), "2026-12-14 09:00:00");
  EXPECT_EQ(col(first.ids[0], "updated_at"), "2026-12-14 09:00:00");
  EXPECT_EQ(col(first.ids[0], "dirty"), "1");
  EXPECT_EQ(col(first.ids[0], "pinned"), "0");
  EXPECT_EQ(col(first.ids[0], "used_at"), "<null>");
  EXPECT_EQ(col(first.ids[0], "uid").size(), 36u);

  // A secret held only by a trashed entry is added again; positions run past trashed rows and tombstones.
  a.exec("UPDATE otps SET deleted_at='2026-12-14 08:00:00', pos=4 WHERE id=" + std::to_string(first.ids[0]));
  EXPECT_FALSE(*a.with_db([&](Database& db) { return otp_secret_exists(db, kSecret); }));
  auto second = add({entry("GitHub", std::string(kSecret))});
  ASSERT_EQ(second.ids.size(), 1u);
  // The trashed row was moved to pos 4, so the next entry gets 4 + 1 = 5. Counting only live rows
  // would have given 0.
  EXPECT_EQ(col(second.ids[0], "pos"), "5");
  EXPECT_TRUE(*a.with_db([&](Database& db) { return otp_secret_exists(db, kSecret); }));
  // The trashed row is not revived or replaced: the second add makes a row of its own beside it.
  EXPECT_EQ(a.integer("SELECT COUNT(*) FROM otps"), 2);
}

TEST_F(OtpRows, AnInvalidItemEndsTheCallAndKeepsWhatCameBefore) {
  // Items are stored one by one, with no rollback. "three" holds a 0, which base32 lacks, so the
  // call fails there: "one" and "two" stay, and "four" is never reached.
  auto out = a.with_db([&](Database& db) {
    return insert_new_otps(db, {entry("one", "GEZDGNBVGY3TQOJQ"), entry("two", "GEZDGNBVGY3TQOJR"),
                                entry("three", "GEZD0"), entry("four", "GEZDGNBVGY3TQOJS")});
  });
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "密钥只能是字母 A–Z 和数字 2–7");
  EXPECT_EQ(a.text("SELECT group_concat(name) FROM otps"), "one,two");
  // An empty list counts as success, with no ids and nothing skipped.
  auto empty = add({});
  EXPECT_TRUE(empty.ids.empty());
  EXPECT_EQ(empty.skipped, 0u);
}

TEST_F(OtpRows, RowsMapTheirColumnsAndRefuseNumbersOutOfRange) {
  auto id = add({entry("x", std::string(kSecret))}).ids.at(0);
  // Reading a row does not normalise it. 4294967295 is the largest 32-bit value and is accepted, a
  // period of 0 comes back as 0, and a non-zero pinned such as 7 reads as true.
  a.exec("UPDATE otps SET digits=4294967295, period=0, pinned=7, used_at='2026-12-14 08:30:00' WHERE id=" +
         std::to_string(id));
  auto row = a.with_db([&](Database& db) { return load_otp(db, id); });
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->digits, 4294967295u);
  EXPECT_EQ((*row)->period, 0u);
  EXPECT_TRUE((*row)->pinned);
  EXPECT_EQ((*row)->used_at, "2026-12-14 08:30:00");
  EXPECT_FALSE((*row)->deleted_at);
  // One value lies below the range, one is 4294967296, just past the 32-bit maximum, and one is
  // text, which SQLite keeps when it cannot convert it. A single such row makes the whole listing
  // fail.
  for (const char* bad : {"digits=-1", "period=4294967296", "digits='six'"}) {
    // Both columns are reset first, so that each round has just one bad value.
    a.exec(std::string("UPDATE otps SET digits=6, period=30 WHERE id=") + std::to_string(id));
    a.exec(std::string("UPDATE otps SET ") + bad + " WHERE id=" + std::to_string(id));
    EXPECT_FALSE(a.with_db([&](Database& db) { return list_otp_rows(db); })) << bad;
  }
  // The star unwraps the call's success, and the check is on the optional inside: an unknown id is
  // an empty answer, not an error.
  EXPECT_FALSE(*a.with_db([&](Database& db) { return load_otp(db, id + 100); }));
}

TEST_F(OtpRows, RenamingTrimsCutsAndRefusesGoneEntries) {
  auto id = add({entry("x", std::string(kSecret))}).ids.at(0);
  std::string han;
  for (int i = 0; i < 45; ++i) han += "名";
  // Trimming comes before cutting, and the cut counts characters, not bytes: 40 of the 45
  // three-byte characters remain, which is 120 bytes. The acct has its own limit of 80.
  EXPECT_TRUE(a.with_db([&](Database& db) { return update_otp_name(db, id, "  " + han + " ", std::string(90, 'b')); }));
  EXPECT_EQ(col(id, "name"), han.substr(0, 40 * 3));
  EXPECT_EQ(col(id, "acct"), std::string(80, 'b'));
  std::string ver = col(id, "ver");
  // A name of blanks alone is refused before anything is written, which the unchanged ver
  // confirms.
  auto blank = a.with_db([&](Database& db) { return update_otp_name(db, id, " \t ", "a"); });
  EXPECT_EQ(blank.error(), "先写上名字");
  EXPECT_EQ(col(id, "ver"), ver);
  a.exec("UPDATE otps SET deleted_at='2026-12-14 08:00:00' WHERE id=" + std::to_string(id));
  auto trashed = a.with_db([&](Database& db) { return update_otp_name(db, id, "new", ""); });
  EXPECT_EQ(trashed.error(), "这个 2FA 已经不在了");
  EXPECT_EQ(col(id, "name"), han.substr(0, 40 * 3));
  // An id that never existed gets the same answer as a trashed entry.
  EXPECT_EQ(a.with_db([&](Database& db) { return update_otp_name(db, 999, "new", ""); }).error(), "这个 2FA 已经不在了");
}

TEST_F(OtpRows, ReorderingStampsOnlyRowsThatMove) {
  auto ids = add({entry("a", "GEZDGNBVGY3TQOJQ"), entry("b", "GEZDGNBVGY3TQOJR"), entry("c", "GEZDGNBVGY3TQOJS")}).ids;
  ASSERT_EQ(ids.size(), 3u);
  // New rows start with dirty=1, so the flag is cleared to make the stamps of the reorder visible.
  a.exec("UPDATE otps SET dirty=0");
  std::string ver_b = col(ids[1], "ver");
  // Each id takes its index in the list as its position. In this reversal c goes from 2 to 0 and a
  // from 0 to 2, while b keeps 1 and so must keep its ver and its clean flag.
  ASSERT_TRUE(a.with_db([&](Database& db) { return reorder_otp_rows(db, {ids[2], ids[1], ids[0]}); }));
  EXPECT_EQ(col(ids[2], "pos"), "0");
  EXPECT_EQ(col(ids[1], "pos"), "1");
  EXPECT_EQ(col(ids[0], "pos"), "2");
  EXPECT_EQ(col(ids[1], "ver"), ver_b);
  EXPECT_EQ(col(ids[1], "dirty"), "0");
  EXPECT_EQ(col(ids[2], "dirty"), "1");
  ASSERT_TRUE(a.with_db([&](Database& db) { return reorder_otp_rows(db, {}); }));
}

TEST_F(OtpRows, DeletingKeepsTheFirstTimeAndSecretsOfGoneEntriesAreRefused) {
  auto id = add({entry("x", std::string(kSecret))}).ids.at(0);
  auto secret = a.with_db([&](Database& db) { return load_otp_secret(db, id); });
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->secret, kSecret);
  EXPECT_EQ(secret->uri, "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&issuer=x&algorithm=SHA1&digits=6&period=30");
  ASSERT_TRUE(a.with_db([&](Database& db) { return delete_otp_row(db, id); }));
  EXPECT_EQ(col(id, "deleted_at"), "2026-12-14 09:00:00");
  // Moving the time on by an hour makes a second write detectable: had the repeated delete stamped
  // the row again, deleted_at would read 10:00.
  testing::FixedNow later{"2026-12-14 10:00:00", testing::NowMoves::Held};
  // Deleting an entry that is already gone succeeds and changes nothing in deleted_at.
  ASSERT_TRUE(a.with_db([&](Database& db) { return delete_otp_row(db, id); }));
  EXPECT_EQ(col(id, "deleted_at"), "2026-12-14 09:00:00");
  // The row itself is still in the table, yet its secret is no longer given out.
  EXPECT_EQ(a.with_db([&](Database& db) { return load_otp_secret(db, id); }).error(), "这个 2FA 已经不在了");
  // Pinning matches the id whatever its state.
  ASSERT_TRUE(a.with_db([&](Database& db) { return pin_otp_row(db, id, true); }));
  EXPECT_EQ(col(id, "pinned"), "1");
}

}  // namespace
}  // namespace quibra
