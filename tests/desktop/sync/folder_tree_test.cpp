// The folder-sync tree: where the sync folder is, which names readers take, the numbering, sealing bound to each
// file's place, the bundle and device information formats, limited reads and pinning placeholders.
#include "sync/folder_tree.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "fake_cloud_attrs.h"
#include "sample_rows.h"
#include "support/temp_folder.h"
#include "support/test_app.h"
#include "sync/keys.h"
#include "sync/space_file.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// The key is 32 bytes long; the bundles and device files in these tests are sealed with it unless
// a case needs another key.
const SecretBytes kKey(std::string(32, 'k'));

FolderCtx ctx_in(const fs::path& dir, std::string id = "aaaaaaaaaaaa") { return FolderCtx{dir, std::move(id), kKey}; }

// Turns payloads into rows with a stamp for each, counted up in order: the first gets
// 1900000000000-0000-aaaaaaaaaaaa, the second 1900000000000-0001-aaaaaaaaaaaa. The three fixed
// zeros give a four-digit counter for up to ten payloads.
std::vector<SyncRow> rows_of(const std::vector<SyncPayload>& payloads) {
  std::vector<SyncRow> rows;
  int n = 0;
  for (const auto& p : payloads)
    rows.push_back(SyncRow{p, payload_uid(p), "1900000000000-000" + std::to_string(n++) + "-aaaaaaaaaaaa",
                           std::string(payload_table(p))});
  return rows;
}

TEST(FolderTree, TheSyncFolderIsFoundInsideThePickedOne) {
  TempFolder root;
  const fs::path both = root.path / "both", other_only = root.path / "other", none = root.path / "none";
  fs::create_directories(both / "趣布数据");
  fs::create_directories(both / "趣布同步");
  fs::create_directories(other_only / "趣布同步");
  fs::create_directories(none);
  // A path that already ends in either name is taken as it is, even when it does not exist.
  // Otherwise spaces and tabs around the path are cut off and the folder is searched: 趣布数据 wins
  // when both are there, 趣布同步 is taken when it stands alone, and with neither the answer is 趣布数据.
  const std::pair<std::string, fs::path> cases[] = {
      {(root.path / "x" / "趣布同步").string(), root.path / "x" / "趣布同步"},
      {(root.path / "x" / "趣布数据").string(), root.path / "x" / "趣布数据"},
      {"  " + other_only.string() + "\t", other_only / "趣布同步"},
      {both.string(), both / "趣布数据"},
      {none.string(), none / "趣布数据"},
  };
  for (const auto& [picked, expected] : cases) EXPECT_EQ(resolve_sync_subfolder(picked), expected) << picked;
}

TEST(FolderTree, OnlyNumberedFilesAndDeviceFoldersByTheRulesAreListed) {
  TempFolder root;
  const fs::path log = root.path / "log";
  // A listed name has exactly ten digits and the asked extension. Of these, 123 is too short,
  // 00000000012 has eleven digits, 000000001a holds a letter, and the last two are a temporary
  // file and another kind.
  for (const char* name : {"0000000012.qlog", "0000000003.qlog", "123.qlog", "00000000012.qlog", "000000001a.qlog",
                           ".0000000005.qlog.tmp", "0000000006.qsnap"})
    write_text(log / name, "x");
  // The name fits the rule, but it is a folder, so 7 is missing from the result.
  fs::create_directories(log / "0000000007.qlog");
  // Numbers come back in ascending order, although 12 was written before 3; a missing folder gives
  // an empty list instead of an error.
  EXPECT_EQ(scan_numbered_files(log, "qlog", nullptr), (std::vector<std::uint64_t>{3, 12}));
  EXPECT_TRUE(scan_numbered_files(root.path / "missing", "qlog", nullptr).empty());

  // Letters, digits and hyphens are taken, up to 64 characters. Here "abc" is too short, the
  // underscore rules out "ab_cdefghij", and the name of 65 characters is one too long.
  for (const char* name : {"bbbbbbbbbbbb", "aaaaaaaaaaaa-backup", "abc", "ab_cdefghij", "Zz-0123456"})
    fs::create_directories(root.path / "devices" / name);
  fs::create_directories(root.path / "devices" / std::string(65, 'a'));
  fs::create_directories(root.path / "devices" / std::string(64, 'c'));
  // The order goes by byte value, so the capital Z comes before the small letters.
  EXPECT_EQ(list_device_folders(root.path),
            (std::vector<std::string>{"Zz-0123456", "aaaaaaaaaaaa-backup", "bbbbbbbbbbbb", std::string(64, 'c')}));
}

