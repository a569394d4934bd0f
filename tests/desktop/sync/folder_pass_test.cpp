// The folder push and round in detail: batches of 500 rows, compaction at 50 logs, the cursor's reading, a
// placeholder log waiting for the drive, and the cancellation checks that keep a left setup from committing.
#include "sync/folder_pass.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "folder_two_computers.h"
#include "sync/keys.h"
#include "sync/setup_steps.h"
#include "sync/space_file.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using testing::Computer;
using testing::item_uids;
using testing::write_text;

// Sealing and reading in these tests both use this key, so no password is involved.
const SecretBytes kKey(std::string(32, 'k'));

// A computer in folder mode on `dir` with the data key kKey, as a start would leave it (without the derivation).
void configure(Computer& c, const fs::path& dir) {
  // A failed ASSERT in this helper ends only the helper; the calling test goes on.
  ASSERT_TRUE(c.app.services->credentials.save_secret(kDataKeyEntry, kKey));
  c.app.t.exec("INSERT INTO kv(key, value) VALUES ('sync_folder', '" +
               write_folder_config(FolderConfig{dir.string(), c.name}) + "')");
  ASSERT_TRUE(write_space_json(dir, SpaceFile{1, "s", "b"}));
}

// Another device's log `number` holding one note titled `title`.
void write_foreign_log(const fs::path& dir, const std::string& id, std::uint64_t number, const std::string& title) {
  SNote note;
  // The uid is built from device and number, so each foreign log adds a note of its own and the
  // note count tells how many logs were merged.
  note.uid = "note-" + id + "-" + std::to_string(number);
  note.title = title;
  const std::vector<SyncRow> rows{SyncRow{note, note.uid, next_version_stamp(), "notes"}};
  const FolderCtx ctx{dir, id, kKey};
  // The number goes into both the file name and the sealed bundle, and the two must agree.
  ASSERT_TRUE(write_layout_file(folder_file_path(dir, id, FolderFileKind::Log, number),
                                seal_bundle(ctx, FolderFileKind::Log, number, rows).value()));
}

TEST(FolderPush, WritesLogsOf500RowsAndFoldsThemAt50) {
  testing::TempFolder cloud;
  Computer a{"aaaaaaaaaaaa", "电脑A"};
  configure(a, cloud.path);
  std::string values;
  // 1234 rows split into 500, 500 and 234, which covers two full logs and a partly filled last
  // one.
  for (int i = 0; i < 1234; ++i)
    values += (i ? "," : "") + std::string("('n") + std::to_string(i) + "', 't', '', 'c', 'u', '" + next_version_stamp() + "')";
  a.app.t.exec("INSERT INTO notes(uid, title, body, created_at, updated_at, ver) VALUES " + values);
  ASSERT_TRUE(a.push());
  std::vector<std::size_t> sizes;
  for (std::uint64_t n = 1; n <= 3; ++n) sizes.push_back(item_uids(cloud.path, a.id(), kKey, FolderFileKind::Log, n)->size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 234}));
  EXPECT_FALSE(fs::exists(folder_file_path(cloud.path, a.id(), FolderFileKind::Log, 4)));
  EXPECT_EQ(a.n("SELECT count(*) FROM notes WHERE dirty=1"), 0);

  // 46 more logs make 49: nothing is folded; the 50th folds all of them under its number.
  for (int i = 0; i < 46; ++i) {
    // One edit before each push gives that push something to send, so each adds one log.
    a.edit("notes", "n0", "title='" + std::to_string(i) + "'");
    ASSERT_TRUE(a.push());
  }
  EXPECT_EQ(scan_numbered_files(device_folder(cloud.path, a.id()) / "log", "qlog", nullptr).size(), 49u);
  EXPECT_FALSE(fs::exists(device_folder(cloud.path, a.id()) / "snap"));
  a.edit("notes", "n0", "title='last'");
  ASSERT_TRUE(a.push());
  EXPECT_TRUE(scan_numbered_files(device_folder(cloud.path, a.id()) / "log", "qlog", nullptr).empty());
  // The snapshot takes number 50, that of the log that triggered the folding, so it sorts after
  // logs 1 to 49 which it replaces.
  auto snapshot = item_uids(cloud.path, a.id(), kKey, FolderFileKind::Snap, 50);
  ASSERT_TRUE(snapshot);
  // A snapshot has one item per row, not per change: n0 was edited 47 times after the first push
  // and counts once.
  EXPECT_EQ(snapshot->size(), static_cast<std::size_t>(a.n("SELECT (SELECT count(*) FROM notes) + (SELECT count(*) FROM devices)")));
  // The log folder is empty now, so the next number has to take the snapshot into account.
  // Starting again at 1 would put new logs below the cursors of other devices.
  EXPECT_EQ(next_folder_file_number(FolderCtx{cloud.path, a.id(), kKey}), 51u);
}

