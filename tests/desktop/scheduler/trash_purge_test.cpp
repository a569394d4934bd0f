// Purging the trash: tombstones instead of deleted rows, everything in one transaction, and the files of purged
// attachments. On a real database in a temporary data folder.
#include "scheduler/trash_purge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "db/sqlite.h"
#include "reminders/reminder_rows.h"
#include "support/test_app.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

// Fixture that gives each test its own app state and helpers to seed reminders, notes, attachments
// and OTP entries. Most seeding goes through raw SQL so a test can choose deletion times, versions
// and flags exactly, and results are read back as columns joined with '|'.
struct TrashPurge : ::testing::Test {
  // Declared before the app, so the clock is already fixed when the app is constructed and stays
  // fixed until after it is destroyed. Purge stamps can therefore be compared with this literal
  // time.
  testing::FixedNow now{"2030-03-01 09:00:00"};
  testing::TestApp t;

  // Saves through the real row writer with every optional field filled, so a later blank proves
  // the purge cleared it. The deletion time is then set by a direct UPDATE. A failed save yields
  // id 0 instead of stopping the test here.
  std::int64_t reminder(const std::string& title, const std::optional<std::string>& deleted_at) {
    Reminder r;
    r.title = title;
    r.detail = "detail of " + title;
    r.tag = "work";
    r.due_at = "2030-03-01 08:00";
    r.snoozed_until = "2030-03-01 08:30";
    r.repeat.kind = "daily";
    std::int64_t id = t.state.db.with([&](Database& db) { return save_reminder_row(db, r).value_or(0); });
    if (deleted_at) t.exec("UPDATE reminders SET deleted_at='" + *deleted_at + "' WHERE id=" + std::to_string(id));
    return id;
  }
  // Inserts a clean row (dirty 0) with a version of leading zeros, so a purge's new stamp and
  // dirty flag stand out. When a reminder is given, its uid is looked up from the id, which keeps
  // both link columns in agreement. The id is read back by uid, so uids must be unique within a
  // test.
  std::int64_t note(const std::string& uid, const std::optional<std::string>& deleted_at,
                    std::optional<std::int64_t> reminder_id = std::nullopt) {
    t.exec("INSERT INTO notes(uid,title,body,tag,reminder_id,reminder_uid,created_at,updated_at,deleted_at,ver,dirty)"
           " VALUES('" + uid + "','t','b','tag'," +
           (reminder_id ? std::to_string(*reminder_id) + ",(SELECT uid FROM reminders WHERE id=" +
                              std::to_string(*reminder_id) + ")"
                        : std::string("NULL,NULL")) +
           ",'2030-01-01 00:00:00','2030-01-01 00:00:00'," +
           (deleted_at ? "'" + *deleted_at + "'" : std::string("NULL")) + ",'0000000000000-0000-old',0)");
    return t.integer("SELECT id FROM notes WHERE uid='" + uid + "'");
  }
  // The owner column is spliced in as a column name and must be reminder_uid or note_uid, matching
  // the uid passed. A real file is written too, so its deletion can be checked on disk.
  void attachment(const std::string& file, const std::string& owner_column, const std::string& owner_uid) {
    t.exec("INSERT INTO attachments(uid,file,mime,size,sha256,created_at,ver,dirty," + owner_column +
           ") VALUES('a-" + file + "','" + file +
           "','image/png',1,'x','2030-01-01 00:00:00','0000000000000-0000-old',0,'" +
           owner_uid + "')");
    fs::create_directories(t.state.data_folder / "attachments");
    std::ofstream(t.state.data_folder / "attachments" / file) << "png";
  }
  void otp(const std::string& uid, const std::optional<std::string>& deleted_at) {
    t.exec("INSERT INTO otps(uid,name,acct,secret,created_at,updated_at,deleted_at,ver,dirty) VALUES('" + uid +
           "','GitHub','me','SECRET','2030-01-01 00:00:00','2030-01-01 00:00:00'," +
           (deleted_at ? "'" + *deleted_at + "'" : std::string("NULL")) + ",'0000000000000-0000-old',0)");
  }
  std::string row(const std::string& sql) { return t.text(sql); }
};

