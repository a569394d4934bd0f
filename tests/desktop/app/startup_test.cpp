// The start-up step through the real program, on fresh and on existing data folders.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "db/kv.h"
#include "db/sqlite.h"
#include "support/running_app.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

using testing::RunningApp;
using testing::TempFolder;
using json = nlohmann::json;
namespace fs = std::filesystem;

fs::path data_of(const fs::path& home) { return home / "data" / "app.quibra"; }

// Dereferences the result unchecked, so the program must have run on `home` before. The tests call
// it once their copy has ended, so the two do not share the file.
Database open_data(const fs::path& home) { return std::move(*Database::open_existing(data_of(home) / "quibra.db")); }

// Runs the program once on `home` so that its database exists, then ends it.
void first_start(const fs::path& home) { RunningApp app({"--autostart"}, home); }

// ASSERT_TRUE in a helper leaves the helper, not the test: a failed statement is reported with its
// text, and the test goes on with its next line.
void exec(Database& db, const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << sql; }

TEST(Startup, AFreshFolderIsANewUserWithOnboarding) {
  TempFolder home;
  {
    RunningApp app({}, home.path);
    auto windows = app.runtime()["windows"];
    EXPECT_TRUE(windows.contains("onboard"));
    EXPECT_FALSE(windows.contains("main"));
    EXPECT_TRUE(windows.contains("flash"));
  }
  Database db = open_data(home.path);
  EXPECT_EQ(kv_get(db, "onboard"), "pending");
  EXPECT_EQ(kv_get(db, "onboard_checklist"), R"({"done":[],"hidden":false})");
  // kv_get answers in two layers: value() unwraps a read that worked, and what is left is empty
  // when the key is not there.
  auto settings = kv_get(db, "settings").value();
  ASSERT_TRUE(settings);
  EXPECT_EQ(json::parse(*settings)["snooze_min"], 10);
  EXPECT_EQ(kv_get(db, "todo_pics_ready"), "1");
  EXPECT_EQ(kv_get(db, "otp_resync"), "1");
  // The settings are in kv, but settings equal to the defaults get no shared row; the seeding
  // tests further down build on this.
  EXPECT_EQ(shared_get(db, "settings"), std::nullopt);
}

TEST(Startup, RemindersWithoutSettingsMeanAnExistingUser) {
  TempFolder home;
  first_start(home.path);
  {
    Database db = open_data(home.path);
    // Without these three keys the database looks as if it had never been set up, so the reminder
    // added next is the sign of earlier use.
    exec(db, "DELETE FROM kv WHERE key IN ('settings','onboard','onboard_checklist')");
    exec(db,
         "INSERT INTO reminders(uid,title,due_at,created_at,updated_at,ver) VALUES('r1','交房租','2026-12-20 09:00',"
         "'2026-12-01 08:00:00','2026-12-01 08:00:00','1765000000000-0000-aaaaaaaaaaaa')");
  }
  {
    RunningApp app({}, home.path);
    EXPECT_TRUE(app.runtime()["windows"].contains("main"));
    EXPECT_FALSE(app.runtime()["windows"].contains("onboard"));
  }
  Database db = open_data(home.path);
  // An existing user gets no onboard entry at all, rather than a finished one, and a checklist
  // that is hidden from the start; a new user has `pending` and `hidden:false`.
  EXPECT_EQ(kv_get(db, "onboard"), std::nullopt);
  EXPECT_EQ(kv_get(db, "onboard_checklist"), R"({"done":[],"hidden":true})");
}

