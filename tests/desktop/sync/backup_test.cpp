// The encrypted backup: the record and status, the commands that turn it on and off, passes (manual and on the
// ticker's terms), re-wrapping after a password change, and reading the backup folder back as a sync space.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "attachments/attachment_files.h"
#include "db/kv.h"
#include "platform/now.h"
#include "sync/backup_commands.h"
#include "sync/backup_pass.h"
#include "sync/backup_record.h"
#include "sync/backup_setup.h"
#include "sync/folder_tree.h"
#include "sync/keys.h"
#include "sync/space_file.h"
#include "sync/sync_config.h"
#include "support/temp_folder.h"
#include "folder_two_computers.h"
#include "sync_app.h"

namespace quibra::testing {
namespace {

namespace fs = std::filesystem;

// Exactly at the minimum length that backup_start accepts, so the tests that use it also cover the
// shortest valid password. The limit counts characters: the 24 bytes here would satisfy a byte
// count three times over.
constexpr std::string_view kPassword = "备份密码一二三四";  // 8 characters, 24 bytes

// Fixture for the backup tests: an app with the backup commands registered, plus a temporary
// folder that plays the external drive. Tests hand `drive.path` to backup_start and then look in
// `dir()`, the subfolder the backup is written to, so a test that passes `dir()` and one that
// passes `drive.path` are not doing the same thing.
struct BackupApp : SyncApp {
  TempFolder drive{"quibra-backup-drive"};
  BackupApp() {
    register_backup_commands(t.dispatcher);
    // attachment() writes through an ofstream, which does not create missing folders and would
    // fail without a word, leaving rows that have no file behind them.
    fs::create_directories(attachments_folder(t.state.data_folder));
  }
  nlohmann::json status() { return nlohmann::json::parse(t.call("backup_status").value()); }
  Answer start(const std::string& path, std::string_view password = kPassword) {
    return t.call("backup_start", nlohmann::json{{"path", path}, {"password", password}}.dump());
  }
  fs::path dir() { return drive.path / "趣布数据"; }
  // The device folder has "-backup" after the computer's id. Snapshots and logs sit in separate
  // subfolders here, but they share one number sequence, as SnapshotReplacesOlderLogsAndSnapshots
  // shows.
  fs::path device() { return dir() / "devices" / "aaaaaaaaaaaa-backup"; }
  std::vector<std::uint64_t> snaps() { return scan_numbered_files(device() / "snap", kSnapExtension, nullptr); }
  std::vector<std::uint64_t> logs() { return scan_numbered_files(device() / "log", kLogExtension, nullptr); }
  // Reads the stored record directly, for what backup_status does not show, such as a pending
  // space file. EXPECT is used because ASSERT cannot return from a function with a result; a
  // missing record fails the test and yields an empty one rather than dereferencing nothing.
  BackupRecord record() {
    auto loaded = t.with_db([](Database& db) { return load_backup_config(db); });
    EXPECT_TRUE(loaded && *loaded);
    return loaded && *loaded ? **loaded : BackupRecord{};
  }
  // Adds a file and its row together. The row's size and sha256 are fixed at 1 and 'ab' whatever
  // the content is, so these tests cannot tell whether a pass compares them with the file. A
  // purged row gets a file as well, so its absence from the backup must come from the flag and not
  // from a missing source.
  void attachment(const std::string& uid, const std::string& content, int purged = 0) {
    const std::string file = uid + ".bin";
    std::ofstream(attachments_folder(t.state.data_folder) / file) << content;
    t.exec("INSERT INTO attachments(uid, file, mime, size, sha256, created_at, ver, purged) VALUES ('" + uid +
           "', '" + file + "', 'application/octet-stream', 1, 'ab', '2030-01-01 09:00:00', "
           "'00000000000001-000-aaaaaaaaaaaa', " + std::to_string(purged) + ")");
  }
  // The version is the caller's choice because change detection rests on it, not on the title or
  // the times.
  void reminder(const std::string& uid, const std::string& ver) {
    t.exec("INSERT INTO reminders(title, due_at, uid, ver, created_at, updated_at) VALUES ('交房租', "
           "'2030-01-01 09:00', '" + uid + "', '" + ver + "', '2030-01-01 09:00:00', '2030-01-01 09:00:00')");
  }
};

TEST(BackupRecordTest, RecordReadsBackAndAnythingElseIsOff) {
  // Every optional field is filled and two texts are non-ASCII, so the round trip would show a
  // field that is dropped or badly escaped.
  BackupRecord record{"/media/u盘/趣布数据", "2030-01-01 09:00:00", std::string(64, 'a'), "坏了",
                      SpaceFile{1, "salt", "box"}};
  const std::string text = write_backup_record(record);
  EXPECT_EQ(text.substr(0, 8), R"({"dir":")");
  auto back = parse_backup_record(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(write_backup_record(*back), text);
  // Only `dir` is required: an unknown key is ignored and absent fields stay empty.
  auto fresh = parse_backup_record(R"({"dir":"/x","other":1})");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->last || fresh->mark || fresh->error || fresh->space);
  // In order: no text, not an object, `dir` missing, `dir` of the wrong type, `last` of the wrong
  // type, a repeated key, and `space` that is not an object. The repeated key is refused rather
  // than letting one of the two folders win.
  for (std::string_view bad : {"", "[]", R"({"last":null})", R"({"dir":3})", R"({"dir":"/x","last":4})",
                               R"({"dir":"/x","dir":"/y"})", R"({"dir":"/x","space":"s"})"})
    EXPECT_FALSE(parse_backup_record(bad)) << bad;
}

TEST(BackupRecordTest, StatusIsOffWithoutARecordAndForTheSyncFolder) {
  BackupApp app;
  EXPECT_EQ(app.t.call("backup_status").value(), R"({"on":false,"dir":null,"last":null,"error":null})");
  fs::create_directories(app.dir());
  // The record is stored without running backup_start, so status reports "on" from the record
  // alone. The trailing slash is deliberate: the same folder is later stored as the sync folder
  // without it, and the two must still match.
  app.t.with_db([&](Database& db) { return save_backup_config(db, BackupRecord{app.dir().string() + "/"}); });
  EXPECT_EQ(app.status()["on"], true);
  const std::string folder = write_folder_config(FolderConfig{app.dir().string(), "电脑A"});
  app.t.with_db([&](Database& db) { return kv_set(db, "sync_folder", folder); });
  EXPECT_EQ(app.status()["on"], false);
}

TEST(BackupRecordTest, MatchingFolders) {
  const std::vector<std::string> folders = collect_sync_folders(std::string("/a/sync"), std::nullopt);
  ASSERT_EQ(folders.size(), 1u);
  // The last argument chooses between the folder itself (false) and also anything below it (true).
  // A trailing slash makes no difference in either case.
  EXPECT_TRUE(find_matching_folder(folders, "/a/sync/", false));
  EXPECT_FALSE(find_matching_folder(folders, "/a/sync/x.png", false));
  EXPECT_TRUE(find_matching_folder(folders, "/a/sync/x.png", true));
  // "/a/sync" is a text prefix of "/a/synced" but not its parent, so the match has to end at a
  // path separator.
  EXPECT_FALSE(find_matching_folder(folders, "/a/synced", true));
}

TEST(BackupStartTest, RefusalsBeforeAnythingIsStored) {
  BackupApp app;
  struct Case {
    std::string path;
    std::string password;
    std::string error;
  };
  fs::create_directories(app.drive.path / "empty");
  // The third password has 7 characters but 21 bytes, so it is refused only if characters are
  // counted. The second path lacks its parent too, and start must report that rather than create
  // the whole chain.
  const std::vector<Case> cases = {
      {"   ", std::string(kPassword), "找不到这个文件夹"},
      {(app.drive.path / "gone" / "deeper").string(), std::string(kPassword), "找不到这个文件夹"},
      {(app.drive.path / "empty").string(), "七个字的密码呀", "密码至少 8 位"},
  };
  for (const Case& c : cases) {
    auto answer = app.start(c.path, c.password);
    ASSERT_FALSE(answer) << c.path;
    EXPECT_EQ(answer.error(), c.error) << c.path;
  }
  // A refused start must leave neither a record nor a key, or later passes would run against a
  // half-made setup.
  EXPECT_EQ(app.status()["on"], false);
  EXPECT_FALSE(app.services->credentials.read_secret(kBackupKeyEntry));
}

TEST(BackupStartTest, FirstPassWritesSpaceSnapshotInfoAndContents) {
  FixedNow now("2030-05-01 10:00:00", NowMoves::Held);
  BackupApp app;
  app.attachment("att-1", "照片的内容");
  // The row goes into the snapshot like any other, but a uid of 65 characters gets no content
  // file. The pass must skip it and still succeed.
  app.attachment(std::string(65, 'x'), "太长的名字");
  app.attachment("att-gone", "已清除", 1);
  app.reminder("rem-1", "00000000000002-000-aaaaaaaaaaaa");
  auto answer = app.start(app.drive.path.string());
  ASSERT_TRUE(answer) << answer.error();
  const auto status = nlohmann::json::parse(*answer);
  EXPECT_EQ(status["on"], true);
  EXPECT_EQ(status["dir"], app.dir().string());
  EXPECT_EQ(status["last"], "2030-05-01 10:00:00");  // the pass's time on the test's clock
  EXPECT_TRUE(status["error"].is_null());
  EXPECT_TRUE(fs::exists(app.dir() / "space.json"));
  EXPECT_TRUE(fs::exists(app.dir() / "请勿改动.txt"));
  EXPECT_EQ(app.snaps(), std::vector<std::uint64_t>{1});
  EXPECT_TRUE(app.logs().empty());
  EXPECT_TRUE(fs::exists(content_file_path(app.dir(), "att-1")));
  EXPECT_FALSE(fs::exists(content_file_path(app.dir(), std::string(65, 'x'))));
  EXPECT_FALSE(fs::exists(content_file_path(app.dir(), "att-gone")));

  // The folder opens with the password alone, and holds the device's name and every row.
  auto space = read_space_json_file(app.dir());
  ASSERT_TRUE(space);
  auto key = unlock_space_box(kPassword, space->salt, space->box1, std::nullopt);
  ASSERT_TRUE(key);
  auto info = read_device_info(app.dir(), "aaaaaaaaaaaa-backup", *key);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, default_device_name() + " 的备份");
  auto bundle = read_folder_bundle(app.dir(), "aaaaaaaaaaaa-backup", *key, FolderFileKind::Snap, 1);
  ASSERT_TRUE(bundle);
  std::int64_t rows = 0;
  // Counts the rows of every synced table in the live database, including the purged attachment
  // and the one with the long uid: both lose their content file but not their row.
  for (std::string_view table : kSyncedTables) rows += app.t.integer("SELECT COUNT(*) FROM " + std::string(table));
  // Without this lower bound, an empty bundle would pass against an empty database as 0 == 0.
  EXPECT_GE(rows, 4);  // the reminder and three attachment rows at least
  EXPECT_EQ(static_cast<std::int64_t>(bundle->items.size()), rows);
}

TEST(BackupPassTest, ManualPassesKeepOnlyTheNewestSnapshot) {
  BackupApp app;
  ASSERT_TRUE(app.start(app.drive.path.string()));
  // Start wrote snapshot 1. Nothing changes in between and no time is waited for, yet each manual
  // pass writes a new one (2, then 3) and removes the one before, so neither the gap nor the mark
  // holds a manual pass back.
  ASSERT_TRUE(app.t.call("backup_now"));
  ASSERT_TRUE(app.t.call("backup_now"));
  EXPECT_EQ(app.snaps(), std::vector<std::uint64_t>{3});
  EXPECT_TRUE(app.logs().empty());
}

// The clock stands still between the steps: the first snapshot is stamped 10:00:00 however long the start's key
// stretching takes, so that the 1,800-s mark is exactly 1,800 s after it.
TEST(BackupPassTest, AutomaticPassesWaitForTheGapAndAChange) {
  FixedNow now("2030-05-01 10:00:00", NowMoves::Held);
  BackupApp app;
  ASSERT_TRUE(app.start(app.drive.path.string()));
  app.reminder("rem-1", "00000000000002-000-aaaaaaaaaaaa");
  app.attachment("att-late", "后来的附件");
  const auto start = *parse_local("2030-05-01 10:00:00");

  // One second short of the gap. The `true` passed to backup_run asks for the automatic terms,
  // under which a snapshot needs both the gap and a changed mark; copying contents depends on
  // neither.
  hold_now(start + std::chrono::seconds(1799));
  ASSERT_TRUE(backup_run(app.t.app, true));
  EXPECT_EQ(app.snaps(), std::vector<std::uint64_t>{1});  // too soon for a snapshot, even though data changed
  EXPECT_TRUE(fs::exists(content_file_path(app.dir(), "att-late")));  // contents are copied anyway

  hold_now(start + std::chrono::seconds(1800));
  ASSERT_TRUE(backup_run(app.t.app, true));
  EXPECT_EQ(app.snaps(), std::vector<std::uint64_t>{2});  // the data changed

  // 2,200 s after the second snapshot, well past the gap, so only the unchanged mark can be
  // holding this pass back.
  hold_now(start + std::chrono::seconds(4000));
  ASSERT_TRUE(backup_run(app.t.app, true));
  EXPECT_EQ(app.snaps(), std::vector<std::uint64_t>{2});  // nothing changed since

  // The clock stays at 4,000 s. Only the count is checked afterwards, which leaves open the number
  // the new snapshot takes.
  fs::remove_all(app.device() / "snap");  // emptied by hand: written again although the mark is equal
  ASSERT_TRUE(backup_run(app.t.app, true));
  EXPECT_EQ(app.snaps().size(), 1u);
}

TEST(BackupPassTest, SnapshotReplacesOlderLogsAndSnapshots) {
  BackupApp app;
  ASSERT_TRUE(app.start(app.drive.path.string()));
  // The logs hold just "x", which is no readable log, so the pass has to go by their file names.
  // With snapshot 1 and logs 1 to 7 present, the next number is 8: one above the highest of both
  // kinds, not snapshot 2.
  for (std::uint64_t n : {1, 2, 3, 4, 5, 6, 7})
    ASSERT_TRUE(write_layout_file(folder_file_path(app.dir(), "aaaaaaaaaaaa-backup", FolderFileKind::Log, n), "x"));
  ASSERT_TRUE(app.t.call("backup_now"));
  EXPECT_EQ(app.snaps(), std::vector<std::uint64_t>{8});
  EXPECT_TRUE(app.logs().empty());
}

TEST(BackupPassTest, MarkFollowsVersionsNotContent) {
  BackupApp app;
  app.reminder("rem-1", "00000000000002-000-aaaaaaaaaaaa");
  // Recomputed from the database on every call, so each comparison sees the effect of the
  // statement just before it.
  auto mark = [&] { return app.t.with_db([](Database& db) { return rows_mark(db); }).value(); };
  const std::string first = mark();
  EXPECT_EQ(first.size(), 64u);
  // Raw SQL leaves `ver` as it was, so the mark stays equal. Code that changes a row without
  // raising its version would therefore go unnoticed by automatic passes.
  app.t.exec("UPDATE reminders SET title='改了内容' WHERE uid='rem-1'");
  EXPECT_EQ(mark(), first);
  app.t.exec("UPDATE reminders SET ver='00000000000003-000-aaaaaaaaaaaa' WHERE uid='rem-1'");
  EXPECT_NE(mark(), first);
}

TEST(BackupPassTest, FailuresAreRecordedAndPurgedContentsLeave) {
  BackupApp app;
  app.attachment("att-1", "内容");
  ASSERT_TRUE(app.start(app.drive.path.string()));
  ASSERT_TRUE(fs::exists(content_file_path(app.dir(), "att-1")));
  // The source file is still on disk; the flag alone must make the next pass delete the copy it
  // made earlier.
  app.t.exec("UPDATE attachments SET purged=1 WHERE uid='att-1'");
  ASSERT_TRUE(app.t.call("backup_now"));
  EXPECT_FALSE(fs::exists(content_file_path(app.dir(), "att-1")));

  // Only the backup folder disappears, while the drive's own folder stays. The pass must report
  // this and not start a new folder in its place, which would also make the rename back below
  // fail.
  fs::rename(app.dir(), app.drive.path / "moved");
  auto gone = app.t.call("backup_now");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), kBackupFolderGoneText);
  EXPECT_EQ(app.status()["error"], kBackupFolderGoneText);
  fs::rename(app.drive.path / "moved", app.dir());
  // A pass that succeeds clears the stored error, so status shows only the outcome of the latest
  // one.
  ASSERT_TRUE(app.t.call("backup_now"));
  EXPECT_TRUE(app.status()["error"].is_null());

  // The record still says "on" but the key is gone. An automatic pass has no one waiting for its
  // answer, so the error must also reach the status.
  app.services->credentials.delete_stored_key(kBackupKeyEntry);
  EXPECT_EQ(backup_run(app.t.app, true).error(), kBackupKeyMissingText);
  EXPECT_EQ(app.status()["error"], kBackupKeyMissingText);
}

