// What every Store must do, run against each store the server can use (today the embedded SQLite one). A store
// for another engine joins the list of factories and must pass the same cases.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "store.h"
#include "support/server_process.h"

namespace quibra::server {
namespace {

using sync::Record;

// `name` becomes the last part of each generated test's name, so GoogleTest needs it to be unique
// among the factories and made only of letters, digits and underscores.
struct StoreFactory {
  std::string name;
  // Opens the store kept under `folder` (the same folder gives the same store again).
  std::function<std::expected<std::unique_ptr<Store>, std::string>(const std::filesystem::path& folder)> open;
};

// Each entry runs the whole suite once. The database file sits inside the folder it is given,
// which is what lets `reopen` find the same data again.
std::vector<StoreFactory> factories() {
  return {{"sqlite", [](const std::filesystem::path& folder) { return open_sqlite_store((folder / "s.db").string()); }}};
}

// Every case starts with its own temporary folder and a freshly opened store, so sequence numbers
// begin at 1 and no case sees another's devices or records. Cases go through `store` alone and
// call `reopen` where something has to survive on disk.
class StoreConformance : public ::testing::TestWithParam<StoreFactory> {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so the cases can use `store` without
  // checking it.
  void SetUp() override {
    auto opened = GetParam().open(folder.path());
    ASSERT_TRUE(opened) << opened.error();
    store = std::move(*opened);
  }
  // Stands in for a server restart. The old store is destroyed before the new one opens; assigning
  // straight over it would have both open on one folder for a moment, and state held only in
  // memory would not be clearly ruled out.
  void reopen() {
    store.reset();
    auto opened = GetParam().open(folder.path());
    ASSERT_TRUE(opened) << opened.error();
    store = std::move(*opened);
  }
  // Declared before `store`: members are destroyed in reverse order, so the store is gone before
  // its folder is.
  sync::testing::TempFolder folder;
  std::unique_ptr<Store> store;
};

// Equal bytes give equal keys and different bytes different ones, so a case can name "the same
// device" or "another device" by a small number.
Key32 key_of(std::uint8_t b) {
  Key32 k{};
  k.fill(b);
  return k;
}

// The seq is left 0 because the store assigns it. Blob lengths matter to the size checks: `blob0`
// to `blob9` are 5 characters, `blob10` to `blob99` are 6. Passing another `ver` gives a newer
// version of the same uids.
std::vector<Record> records(int first, int count, std::string ver = "v1") {
  std::vector<Record> out;
  for (int i = first; i < first + count; ++i) out.push_back(Record{fmt::format("u{}", i), ver, 0, fmt::format("blob{}", i)});
  return out;
}

// Time is handed to the store as an argument, so expiry is tested against this fixed moment and
// never depends on the real clock.
constexpr std::int64_t kNow = 1'800'000'000;

TEST_P(StoreConformance, AnInviteRegistersOneDeviceOnce) {
  NewInvite invite{"tok-1", "2027-01-15 08:00", kNow + 100, true};
  ASSERT_TRUE(store->add_invite(invite));
  auto device = store->redeem_invite("tok-1", key_of(1), "电脑A", kNow, "2027-01-08 08:00:00");
  ASSERT_TRUE(device);
  EXPECT_EQ(device->id.size(), 12u);
  EXPECT_EQ(device->name, "电脑A");
  // Used: a second try with the same invite, whatever the key, changes nothing.
  auto again = store->redeem_invite("tok-1", key_of(2), "电脑B", kNow, "2027-01-08 08:00:01");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), RedeemError::Refused);
  EXPECT_FALSE(store->redeem_invite("no-such", key_of(2), "B", kNow, "t"));
  // This invite was never used, so only its expiry, one second before `kNow`, can be the reason
  // for the refusal.
  ASSERT_TRUE(store->add_invite({"tok-old", "x", kNow - 1, false}));
  EXPECT_FALSE(store->redeem_invite("tok-old", key_of(2), "B", kNow, "t")) << "expired";
  auto list = store->list_devices();
  ASSERT_TRUE(list);
  // None of the three refused attempts left a device behind.
  EXPECT_EQ(list->size(), 1u);

