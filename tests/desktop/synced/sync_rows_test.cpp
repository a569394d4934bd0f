// Reading changed rows, merging incoming records by version stamp, conflict copies of notes, the attachment guards
// and purge, the inbox image filter, the shared "settings" row and marking rows clean. On a real database in a
// temporary data folder.
#include "synced/sync_rows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "db/sqlite.h"
#include "clock/version_clock.h"
#include "settings/shared_settings.h"
#include "support/test_app.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

// Stamps are compared as plain text, which works because the fields have a fixed width and the
// most significant comes first. kMid beats kOld by its second field (0001 over 0000). kNew beats
// kMid by its first field, although its second field is back at 0000.
constexpr const char* kOld = "1800000000000-0000-bbbbbbbbbbbb";
constexpr const char* kMid = "1800000000000-0001-bbbbbbbbbbbb";
constexpr const char* kNew = "1800000000001-0000-bbbbbbbbbbbb";

// Leaves `done`, `deleted_at` and `snoozed_until` at their defaults, so a test can change one
// field and know that nothing else differs from the first version. The due time lies one hour
// before the fixture's fixed now.
SReminder reminder_record(const std::string& uid) {
  SReminder r;
  r.uid = uid;
  r.title = "交房租";
  r.detail = "d";
  r.due_at = "2030-03-01 08:00";
  r.created_at = r.updated_at = "2030-01-01 00:00:00";
  return r;
}

// Leaves `base_ver` unset, which the merge treats as a sender that does not say what its version
// was made from. Tests that care about the base set it themselves.
SNote note_record(const std::string& uid, const std::string& title, const std::string& body) {
  SNote n;
  n.uid = uid;
  n.title = title;
  n.body = body;
  n.created_at = n.updated_at = "2030-01-01 00:00:00";
  return n;
}

// The size fits the three bytes that `put_file` writes, but "x" is no digest of them. Rows built
// here are still expected to get local_ok 1 when the file exists, so that mark rests on the file
// being there and not on its hash.
SAttachment attachment_record(const std::string& uid, const std::string& file) {
  SAttachment a;
  a.uid = uid;
  a.file = file;
  a.mime = "image/png";
  a.size = 3;
  a.sha256 = "x";
  a.created_at = "2030-01-01 00:00:00";
  a.name = "图.png";
  return a;
}

struct SyncRows : ::testing::Test {
  // Declared before `t` on purpose: members are built in order and destroyed in reverse, so the
  // time is already fixed while the app starts and stays fixed until it is gone.
  testing::FixedNow now{"2030-03-01 09:00:00"};
  testing::TestApp t;

  void SetUp() override {
    // Rows the fresh database already holds must not count as unsent, or the tests that read dirty
    // rows and expect an exact list or number would see them too.
    for (std::string_view table : kSyncedTables) t.exec("UPDATE " + std::string(table) + " SET dirty=0");
  }
  // Three outcomes: an error, true when the record was written, false when it was passed over
  // without an error.
  std::expected<bool, std::string> apply(const std::string& ver, const SyncPayload& payload) {
    return t.with_db([&](Database& db) { return apply_sync_record(db, t.state.data_folder, ver, payload); });
  }
  // Folds an error into false but records a test failure first, so `EXPECT_FALSE(applied(...))`
  // cannot pass just because the merge broke.
  bool applied(const std::string& ver, const SyncPayload& payload) {
    auto r = apply(ver, payload);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or(false);
  }
  fs::path attachment_file(const std::string& file) { return t.state.data_folder / "attachments" / file; }
  // The folder may not exist yet, and an ofstream does not create it. The stream is a temporary,
  // so the file is closed and complete on disk when the statement ends.
  void put_file(const std::string& file) {
    fs::create_directories(t.state.data_folder / "attachments");
    std::ofstream(attachment_file(file)) << "png";
  }
};