TEST(BackupStartTest, AnOlderBackupOpensOnlyWithItsPassword) {
  BackupApp app;
  ASSERT_TRUE(app.start(app.drive.path.string()));
  // Turning the backup off removes the record and the key from this computer, while the files in
  // the folder stay. That is what makes the rest of this test possible.
  ASSERT_EQ(app.t.call("backup_off").value(), "null");
  EXPECT_EQ(app.t.call("backup_status").value(), R"({"on":false,"dir":null,"last":null,"error":null})");
  EXPECT_FALSE(app.services->credentials.read_secret(kBackupKeyEntry));
  EXPECT_TRUE(fs::exists(app.dir() / "space.json"));  // the folder keeps its files

  auto wrong = app.start(app.drive.path.string(), "另一个备份密码吧");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(),
            "这个文件夹里已经有趣布的数据（比如以前的备份），用这个密码打不开。输当时设的密码，或者换一个文件夹");
  ASSERT_TRUE(app.start(app.drive.path.string()));  // the same password opens it again
  // The numbering goes on from the snapshot 1 that was left in the folder; the pass at this start
  // writes 2 and removes 1.
  EXPECT_EQ(app.snaps(), std::vector<std::uint64_t>{2});
}

// Folder sync set up in `sync`, with its space sealed under `password`.
void set_up_folder_sync(BackupApp& app, const fs::path& sync, std::string_view password) {
  // Builds the state by hand instead of running the sync setup: space.json in the folder, the data
  // key among the credentials and the folder's config in the database. ASSERT leaves only this
  // helper when it fails, so the calling test would carry on with a partial setup.
  auto keys = new_space_keys(password, false);
  ASSERT_TRUE(keys);
  ASSERT_TRUE(write_space_json(sync, SpaceFile{1, keys->salt_text, keys->box1}));
  ASSERT_TRUE(app.services->credentials.save_secret(kDataKeyEntry, keys->data_key));
  const std::string folder = write_folder_config(FolderConfig{sync.string(), "电脑A"});
  app.t.with_db([&](Database& db) { return kv_set(db, "sync_folder", folder); });
}