TEST(FolderTree, PlaceholdersArePinnedAndLeftOutOnlyWhenPinningIsAsked) {
  TempFolder root;
  testing::FakeCloudAttrs cloud;
  const fs::path log = root.path / "log";
  write_text(log / "0000000001.qlog", "x");
  write_text(log / "0000000002.qlog", "x");
  cloud.mark(log / "0000000002.qlog", 0x400000 | 0x20);
  // Without the attributes object the scan goes by names alone, so the placeholder is listed too.
  EXPECT_EQ(scan_numbered_files(log, "qlog", nullptr), (std::vector<std::uint64_t>{1, 2}));
  // With it, file 2 is left out and pinned, so that the drive fetches it. A later scan lists it
  // once it is down.
  EXPECT_EQ(scan_numbered_files(log, "qlog", &cloud), (std::vector<std::uint64_t>{1}));
  ASSERT_EQ(cloud.pins().size(), 1u);
  EXPECT_EQ(cloud.pins()[0].first, log / "0000000002.qlog");
  // Of the marked bits, 0x20 is kept and 0x400000 is dropped before the pinned bit is added.
  EXPECT_EQ(cloud.pins()[0].second, 0x20u | kPinnedBit);
  cloud.bring_down(log / "0000000002.qlog");
  EXPECT_EQ(scan_numbered_files(log, "qlog", &cloud), (std::vector<std::uint64_t>{1, 2}));
}

TEST(FolderTree, PinningKeepsAPinnedFileAndMasksTheOthers) {
  TempFolder root;
  testing::FakeCloudAttrs cloud;
  const fs::path a = root.path / "a", b = root.path / "b", c = root.path / "c";
  cloud.mark(a, kPinnedBit | 0x1);
  // This file carries both the pinned and the unpinned bit, so it does not count as pinned yet and
  // is set again.
  cloud.mark(b, kPinnedBit | kUnpinnedBit | 0xFFFF);
  pin_cloud_file(cloud, a);
  pin_cloud_file(cloud, b);
  pin_cloud_file(cloud, c);  // not there: nothing
  // File a is pinned already and is left alone, and c is not there, so the single call is the one
  // for b.
  ASSERT_EQ(cloud.pins().size(), 1u);
  EXPECT_EQ(cloud.pins()[0].second, (0xFFFFu & kKeptOnPinBits) | kPinnedBit);
}

TEST(FolderTree, NumbersContinueAfterTheLargestLogOrSnapshot) {
  TempFolder root;
  const FolderCtx ctx = ctx_in(root.path);
  EXPECT_EQ(next_folder_file_number(ctx), 1u);
  // The contents are not valid bundles; the next number is worked out from the file names alone.
  write_text(folder_file_path(root.path, "aaaaaaaaaaaa", FolderFileKind::Snap, 7), "x");
  write_text(folder_file_path(root.path, "aaaaaaaaaaaa", FolderFileKind::Log, 9), "x");
  EXPECT_EQ(folder_file_path(root.path, "aaaaaaaaaaaa", FolderFileKind::Log, 9),
            root.path / "devices" / "aaaaaaaaaaaa" / "log" / "0000000009.qlog");
  // The larger of snapshot 7 and log 9 is 9, so the next number is 10. Logs and snapshots share
  // one row of numbers.
  EXPECT_EQ(next_folder_file_number(ctx), 10u);
}

