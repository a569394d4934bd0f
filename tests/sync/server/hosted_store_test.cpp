// The store's phones, inbox items, support codes and contact address, on a real SQLite file that is closed and
// opened again in between.
#include <gtest/gtest.h>

#include "store.h"
#include "support/server_process.h"

namespace quibra::server {
namespace {

// The span borrows the characters and copies nothing, so the text must outlive it. Its length
// comes from the view, which keeps NUL bytes inside.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class HostedStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }
  // Resetting first closes the earlier store before the same path is opened again, so later reads
  // can come only from the file. On the first call there is nothing to close.
  void reopen() {
    store.reset();
    auto opened = open_sqlite_store((folder.path() / "s.db").string());
    ASSERT_TRUE(opened) << opened.error();
    store = std::move(*opened);
  }
  HostedStore& hosted() { return store->hosted(); }
  // Declared before the store, so it is destroyed after it and the database closes while its
  // folder still exists.
  sync::testing::TempFolder folder;
  std::unique_ptr<Store> store;
};

TEST_F(HostedStoreTest, APhoneIsFoundByItsTokenUntilItIsRevoked) {
  const std::string hash_a(32, 'a'), hash_b(32, 'b');
  ASSERT_TRUE(hosted().add_phone({"aaaaaaaaaaaa", "iPhone", "2030-01-01 09:00:00", std::nullopt}, bytes_of(hash_a)));
  ASSERT_TRUE(hosted().add_phone({"bbbbbbbbbbbb", "小米", "2030-01-02 09:00:00", std::nullopt}, bytes_of(hash_b)));
  // The id is new but the token hash is taken: a hash may belong to one phone only.
  EXPECT_FALSE(hosted().add_phone({"cccccccccccc", "again", "2030-01-03 09:00:00", std::nullopt}, bytes_of(hash_a)));
  ASSERT_TRUE(hosted().touch_phone("aaaaaaaaaaaa", "2030-01-05 10:00:00"));
  reopen();
  auto found = hosted().phone_by_token(bytes_of(hash_a));
  // The outer check is that the lookup worked, the inner one that a phone matched.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->id, "aaaaaaaaaaaa");
  EXPECT_EQ((*found)->last_seen, "2030-01-05 10:00:00");
  EXPECT_EQ(hosted().list_phones()->size(), 2u);

  EXPECT_EQ(hosted().revoke_phone("aaaaaaaaaaaa"), true);
  // The result tells whether this call revoked a phone, so a repeat and an unknown id both give
  // false without an error.
  EXPECT_EQ(hosted().revoke_phone("aaaaaaaaaaaa"), false);
  EXPECT_EQ(hosted().revoke_phone("nobody"), false);
  EXPECT_EQ(hosted().phone_by_token(bytes_of(hash_a)).value(), std::nullopt);
  auto left = hosted().list_phones();
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].name, "小米");
}

TEST_F(HostedStoreTest, InboxItemsAreKeptAsSentAndReadInSlices) {
  std::string sealed;
  // The cast wraps at 256, and as 7 is odd the 1000 bytes run through all 256 values, NUL
  // included.
  for (int i = 0; i < 1000; ++i) sealed += static_cast<char>(i * 7);
  const std::string other(80, '\0');
  // The size is passed as 0, yet the list reports 1000: it is taken from the bytes.
  ASSERT_TRUE(hosted().add_inbox_item({std::string(32, '1'), "p1", 0, "2030-01-01 09:00:00"}, bytes_of(sealed)));
  ASSERT_TRUE(hosted().add_inbox_item({std::string(32, '2'), "p2", 0, "2030-01-01 09:00:00"}, bytes_of(other)));
  reopen();
  auto listed = hosted().list_inbox(10);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, std::string(32, '1'));
  EXPECT_EQ((*listed)[0].size, 1000u);
  EXPECT_EQ((*listed)[1].size, 80u);
  EXPECT_EQ(hosted().list_inbox(1)->size(), 1u);
  EXPECT_EQ(hosted().inbox_bytes().value(), 1080u);

  std::string joined;
  // The offsets run 0, 300, 600, 900 and the last slice holds 100 bytes. The end flag is tested
  // before the length because only the last slice may be short.
  for (std::uint64_t offset = 0;;) {
    auto slice = hosted().inbox_slice(std::string(32, '1'), offset, 300);
    ASSERT_TRUE(slice && *slice);
    joined.append((*slice)->first.begin(), (*slice)->first.end());
    offset += (*slice)->first.size();
    if ((*slice)->second) break;
    ASSERT_EQ((*slice)->first.size(), 300u);
  }
  EXPECT_EQ(joined, sealed);
  auto zeros = hosted().inbox_slice(std::string(32, '2'), 0, 1 << 20);
  ASSERT_TRUE(zeros && *zeros);
  EXPECT_EQ((*zeros)->first.size(), 80u);  // NUL bytes are bytes like any other
  EXPECT_TRUE((*zeros)->second);
  // An offset beyond the 80 bytes gives an empty final slice, while a missing item gives nullopt.
  auto past = hosted().inbox_slice(std::string(32, '2'), 500, 10);
  ASSERT_TRUE(past && *past);
  EXPECT_TRUE((*past)->first.empty());
  EXPECT_TRUE((*past)->second);

  ASSERT_TRUE(hosted().delete_inbox_item(std::string(32, '1')));
  // Deleting an item that is already gone still succeeds.
  ASSERT_TRUE(hosted().delete_inbox_item(std::string(32, '1')));
  EXPECT_EQ(hosted().inbox_slice(std::string(32, '1'), 0, 10).value(), std::nullopt);
  EXPECT_EQ(hosted().list_inbox(10)->size(), 1u);
}

TEST_F(HostedStoreTest, SupportCodesExpireAndTheContactAddressIsClearedOnRequest) {
  ASSERT_TRUE(hosted().add_support_code("ABCDEFGHJK", 2000, "2030-01-01 09:00"));
  EXPECT_EQ(hosted().support_code_valid("ABCDEFGHJK", 1999), true);
  // The expiry second itself is already too late: 1999 passes, 2000 does not.
  EXPECT_EQ(hosted().support_code_valid("ABCDEFGHJK", 2000), false);
  EXPECT_EQ(hosted().support_code_valid("ZZZZZZZZZZ", 0), false);

  EXPECT_EQ(hosted().contact_email().value(), std::nullopt);
  ASSERT_TRUE(hosted().set_contact_email(std::string_view("me@example.com")));
  reopen();
  EXPECT_EQ(hosted().contact_email().value(), "me@example.com");
  ASSERT_TRUE(hosted().set_contact_email(std::nullopt));
  EXPECT_EQ(hosted().contact_email().value(), std::nullopt);
}

}  // namespace
}  // namespace quibra::server