TEST(BackupStartTest, WithFolderSyncThePasswordIsTheSyncPassword) {
  BackupApp app;
  TempFolder cloud{"quibra-cloud"};
  const fs::path sync = cloud.path / "趣布数据";
  set_up_folder_sync(app, sync, "同步密码一二三四");

  // The path is the parent of the sync folder. Start compares the subfolder it would use, so
  // choosing the parent is recognised as the sync folder too. The password is right, which leaves
  // the folder as the only reason to refuse.
  auto same = app.start(cloud.path.string(), "同步密码一二三四");
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), kBackupIsSyncFolderText);
  // This password has only 7 characters, yet the answer is that the sync password is wrong, not
  // that it is too short: with folder sync on, the password is checked against the sync space
  // first.
  auto wrong = app.start(app.drive.path.string(), "不是同步密码呀");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "同步密码不对");

  // An older backup under another password cannot be taken over with the sync password.
  TempFolder old{"quibra-old-backup"};
  auto other = new_space_keys("以前的备份密码呀", false);
  ASSERT_TRUE(other);
  ASSERT_TRUE(write_space_json(old.path / "趣布数据", SpaceFile{1, other->salt_text, other->box1}));
  auto taken = app.start(old.path.string(), "同步密码一二三四");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "这个文件夹里已经有趣布的数据，用现在的同步密码打不开，请换一个文件夹");

  ASSERT_TRUE(app.start(app.drive.path.string(), "同步密码一二三四"));
  EXPECT_EQ(app.status()["on"], true);

  // A password change re-wraps the backup folder's key: the new password opens it, the old one no longer.
  ASSERT_EQ(app.t.call("sync_change_password", R"({"password":"新的同步密码一二"})").value(), "null");
  auto space = read_space_json_file(app.dir());
  ASSERT_TRUE(space);
  EXPECT_TRUE(unlock_space_box("新的同步密码一二", space->salt, space->box1, std::nullopt));
  EXPECT_FALSE(unlock_space_box("同步密码一二三四", space->salt, space->box1, std::nullopt));
  EXPECT_FALSE(app.record().space);
}

