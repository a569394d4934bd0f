/*
 * Exercises the backups kept beside the database: copying an open store into the `backups` folder,
 * finding the time of the last daily copy and removing old daily ones. The copying tests run
 * against a real database from open_database and read the result back through a second connection.
 * The tests for the search and the clean-up use one-byte files instead, because names and
 * modification times matter there and content does not.
 */
#include "db/snapshot.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "clock/version_clock.h"
#include "db/kv.h"
#include "db/schema.h"
#include "db/sqlite.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

struct TempFolder : testing::TempFolder {
  TempFolder() : testing::TempFolder("quibra-snapshot") {}
};

// Member order matters: db is initialised from dir and clock, which must exist by then, and
// destruction in reverse order closes the database first.
struct Store {
  TempFolder dir;
  VersionClock clock;
  Database db = std::move(*open_database(dir.path, clock));
};

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

fs::file_time_type file_time(SystemTime at) { return std::chrono::file_clock::from_sys(at); }

void touch(const fs::path& file, SystemTime mtime) {
  // The temporary stream closes at the end of this statement. The time has to be set afterwards,
  // since the write itself would move it.
  std::ofstream(file) << "x";
  fs::last_write_time(file, file_time(mtime));
}

SystemTime local(const char* text) { return *parse_local(text); }

// Gives nullopt both when the copy does not open and when the key is absent; a comparison with an
// expected value fails in either case. Opening the copy can leave -wal and -shm files beside it.
std::optional<std::string> kv_in_file(const fs::path& file, const std::string& key) {
  auto db = Database::open_existing(file);
  if (!db) return std::nullopt;
  return kv_get(*db, key).value();
}

TEST(Snapshot, NamesFollowTheLocalTime) {
  // A daily name holds the date alone, so a second snapshot on that day gets the same name; the
  // other names go down to the second.
  EXPECT_EQ(daily_snapshot_name(local("2030-05-06 23:59:59")), "quibra-2030-05-06");
  EXPECT_EQ(replace_snapshot_name("恢复前-", local("2030-05-06 07:08:09")), "恢复前-20300506-070809");
  EXPECT_EQ(replace_snapshot_name("替换前-", local("2031-12-31 00:00:00")), "替换前-20311231-000000");
  EXPECT_EQ(snapshot_folder("/data"), fs::path("/data/backups"));
}

TEST(Snapshot, FirstSnapshotCreatesTheFolderAndCopiesEveryRow) {
  Store s;
  ASSERT_TRUE(kv_set(s.db, "settings", "{\"v\":1}"));
  ASSERT_TRUE(s.db.exec("INSERT INTO notes(uid,title,created_at,updated_at,ver) VALUES('n','笔记','c','u','v')"));
  ASSERT_FALSE(fs::exists(s.dir.path / "backups"));

  auto file = snapshot_database(s.db, s.dir.path, "quibra-2030-05-06");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*file, s.dir.path / "backups" / "quibra-2030-05-06.db");
  EXPECT_EQ(kv_in_file(*file, "settings"), "{\"v\":1}");
  auto copy = Database::open_existing(*file);
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy->query_int("SELECT COUNT(*) FROM notes WHERE title='笔记'"), 1);
  copy->close();
  for (const auto& name : names_in(s.dir.path / "backups")) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

TEST(Snapshot, SameNameReplacesTheOlderFile) {
  Store s;
  ASSERT_TRUE(kv_set(s.db, "k", "first"));
  ASSERT_TRUE(snapshot_database(s.db, s.dir.path, "替换前-20300506-070809"));
  ASSERT_TRUE(kv_set(s.db, "k", "second"));
  auto file = snapshot_database(s.db, s.dir.path, "替换前-20300506-070809");
  ASSERT_TRUE(file);
  EXPECT_EQ(kv_in_file(*file, "k"), "second");
  std::set<std::string> names = names_in(s.dir.path / "backups");
  names.erase("替换前-20300506-070809.db-wal");  // the check above opened the copy
  names.erase("替换前-20300506-070809.db-shm");
  EXPECT_EQ(names, std::set<std::string>{"替换前-20300506-070809.db"});
}

TEST(Snapshot, LeftoverTemporaryCopyDoesNotStopTheNextSnapshot) {
  Store s;
  fs::create_directories(s.dir.path / "backups");
  // The copy is first written to the final name plus ".tmp", so this is what an interrupted run
  // leaves in its way.
  std::ofstream(s.dir.path / "backups" / "quibra-2030-05-06.db.tmp") << "half a copy";
  auto file = snapshot_database(s.db, s.dir.path, "quibra-2030-05-06");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(names_in(s.dir.path / "backups"), std::set<std::string>{"quibra-2030-05-06.db"});
}

TEST(Snapshot, FolderThatCannotBeMadeGivesTheSystemsMessage) {
  Store s;
  // A regular file under the folder's name makes creation fail whatever rights the tests run with.
  // The wording is the system's, so below it is checked only for not being empty.
  std::ofstream(s.dir.path / "backups") << "a file where the folder should be";
  auto file = snapshot_database(s.db, s.dir.path, "quibra-2030-05-06");
  ASSERT_FALSE(file);
  EXPECT_FALSE(file.error().empty());
  EXPECT_TRUE(fs::is_regular_file(s.dir.path / "backups"));
}