TEST(FolderTree, ABundleOpensOnlyWhereItWasWritten) {
  TempFolder root;
  const FolderCtx ctx = ctx_in(root.path);
  const auto rows = rows_of(testing::sample_rows());
  auto sealed = seal_bundle(ctx, FolderFileKind::Log, 1, rows);
  ASSERT_TRUE(sealed) << sealed.error();
  const fs::path log1 = folder_file_path(root.path, ctx.device_id, FolderFileKind::Log, 1);
  ASSERT_TRUE(write_layout_file(log1, *sealed));

  // The reader gets the folder, device, kind and number separately and builds from them both the
  // path and the associated data, so a bundle is tied to the place it is read from.
  auto read = read_folder_bundle(root.path, ctx.device_id, kKey, FolderFileKind::Log, 1);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->items.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(read->items[i].ver, rows[i].ver);
    EXPECT_TRUE(read->items[i].payload == rows[i].payload) << i;
  }
  // The plaintext is the compact bundle with the payloads as the record writer writes them.
  auto plain = open_box(kKey, *sealed, "quibra-folder|aaaaaaaaaaaa|log|1");
  ASSERT_TRUE(plain);
  // The text fixes the order of the fields: v before items, ver before p, and k before d.
  EXPECT_TRUE(plain->view().starts_with(R"({"v":1,"items":[{"ver":"1900000000000-0000-aaaaaaaaaaaa","p":{"k":"reminder","d":{"uid":"rem-1",)"));

  // Copied to another number, another device or the snapshots, or under another key: it does not open.
  write_text(folder_file_path(root.path, ctx.device_id, FolderFileKind::Log, 2), *sealed);
  write_text(folder_file_path(root.path, "bbbbbbbbbbbb", FolderFileKind::Log, 1), *sealed);
  write_text(folder_file_path(root.path, ctx.device_id, FolderFileKind::Snap, 1), *sealed);
  const SecretBytes other(std::string(32, 'o'));
  // Each case differs from the true place in one point: the number, the device, the kind, and last
  // the key.
  for (auto [id, kind, number, key] :
       {std::tuple{"aaaaaaaaaaaa", FolderFileKind::Log, 2, &kKey}, std::tuple{"bbbbbbbbbbbb", FolderFileKind::Log, 1, &kKey},
        std::tuple{"aaaaaaaaaaaa", FolderFileKind::Snap, 1, &kKey}, std::tuple{"aaaaaaaaaaaa", FolderFileKind::Log, 1, &other}})
    EXPECT_EQ(read_folder_bundle(root.path, id, *key, kind, number).error(), FolderFileFault::Refused) << id << number;
  // A missing file gives NotReadable, while one that is there but does not open gives Refused.
  // Callers can thus tell a file that has not arrived from a bad one.
  EXPECT_EQ(read_folder_bundle(root.path, ctx.device_id, kKey, FolderFileKind::Log, 3).error(),
            FolderFileFault::NotReadable);
  // One flipped byte.
  std::string damaged = *sealed;
  damaged[damaged.size() / 2] ^= 1;
  write_text(log1, damaged);
  EXPECT_EQ(read_folder_bundle(root.path, ctx.device_id, kKey, FolderFileKind::Log, 1).error(),
            FolderFileFault::Refused);
}

TEST(FolderTree, BundlesAreReadInBothFormsAndRefusedWhole) {
  const std::string device = R"({"k":"device","d":{"uid":"bbbbbbbbbbbb","name":"电脑B"}})";
  const std::string ver = "\"1900000000000-0000-bbbbbbbbbbbb\"";
  // In the object form the fields may stand in any order, and unknown ones such as x and y are
  // passed over.
  auto object = parse_folder_bundle(R"({"x":0,"items":[{"p":)" + device + R"(,"ver":)" + ver + R"(,"y":1}],"v":1})");
  ASSERT_TRUE(object) << object.error();
  ASSERT_EQ(object->items.size(), 1u);
  EXPECT_EQ(std::get<SDevice>(object->items[0].payload).name, "电脑B");
  // In the array form the position gives the meaning: the version first, then the items, each as a
  // pair of stamp and payload.
  auto array = parse_folder_bundle("[1,[[" + ver + "," + device + "]]]");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->items[0].ver, "1900000000000-0000-bbbbbbbbbbbb");
  // In turn: an unknown version, no version, no items, an item without a payload, a device without
  // a name, an unknown kind, and text that is not JSON. One bad item refuses the whole bundle.
  for (const std::string bad : {
           R"({"v":2,"items":[]})", R"({"items":[]})", R"({"v":1})",
           R"({"v":1,"items":[{"ver":"x"}]})",
           R"({"v":1,"items":[{"ver":"x","p":{"k":"device","d":{"uid":"b"}}}]})",
           R"({"v":1,"items":[{"ver":"x","p":{"k":"comet","d":{}}}]})", "not json"})
    EXPECT_FALSE(parse_folder_bundle(bad)) << bad;
}

TEST(FolderTree, PayloadsLeaveOutAnAbsentOnlyOnButWriteNullsElsewhere) {
  SAttachment attachment;
  attachment.uid = "att-9";
  SNote note;
  note.uid = "note-9";
  std::string out;
  ASSERT_TRUE(serialize_payload(attachment, out));
  // An unset only_on is left out of the text altogether, while the note's unset tag below is
  // written as null.
  EXPECT_EQ(out.find("only_on"), std::string::npos);
  EXPECT_EQ(out.find("reminder_uid"), std::string::npos);
  out.clear();
  ASSERT_TRUE(serialize_payload(note, out));
  EXPECT_NE(out.find(R"("tag":null)"), std::string::npos);
  EXPECT_TRUE(out.starts_with(R"({"k":"note","d":{"uid":"note-9")"));
}