TEST(FolderPush, AWriteLeftHalfDoneIsReplacedAndNeverRead) {
  testing::TempFolder cloud;
  Computer a{"aaaaaaaaaaaa", "电脑A"};
  configure(a, cloud.path);
  a.add_note("n1", "t", "b");
  // What an interrupted write leaves: the temporary name with half the bytes. Readers never take it.
  const fs::path log_folder = device_folder(cloud.path, a.id()) / "log";
  write_text(log_folder / ".0000000001.qlog.tmp", "half");
  EXPECT_TRUE(scan_numbered_files(log_folder, "qlog", nullptr).empty());
  // The temporary file does not use up its number; the push below writes the real log 1.
  EXPECT_EQ(next_folder_file_number(FolderCtx{cloud.path, a.id(), kKey}), 1u);
  auto pushed = a.push();
  ASSERT_TRUE(pushed) << pushed.error();
  // The leftover temporary file is gone after the push, and the push leaves none of its own.
  EXPECT_TRUE(testing::dot_names(cloud.path).empty());
  EXPECT_TRUE(item_uids(cloud.path, a.id(), kKey, FolderFileKind::Log, 1));
  EXPECT_EQ(a.n("SELECT dirty FROM notes WHERE uid='n1'"), 0);
}

TEST(FolderRound, TheCursorReadsOnlyAnObjectOfNumbers) {
  EXPECT_EQ(parse_folder_cursor(R"({"bbbbbbbbbbbb":12,"aaaaaaaaaaaa":3})"),
            (std::map<std::string, std::uint64_t>{{"aaaaaaaaaaaa", 3}, {"bbbbbbbbbbbb", 12}}));
  // One wrong value empties the whole cursor; nothing is kept from a partly readable one.
  for (const char* bad : {"", "[1]", R"({"a":-1})", R"({"a":"1"})", "{", "null"})
    EXPECT_TRUE(parse_folder_cursor(std::string(bad)).empty()) << bad;
  EXPECT_TRUE(parse_folder_cursor(std::nullopt).empty());
  // The largest 64-bit number must be written digit for digit, which a detour through a double
  // would not do.
  EXPECT_EQ(write_folder_cursor({{"b", 2}, {"a", 18446744073709551615u}}), R"({"a":18446744073709551615,"b":2})");
  EXPECT_EQ(folder_beat_seconds(1), 3600);
  EXPECT_EQ(folder_beat_seconds(12), 43200);
  // 1 and 12 hours are taken as given, but 3 gives 21600 seconds and not 10800, the same six hours
  // as 0.
  EXPECT_EQ(folder_beat_seconds(3), 21600);
  EXPECT_EQ(folder_beat_seconds(0), 21600);
}