TEST(Snapshot, OldFileThatCannotBeReplacedIsKeptAndTheFailureReported) {
  Store s;
  // A directory under the target name cannot be replaced by a file, so the copy is made but the
  // last step fails. The temporary file must then be removed and the old entry left whole.
  fs::create_directories(s.dir.path / "backups" / "quibra-2030-05-06.db" / "inside");
  auto file = snapshot_database(s.db, s.dir.path, "quibra-2030-05-06");
  ASSERT_FALSE(file);
  EXPECT_FALSE(file.error().empty());
  EXPECT_TRUE(fs::exists(s.dir.path / "backups" / "quibra-2030-05-06.db" / "inside"));
  EXPECT_FALSE(fs::exists(s.dir.path / "backups" / "quibra-2030-05-06.db.tmp"));
}

TEST(Snapshot, OnlyDailyEntriesCountAndTheNewestByTimeWins) {
  TempFolder dir;
  EXPECT_EQ(last_daily_snapshot(dir.path), std::nullopt);  // no folder at all
  fs::path backups = dir.path / "backups";
  fs::create_directories(backups);
  // These entries get later times than the daily ones below, so one counted by mistake would win.
  // The prefix and the .db ending are both needed, and the prefix is compared with case.
  touch(backups / "恢复前-20300101-000000.db", local("2030-06-01 12:00:00"));
  touch(backups / "替换前-20300101-000000.db", local("2030-06-02 12:00:00"));
  touch(backups / "quibra-2030-01-09.db.bak", local("2030-06-03 12:00:00"));
  touch(backups / "Quibra-2030-01-10.db", local("2030-06-04 12:00:00"));
  touch(backups / "quibra-\xff.db", local("2030-06-05 12:00:00"));  // not valid Unicode
  EXPECT_EQ(last_daily_snapshot(dir.path), std::nullopt);

  touch(backups / "quibra-2030-01-05.db", local("2030-01-05 03:00:00"));
  touch(backups / "quibra-2030-01-01.db", local("2030-01-07 21:45:10"));  // older name, newer time
  EXPECT_EQ(last_daily_snapshot(dir.path), local("2030-01-07 21:45:10"));

  // The entry's kind is not looked at.
  fs::create_directories(backups / "quibra-folder.db");
  fs::last_write_time(backups / "quibra-folder.db", file_time(local("2030-01-08 00:00:00")));
  EXPECT_EQ(last_daily_snapshot(dir.path), local("2030-01-08 00:00:00"));
}

TEST(Snapshot, EntryTimeOfSingleEntries) {
  TempFolder dir;
  touch(dir.path / "quibra-2030-01-01.db", local("2030-01-01 10:00:00"));
  touch(dir.path / "quibra-2030-01-01.db-wal", local("2030-01-01 10:00:00"));
  EXPECT_EQ(snapshot_entry_time(fs::directory_entry(dir.path / "quibra-2030-01-01.db")), local("2030-01-01 10:00:00"));
  EXPECT_EQ(snapshot_entry_time(fs::directory_entry(dir.path / "quibra-2030-01-01.db-wal")), std::nullopt);
}

TEST(Snapshot, LocalBackupsAnswer) {
  TempFolder dir;
  auto empty = nlohmann::json::parse(local_backups_answer(dir.path));
  EXPECT_EQ(empty, (nlohmann::json{{"dir", (dir.path / "backups").string()}, {"last", nullptr}}));
  // Parsing would lose the order of the keys, so this looks at the raw text: the answer must start
  // with dir.
  EXPECT_EQ(local_backups_answer(dir.path).find("{\"dir\":"), 0u);  // key order: dir, last

  fs::create_directories(dir.path / "backups");
  touch(dir.path / "backups" / "quibra-2030-01-01.db", local("2030-01-07 21:45:59"));
  auto answer = nlohmann::json::parse(local_backups_answer(dir.path));
  // The seconds are cut off, not rounded: 21:45:59 stays 21:45.
  EXPECT_EQ(answer["last"], "2030-01-07 21:45");
}

TEST(Snapshot, RetentionKeepsTheLastSevenDailyNamesOnly) {
  TempFolder dir;
  fs::path backups = dir.path / "backups";
  fs::create_directories(backups);
  std::set<std::string> others = {"恢复前-20300101-000000.db", "替换前-20300101-000000.db", "quibra-2030-01-01.db.bak",
                                  "Quibra-2030-01-02.db", "notes.txt"};
  for (const auto& name : others) touch(backups / name, local("2020-01-01 00:00:00"));
  // Nine days; the newest names get the oldest times, so only name order can pick the right ones.
  for (int day = 1; day <= 9; ++day) {
    char name[32];
    std::snprintf(name, sizeof name, "quibra-2030-01-%02d.db", day);
    // Day 1 gets the latest time and day 9 the earliest. Choosing by time would keep days 1 to 7;
    // choosing by name keeps 3 to 9, and the zero-padded day makes name order the same as date
    // order.
    touch(backups / name, local("2030-02-01 00:00:00") - std::chrono::hours(day));
  }
  prune_daily_snapshots(dir.path);
  std::set<std::string> expected = others;
  for (int day = 3; day <= 9; ++day) {
    char name[32];
    std::snprintf(name, sizeof name, "quibra-2030-01-%02d.db", day);
    expected.insert(name);
  }
  EXPECT_EQ(names_in(backups), expected);

  prune_daily_snapshots(dir.path);  // seven left: nothing more goes
  EXPECT_EQ(names_in(backups), expected);
  prune_daily_snapshots(dir.path / "absent");  // no folder: nothing happens
}

}  // namespace
}  // namespace quibra