TEST(BackupSetupTest, RekeyWaitsForAnAbsentFolderAndDropsAnOlderPendingFile) {
  BackupApp app;
  ASSERT_TRUE(app.start(app.drive.path.string()));
  fs::rename(app.dir(), app.drive.path / "away");
  // With the folder away there is nowhere to write, so the space file waits in the record. Its
  // salt and box are not real ones, which is enough because nothing opens them here.
  rekey_backup_space(app.t.app, SpaceFile{1, "older-salt", "older-box"});
  ASSERT_TRUE(app.record().space);
  EXPECT_EQ(app.record().space->salt, "older-salt");

  fs::rename(app.drive.path / "away", app.dir());
  auto key = read_backup_key(app.services->credentials);
  ASSERT_TRUE(key);
  // Seals the same key under another password. The key itself does not change, so snapshots
  // written earlier still open and only space.json has to be replaced.
  auto sealed = seal_box1("换过的备份密码呀", *key, std::nullopt);
  ASSERT_TRUE(sealed);
  rekey_backup_space(app.t.app, SpaceFile{1, sealed->salt_text, sealed->box1});
  EXPECT_FALSE(app.record().space);  // written directly: the older pending file must never follow it
  // A pass must not put an older space file back. If "older-salt" had survived in the record and
  // been written now, the folder would no longer open with the newest password; the salt read
  // below tells the two apart.
  ASSERT_TRUE(app.t.call("backup_now"));
  auto space = read_space_json_file(app.dir());
  ASSERT_TRUE(space);
  EXPECT_EQ(space->salt, sealed->salt_text);
}