  // The same key with a fresh invite keeps its id and takes the new name; a revoked device is reinstated.
  ASSERT_TRUE(store->revoke_device(device->id).value());
  EXPECT_TRUE(store->find_device(key_of(1)).value()->revoked);
  ASSERT_TRUE(store->add_invite({"tok-2", "x", kNow + 100, false}));
  auto same = store->redeem_invite("tok-2", key_of(1), "新名字", kNow, "t");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->id, device->id);
  auto found = store->find_device(key_of(1)).value();
  EXPECT_EQ(found->name, "新名字");
  EXPECT_FALSE(found->revoked);
  // Pairing again updated the device found by its key; it did not add a second one.
  EXPECT_EQ(store->list_devices()->size(), 1u);
  // An unknown id is a normal answer of false, not a store error; `value()` would throw on an
  // error.
  EXPECT_FALSE(store->revoke_device("nobody").value());
  EXPECT_FALSE(store->find_device(key_of(9)).value());
}

TEST_P(StoreConformance, PushGivesEachNewRecordTheNextSeqAndKeepsItAcrossAReopen) {
  auto acks = store->push(records(0, 3));
  ASSERT_TRUE(acks);
  ASSERT_EQ(acks->size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE((*acks)[i].ok && (*acks)[i].uid == fmt::format("u{}", i));
  EXPECT_EQ(store->last_seq().value(), 3u);

  // A re-sent (uid, ver) keeps its seq; a new ver of a uid, and a repeat inside one batch, are handled in order.
  auto batch = records(1, 1);
  auto newer = records(1, 1, "v2");
  batch.insert(batch.end(), newer.begin(), newer.end());
  // The batch is now (u1, v1), (u1, v2), (u1, v2). The first is already stored and the third
  // repeats the second, so only the second takes a number and the last seq goes from 3 to 4, while
  // all three get an ack.
  batch.insert(batch.end(), newer.begin(), newer.end());
  auto mixed = store->push(batch);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->size(), 3u);
  EXPECT_EQ(store->last_seq().value(), 4u);

  reopen();
  EXPECT_EQ(store->last_seq().value(), 4u);
  ASSERT_TRUE(store->push(records(10, 1)));
  auto page = store->pull(0, 100, 1 << 20).value();
  // Three first records, u1 at v2, and u10 pushed after the reopen. Their seqs run 1 to 5 without
  // a hole, so re-sent records used up no number.
  ASSERT_EQ(page.items.size(), 5u);
  for (std::size_t i = 0; i < page.items.size(); ++i) EXPECT_EQ(page.items[i].seq, i + 1);
  // The new version is a record of its own at seq 4; the v1 record keeps its place at seq 2.
  EXPECT_EQ(page.items[3].uid, "u1");
  EXPECT_EQ(page.items[3].ver, "v2");
  EXPECT_EQ(page.items[4].blob, "blob10");
  EXPECT_FALSE(page.more);
  // Four blobs of 5 characters (u0, u1, u2 and u1 again at v2) plus the 6 of `blob10` make 26, so
  // an older version still counts.
  EXPECT_EQ(store->used_bytes().value(), 5u * 5 + 1);
}