TEST(Startup, PictureOnlyNotesMoveOntoTheirReminders) {
  TempFolder home;
  first_start(home.path);
  {
    Database db = open_data(home.path);
    exec(db, "DELETE FROM kv WHERE key IN ('todo_pics_ready','todo_pics_moved')");
    exec(db,
         "INSERT INTO reminders(id,uid,title,due_at,created_at,updated_at,ver) VALUES(5,'r5','体检','2026-12-20 "
         "09:00','t','t','1765000000000-0000-aaaaaaaaaaaa')");
    // Each entry is id, body and tag. All four notes carry the tag rpic and point to reminder 5,
    // so the body alone decides whether a note is moved.
    const char* notes[][3] = {
        {"1", "![](att:a1.png) ![x](att:b-2.jpg)", "rpic"},  // qualifies
        {"2", "![](att:c.png) 还有字", "rpic"},                // other text: stays
        {"3", "![](att:有空格 d.png)", "rpic"},               // not an ASCII file name: stays
        {"4", "![](att:)", "rpic"},                            // empty file name: stays
    };
    for (const auto& n : notes)
      exec(db, std::string("INSERT INTO notes(id,uid,title,body,tag,reminder_id,reminder_uid,created_at,updated_at,ver) "
                           "VALUES(") +
                   n[0] + ",'n" + n[0] + "','图','" + n[1] + "','" + n[2] +
                   "',5,'r5','t','t','1765000000000-0000-aaaaaaaaaaaa')");
    // All three files are put on note n1, c.png too, although note 2 is the one that names it.
    // That c.png ends up without a reminder shows that files are picked by the names in the body,
    // not by note_uid.
    for (const char* file : {"a1.png", "b-2.jpg", "c.png"})
      exec(db, std::string("INSERT INTO attachments(uid,file,mime,size,sha256,note_uid,created_at,ver) VALUES('u-") +
                   file + "','" + file + "','image/png',1,'x','n1','t','1765000000000-0000-aaaaaaaaaaaa')");
  }
  { RunningApp app({"--autostart"}, home.path); }
  Database db = open_data(home.path);
  EXPECT_EQ(kv_get(db, "todo_pics_moved"), "1");
  auto q = db.prepare("SELECT reminder_uid, note_uid FROM attachments WHERE file=?1");
  for (const char* file : {"a1.png", "b-2.jpg"}) {
    // One statement serves both files, and SQLite refuses a bind on a statement that was stepped
    // and not reset.
    q->reset();
    q->bind(1, std::string(file));
    ASSERT_TRUE(*q->step());
    EXPECT_EQ(q->column_opt_text(0), "r5") << file;
    EXPECT_FALSE(q->column_opt_text(1).has_value()) << file;
  }
  q->reset();
  q->bind(1, std::string("c.png"));
  ASSERT_TRUE(*q->step());
  EXPECT_FALSE(q->column_opt_text(0).has_value());
  // Each column is a condition that reads as 1 when it holds. The moved note stays as a row,
  // marked deleted and without its reminder and tag.
  auto note = db.prepare("SELECT deleted_at IS NOT NULL, reminder_id IS NULL, tag IS NULL FROM notes WHERE id=?1");
  note->bind(1, std::int64_t{1});
  ASSERT_TRUE(*note->step());
  EXPECT_EQ(note->column_int64(0), 1);
  EXPECT_EQ(note->column_int64(1), 1);
  EXPECT_EQ(note->column_int64(2), 1);
  EXPECT_EQ(*db.query_int("SELECT COUNT(*) FROM notes WHERE deleted_at IS NULL"), 3);
}

// A note window's draft stays while its note is alive or in the trash; the draft of a note that is purged or has
// no row any more (a purge that came through sync, a replacing restore) goes at start. The quick note's stays.
TEST(Startup, DraftsOfNotesThatAreGoneAreClearedAndTheOthersStay) {
  TempFolder home;
  first_start(home.path);
  {
    Database db = open_data(home.path);
    exec(db,
         "INSERT INTO notes(id,uid,title,body,created_at,updated_at,ver,deleted_at,purged) VALUES"
         "(1,'n1','活着','','t','t','1765000000000-0000-aaaaaaaaaaaa',NULL,0),"
         "(2,'n2','回收站','','t','t','1765000000000-0000-aaaaaaaaaaaa','2026-12-01 08:00:00',0),"
         "(3,'n3','','','t','t','1765000000000-0000-aaaaaaaaaaaa','2026-12-01 08:00:00',1)");
    // Drafts are keyed by note id, not uid. note:4 has no row in notes; qnote names no note
    // either, yet that must not be a reason to drop it.
    for (const char* name : {"note:1", "note:2", "note:3", "note:4", "qnote"})
      ASSERT_TRUE(kv_set(db, std::string("draft:") + name, "没存上的"));
  }
  { RunningApp app({"--autostart"}, home.path); }
  Database db = open_data(home.path);
  for (const auto& [name, kept] : {std::pair{"note:1", true}, std::pair{"note:2", true}, std::pair{"note:3", false},
                                   std::pair{"note:4", false}, std::pair{"qnote", true}}) {
    EXPECT_EQ(kv_get(db, std::string("draft:") + name).value().has_value(), kept) << name;
  }
}