TEST_F(TrashPurge, OnlyRowsDeletedBeforeTheCutoffBecomeBlankTombstones) {
  std::int64_t old_r = reminder("old", "2030-01-30 08:59:59");
  // The cutoff is exclusive: with 2030-01-30 09:00:00, a row deleted at 08:59:59 is purged, while
  // one deleted exactly at 09:00:00 stays.
  std::int64_t fresh_r = reminder("fresh", "2030-01-30 09:00:00");
  std::int64_t live_r = reminder("live", std::nullopt);
  note("n-old", "2030-01-01 00:00:00");
  note("n-fresh", "2030-02-20 00:00:00");
  otp("o-old", "2030-01-02 00:00:00");
  otp("o-live", std::nullopt);
  // Clears whatever flag saving left, so that a 1 afterwards can only come from the purge and a 0
  // shows the row was not touched.
  t.exec("UPDATE reminders SET dirty=0");

  auto purged = t.state.db.with(
      [](Database& db) { return purge_trash_before(db, std::string("2030-01-30 09:00:00")); });
  ASSERT_TRUE(purged) << purged.error();
  // One row from each table: the old reminder, n-old and o-old.
  EXPECT_EQ(*purged, 3);

  // In SQL, joining with NULL makes the whole result NULL, hence the ifnull calls. The expected
  // text reads purged 1, empty title, empty detail, null tag, repeat {}, null snooze, dirty 1:
  // text columns become empty strings, while the optional ones become NULL.
  EXPECT_EQ(row("SELECT purged||'|'||title||'|'||detail||'|'||ifnull(tag,'null')||'|'||repeat||'|'||"
                "ifnull(snoozed_until,'null')||'|'||dirty FROM reminders WHERE id=" + std::to_string(old_r)),
            "1|||null|{}|null|1");
  // The tombstone keeps what sync needs to carry the purge.
  EXPECT_NE(row("SELECT uid FROM reminders WHERE id=" + std::to_string(old_r)), "");
  EXPECT_NE(row("SELECT deleted_at FROM reminders WHERE id=" + std::to_string(old_r)), "<null>");
  for (auto id : {fresh_r, live_r})
    EXPECT_EQ(row("SELECT purged||'|'||title||'|'||dirty FROM reminders WHERE id=" + std::to_string(id)),
              id == fresh_r ? "0|fresh|0" : "0|live|0");
  EXPECT_EQ(row("SELECT purged||'|'||title||'|'||body||'|'||ifnull(tag,'null')||'|'||dirty "
                "FROM notes WHERE uid='n-old'"),
            "1|||null|1");
  EXPECT_EQ(row("SELECT purged||'|'||title FROM notes WHERE uid='n-fresh'"), "0|t");
  // Name, account and secret are all emptied, so no credential survives in the tombstone.
  EXPECT_EQ(row("SELECT purged||'|'||name||'|'||acct||'|'||secret||'|'||dirty FROM otps WHERE uid='o-old'"),
            "1||||1");
  EXPECT_EQ(row("SELECT purged||'|'||name FROM otps WHERE uid='o-live'"), "0|GitHub");
}

TEST_F(TrashPurge, WithoutACutoffEverythingInTheTrashGoesAndPurgedRowsAreNotCountedTwice) {
  reminder("a", "2030-02-28 23:00:00");
  otp("o", "2030-02-28 23:00:00");
  auto first = t.state.db.with([](Database& db) { return purge_trash_before(db, std::nullopt); });
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 2);
  // Tombstones keep their deleted_at, so the second run has to skip rows already marked purged.
  // Otherwise it would count the same two again.
  auto again = t.state.db.with([](Database& db) { return purge_trash_before(db, std::nullopt); });
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0);
}