TEST_P(StoreConformance, PullPagesByCountAndBySize) {
  ASSERT_TRUE(store->push(records(0, 25)));
  auto first = store->pull(0, 10, 1 << 20).value();
  EXPECT_EQ(first.items.size(), 10u);
  EXPECT_TRUE(first.more);
  // The first argument is the last seq already seen: after 20, only 21 to 25 are left.
  auto last = store->pull(20, 10, 1 << 20).value();
  EXPECT_EQ(last.items.size(), 5u);
  EXPECT_FALSE(last.more);
  // The first two blobs add up to 10; a third would make 15.
  auto sized = store->pull(0, 100, 12).value();  // two blobs of 5 or 6 characters fit in 12
  EXPECT_EQ(sized.items.size(), 2u);
  EXPECT_TRUE(sized.more);
  auto one = store->pull(0, 100, 1).value();  // the first record goes even when it alone is larger
  EXPECT_EQ(one.items.size(), 1u);
  auto past = store->pull(1000, 10, 1 << 20).value();
  EXPECT_TRUE(past.items.empty());
  EXPECT_FALSE(past.more);
  // SQLite integers are signed 64-bit, so a plain conversion of this value would become -1 and
  // match all 25 records instead of none.
  EXPECT_TRUE(store->pull(UINT64_MAX, 10, 1 << 20).value().items.empty());
}

TEST_P(StoreConformance, KeepsTheSpaceTheEpochAndSettings) {
  EXPECT_FALSE(store->load_space().value());
  ASSERT_TRUE(store->save_space({"salt", "b1", "b2", "rec", std::nullopt}));
  // The second save replaces the first as a whole, including the join lock that was absent before.
  ASSERT_TRUE(store->save_space({"salt2", "b1x", "b2", "rec", sync::JoinLock{"b3", "proof"}}));
  auto epoch = store->epoch().value();
  EXPECT_FALSE(epoch.empty());
  ASSERT_TRUE(store->set_setting("port", "8443"));
  reopen();
  auto space = store->load_space().value();
  ASSERT_TRUE(space);
  EXPECT_EQ(space->salt, "salt2");
  EXPECT_EQ(space->box1, "b1x");
  EXPECT_EQ(space->join->box3, "b3");
  // The epoch has to stay the same across a plain reopen; it changes when `set_epoch` or
  // `delete_space` is called.
  EXPECT_EQ(store->epoch().value(), epoch);
  EXPECT_EQ(store->setting("port").value(), "8443");
  EXPECT_FALSE(store->setting("none").value());
  ASSERT_TRUE(store->set_epoch("restored-1"));
  EXPECT_EQ(store->epoch().value(), "restored-1");
}

TEST_P(StoreConformance, AddsADeviceOnlyForAKeyItDoesNotKnowAndClaimsAFirstMessageOnce) {
  auto added = store->add_device(key_of(7), "电脑B", "2027-01-08 08:00:00");
  // Two layers: the outer value says the store worked, the inner one that a device was registered.
  // A known key gives success with an empty inner value.
  ASSERT_TRUE(added && *added);
  EXPECT_EQ((*added)->name, "电脑B");
  EXPECT_EQ((*added)->id.size(), 12u);
  ASSERT_TRUE(store->revoke_device((*added)->id));
  auto again = store->add_device(key_of(7), "电脑C", "2027-01-08 09:00:00");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);  // known (even revoked): not registered again
  auto found = store->find_device(key_of(7));
  ASSERT_TRUE(found && *found);
  // Unlike redeeming an invite, adding a known key does not reinstate a revoked device.
  EXPECT_TRUE((*found)->revoked);

  // Comparing with `true` also fails on a store error, which a bare truth test of the outer value
  // would not tell apart from a false answer.
  EXPECT_EQ(store->claim_first_message(key_of(9), kNow), true);
  reopen();
  // The claim is kept on disk, so a restart does not let the same key claim again.
  EXPECT_EQ(store->claim_first_message(key_of(9), kNow + 10), false);
  EXPECT_EQ(store->claim_first_message(key_of(10), kNow + 10), true);
}

