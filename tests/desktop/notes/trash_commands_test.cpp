// The trash through the running program: the list, restore (with the ring state of a reminder whose time passed),
// purge into tombstones, empty, the 30-day chore, and which attachment files go or stay.
#include "notes/trash_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "notes_app.h"

namespace quibra {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Cases start from the base fixture's SetUp, with the main window open and the clock frozen at
// 2026-12-14 09:00:00, so every due or deletion time below is read against that moment. The
// helpers look at an attachment from both sides, its file on disk and its database row, because a
// purge and the chore change these at different times.
struct Trash : testing::NotesApp {
  fs::path file_path(const std::string& file) { return app.data_folder() / "attachments" / file; }
  std::string att(const std::string& file, const std::string& column) {
    return text("SELECT " + column + " FROM attachments WHERE file='" + file + "'");
  }
  // The clock standing at `now`, and one scheduler pass there, with no timed pass before it: what it did.
  json tick_at(const std::string& now) {
    auto [status, body] = app.control("tick", json{{"now", now}, {"frozen", true}}.dump());
    EXPECT_EQ(status, 200) << body;
    return body;
  }
};

TEST_F(Trash, ListsWhatIsDeletedNewestFirstAndRefusesUnknownOperations) {
  std::int64_t older = new_note("旧");
  std::int64_t newer = new_note("新");
  std::int64_t reminder = new_reminder({{"title", "提醒"}, {"due_at", "2026-12-20 10:00"}});
  // Written straight into the table, already deleted. It is the first otp row of the data set, so
  // it gets id 1, which the expected JSON and the restore below rely on.
  exec("INSERT INTO otps(uid,name,acct,secret,created_at,updated_at,deleted_at,ver) "
       "VALUES('o-1','GitHub','me','SECRETSECRET','x','x','2026-12-14 08:00:00','v')");
  ok("delete_note", {{"id", older}});
  // The clock stands still, so without this step both notes would carry the same deletion time and
  // newest-first could not be told.
  at("2026-12-14 09:05:00");
  ok("delete_note", {{"id", newer}});
  ok("delete_reminder", {{"id", reminder}});

  json trash = ok("list_trash");
  ASSERT_EQ(trash["notes"].size(), 2u);
  EXPECT_EQ(trash["notes"][0]["id"], newer);
  EXPECT_EQ(trash["notes"][1]["id"], older);
  EXPECT_EQ(trash["notes"][0]["deleted_at"], "2026-12-14 09:05:00");
  ASSERT_EQ(trash["reminders"].size(), 1u);
  EXPECT_EQ(trash["reminders"][0]["title"], "提醒");
  EXPECT_EQ(trash["otps"], json::parse(R"([{"id":1,"name":"GitHub","acct":"me","deleted_at":"2026-12-14 08:00:00"}])"));

  // Each pair has one wrong half: a capital letter shows that kind and action are matched by exact
  // case, and the last two use a word that is not accepted there.
  for (const auto& [kind, action] : std::vector<std::pair<std::string, std::string>>{
           {"Note", "restore"}, {"note", "Restore"}, {"note", "delete"}, {"file", "purge"}})
    EXPECT_EQ(refused("trash_action", {{"kind", kind}, {"id", older}, {"action", action}}), "不认识的操作") << kind;
  EXPECT_EQ(ok("list_trash")["notes"].size(), 2u);

  ok("trash_action", {{"kind", "otp"}, {"id", 1}, {"action", "restore"}});
  EXPECT_EQ(ok("list_trash")["otps"], json::array());
}

TEST_F(Trash, ARestoredReminderWhoseTimePassedIsNotRungAgain) {
  struct Case {
    json reminder;
    const char* snoozed_until;  // set on the row; empty: none
    int state;
  };
  // A snooze time, when set, decides instead of `due_at`. With now at 09:00, due 08:00 snoozed to
  // 12:00 comes back as state 0, while due 12:00 snoozed to 08:30 comes back as 3. A time equal to
  // now counts as passed, and a repeating reminder keeps state 0 even when its due time is behind.
  const Case cases[] = {
      {{{"title", "过去一次"}, {"due_at", "2026-12-14 08:00"}}, "", 3},
      {{{"title", "正好现在"}, {"due_at", "2026-12-14 09:00"}}, "", 3},
      {{{"title", "将来"}, {"due_at", "2026-12-14 12:00"}}, "", 0},
      {{{"title", "推迟到将来"}, {"due_at", "2026-12-14 08:00"}}, "2026-12-14 12:00", 0},
      {{{"title", "推迟但也过了"}, {"due_at", "2026-12-14 12:00"}}, "2026-12-14 08:30", 3},
      {{{"title", "重复"}, {"due_at", "2026-12-14 08:00"}, {"repeat", {{"kind", "daily"}, {"every", 1}}}}, "", 0},
  };
  for (const auto& c : cases) {
    std::int64_t id = new_reminder(c.reminder);
    if (*c.snoozed_until)
      exec(std::string("UPDATE reminders SET snoozed_until='") + c.snoozed_until + "' WHERE id=" + std::to_string(id));
    ok("delete_reminder", {{"id", id}});
    ok("trash_action", {{"kind", "reminder"}, {"id", id}, {"action", "restore"}});
    // State and cleared deletion mark are read in one string: "3/1" means state 3 and `deleted_at`
    // NULL again.
    EXPECT_EQ(text("SELECT state || '/' || (deleted_at IS NULL) FROM reminders WHERE id=" + std::to_string(id)),
              std::to_string(c.state) + "/1")
        << c.reminder.dump();
  }
  // An id that is not in the trash changes nothing and is no error.
  EXPECT_EQ(ok("trash_action", {{"kind", "reminder"}, {"id", 4242}, {"action", "restore"}}), nullptr);
}

TEST_F(Trash, PurgeLeavesTombstonesAndTheChoreRemovesFilesNoLiveRecordUses) {
  json note = save_note({{"title", "有图"}, {"body", "看图"}});
  std::string uid = note["uid"];
  std::string p1 = upload("png-one", "image/png", "a.png", uid);
  std::string p2 = upload("png-two", "image/png", "b.png", uid);
  // The body can only be written now: uploading needs the note's uid, and the links need the
  // stored names that the uploads returned.
  ok("save_note", {{"note", {{"id", note["id"]}, {"title", "有图"},
                             {"body", "![](att:" + p1 + ")\n![](att:" + p2 + ")"}}}});
  // Another live note shows the second picture in its body: that file must stay.
  save_note({{"title", "引用"}, {"body", "![](att:" + p2 + ")"}});

  ok("delete_note", {{"id", note["id"]}});
  // Cleared by hand so that a 1 in `dirty` afterwards can only come from the purge.
  exec("UPDATE notes SET dirty=0; UPDATE attachments SET dirty=0");
  ok("trash_action", {{"kind", "note"}, {"id", note["id"]}, {"action", "purge"}});
  // Reads as purged 1, empty title, empty body, dirty 1. The texts must be empty strings, since a
  // NULL would turn the whole concatenation into NULL.
  EXPECT_EQ(note_col(note["id"], "purged || '/' || title || '/' || body || '/' || dirty"), "1///1");
  for (const auto& f : {p1, p2}) {
    EXPECT_EQ(att(f, "purged || '/' || dirty || '/' || (deleted_at IS NOT NULL)"), "1/1/1");
    EXPECT_TRUE(fs::exists(file_path(f))) << f;  // files stay until the daily chore
  }
  EXPECT_EQ(ok("list_trash")["notes"], json::array());
  // A tombstone is never restored.
  ok("trash_action", {{"kind", "note"}, {"id", note["id"]}, {"action", "restore"}});
  EXPECT_EQ(note_col(note["id"], "deleted_at IS NOT NULL"), "1");

  // The file without a live user goes, but its row stays with `local_ok` 0. The second file
  // survives although its own row is already marked purged, because the other note's body still
  // links it.
  EXPECT_EQ(tick_at("2027-01-20 09:00:00")["chores"], true);
  EXPECT_FALSE(fs::exists(file_path(p1)));
  EXPECT_EQ(att(p1, "local_ok"), "0");
  EXPECT_TRUE(fs::exists(file_path(p2)));
  EXPECT_EQ(att(p2, "local_ok"), "1");
}

TEST_F(Trash, EmptyPurgesEverythingAndTheChoreWaitsThirtyDays) {
  EXPECT_EQ(ok("empty_trash"), 0);
  std::int64_t a = new_note("a");
  std::int64_t b = new_note("b");
  std::int64_t r = new_reminder({{"title", "r"}, {"due_at", "2026-12-20 10:00"}});
  ok("delete_note", {{"id", a}});
  ok("delete_note", {{"id", b}});
  ok("delete_reminder", {{"id", r}});
  // The answer counts records of all kinds: two notes and one reminder.
  EXPECT_EQ(ok("empty_trash"), 3);
  EXPECT_EQ(integer("SELECT count(*) FROM notes WHERE purged=1"), 2);
  EXPECT_EQ(ok("list_trash"), json::parse(R"({"reminders":[],"notes":[],"otps":[]})"));

  std::int64_t kept = new_note("留");
  // Deleted at 10:00 on January 1, the note reaches thirty days at 10:00 on January 31, so the
  // first tick is one minute short. The records emptied earlier are well past that age, yet the
  // counts of 0 and then 1 show that tombstones are not purged again.
  at("2027-01-01 10:00:00");
  ok("delete_note", {{"id", kept}});
  EXPECT_EQ(tick_at("2027-01-31 09:59:00")["purged"], 0);  // 29 days and 23 hours later
  EXPECT_EQ(note_col(kept, "purged"), "0");
  EXPECT_EQ(tick_at("2027-02-01 10:01:00")["purged"], 1);  // a new day, more than 30 days later
  EXPECT_EQ(note_col(kept, "purged"), "1");
}

}  // namespace
}  // namespace quibra
