// Changes that must not be seen half done: deleting a note folder (stored settings and the notes' folder), and
// purging a reminder or a note from the trash (the row, its linked notes, its attachments). A trigger makes the
// last statement fail; nothing of the change may remain.
#include <gtest/gtest.h>

#include "notes/note_commands.h"
#include "notes/trash_commands.h"
#include "settings/settings_store.h"
#include "support/test_app.h"

namespace quibra {
namespace {

using testing::TestApp;

// Gives text for either outcome, so an unexpected success shows its answer in the test output
// instead of an error being read that is not there.
std::string failure(const Answer& answer) { return answer ? "succeeded: " + *answer : answer.error(); }

TEST(AllOrNothing, AFolderDeletionThatFailsLeavesSettingsAndNotesAsTheyWere) {
  TestApp a;
  testing::FixedNow now{"2026-12-14 09:00:00"};
  Settings settings = default_settings();
  settings.note_cats = {TagDef{"top", "顶", "blue", "", std::nullopt}, TagDef{"sub", "子", "blue", "", "top"}};
  // The settings go both into memory and into the database, because the failed deletion must leave
  // each copy unchanged and both are compared below.
  a.state.settings.set(settings);
  ASSERT_TRUE(a.with_db([&](Database& db) { return store_settings(db, settings); }));
  a.exec("INSERT INTO notes(uid,title,body,tag,created_at,updated_at,ver,dirty) VALUES('n','a','','top','t','t','v',0)");
  // Fires only for a statement that sets tag. In SQLite, ABORT undoes that one statement and keeps
  // earlier ones of the same transaction, so the settings are restored only if the command rolls
  // back the whole change.
  a.exec("CREATE TRIGGER no_moves BEFORE UPDATE OF tag ON notes BEGIN SELECT RAISE(ABORT, 'moves refused'); END");

  auto answer = delete_note_folder(a.app, "top");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "moves refused");
  auto stored = a.with_db([](Database& db) { return load_settings(db); });
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->note_cats, settings.note_cats);
  EXPECT_EQ(a.state.settings.get().note_cats, settings.note_cats);
  EXPECT_EQ(a.text("SELECT tag || '/' || dirty FROM notes"), "top/0");
  // No event may go out for a change that was rolled back.
  EXPECT_EQ(a.events.names(), std::vector<std::string>{});

  a.exec("DROP TRIGGER no_moves");
  // The same call now succeeds, so the failed attempt left nothing behind that blocks a retry.
  EXPECT_EQ(delete_note_folder(a.app, "top").value_or("failed"), "1");
  EXPECT_EQ(a.text("SELECT ifnull(tag, '-') FROM notes"), "-");
  EXPECT_EQ(a.events.names(), (std::vector<std::string>{"settings-changed", "data-changed"}));
}

TEST(AllOrNothing, APurgeThatFailsLeavesTheTrashAsItWas) {
  TestApp a;
  testing::FixedNow now{"2026-12-14 09:00:00"};
  // The note is linked to the reminder by id and uid, and each of the two owns one attachment.
  // Either purge therefore has to update an attachment, which is where the trigger stops it.
  a.exec("INSERT INTO reminders(id,uid,title,due_at,created_at,updated_at,deleted_at,ver,dirty) "
         "VALUES(1,'r','提醒','2026-12-20 10:00','t','t','2026-12-10 00:00:00','v',0)");
  a.exec("INSERT INTO notes(id,uid,title,body,reminder_id,reminder_uid,created_at,updated_at,deleted_at,ver,dirty) "
         "VALUES(1,'n','笔记','','1','r','t','t','2026-12-10 00:00:00','v',0)");
  a.exec("INSERT INTO attachments(uid,file,mime,size,sha256,created_at,ver,reminder_uid,dirty) "
         "VALUES('a1','a1.png','image/png',1,'x','t','v','r',0)");
  a.exec("INSERT INTO attachments(uid,file,mime,size,sha256,created_at,ver,note_uid,dirty) "
         "VALUES('a2','a2.png','image/png',1,'x','t','v','n',0)");
  a.exec("CREATE TRIGGER no_purge BEFORE UPDATE OF purged ON attachments BEGIN SELECT RAISE(ABORT, 'refused'); END");

  EXPECT_EQ(failure(trash_action(a.app, "reminder", 1, "purge")), "refused");
  // A completed purge blanks the title, so the title still being there shows that the row's own
  // update was undone as well.
  EXPECT_EQ(a.text("SELECT purged || '/' || title || '/' || dirty FROM reminders"), "0/提醒/0");
  EXPECT_EQ(a.text("SELECT reminder_id || '/' || dirty FROM notes"), "1/0");
  EXPECT_EQ(failure(trash_action(a.app, "note", 1, "purge")), "refused");
  EXPECT_EQ(a.text("SELECT purged || '/' || title FROM notes"), "0/笔记");
  // Both attachments are unpurged and unmarked after the two failed attempts.
  EXPECT_EQ(a.integer("SELECT count(*) FROM attachments WHERE purged=0 AND dirty=0"), 2);

  a.exec("DROP TRIGGER no_purge");
  EXPECT_EQ(trash_action(a.app, "reminder", 1, "purge").value_or("failed"), "null");
  // The purged row stays in the table as a marked entry with an empty title; it is not deleted.
  EXPECT_EQ(a.text("SELECT purged || '/' || title FROM reminders"), "1/");
  // The note outlives its reminder and only loses the link to it.
  EXPECT_EQ(a.text("SELECT ifnull(reminder_id, '-') FROM notes"), "-");
  EXPECT_EQ(a.text("SELECT purged FROM attachments WHERE uid='a1'"), "1");
}

}  // namespace
}  // namespace quibra