TEST_P(StoreConformance, DeletingTheSpaceDropsEverythingOfItAndChangesTheEpoch) {
  ASSERT_TRUE(store->save_space(SpaceLocks{"salt", "b1", "b2", "proof-hash", sync::JoinLock{"b3", "join-hash"}}));
  ASSERT_TRUE(store->add_device(key_of(1), "电脑A", "2027-01-08 08:00:00"));
  ASSERT_TRUE(store->add_invite(NewInvite{"tok-9", "2027-01-15 08:00", kNow + 100, false}));
  ASSERT_TRUE(store->push(records(1, 3)));
  ASSERT_TRUE(store->file_put("f1", 0, std::vector<std::uint8_t>{1, 2, 3}, true));
  // Taken before the deletion, to compare with the epoch afterwards.
  const auto epoch = store->epoch();
  ASSERT_TRUE(store->delete_space());
  EXPECT_EQ(store->load_space().value(), std::nullopt);
  EXPECT_TRUE(store->list_devices().value().empty());
  // The invite is unused and unexpired, so it is refused only because the deletion removed it.
  EXPECT_FALSE(store->redeem_invite("tok-9", key_of(2), "电脑B", kNow, "2027-01-08 08:00:00"));
  EXPECT_TRUE(store->pull(0, 100, 1 << 20).value().items.empty());
  EXPECT_EQ(store->file_get("f1", 0, 10).value(), std::nullopt);
  EXPECT_NE(store->epoch().value(), epoch.value());
  // Numbers go on after the deletion: a new space's first record is not seq 1 again.
  ASSERT_TRUE(store->push(records(10, 1)));
  // Three records before the deletion and one after it.
  EXPECT_EQ(store->last_seq().value(), 4u);
}

TEST_P(StoreConformance, AttachmentContentsCountOnlyOnceTheirLastPieceIsStored) {
  auto bytes = [](char c, std::size_t n) { return std::vector<std::uint8_t>(n, static_cast<std::uint8_t>(c)); };
  ASSERT_EQ(store->file_put("f1", 0, bytes('a', 5), false).value(), FilePutResult::Stored);
  // Bytes 0 to 4 are stored, so the next piece must start at 5; one at 7 would leave a hole and is
  // not taken.
  EXPECT_EQ(store->file_put("f1", 7, bytes('b', 3), false).value(), FilePutResult::Gap);
  // Nothing is stored for `f2`, so only offset 0 could begin it.
  EXPECT_EQ(store->file_put("f2", 3, bytes('b', 3), false).value(), FilePutResult::Gap);
  EXPECT_FALSE(store->file_get("f1", 0, 100).value());  // not complete yet
  ASSERT_EQ(store->file_put("f1", 5, bytes('b', 4), true).value(), FilePutResult::Stored);
  reopen();
  auto first = store->file_get("f1", 0, 7).value();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->data, (std::vector<std::uint8_t>{'a', 'a', 'a', 'a', 'a', 'b', 'b'}));
  // The content is 5 + 4 = 9 bytes, and this read stops at 7; the next one returns the last 2 and
  // reports the end.
  EXPECT_FALSE(first->done);
  auto rest = store->file_get("f1", 7, 7).value();
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->data, bytes('b', 2));
  EXPECT_TRUE(rest->done);
  // Offset 0 starts the content over, and it is incomplete again until its last piece.
  ASSERT_EQ(store->file_put("f1", 0, bytes('c', 2), false).value(), FilePutResult::Stored);
  EXPECT_FALSE(store->file_get("f1", 0, 100).value());
  // An empty last piece is allowed: it adds no bytes and only marks the content complete.
  ASSERT_EQ(store->file_put("f1", 2, {}, true).value(), FilePutResult::Stored);
  EXPECT_EQ(store->file_get("f1", 0, 100).value()->data, bytes('c', 2));
  ASSERT_TRUE(store->file_del("f1"));
  // Deleting content that is already gone succeeds, so a repeated request does no harm.
  ASSERT_TRUE(store->file_del("f1"));
  EXPECT_FALSE(store->file_get("f1", 0, 100).value());
}

// The lambda names each instance after its factory, as in
// `Stores/StoreConformance.PullPagesByCountAndBySize/sqlite`, so a failure shows which store
// broke.
INSTANTIATE_TEST_SUITE_P(Stores, StoreConformance, ::testing::ValuesIn(factories()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quibra::server