TEST(Startup, ChangedSyncedSettingsAreSeededOnceAndNoteTagsGetFolders) {
  TempFolder home;
  first_start(home.path);
  std::string device;
  {
    Database db = open_data(home.path);
    device = kv_get(db, "device_id").value().value();
    auto settings = json::parse(kv_get(db, "settings").value().value());
    settings["tags"][0]["color"] = "#123456";
    // Clearing the mark makes the next start turn tags into folders again.
    settings["note_cats_ready"] = false;
    ASSERT_TRUE(kv_set(db, "settings", settings.dump()));
    std::string work_id = settings["tags"][0]["id"];
    exec(db, "INSERT INTO notes(uid,title,tag,created_at,updated_at,ver) VALUES('n9','t','" + work_id +
                 "','t','t','1765000000000-0000-aaaaaaaaaaaa')");
  }
  { RunningApp app({"--autostart"}, home.path); }
  std::string ver_after_first;
  {
    Database db = open_data(home.path);
    auto row = db.prepare("SELECT ver FROM shared WHERE uid='settings'");
    ASSERT_TRUE(*row->step());
    ver_after_first = row->column_text(0);
    auto settings = json::parse(kv_get(db, "settings").value().value());
    EXPECT_TRUE(settings["note_cats_ready"].get<bool>());
    std::string work_id = settings["tags"][0]["id"];
    int copies = 0;
    // The comparison adds 1 or 0. The count has to be exactly 1, so a folder made twice fails as
    // well as one not made.
    for (const auto& folder : settings["note_cats"]) copies += folder["id"] == work_id;
    EXPECT_EQ(copies, 1);
  }
  // A folder was added, so the settings were stored with their shared row; a start without changes keeps it.
  EXPECT_FALSE(ver_after_first.empty());
  { RunningApp app({"--autostart"}, home.path); }
  Database db = open_data(home.path);
  auto row = db.prepare("SELECT ver FROM shared WHERE uid='settings'");
  ASSERT_TRUE(*row->step());
  EXPECT_EQ(row->column_text(0), ver_after_first);
}

TEST(Startup, SyncedSettingsEqualToTheDefaultsWriteNoSharedRowAndAChangeSeedsIt) {
  TempFolder home;
  first_start(home.path);
  std::string device;
  {
    Database db = open_data(home.path);
    device = kv_get(db, "device_id").value().value();
    auto settings = json::parse(kv_get(db, "settings").value().value());
    // note_cats_ready is left as it is, unlike in the test above, so the shared row comes from the
    // seeding and not from an added folder.
    settings["tags"][0]["color"] = "#123456";
    ASSERT_TRUE(kv_set(db, "settings", settings.dump()));
  }
  { RunningApp app({"--autostart"}, home.path); }
  Database db = open_data(home.path);
  auto row = db.prepare("SELECT ver, dirty FROM shared WHERE uid='settings'");
  ASSERT_TRUE(*row->step());
  // A seeded row takes a version of zeros plus the device id. Compared as text it sorts before a
  // stamp such as 1765000000000-0000-aaaaaaaaaaaa, yet the row is marked dirty.
  EXPECT_EQ(row->column_text(0), "0000000000000-0000-" + device);
  EXPECT_EQ(row->column_int64(1), 1);
}

TEST(Startup, WithoutADisplayTheMissingDataFolderQuestionIsPrintedAndTheProgramEnds) {
  TempFolder home;
  const fs::path app = data_of(home.path);
  fs::create_directories(app);
  const fs::path gone = home.path / "U盘" / "趣布数据";
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // the program reads it.
  std::ofstream(app / "location.json") << json{{"dir", gone.string()}, {"moving", nullptr}, {"existing", false}};

  // Without the test hooks the question goes to the system's dialog, which cannot be shown without a display.
  auto end = testing::run_once(home.path, {"--headless"}, std::chrono::seconds(30));
  EXPECT_FALSE(end.timed_out);
  EXPECT_EQ(end.exit_code, 0);
  // The title, the text with the folder's path and the line about cancelling are looked for one by
  // one, so the test does not fix what stands between them.
  for (const std::string& part : {std::string("趣布：找不到数据文件夹\n"),
                                  "趣布的数据放在这个文件夹，现在找不到了：\n" + gone.string() + "\n",
                                  std::string("点「取消」不打开趣布。")})
    EXPECT_NE(end.err.find(part), std::string::npos) << end.err;
  // Cancel: nothing else ran.
  EXPECT_FALSE(fs::exists(app / "quibra.db"));
  EXPECT_FALSE(fs::exists(app / "logs"));
  EXPECT_EQ(json::parse(std::ifstream(app / "location.json"))["dir"], gone.string());
}

}  // namespace
}  // namespace quibra
