// The one-time start-up migrations when their marker cannot be read: on a real database whose reads of the
// key-value entries are refused while writes still work, each migration fails instead of running a second time.
#include "app/migrations.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "db/kv.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "db/sqlite_faults.h"
#include "settings/settings.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

struct Store {
  testing::TempFolder dir{"quibra-migrations"};
  Database db = std::move(*open_database(dir.path));

  void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << sql; }
};

TEST(Migrations, AResetSyncPositionWhoseMarkerCannotBeReadFailsAndKeepsThePosition) {
  Store s;
  ASSERT_TRUE(kv_set(s.db, "otp_resync", "1"));  // ran at an earlier start
  ASSERT_TRUE(kv_set(s.db, "sync_seq", "42"));
  {
    testing::RefusedAccess no_read(s.db, SQLITE_READ, "kv", "value");
    auto reset = reset_sync_position_once(s.db);
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error(), "access to kv.value is prohibited");
  }
  EXPECT_EQ(kv_get(s.db, "sync_seq"), "42");
  ASSERT_TRUE(reset_sync_position_once(s.db));  // readable again: the marker says it ran
  EXPECT_EQ(kv_get(s.db, "sync_seq"), "42");
}

TEST(Migrations, APictureMigrationWhoseMarkerCannotBeReadFailsAndMovesNothing) {
  Store s;
  ASSERT_TRUE(kv_set(s.db, "todo_pics_ready", "1"));  // ran at an earlier start
  // A picture-only note linked to a reminder, made after that run: the migration must not take it now.
  s.exec("INSERT INTO reminders(id,uid,title,due_at,created_at,updated_at,ver) VALUES(5,'r5','体检',"
         "'2026-12-20 09:00','t','t','1765000000000-0000-aaaaaaaaaaaa')");
  s.exec("INSERT INTO notes(id,uid,title,body,tag,reminder_id,reminder_uid,created_at,updated_at,ver) VALUES(1,'n1',"
         "'图','![](att:a1.png)','rpic',5,'r5','t','t','1765000000000-0000-aaaaaaaaaaaa')");
  Settings settings = default_settings();
  {
    testing::RefusedAccess no_read(s.db, SQLITE_READ, "kv", "value");
    auto migrated = migrate_reminder_pictures(s.db, settings);
    ASSERT_FALSE(migrated);
    EXPECT_EQ(migrated.error(), "access to kv.value is prohibited");
  }
  EXPECT_EQ(*s.db.query_int("SELECT COUNT(*) FROM notes WHERE id=1 AND deleted_at IS NULL AND reminder_id=5"), 1);
  EXPECT_EQ(kv_get(s.db, "todo_pics_moved"), std::nullopt);
}

}  // namespace
}  // namespace quibra