TEST(FolderTree, DeviceInformationIsSealedForItsDeviceAndWrittenWhole) {
  // The clock is held still so that last_seen, and with it the whole plaintext, can be compared
  // exactly.
  testing::FixedNow now("2030-05-06 07:08:09");
  TempFolder root;
  const FolderCtx ctx = ctx_in(root.path);
  const fs::path info = device_folder(ctx) / "info.qinfo";
  // A temporary file left by an interrupted write must not stop the next write, and it is gone
  // afterwards.
  write_text(device_folder(ctx) / ".info.qinfo.tmp", "left from an earlier write");
  ASSERT_TRUE(write_device_info(ctx, "书房的\"电脑\""));
  EXPECT_FALSE(fs::exists(device_folder(ctx) / ".info.qinfo.tmp"));
  // The information file is not numbered, so its associated data uses 0 in the place of the
  // number.
  auto plain = open_box(kKey, read_text(info), "quibra-folder|aaaaaaaaaaaa|info|0");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->str(), R"({"name":"书房的\"电脑\"","last_seen":"2030-05-06 07:08:09"})");
  auto read = read_device_info(root.path, "aaaaaaaaaaaa", kKey);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->name, "书房的\"电脑\"");
  EXPECT_EQ(read->last_seen, "2030-05-06 07:08:09");

  // Seals for the right device and place, so that a refusal below comes from the JSON inside and
  // not from the box.
  const auto sealed_info = [&](std::string_view json) {
    return seal_box(kKey, json, folder_associated_data("aaaaaaaaaaaa", "info", 0));
  };
  // The first three open but hold the wrong content: no last_seen, a number as the name, and a
  // list instead of an object. The fourth is no box at all, and the fifth was sealed for another
  // device.
  for (const std::string bad : {sealed_info(R"({"name":"a"})"), sealed_info(R"({"name":1,"last_seen":"x"})"),
                                sealed_info("[]"), std::string("garbage"),
                                seal_box(kKey, R"({"name":"a","last_seen":"b"})", "quibra-folder|bbbbbbbbbbbb|info|0")}) {
    write_text(info, bad);
    EXPECT_FALSE(read_device_info(root.path, "aaaaaaaaaaaa", kKey));
  }
  // The content is well formed and sealed for the right place, so its size alone makes the read
  // fail.
  write_text(info, sealed_info(R"({"name":"a","last_seen":")" + std::string(70000, '9') + "\"}"));
  EXPECT_FALSE(read_device_info(root.path, "aaaaaaaaaaaa", kKey));  // over 65,536 bytes
  // A write that cannot be renamed into place (a folder in the way) leaves no temporary file.
  fs::remove(info);
  // The folder has a child, so the finished temporary file cannot take its place by a rename.
  fs::create_directories(info / "x");
  EXPECT_FALSE(write_device_info(ctx, "a"));
  EXPECT_FALSE(fs::exists(device_folder(ctx) / ".info.qinfo.tmp"));
}

TEST(FolderTree, LimitedReadsTakeTheLimitAndNotOneByteMore) {
  TempFolder root;
  write_text(root.path / "f", std::string(1000, 'x'));
  EXPECT_EQ(read_file_limited(root.path / "f", 1000).value().size(), 1000u);
  // A file of 1,000 bytes under a limit of 999 gives no value at all, rather than its first 999
  // bytes.
  EXPECT_FALSE(read_file_limited(root.path / "f", 999));
  EXPECT_FALSE(read_file_limited(root.path / "none", 1000));
  EXPECT_FALSE(read_file_limited(root.path, 1000));  // a folder
}

TEST(FolderTree, TheNoticeHoldsItsThreeLines) {
  TempFolder root;
  write_notice_file(root.path);
  const std::string text = read_text(root.path / "请勿改动.txt");
  // Three line feeds together with the CRLF ending below mean three complete lines, the last one
  // closed as well.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_TRUE(text.starts_with("这个文件夹是趣布的同步文件，里面的内容都是加密的。\r\n"));
  EXPECT_TRUE(text.ends_with("点「停止同步」。\r\n"));
}

}  // namespace
}  // namespace quibra