TEST(BackupRestoreTest, AFreshComputerReadsTheBackupWithItsPassword) {
  TempFolder drive{"quibra-backup-drive"};
  Computer first("aaaaaaaaaaaa", "电脑A");
  register_backup_commands(first.app.t.dispatcher);
  first.add_note("note-1", "周计划", "- [ ] 买牛奶");
  first.add_attachment("att-1", "att-1.png", "image/png", "照片的字节");
  auto started = first.app.t.call(
      "backup_start", nlohmann::json{{"path", drive.path.string()}, {"password", kPassword}}.dump());
  ASSERT_TRUE(started) << started.error();
  // Made after the first snapshot, so the new title can reach the other computer only through the
  // snapshot that the next pass writes.
  first.edit("notes", "note-1", "title='改过的周计划'");
  ASSERT_TRUE(first.app.t.call("backup_now"));

  // A new computer joins the backup folder as a sync space, taking its rows.
  Computer fresh("cccccccccccc", "新电脑");
  // The new computer gets the drive and the password, nothing from the first computer. It is given
  // the same parent folder as backup_start was, not the subfolder inside it.
  auto joined = fresh.start(drive.path, std::string(kPassword), true);
  ASSERT_TRUE(joined) << joined.error();
  fresh.enter();
  ASSERT_TRUE(fresh.pass());
  EXPECT_EQ(fresh.q("SELECT title FROM notes WHERE uid='note-1'"), "改过的周计划");
  // Checks that the attachment's row arrived, not that its content did.
  EXPECT_EQ(fresh.n("SELECT COUNT(*) FROM attachments WHERE uid='att-1'"), 1);

  // A further computer, so that no key from the join above can open the space. With a wrong
  // password, start must refuse instead of making a new space over the existing backup.
  Computer wrong("dddddddddddd", "别人");
  auto refused = wrong.start(drive.path, "不是这个密码呀");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "同步密码不对");
}

}  // namespace
}  // namespace quibra::testing