// The cursor for a device is the highest log number merged so far, and logs are merged strictly in
// order above it.
TEST(FolderRound, APlaceholderLogWaitsAndAnEmptiedDeviceIsNotReadBelowItsCursor) {
  testing::TempFolder cloud;
  Computer b{"bbbbbbbbbbbb", "电脑B"};
  configure(b, cloud.path);
  for (std::uint64_t n = 12; n <= 14; ++n) write_foreign_log(cloud.path, "aaaaaaaaaaaa", n, "v" + std::to_string(n));
  write_foreign_log(cloud.path, "aaaaaaaaaaaa", 11, "v11");
  b.app.t.exec(R"(INSERT INTO kv(key, value) VALUES ('folder_cursor', '{"aaaaaaaaaaaa":12}'))");
  const fs::path log13 = folder_file_path(cloud.path, "aaaaaaaaaaaa", FolderFileKind::Log, 13);
  b.cloud.mark(log13, 0x1000);
  ASSERT_TRUE(b.pass());
  // Log 14 is readable, yet the cursor stays at 12. Moving it to 14 would leave 13 below the
  // cursor, where it would never be read.
  EXPECT_EQ(b.q("SELECT value FROM kv WHERE key='folder_cursor'"), R"({"aaaaaaaaaaaa":12})");
  const auto pins = b.cloud.pins();
  // The waiting log is pinned exactly once, which asks the drive to fetch it.
  EXPECT_EQ(std::count_if(pins.begin(), pins.end(), [&](const auto& pin) { return pin.first == log13; }), 1);
  b.cloud.bring_down(log13);
  ASSERT_TRUE(b.pass());
  EXPECT_EQ(b.q("SELECT value FROM kv WHERE key='folder_cursor'"), R"({"aaaaaaaaaaaa":14})");
  EXPECT_EQ(b.n("SELECT count(*) FROM notes"), 2);  // 13 and 14; 11 and 12 lie at or below the cursor

  // The folder emptied by hand and started again at 1: nothing until a number above the cursor shows up.
  fs::remove_all(device_folder(cloud.path, "aaaaaaaaaaaa"));
  // Number 1 is below the cursor of 14, so the note in it must not appear.
  write_foreign_log(cloud.path, "aaaaaaaaaaaa", 1, "again");
  ASSERT_TRUE(b.pass());
  EXPECT_EQ(b.n("SELECT count(*) FROM notes"), 2);
}

TEST(FolderRound, AJobThatIsCancelledCommitsNothingMore) {
  testing::TempFolder cloud;
  Computer b{"bbbbbbbbbbbb", "电脑B"};
  configure(b, cloud.path);
  write_foreign_log(cloud.path, "aaaaaaaaaaaa", 1, "one");
  write_foreign_log(cloud.path, "aaaaaaaaaaaa", 2, "two");
  int checks = 0;
  // The check answers false the first time and true from then on, which lets log 1 through and
  // stops before log 2.
  const FolderJob job{b.app.t.state.db, b.app.t.state.data_folder, b.cloud, [&] { return ++checks > 1; }};
  auto round = folder_sync_round(job, FolderCtx{cloud.path, b.id(), kKey});
  // Cancelling is not an error: the round returns a value with cancelled set, and what was
  // committed before stays, with the cursor matching it.
  ASSERT_TRUE(round);
  EXPECT_TRUE(round->cancelled);
  EXPECT_EQ(b.q("SELECT value FROM kv WHERE key='folder_cursor'"), R"({"aaaaaaaaaaaa":1})");
  EXPECT_EQ(b.q("SELECT title FROM notes"), "one");

  // The service's pass of a setup that has been left meanwhile commits nothing into the next one.
  const std::uint64_t generation = b.app.services->setup_generation.load();
  // Raised after the old value was read, so the check below reports a cancel from its first call.
  b.app.services->setup_generation.fetch_add(1);
  auto pass = folder_pass_once(b.app.t.app, true, [&] { return b.app.services->setup_generation.load() != generation; });
  ASSERT_TRUE(pass);
  EXPECT_TRUE(pass->cancelled);
  // Log 2 is still unread, so a pass that ignored the check would make this 2.
  EXPECT_EQ(b.n("SELECT count(*) FROM notes"), 1);
}

TEST(FolderRound, LeavingAFolderSetupMergesItOnceWithinItsLimitThenForgetsIt) {
  testing::TempFolder cloud;
  Computer b{"bbbbbbbbbbbb", "电脑B"};
  configure(b, cloud.path);
  write_foreign_log(cloud.path, "aaaaaaaaaaaa", 1, "last words");
  // No pass has run before this, so the note can only come from the final merge done while
  // leaving.
  leave_current_setup(sync_deps(b.app.t.app), b.app.services->setup_generation);
  EXPECT_EQ(b.q("SELECT title FROM notes"), "last words");
  // The settings and the data key go, while the merged note stays. The merge has to come first,
  // since it needs both.
  EXPECT_EQ(b.n("SELECT count(*) FROM kv WHERE key IN ('sync_folder','folder_cursor')"), 0);
  EXPECT_FALSE(b.app.services->credentials.read_secret(kDataKeyEntry));
}

}  // namespace
}  // namespace quibra