TEST_F(SyncRows, TheLimitIsSharedAcrossTablesInTheirOrder) {
  for (const char* uid : {"r1", "r2", "r3"}) ASSERT_TRUE(applied(kOld, reminder_record(uid)));
  for (const char* uid : {"n1", "n2"}) ASSERT_TRUE(applied(kOld, note_record(uid, "t", "b")));
  ASSERT_TRUE(applied(kOld, SDevice{"dev", "n"}));
  // Merged rows are stored clean, so they have to be marked by hand before a read of dirty rows
  // can find them.
  t.exec("UPDATE reminders SET dirty=1; UPDATE notes SET dirty=1; UPDATE devices SET dirty=1");

  // The three reminders use up three of the four places, which leaves one for the notes: n1 comes
  // out, n2 and the device wait for a later read. A limit counted per table would return all six.
  auto rows = t.with_db([](Database& db) { return read_sync_rows(db, kDirtyRows, "", 4); });
  ASSERT_TRUE(rows.has_value()) << rows.error();
  std::vector<std::string> seen;
  for (const SyncRow& row : *rows) seen.push_back(row.table + "/" + row.uid + "/" + row.ver);
  EXPECT_EQ(seen, (std::vector<std::string>{"reminders/r1/" + std::string(kOld), "reminders/r2/" + std::string(kOld),
                                            "reminders/r3/" + std::string(kOld), "notes/n1/" + std::string(kOld)}));
  auto all = t.with_db([](Database& db) { return read_sync_rows(db, kDirtyRows, "", 100); });
  EXPECT_EQ(all.value().size(), 6u);
}

TEST_F(SyncRows, StoredJsonThatDoesNotReadGivesDefaultsAndABadDigitsCountFailsTheRead) {
  // The rows are inserted without naming `dirty`, yet the read below finds them: a row written
  // locally counts as unsent unless something says otherwise. Both JSON columns are cut off in the
  // middle.
  t.exec("INSERT INTO reminders(uid,title,due_at,repeat,only_on,created_at,updated_at,ver) "
         "VALUES('r','t','2030-03-01 08:00','{not json','[1,','a','b','v')");
  // Here the JSON itself is valid, but it is a string where a list is expected. That too has to
  // end as an empty list and not as an error.
  t.exec("INSERT INTO inbox(uid,received_at,images,ver) VALUES('i','a','\"x\"','v')");
  auto rows = t.with_db([](Database& db) { return read_sync_rows(db, kDirtyRows, "", 100); });
  ASSERT_TRUE(rows.has_value()) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(std::get<SReminder>((*rows)[0].payload).repeat, Repeat{});
  EXPECT_TRUE(std::get<SReminder>((*rows)[0].payload).only_on.empty());
  EXPECT_TRUE(std::get<SInbox>((*rows)[1].payload).images.empty());

  // 4294967296 is 2^32, one more than 32 bits can hold; cut down to 32 bits it would quietly
  // become 0. The number is refused instead, and with it the whole read, although the two rows
  // from before are still readable.
  t.exec("INSERT INTO otps(uid,name,secret,digits,created_at,updated_at,ver) VALUES('o','n','s',4294967296,'a','b','v')");
  auto failed = t.with_db([](Database& db) { return read_sync_rows(db, kDirtyRows, "", 100); });
  EXPECT_FALSE(failed.has_value());
}

TEST_F(SyncRows, AnEqualOrOlderStampWritesNothing) {
  ASSERT_TRUE(applied(kMid, reminder_record("r")));
  // A merge stores rows clean, so a row that is still dirty afterwards proves that nothing was
  // written, not even the same stamp over itself.
  t.exec("UPDATE reminders SET dirty=1");
  SReminder changed = reminder_record("r");
  changed.title = "changed";
  // kMid is the stamp the row already has. A record with an equal stamp is taken for the same
  // version, so its different title is ignored.
  for (const char* ver : {kMid, kOld}) {
    EXPECT_FALSE(applied(ver, changed)) << ver;
    EXPECT_EQ(t.text("SELECT title || '/' || dirty || '/' || ver FROM reminders"), "交房租/1/" + std::string(kMid));
  }
}

