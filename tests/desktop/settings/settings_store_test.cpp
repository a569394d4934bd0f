/*
 * Checks how the settings record is kept in a real database in a temporary folder. The record
 * lives as one text under the key "settings", and its synced part is copied into a row of the
 * shared table with a version and a dirty mark. Storing writes both, while the plain key-value
 * write leaves the shared row alone. Two small helpers, for collecting a text column and for
 * removing a file, are tested here as well.
 */
#include "settings/settings_store.h"

#include <gtest/gtest.h>

#include "db/kv.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "settings/shared_settings.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

using testing::TempFolder;

struct Store {
  TempFolder dir;
  // Declared after dir, so it is destroyed first and the database is closed before its folder is
  // removed.
  Database db = std::move(*open_database(dir.path));

  struct Row {
    std::string value, ver;
    std::int64_t dirty;
  };
  std::optional<Row> shared_row() {
    auto stmt = db.prepare("SELECT value, ver, dirty FROM shared WHERE uid='settings'");
    if (!*stmt->step()) return std::nullopt;
    return Row{stmt->column_text(0), stmt->column_text(1), stmt->column_int64(2)};
  }
  void mark_clean() { ASSERT_TRUE(db.exec("UPDATE shared SET dirty=0")); }
};

TEST(SettingsStore, LoadingGivesNothingForAMissingOrUnreadableEntry) {
  Store st;
  EXPECT_EQ(load_settings(st.db), std::nullopt);
  ASSERT_TRUE(kv_set(st.db, "settings", R"({"tags":[{"id":"a","name":"b"}]})"));  // a category without colour
  EXPECT_EQ(load_settings(st.db), std::nullopt);
  ASSERT_TRUE(kv_set(st.db, "settings", "{}"));
  // An empty object is a readable record with every field at its default, unlike a missing entry,
  // which gives nothing.
  EXPECT_EQ(load_settings(st.db), default_settings());
}

TEST(SettingsStore, TheKeyValueWriteLeavesTheSharedRowAlone) {
  Store st;
  Settings s;
  s.snooze_min = 30;
  ASSERT_TRUE(write_settings_kv(st.db, s));
  EXPECT_EQ(kv_get(st.db, "settings"), write_settings_json(s));
  EXPECT_EQ(load_settings(st.db), s);
  EXPECT_FALSE(st.shared_row());
}

TEST(SettingsStore, StoringMakesTheSharedRowDirtyOnlyWhenTheSyncedPartChanged) {
  Store st;
  Settings s;
  ASSERT_TRUE(store_settings(st.db, s));
  auto first = st.shared_row();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->value, write_shared_json(shared_settings_of(s)));
  EXPECT_EQ(first->dirty, 1);
  // Clearing the mark lets the next check tell whether the following save set it again.
  st.mark_clean();

  s.theme = "dark";  // this computer only
  s.launcher.pins = {"app:1"};
  ASSERT_TRUE(store_settings(st.db, s));
  EXPECT_EQ(load_settings(st.db), s);
  auto local_only = st.shared_row();
  // A change outside the synced part must not advance the version either, or the row would look
  // newer with the same content.
  EXPECT_EQ(local_only->ver, first->ver);
  EXPECT_EQ(local_only->dirty, 0);

  s.wrap_time = "20:30";
  ASSERT_TRUE(store_settings(st.db, s));
  auto synced = st.shared_row();
  // Versions are compared as strings, so a later one has to sort after an earlier one as text.
  EXPECT_GT(synced->ver, first->ver);
  EXPECT_EQ(synced->dirty, 1);
  EXPECT_NE(synced->value.find(R"("wrap_time":"20:30")"), std::string::npos);
}

TEST(SettingsStore, ADatabaseErrorIsHandedBack) {
  Database closed;
  EXPECT_FALSE(store_settings(closed, Settings{}));
  EXPECT_FALSE(write_settings_kv(closed, Settings{}));
  EXPECT_EQ(load_settings(closed), std::nullopt);
}

TEST(SettingsStore, CollectingATextColumnStopsAtTheFirstNull) {
  Store st;
  auto texts = st.db.prepare("SELECT 'a' UNION ALL SELECT 'b' UNION ALL SELECT 'c'");
  ASSERT_TRUE(texts);
  EXPECT_EQ(collect_text_column(*texts), (std::vector<std::string>{"a", "b", "c"}));
  // A NULL makes the whole result empty, not a list cut short at "a". A query without rows, below,
  // still gives a list, with nothing in it.
  auto with_null = st.db.prepare("SELECT 'a' UNION ALL SELECT NULL");
  EXPECT_FALSE(collect_text_column(*with_null));
  auto none = st.db.prepare("SELECT 'a' WHERE 0");
  EXPECT_EQ(collect_text_column(*none), std::vector<std::string>{});
}

TEST(SettingsStore, RemovingAFileQuietlyIgnoresWhatIsNotThere) {
  TempFolder dir;
  testing::write_text(dir.path / "f", "x");
  remove_file_quietly(dir.path / "f");
  EXPECT_FALSE(std::filesystem::exists(dir.path / "f"));
  remove_file_quietly(dir.path / "f");
  // Here the parent folder is missing too, which must be ignored just like a missing file.
  remove_file_quietly(dir.path / "none" / "deeper");
}

}  // namespace
}  // namespace quibra