TEST_F(TrashPurge, AReminderPurgeUnlinksItsNotesAndPurgesItsAttachments) {
  std::int64_t r = reminder("with files", "2030-01-01 00:00:00");
  std::string uid = row("SELECT uid FROM reminders WHERE id=" + std::to_string(r));
  // This note is not in the trash: it must survive the purge and lose only its link.
  note("linked", std::nullopt, r);
  attachment("pic.png", "reminder_uid", uid);
  ASSERT_TRUE(t.state.db.with([&](Database& db) { return purge_reminder_row(db, r); }));
  // Read after the purge, so this is the version the purge gave the reminder. The unlinked note
  // must carry the same one.
  const std::string stamp = row("SELECT ver FROM reminders WHERE id=" + std::to_string(r));
  EXPECT_EQ(row("SELECT ifnull(reminder_id,'null')||'|'||ifnull(reminder_uid,'null')||'|'||ver||'|'||dirty "
                "FROM notes WHERE uid='linked'"),
            "null|null|" + stamp + "|1");
  // The attachment had no deletion time of its own, so it receives the fixed current time, not the
  // reminder's 2030-01-01.
  EXPECT_EQ(row("SELECT purged||'|'||deleted_at||'|'||dirty FROM attachments WHERE file='pic.png'"),
            "1|2030-03-01 09:00:00|1");
  // Versions are compared as text. The attachment's must sort after the reminder's, so it needs a
  // separate, later stamp.
  EXPECT_GT(row("SELECT ver FROM attachments WHERE file='pic.png'"), stamp);

  // Removing files is a separate step from purging rows: it works from attachments already marked
  // purged, deletes their files and clears local_ok.
  auto files = t.state.db.with([&](Database& db) { return purge_attachment_files(db, t.state.data_folder); });
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, 1);
  EXPECT_FALSE(fs::exists(t.state.data_folder / "attachments" / "pic.png"));
  EXPECT_EQ(t.integer("SELECT local_ok FROM attachments WHERE file='pic.png'"), 0);
}

TEST_F(TrashPurge, ANotePurgeTakesItsAttachmentsFirstAndALiveNoteIsLeftAlone) {
  std::int64_t trashed = note("trashed", "2030-01-01 00:00:00");
  std::int64_t live = note("live", std::nullopt);
  attachment("t.png", "note_uid", "trashed");
  attachment("l.png", "note_uid", "live");
  ASSERT_TRUE(t.state.db.with([&](Database& db) { return purge_note_row(db, trashed); }));
  // Purging a live note succeeds without changing anything, so callers do not get an error for it.
  ASSERT_TRUE(t.state.db.with([&](Database& db) { return purge_note_row(db, live); }));
  EXPECT_EQ(t.integer("SELECT purged FROM notes WHERE uid='trashed'"), 1);
  EXPECT_EQ(t.integer("SELECT purged FROM attachments WHERE file='t.png'"), 1);
  EXPECT_EQ(t.integer("SELECT purged FROM notes WHERE uid='live'"), 0);
  EXPECT_EQ(t.integer("SELECT purged FROM attachments WHERE file='l.png'"), 0);
}

TEST_F(TrashPurge, AttachmentFilesWithNamesThatLeaveTheFolderAreNeverDeleted) {
  fs::create_directories(t.state.data_folder / "outside");
  std::ofstream(t.state.data_folder / "outside" / "keep.png") << "x";
  // The row is inserted already purged and with local_ok 1, so the file step picks it up directly.
  // From the attachments folder, its name resolves to the file created in the sibling folder.
  t.exec("INSERT INTO attachments(uid,file,mime,size,sha256,created_at,ver,purged,local_ok) VALUES"
         "('a1','../outside/keep.png','image/png',1,'x','2030-01-01 00:00:00','v',1,1)");
  auto files = t.state.db.with([&](Database& db) { return purge_attachment_files(db, t.state.data_folder); });
  ASSERT_TRUE(files);
  // The count covers rows handled, not files removed: this row counts and its local_ok drops to 0,
  // although the file stays.
  EXPECT_EQ(*files, 1);
  EXPECT_TRUE(fs::exists(t.state.data_folder / "outside" / "keep.png"));
  EXPECT_EQ(t.integer("SELECT local_ok FROM attachments WHERE uid='a1'"), 0);
}

TEST_F(TrashPurge, AFailureRollsBackEveryPurgeOfTheRun) {
  reminder("a", "2030-01-01 00:00:00");
  note("n", "2030-01-01 00:00:00");
  // Notes can no longer be written: the reminder purged before them must come back too.
  t.exec("CREATE TRIGGER no_notes BEFORE UPDATE ON notes BEGIN SELECT RAISE(ABORT, 'notes are read-only'); END");
  // ABORT undoes only the failing statement and leaves an open transaction in place, so the
  // reminder's earlier update disappears only if the purge itself rolls back.
  auto purged = t.state.db.with([](Database& db) { return purge_trash_before(db, std::nullopt); });
  ASSERT_FALSE(purged);
  EXPECT_NE(purged.error().find("notes are read-only"), std::string::npos) << purged.error();
  EXPECT_EQ(t.integer("SELECT SUM(purged) FROM reminders"), 0);
  // The original title shows that the blanking was undone along with the purged flag.
  EXPECT_EQ(t.text("SELECT title FROM reminders"), "a");
}

}  // namespace
}  // namespace quibra