TEST_F(SyncRows, ANewReminderIsStoredWaitingAndClean) {
  // Rows already present get another state first, so the 0 expected below belongs to the new row
  // and is not copied from its neighbours.
  t.exec("UPDATE reminders SET state=1");
  ASSERT_TRUE(applied(kOld, reminder_record("r")));
  EXPECT_EQ(t.text("SELECT state || '/' || dirty FROM reminders WHERE uid='r'"), "0/0");
}

// The effective time is `snoozed_until` when it is set, otherwise `due_at`. The merge compares the
// effective time before and after, not the two fields one by one, and keeps the local `state` when
// nothing relevant to ringing changed.
TEST_F(SyncRows, TheRingStateIsResetOnlyWhenDoneDeletionOrTheEffectiveTimeChanged) {
  struct Case {
    const char* what;
    void (*change)(SReminder&);
    int state_after;
  };
  // Each case starts from a reminder due at 08:00 with state 2 and no snooze. A snooze to 08:10
  // moves the effective time, so the state falls back to 0. A snooze to 08:00 changes a field but
  // not the effective time, so the state stays 2.
  const Case cases[] = {
      {"title only", [](SReminder& r) { r.title = "新标题"; }, 2},
      {"marked done", [](SReminder& r) { r.done = true; }, 0},
      {"deleted", [](SReminder& r) { r.deleted_at = "2030-03-01 08:30:00"; }, 0},
      {"due time moved", [](SReminder& r) { r.due_at = "2030-03-01 09:00"; }, 0},
      {"snoozed", [](SReminder& r) { r.snoozed_until = "2030-03-01 08:10"; }, 0},
      {"snoozed to the due time", [](SReminder& r) { r.snoozed_until = r.due_at; }, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string uid = "r" + std::to_string(n++);
    ASSERT_TRUE(applied(kOld, reminder_record(uid)));
    // The state is local and not part of the record, and a new row starts at 0, so it has to be
    // set directly before the second version arrives.
    t.exec("UPDATE reminders SET state=2 WHERE uid='" + uid + "'");
    SReminder next = reminder_record(uid);
    c.change(next);
    ASSERT_TRUE(applied(kNew, next)) << c.what;
    EXPECT_EQ(t.integer("SELECT state FROM reminders WHERE uid='" + uid + "'"), c.state_after) << c.what;
  }
}

// With no `base_ver` in the record, a copy needs all of these: the local row is unsent, it is not
// deleted, the incoming stamp is newer, and title or body differ. A change of the tag alone is
// overwritten without a copy.
TEST_F(SyncRows, ALocalNoteEditThatWouldBeLostIsKeptAsAConflictCopyOnce) {
  struct Case {
    const char* what;
    std::string local_title, local_body, local_tag;
    bool dirty, deleted;
    const char* incoming_ver;
    std::string incoming_title, incoming_body, incoming_tag;
    bool copy;
  };
  // The local row has stamp kMid in all cases. The first two each change one of the compared
  // texts; each of the other four breaks exactly one of the conditions for a copy.
  const Case cases[] = {
      {"other body", "买菜", "鸡蛋", "home", true, false, kNew, "买菜", "牛奶", "home", true},
      {"other title", "买菜", "鸡蛋", "home", true, false, kNew, "采购", "鸡蛋", "home", true},
      {"only the tag", "买菜", "鸡蛋", "home", true, false, kNew, "买菜", "鸡蛋", "work", false},
      {"incoming older", "买菜", "鸡蛋", "home", true, false, kOld, "买菜", "牛奶", "home", false},
      {"local deleted", "买菜", "鸡蛋", "home", true, true, kNew, "买菜", "牛奶", "home", false},
      {"local clean", "买菜", "鸡蛋", "home", false, false, kNew, "买菜", "牛奶", "home", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string uid = "n" + std::to_string(n++);
    // Starting from an empty table means that a row with another uid can only be a conflict copy,
    // which is how the checks below find it.
    t.exec("DELETE FROM notes");
    t.exec("INSERT INTO notes(uid,title,body,tag,created_at,updated_at,deleted_at,ver,dirty) VALUES('" + uid + "','" +
           c.local_title + "','" + c.local_body + "','" + c.local_tag + "','a','b'," +
           (c.deleted ? "'2030-02-01 00:00:00'" : "NULL") + ",'" + kMid + "'," + (c.dirty ? "1" : "0") + ")");
    SNote incoming = note_record(uid, c.incoming_title, c.incoming_body);
    incoming.tag = c.incoming_tag;
    const bool newer = std::string(c.incoming_ver) > kMid;
    // After the first delivery of a newer record the row has the incoming stamp, so the second
    // delivery meets an equal stamp and stops before the conflict check. An older record is
    // refused both times.
    EXPECT_EQ(applied(c.incoming_ver, incoming), newer) << c.what;
    // Delivered a second time: never a second copy.
    EXPECT_FALSE(applied(c.incoming_ver, incoming)) << c.what;
    EXPECT_EQ(t.integer("SELECT count(*) FROM notes WHERE uid<>'" + uid + "'"), c.copy ? 1 : 0) << c.what;
    if (c.copy) {
      // The copy holds the local title with a suffix, the local body and the local tag. It is
      // dirty, so it will be sent to the other computers as a note of its own, and it has no
      // reminder, so two notes do not claim the same one.
      EXPECT_EQ(t.text("SELECT title || '|' || body || '|' || tag || '|' || dirty || '|' || (reminder_uid IS NULL) "
                       "FROM notes WHERE uid<>'" + uid + "'"),
                c.local_title + "（冲突副本）|" + c.local_body + "|" + c.local_tag + "|1|1")
          << c.what;
      // The copy gets a fresh stamp, later than the version that displaced it, and does not
      // inherit kMid from the local row.
      EXPECT_GT(t.text("SELECT ver FROM notes WHERE uid<>'" + uid + "'"), std::string(kNew)) << c.what;
    }
    if (newer)
      EXPECT_EQ(t.text("SELECT title || '|' || body || '|' || dirty FROM notes WHERE uid='" + uid + "'"),
                c.incoming_title + "|" + c.incoming_body + "|0")
          << c.what;
  }
}

// The record's `base_ver` says which version the incoming one was made from. A local version it was not made from
// loses its edit, sent or not; a sent one is kept only by the computer whose stamp it bears.
TEST_F(SyncRows, AVersionTheIncomingOneWasNotMadeFromIsKeptOnceByTheComputerThatMadeIt) {
  // The last field of a stamp is the id of the device that made it. With this database's own id in
  // it, a stamp counts as made here; `theirs` differs from `mine` in that field only.
  const std::string here = t.text("SELECT value FROM kv WHERE key='device_id'");
  const std::string mine = "1800000000000-0001-" + here;
  const std::string theirs = kMid;  // the same moment, another computer
  const std::string older = kOld;
  // Second field 0002, so it sorts after `mine`. A base at or above the local stamp means the
  // sender had already moved past the local version, and nothing is lost.
  const std::string between = "1800000000000-0002-cccccccccccc";
  struct Case {
    const char* what;
    std::string local_ver;
    bool dirty, deleted;
    std::optional<std::string> base;
    bool copy;
  };
  // Title and body always conflict here, so only stamp, flags and base decide. A copy needs a row
  // that is not deleted, that is dirty or stamped by this device, and a base below its stamp: 0000
  // against 0001 is below, 0001 and 0002 are not. Without a base, only a dirty row is copied.
  const Case cases[] = {
      {"sent here, made from an older version", mine, false, false, older, true},
      {"not sent yet, made from an older version", mine, true, false, older, true},
      {"sent here, made from it", mine, false, false, mine, false},
      {"sent here, made from a later version", mine, false, false, between, false},
      {"not sent yet but made from it (acknowledged, not yet marked)", mine, true, false, mine, false},
      {"another computer's version: that one keeps it", theirs, false, false, older, false},
      {"another computer's version, marked to be sent again: kept, as every unsent row", theirs, true, false, older,
       true},
      {"sent here, deleted here", mine, false, true, older, false},
      {"sent here, the sender does not say (an older build)", mine, false, false, std::nullopt, false},
      {"not sent yet, the sender does not say (an older build)", mine, true, false, std::nullopt, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string uid = "b" + std::to_string(n++);
    t.exec("DELETE FROM notes");
    t.exec("INSERT INTO notes(uid,title,body,created_at,updated_at,deleted_at,ver,dirty) VALUES('" + uid +
           "','买菜','离线时A改的一行','a','b'," + (c.deleted ? "'2030-02-01 00:00:00'" : "NULL") + ",'" +
           c.local_ver + "'," + (c.dirty ? "1" : "0") + ")");
    SNote incoming = note_record(uid, "买菜", "离线时B改的一行");
    incoming.base_ver = c.base;
    // kNew is above all the local stamps used here, so the record is written in each case; the
    // cases differ only in whether a copy is left behind.
    EXPECT_TRUE(applied(kNew, incoming)) << c.what;
    EXPECT_FALSE(applied(kNew, incoming)) << c.what;  // delivered again: no second copy
    // The stored base is the stamp just received, not the base that came inside the record.
    EXPECT_EQ(t.text("SELECT body || '|' || dirty || '|' || base_ver FROM notes WHERE uid='" + uid + "'"),
              std::string("离线时B改的一行|0|") + kNew)
        << c.what;
    // group_concat over no rows gives NULL, hence the COALESCE. Two copies would be joined by a
    // comma and fail the comparison, so this checks the number as well as the content.
    EXPECT_EQ(t.text("SELECT COALESCE(group_concat(title || '|' || body || '|' || dirty), '') FROM notes WHERE uid<>'" +
                     uid + "'"),
              c.copy ? "买菜（冲突副本）|离线时A改的一行|1" : "")
        << c.what;
  }
}

// `base_ver` follows the row: the stamp received, or the stamp sent once the server took it (also when the row was
// edited again meanwhile), never an older one; the record carries it when there is one and leaves it out when not.
TEST_F(SyncRows, TheBaseIsTheLastVersionThatWentThroughSyncAndTravelsWithTheRecord) {
  auto base = [&] { return t.text("SELECT COALESCE(base_ver, 'NULL') FROM notes WHERE uid='n'"); };
  // ASSERT leaves only the lambda, not the test, and it needs a function that returns nothing.
  auto mark = [&](const std::string& ver) {
    auto r = t.with_db([&](Database& db) { return mark_row_clean(db, "notes", "n", ver); });
    ASSERT_TRUE(r.has_value()) << r.error();
  };
  // Reads all rows and not just dirty ones, so it does not depend on whether the note is waiting
  // to be sent, then picks out the note by its uid.
  auto sent_record = [&] {
    auto rows = t.with_db([&](Database& db) { return read_sync_rows(db, kAllRows, "", 10); });
    EXPECT_TRUE(rows.has_value());
    for (const SyncRow& row : rows.value_or(std::vector<SyncRow>{}))
      if (row.uid == "n") return write_payload(row.payload).value_or("");
    return std::string();
  };
  // A note made here that never went through sync has no base, so the record must leave the key
  // out altogether.
  t.exec(std::string("INSERT INTO notes(uid,title,created_at,updated_at,ver) VALUES('n','新','a','b','") + kOld + "')");
  EXPECT_EQ(base(), "NULL");
  EXPECT_EQ(sent_record().find("base_ver"), std::string::npos);
  // Edited again while its first version was on the way: the base is the version the server took.
  t.exec(std::string("UPDATE notes SET ver='") + kMid + "', title='再改'");
  // The acknowledged stamp is not the one the row has now. The base moves up to kOld, but the row
  // stays dirty because its newer text, kMid, has not been sent.
  mark(kOld);
  EXPECT_EQ(base(), kOld);
  EXPECT_EQ(t.integer("SELECT dirty FROM notes"), 1);
  const std::string record = sent_record();
  EXPECT_NE(record.find(std::string("\"base_ver\":\"") + kOld + "\""), std::string::npos) << record;
  auto read_back = read_payload("note", record);
  ASSERT_TRUE(read_back.has_value()) << read_back.error();
  EXPECT_EQ(std::get<SNote>(*read_back).base_ver, std::optional<std::string>(kOld));
  mark(kMid);
  EXPECT_EQ(base(), kMid);
  // A late acknowledgement of an older version leaves the base alone.
  mark(kOld);
  EXPECT_EQ(base(), kMid);
  // A version received is the new base, whatever base its sender had.
  SNote incoming = note_record("n", "别处改的", "");
  // The sender's base is kMid and the stamp of its record is kNew. What this row keeps is kNew,
  // since the next local edit will be made from that version.
  incoming.base_ver = kMid;
  ASSERT_TRUE(applied(kNew, incoming));
  EXPECT_EQ(base(), kNew);
  // The same holds for a note not seen before: with no local row to compare, its base is the stamp
  // it arrived with.
  ASSERT_TRUE(applied(kOld, note_record("fresh", "新来的", "")));
  EXPECT_EQ(t.text("SELECT base_ver FROM notes WHERE uid='fresh'"), kOld);
}

TEST_F(SyncRows, ANoteWhoseReminderArrivesLaterIsLinkedByTheRelink) {
  SNote note = note_record("n", "t", "b");
  note.reminder_uid = "r-later";
  ASSERT_TRUE(applied(kOld, note));
  // `reminder_uid` travels between computers, while `reminder_id` is the row number in this
  // database. The note is stored even though its reminder is unknown, and the number stays NULL
  // until the relink.
  EXPECT_EQ(t.text("SELECT reminder_id FROM notes WHERE uid='n'"), "<null>");
  ASSERT_TRUE(applied(kOld, reminder_record("r-later")));
  t.exec("UPDATE notes SET dirty=0");
  ASSERT_TRUE(t.with_db([](Database& db) { return relink_note_reminders(db); }).has_value());
  EXPECT_EQ(t.integer("SELECT reminder_id FROM notes WHERE uid='n'"),
            t.integer("SELECT id FROM reminders WHERE uid='r-later'"));
  // The link is purely local, so the relink must not touch the stamp or the dirty flag; otherwise
  // each computer would send the note again after linking it.
  EXPECT_EQ(t.text("SELECT ver || '/' || dirty FROM notes WHERE uid='n'"), std::string(kOld) + "/0");
}

TEST_F(SyncRows, AttachmentsWithUnsafeNamesOrUidsAreSkipped) {
  struct Case {
    std::string uid, file;
  };
  // The first row holds names that leave the attachments folder, with either kind of slash or as
  // an absolute path, and CON, a reserved device name on Windows. The second holds uids that are
  // empty, too long, or contain an underscore or a slash.
  const Case cases[] = {
      {"a-1", "..\\secret.png"}, {"a-1", "../secret.png"}, {"a-1", "/etc/passwd"}, {"a-1", "CON.png"},
      {"", "ok.png"},           {std::string(65, 'a'), "ok.png"}, {"a_1", "ok.png"}, {"a/1", "ok.png"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(applied(kOld, attachment_record(c.uid, c.file))) << c.uid << " " << c.file;
    // A purge deletes the file its record names, so the same checks have to come before it. It is
    // tried with the newer stamp so that the stamp cannot be the reason for the refusal.
    SAttachment purged = attachment_record(c.uid, c.file);
    purged.purged = true;
    EXPECT_FALSE(applied(kNew, purged)) << c.uid << " " << c.file;
  }
  EXPECT_EQ(t.integer("SELECT count(*) FROM attachments"), 0);
  // 64 characters is the longest uid accepted; the 65 above is the first length refused.
  EXPECT_TRUE(applied(kOld, attachment_record(std::string(64, 'a'), "ok.png")));
}

TEST_F(SyncRows, LocalOkIsSetOnInsertOnlyAndTheNameIsCleaned) {
  put_file("here.png");
  SAttachment here = attachment_record("a-here", "here.png");
  // Outer spaces are trimmed, and the colon and the question mark each become an underscore, which
  // gives "bad_name_.png".
  here.name = "  bad:name?.png  ";
  ASSERT_TRUE(applied(kOld, here));
  ASSERT_TRUE(applied(kOld, attachment_record("a-gone", "gone.png")));
  EXPECT_EQ(t.text("SELECT local_ok || '|' || name || '|' || dirty FROM attachments WHERE uid='a-here'"),
            "1|bad_name_.png|0");
  EXPECT_EQ(t.integer("SELECT local_ok FROM attachments WHERE uid='a-gone'"), 0);

  // The files now say the opposite of the stored marks. The newer records are written, but
  // local_ok stays 1 and 0: the disk is looked at when a row is inserted, not when it is updated.
  put_file("gone.png");
  fs::remove(attachment_file("here.png"));
  ASSERT_TRUE(applied(kNew, attachment_record("a-here", "here.png")));
  ASSERT_TRUE(applied(kNew, attachment_record("a-gone", "gone.png")));
  EXPECT_EQ(t.integer("SELECT local_ok FROM attachments WHERE uid='a-here'"), 1);
  EXPECT_EQ(t.integer("SELECT local_ok FROM attachments WHERE uid='a-gone'"), 0);
}

TEST_F(SyncRows, ANewerPurgedAttachmentDeletesItsFileUnlessALiveAttachmentUsesIt) {
  put_file("lone.png");
  put_file("shared.png");
  ASSERT_TRUE(applied(kOld, attachment_record("a-lone", "lone.png")));
  ASSERT_TRUE(applied(kOld, attachment_record("a-one", "shared.png")));
  ASSERT_TRUE(applied(kOld, attachment_record("a-two", "shared.png")));

  SAttachment blank = attachment_record("a-lone", "lone.png");
  blank.purged = true;
  // An empty name has to stay empty through the cleaning and not be replaced by some default.
  blank.name = "";
  blank.deleted_at = "2030-03-01 08:00:00";
  ASSERT_TRUE(applied(kNew, blank));
  EXPECT_FALSE(fs::exists(attachment_file("lone.png")));
  EXPECT_EQ(t.text("SELECT purged || '|' || local_ok || '|' || name FROM attachments WHERE uid='a-lone'"), "1|0|");

  // The other attachment still uses the file: it stays, and so does its own row's mark.
  SAttachment one = attachment_record("a-one", "shared.png");
  one.purged = true;
  ASSERT_TRUE(applied(kNew, one));
  EXPECT_TRUE(fs::exists(attachment_file("shared.png")));
  EXPECT_EQ(t.integer("SELECT local_ok FROM attachments WHERE uid='a-two'"), 1);
  // The row of a-one still names the file, but it is purged and no longer counts as a user. With
  // a-two purged as well, nothing live is left and the file goes.
  SAttachment two = attachment_record("a-two", "shared.png");
  two.purged = true;
  ASSERT_TRUE(applied(kNew, two));
  EXPECT_FALSE(fs::exists(attachment_file("shared.png")));
}

TEST_F(SyncRows, OnlySafeInboxImageNamesAreKept) {
  // The two names with a slash or backslash are dropped one by one. The entry itself is still
  // stored, with the other images in their order.
  SInbox item{.uid = "i", .phone = "p", .received_at = "a", .text = "x",
              .images = {"photo.jpg", "../../escape.jpg", "a\\b.jpg", "ok_2.png"}};
  ASSERT_TRUE(applied(kOld, item));
  EXPECT_EQ(t.text("SELECT images || '|' || dirty FROM inbox WHERE uid='i'"), R"(["photo.jpg","ok_2.png"]|0)");
}

TEST_F(SyncRows, ANewerSharedSettingsRowIsLaidOverTheStoredSettingsAnOlderOneIsNot) {
  Shared shared;
  shared.ai_model = "模型-甲";
  shared.wrap_time = "21:30";
  ASSERT_TRUE(applied(kMid, SShared{"settings", write_shared_json(shared)}));
  EXPECT_EQ(t.text("SELECT dirty || '/' || ver FROM shared WHERE uid='settings'"), "0/" + std::string(kMid));
  // The merge writes two places: the row in `shared`, which carries the stamp, and the settings in
  // `kv`. Both are checked, here and for the refused record below.
  EXPECT_NE(t.text("SELECT value FROM kv WHERE key='settings'").find("模型-甲"), std::string::npos);

  shared.ai_model = "模型-乙";
  EXPECT_FALSE(applied(kOld, SShared{"settings", write_shared_json(shared)}));
  EXPECT_EQ(t.text("SELECT value FROM kv WHERE key='settings'").find("模型-乙"), std::string::npos);
  EXPECT_EQ(t.text("SELECT ver FROM shared WHERE uid='settings'"), kMid);
}

TEST_F(SyncRows, OtpRowsMergeWithoutTouchingTheLocalUseTime) {
  SOtp otp{.uid = "o", .name = "GitHub", .acct = "me", .secret = "S", .digits = 6, .period = 30, .algo = "SHA1",
           .created_at = "a", .updated_at = "b"};
  ASSERT_TRUE(applied(kOld, otp));
  // `used_at` is set without a new stamp, as a local fact. The newer record must replace the name
  // and leave this column as it is.
  t.exec("UPDATE otps SET used_at='2030-03-01 08:00:00'");
  otp.name = "GitLab";
  ASSERT_TRUE(applied(kNew, otp));
  EXPECT_EQ(t.text("SELECT name || '|' || used_at || '|' || dirty FROM otps"), "GitLab|2030-03-01 08:00:00|0");
}

TEST_F(SyncRows, MarkRowCleanOnlyForTheStampThatWasSent) {
  ASSERT_TRUE(applied(kOld, note_record("n", "t", "b")));
  // Stands for an edit made while version kOld was being sent. Clearing the flag for kOld would
  // mean the edit is never sent.
  t.exec(std::string("UPDATE notes SET dirty=1, ver='") + kNew + "'");
  auto mark = [&](std::string_view table, std::string_view ver) {
    return t.with_db([&](Database& db) { return mark_row_clean(db, table, "n", ver); });
  };
  // A stamp that no longer matches is a normal case and no error; the row simply stays dirty.
  ASSERT_TRUE(mark("notes", kOld).has_value());
  EXPECT_EQ(t.integer("SELECT dirty FROM notes"), 1);
  ASSERT_TRUE(mark("notes", kNew).has_value());
  EXPECT_EQ(t.integer("SELECT dirty FROM notes"), 0);
  // A table name cannot be bound as an SQL parameter, so it has to be one of the synced tables as
  // a whole. `kv` exists but is not synced, and the next string merely begins with a valid name.
  EXPECT_FALSE(mark("kv", kNew).has_value());
  EXPECT_FALSE(mark("notes SET dirty=0; --", kNew).has_value());
}

TEST_F(SyncRows, ABatchRaisesTheClockAboveEveryStampItReceived) {
  const std::string far = "1999999999999-0005-cccccccccccc";
  // The highest stamp comes first, so a clock that only followed the last row of the batch would
  // end up too low.
  std::vector<IncomingRow> batch = {{far, note_record("n", "t", "b")}, {kOld, reminder_record("r")}};
  auto written = t.with_db([&](Database& db) { return merge_sync_batch(db, t.state.data_folder, batch); });
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written, 2);
  // If the next local stamp sorted below `far`, an edit of the note just received would look older
  // than the version it was made from, and other computers would refuse it.
  EXPECT_GT(next_version_stamp(), far);
}

}  // namespace
}  // namespace quibra
