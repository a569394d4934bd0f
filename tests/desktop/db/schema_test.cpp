/*
 * Checks how open_database turns a folder into a ready store, whether the folder is empty, already
 * current, partly upgraded, from before record uids, or holds something that is no database.
 * Helpers read tables, columns and indexes back from SQLite's own catalogue and compare them with
 * kExpectedSchema, while others write older files by hand for the open to meet. The last group
 * follows the VersionClock passed to the open: its node comes from the stored device_id, its time
 * and counter from the greatest stored stamp. Where a result depends on the time, a ClockAt is set
 * up before the open.
 */
#include "db/schema.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "clock/version_clock.h"
#include "db/kv.h"
#include "diag/log_folder_for_tests.h"
#include "platform/now.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

struct TempFolder : testing::TempFolder {
  TempFolder() : testing::TempFolder("quibra-schema") {}
};

// Puts the back end's clock at a local time for the length of a test.
struct ClockAt {
  // The override is process-wide state, not a property of one clock object, so a ClockAt must be
  // constructed before the call that reads the time. The destructor clears it instead of putting
  // back an earlier value: two nested in one test would leave the outer one without effect after
  // the inner one ends.
  explicit ClockAt(const char* local) { set_now(parse_local(local)); }
  ~ClockAt() { set_now(std::nullopt); }
};

// One column as the schema defines it: its name and its definition text.
struct ColumnDef {
  const char* name;
  // SQL text in a fixed order: the type first, DEFAULT last. info_of takes all that follows
  // "DEFAULT " as the default, so a constraint written after it would be read as part of the
  // value.
  const char* definition;
};

// Every table after the open: the batch's columns followed by the upgrade columns, as the store defines them.
const std::map<std::string, std::vector<ColumnDef>> kExpectedSchema = {
    {"reminders",
     {{"id", "INTEGER PRIMARY KEY"}, {"uid", "TEXT NOT NULL UNIQUE"}, {"title", "TEXT NOT NULL"},
      {"detail", "TEXT NOT NULL DEFAULT ''"}, {"tag", "TEXT"}, {"urgent", "INTEGER NOT NULL DEFAULT 0"},
      {"due_at", "TEXT NOT NULL"}, {"repeat", "TEXT NOT NULL DEFAULT '{}'"}, {"snoozed_until", "TEXT"},
      {"done", "INTEGER NOT NULL DEFAULT 0"}, {"state", "INTEGER NOT NULL DEFAULT 0"},
      {"snooze_count", "INTEGER NOT NULL DEFAULT 0"}, {"last_done_at", "TEXT"}, {"completed_at", "TEXT"},
      {"only_on", "TEXT NOT NULL DEFAULT '[]'"}, {"created_at", "TEXT NOT NULL"}, {"updated_at", "TEXT NOT NULL"},
      {"deleted_at", "TEXT"}, {"purged", "INTEGER NOT NULL DEFAULT 0"}, {"ver", "TEXT NOT NULL"},
      {"dirty", "INTEGER NOT NULL DEFAULT 1"}, {"note_uid", "TEXT"}, {"todo", "TEXT"},
      {"vague", "INTEGER NOT NULL DEFAULT 0"}, {"allday", "INTEGER NOT NULL DEFAULT 0"}, {"started_at", "TEXT"},
      {"used_sec", "INTEGER"}}},
    {"notes",
     {{"id", "INTEGER PRIMARY KEY"}, {"uid", "TEXT NOT NULL UNIQUE"}, {"title", "TEXT NOT NULL"},
      {"body", "TEXT NOT NULL DEFAULT ''"}, {"tag", "TEXT"}, {"reminder_id", "INTEGER"}, {"reminder_uid", "TEXT"},
      {"created_at", "TEXT NOT NULL"}, {"updated_at", "TEXT NOT NULL"}, {"deleted_at", "TEXT"},
      {"purged", "INTEGER NOT NULL DEFAULT 0"}, {"ver", "TEXT NOT NULL"}, {"dirty", "INTEGER NOT NULL DEFAULT 1"},
      {"pinned_at", "TEXT"}, {"base_ver", "TEXT"}}},
    {"kv", {{"key", "TEXT PRIMARY KEY"}, {"value", "TEXT NOT NULL"}}},
    {"attachments",
     {{"id", "INTEGER PRIMARY KEY"}, {"uid", "TEXT NOT NULL UNIQUE"}, {"file", "TEXT NOT NULL"},
      {"mime", "TEXT NOT NULL"}, {"size", "INTEGER NOT NULL"}, {"sha256", "TEXT NOT NULL"}, {"note_uid", "TEXT"},
      {"created_at", "TEXT NOT NULL"}, {"deleted_at", "TEXT"}, {"purged", "INTEGER NOT NULL DEFAULT 0"},
      {"ver", "TEXT NOT NULL"}, {"dirty", "INTEGER NOT NULL DEFAULT 1"}, {"local_ok", "INTEGER NOT NULL DEFAULT 1"},
      {"name", "TEXT NOT NULL DEFAULT ''"}, {"only_on", "TEXT"}, {"reminder_uid", "TEXT"}}},
    {"inbox",
     {{"id", "INTEGER PRIMARY KEY"}, {"uid", "TEXT NOT NULL UNIQUE"}, {"phone", "TEXT NOT NULL DEFAULT ''"},
      {"received_at", "TEXT NOT NULL"}, {"sent_at", "TEXT"}, {"text", "TEXT NOT NULL DEFAULT ''"},
      {"images", "TEXT NOT NULL DEFAULT '[]'"}, {"status", "INTEGER NOT NULL DEFAULT 0"}, {"ver", "TEXT NOT NULL"},
      {"dirty", "INTEGER NOT NULL DEFAULT 1"}}},
    {"devices",
     {{"uid", "TEXT PRIMARY KEY"}, {"name", "TEXT NOT NULL"}, {"ver", "TEXT NOT NULL"},
      {"dirty", "INTEGER NOT NULL DEFAULT 1"}}},
    {"shared",
     {{"uid", "TEXT PRIMARY KEY"}, {"value", "TEXT NOT NULL"}, {"ver", "TEXT NOT NULL"},
      {"dirty", "INTEGER NOT NULL DEFAULT 1"}}},
    {"otps",
     {{"id", "INTEGER PRIMARY KEY"}, {"uid", "TEXT NOT NULL UNIQUE"}, {"name", "TEXT NOT NULL"},
      {"acct", "TEXT NOT NULL DEFAULT ''"}, {"secret", "TEXT NOT NULL"}, {"digits", "INTEGER NOT NULL DEFAULT 6"},
      {"period", "INTEGER NOT NULL DEFAULT 30"}, {"algo", "TEXT NOT NULL DEFAULT 'SHA1'"},
      {"pinned", "INTEGER NOT NULL DEFAULT 0"}, {"pos", "INTEGER NOT NULL DEFAULT 0"}, {"used_at", "TEXT"},
      {"created_at", "TEXT NOT NULL"}, {"updated_at", "TEXT NOT NULL"}, {"deleted_at", "TEXT"},
      {"purged", "INTEGER NOT NULL DEFAULT 0"}, {"ver", "TEXT NOT NULL"}, {"dirty", "INTEGER NOT NULL DEFAULT 1"}}},
};

// What SQLite reports of one column: type, NOT NULL, default expression, primary key, sole column of a UNIQUE
// index.
struct ColumnInfo {
  std::string type;
  bool not_null = false;
  // The default as SQL source, quotes included: `TEXT NOT NULL DEFAULT ''` gives the two quote
  // characters, not an empty string. nullopt means that no DEFAULT was declared.
  std::optional<std::string> default_value;
  bool primary_key = false;
  // Comes from a UNIQUE constraint alone. A TEXT PRIMARY KEY also has an automatic unique index,
  // but columns_of filters that one out, so this stays false there as it does in info_of.
  bool unique = false;
  bool operator==(const ColumnInfo&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// ColumnInfo; with it a failed comparison prints the two columns as SQL-like text instead of raw
// bytes.
std::ostream& operator<<(std::ostream& out, const ColumnInfo& c) {
  return out << c.type << (c.not_null ? " NOT NULL" : "") << (c.default_value ? " DEFAULT " + *c.default_value : "")
             << (c.primary_key ? " PRIMARY KEY" : "") << (c.unique ? " UNIQUE" : "");
}

// Reads a definition text the way SQLite will report it.
ColumnInfo info_of(const std::string& definition) {
  ColumnInfo info;
  info.type = definition.substr(0, definition.find(' '));
  // A primary key without its own NOT NULL stays false here, and SQLite's table_info reports the
  // same: `TEXT PRIMARY KEY` has notnull 0.
  info.not_null = definition.find("NOT NULL") != std::string::npos;
  info.primary_key = definition.find("PRIMARY KEY") != std::string::npos;
  info.unique = definition.find("UNIQUE") != std::string::npos;
  if (auto at = definition.find("DEFAULT "); at != std::string::npos) info.default_value = definition.substr(at + 8);
  return info;
}

// Lists a table's columns in order, each with what SQLite says of it. table_info does not tell
// whether a column is unique, so the names of unique columns are gathered first and looked up
// while the columns are read. A table that does not exist gives an empty list, not an error.
std::vector<std::pair<std::string, ColumnInfo>> columns_of(Database& db, const std::string& table) {
  std::set<std::string> unique_columns;
  // Origin 'u' picks the indexes that a UNIQUE constraint made; primary keys have 'pk' and CREATE
  // INDEX has 'c'. The count of 1 drops constraints over several columns, whose members are not
  // unique on their own.
  auto idx = db.prepare(
      "SELECT ii.name FROM pragma_index_list(?1) il JOIN pragma_index_info(il.name) ii "
      "WHERE il.[unique]=1 AND il.origin='u' AND (SELECT COUNT(*) FROM pragma_index_info(il.name))=1");
  idx->bind(1, table);
  while (*idx->step()) unique_columns.insert(idx->column_text(0));

  std::vector<std::pair<std::string, ColumnInfo>> out;
  // `notnull` is quoted because SQLite has a keyword of that spelling. Ordering by cid gives the
  // table's own column order, in which a column added by ALTER TABLE comes last.
  auto stmt = db.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1) ORDER BY cid");
  stmt->bind(1, table);
  while (*stmt->step()) {
    ColumnInfo info{stmt->column_text(1), stmt->column_int64(2) != 0, stmt->column_opt_text(3),
                    stmt->column_int64(4) != 0, unique_columns.contains(stmt->column_text(0))};
    out.emplace_back(stmt->column_text(0), info);
  }
  return out;
}

std::set<std::string> table_names(Database& db) {
  std::set<std::string> names;
  auto stmt = db.prepare("SELECT name FROM sqlite_master WHERE type='table'");
  while (*stmt->step()) names.insert(stmt->column_text(0));
  return names;
}

// The whole schema as one string, so two moments can be compared with a single EXPECT_EQ.
// Automatic indexes have a NULL sql; without COALESCE the concatenation would be NULL and the
// index would lose its name from the text. Sorting by name keeps the result independent of
// creation order.
std::string schema_text(Database& db) {
  std::string text;
  auto stmt = db.prepare("SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_master ORDER BY name");
  while (*stmt->step()) text += stmt->column_text(0) + "\n";
  return text;
}

std::set<std::string> folder_names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Opens the file without open_database, so no table is created, upgraded or archived and a test
// can lay down an older layout. The check is an EXPECT because ASSERT macros return without a
// value and cannot be used in a function that returns one.
Database open_raw(const fs::path& file) {
  auto db = Database::open(file);
  EXPECT_TRUE(db) << db.error();
  return std::move(*db);
}

// A failed ASSERT returns from this helper alone; the calling test is marked as failed but carries
// on with its next line.
void run(Database& db, const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << sql << ": " << db.error_text(); }

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(OpenDatabase, FreshFolderGetsExactlyTheSchema) {
  TempFolder dir;
  VersionClock clock;
  auto db = open_database(dir.path, clock);
  ASSERT_TRUE(db) << db.error();

  std::set<std::string> expected_tables;
  for (const auto& [table, _] : kExpectedSchema) expected_tables.insert(table);
  EXPECT_EQ(table_names(*db), expected_tables);
  for (const auto& [table, defs] : kExpectedSchema) {
    auto actual = columns_of(*db, table);
    ASSERT_EQ(actual.size(), defs.size()) << table;
    for (std::size_t i = 0; i < defs.size(); ++i) {
      EXPECT_EQ(actual[i].first, defs[i].name) << table << " column " << i;
      EXPECT_EQ(actual[i].second, info_of(defs[i].definition)) << table << "." << defs[i].name;
    }
  }
  // No declared indexes beyond those of the primary keys and UNIQUE columns, the one for the notes' list, the two
  // for when reminders ring and the version stamps of the tables that grow.
  const char* const indexes[] = {"notes_list", "reminders_when", "reminders_state", "reminders_ver", "notes_ver",
                                 "attachments_ver", "inbox_ver", "otps_ver"};
  // Automatic indexes have no sql, so this counts those made by CREATE INDEX. Eight in total, and
  // each of the eight names found once below, leaves no room for an unlisted one.
  EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND sql IS NOT NULL"),
            std::ssize(indexes));
  for (const char* name : indexes)
    EXPECT_EQ(*db->query_int(std::string("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='") + name +
                             "'"),
              1)
        << name;
  // WAL mode is stored in the database file, whereas the three settings after it belong to the
  // connection; they are therefore read through the very connection that open_database returned.
  auto journal = db->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(journal && *journal->step());
  EXPECT_EQ(journal->column_text(0), "wal");
  EXPECT_EQ(*db->query_int("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(*db->query_int("PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(*db->query_int("PRAGMA synchronous"), 2);  // FULL
  EXPECT_TRUE(fs::exists(dir.path / "quibra.db"));
}

// The clock is seeded at every open from the greatest well-formed stamp: in the tables that grow, a read of the
// stamps' index from its end, never of every row.
TEST(OpenDatabase, TheGreatestStampIsReadFromAnIndex) {
  TempFolder dir;
  VersionClock clock;
  auto db = open_database(dir.path, clock);
  ASSERT_TRUE(db) << db.error();
  std::string pattern = "'";
  // GLOB has no repeat count, so the digit class is written out 13 times. The pattern accepts 13
  // digits and a dash, then anything: the time part of a well-formed stamp.
  for (int i = 0; i < 13; ++i) pattern += "[0-9]";
  pattern += "-*'";
  for (const std::string table : {"reminders", "notes", "attachments", "inbox", "otps"}) {
    SCOPED_TRACE(table);
    auto plan = db->prepare("EXPLAIN QUERY PLAN SELECT MAX(ver) FROM " + table + " WHERE ver GLOB " + pattern);
    ASSERT_TRUE(plan) << plan.error();
    std::string steps;
    ASSERT_TRUE(plan->for_each_row([&](Statement& row) { steps += row.column_text(3) + "\n"; }));
    // COVERING means that SQLite answers from the index alone and does not visit the table's rows.
    EXPECT_NE(steps.find("USING COVERING INDEX " + table + "_ver"), std::string::npos) << steps;
  }
}

TEST(OpenDatabase, SecondOpenChangesNothing) {
  TempFolder dir;
  VersionClock clock;
  std::string first;
  std::string id;
  {
    auto db = open_database(dir.path, clock);
    ASSERT_TRUE(db);
    first = schema_text(*db);
    id = kv_get(*db, "device_id").value().value();
  }
  auto db = open_database(dir.path, clock);
  ASSERT_TRUE(db);
  EXPECT_EQ(schema_text(*db), first);
  EXPECT_EQ(kv_get(*db, "device_id"), id);
  EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM kv"), 1);
  // The upgrade must also be repeatable on its own, as it runs here against a database that
  // already has its columns.
  ASSERT_TRUE(upgrade_schema(*db));
  EXPECT_EQ(schema_text(*db), first);
}

// An early database: the seven tables without any upgrade column and without `otps`, holding rows; `reminders`
// already has two of the later columns (an intermediate version) and a column of its own that this version does
// not know.
void write_old_database(const fs::path& file) {
  Database db = open_raw(file);
  // These reminders have uids, and the open upgrades the file in place, unlike the one from
  // write_killed_legacy, which it archives. n1 takes the default dirty of 1 and n2 sets 0, which
  // gives the upgrade one note of each kind when it fills base_ver.
  run(db, R"(PRAGMA journal_mode=WAL;
CREATE TABLE reminders(id INTEGER PRIMARY KEY, uid TEXT NOT NULL UNIQUE, title TEXT NOT NULL,
  detail TEXT NOT NULL DEFAULT '', tag TEXT, urgent INTEGER NOT NULL DEFAULT 0, due_at TEXT NOT NULL,
  repeat TEXT NOT NULL DEFAULT '{}', snoozed_until TEXT, done INTEGER NOT NULL DEFAULT 0,
  state INTEGER NOT NULL DEFAULT 0, snooze_count INTEGER NOT NULL DEFAULT 0, last_done_at TEXT, completed_at TEXT,
  only_on TEXT NOT NULL DEFAULT '[]', created_at TEXT NOT NULL, updated_at TEXT NOT NULL, deleted_at TEXT,
  purged INTEGER NOT NULL DEFAULT 0, ver TEXT NOT NULL, dirty INTEGER NOT NULL DEFAULT 1,
  note_uid TEXT, todo TEXT, future_col TEXT DEFAULT 'kept');
CREATE TABLE notes(id INTEGER PRIMARY KEY, uid TEXT NOT NULL UNIQUE, title TEXT NOT NULL,
  body TEXT NOT NULL DEFAULT '', tag TEXT, reminder_id INTEGER, reminder_uid TEXT, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL, deleted_at TEXT, purged INTEGER NOT NULL DEFAULT 0, ver TEXT NOT NULL,
  dirty INTEGER NOT NULL DEFAULT 1);
CREATE TABLE kv(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE attachments(id INTEGER PRIMARY KEY, uid TEXT NOT NULL UNIQUE, file TEXT NOT NULL, mime TEXT NOT NULL,
  size INTEGER NOT NULL, sha256 TEXT NOT NULL, note_uid TEXT, created_at TEXT NOT NULL, deleted_at TEXT,
  purged INTEGER NOT NULL DEFAULT 0, ver TEXT NOT NULL, dirty INTEGER NOT NULL DEFAULT 1,
  local_ok INTEGER NOT NULL DEFAULT 1);
CREATE TABLE inbox(id INTEGER PRIMARY KEY, uid TEXT NOT NULL UNIQUE, phone TEXT NOT NULL DEFAULT '',
  received_at TEXT NOT NULL, sent_at TEXT, text TEXT NOT NULL DEFAULT '', images TEXT NOT NULL DEFAULT '[]',
  status INTEGER NOT NULL DEFAULT 0, ver TEXT NOT NULL, dirty INTEGER NOT NULL DEFAULT 1);
CREATE TABLE devices(uid TEXT PRIMARY KEY, name TEXT NOT NULL, ver TEXT NOT NULL, dirty INTEGER NOT NULL DEFAULT 1);
CREATE TABLE shared(uid TEXT PRIMARY KEY, value TEXT NOT NULL, ver TEXT NOT NULL, dirty INTEGER NOT NULL DEFAULT 1);
INSERT INTO reminders(uid, title, due_at, created_at, updated_at, ver, note_uid, todo)
  VALUES('r1', '交电费', '2024-05-01 09:00', '2024-04-01 08:00:00', '2024-04-01 08:00:00',
         '1711929600000-0000-aaaaaaaaaaaa', 'n1', 'todo text');
INSERT INTO notes(uid, title, body, created_at, updated_at, ver)
  VALUES('n1', '笔记', 'body', '2024-04-01 08:00:00', '2024-04-01 08:00:00', '1711929600000-0001-aaaaaaaaaaaa');
INSERT INTO notes(uid, title, body, created_at, updated_at, ver, dirty)
  VALUES('n2', '已同步', '', '2024-04-01 08:00:00', '2024-04-01 08:00:00', '1711929600000-0003-bbbbbbbbbbbb', 0);
INSERT INTO attachments(uid, file, mime, size, sha256, note_uid, created_at, ver)
  VALUES('a1', '01.png', 'image/png', 3, 'abc', 'n1', '2024-04-01 08:00:00', '1711929600000-0002-aaaaaaaaaaaa');
INSERT INTO kv VALUES('device_id', 'aaaaaaaaaaaa');
)");
}

TEST(OpenDatabase, OldDatabaseGainsExactlyTheMissingColumns) {
  TempFolder dir;
  write_old_database(dir.path / "quibra.db");
  VersionClock clock;
  auto db = open_database(dir.path, clock);
  ASSERT_TRUE(db) << db.error();

  for (const auto& [table, defs] : kExpectedSchema) {
    auto actual = columns_of(*db, table);
    std::vector<std::string> names;
    for (const auto& [name, _] : actual) names.push_back(name);
    std::vector<std::string> expected;
    // For the other tables the expected list serves as it is: ADD COLUMN appends, and the list
    // already ends with the upgrade columns. `otps`, absent from the old file, has to appear
    // complete.
    for (const auto& def : defs) expected.push_back(def.name);
    if (table == "reminders") {
      // The columns the old file already had stay where they were (the unknown one included); the missing
      // ones follow in upgrade order.
      expected = {"id", "uid", "title", "detail", "tag", "urgent", "due_at", "repeat", "snoozed_until", "done",
                  "state", "snooze_count", "last_done_at", "completed_at", "only_on", "created_at", "updated_at",
                  "deleted_at", "purged", "ver", "dirty", "note_uid", "todo", "future_col", "vague", "allday",
                  "started_at", "used_sec"};
    }
    EXPECT_EQ(names, expected) << table;
  }

  // Existing rows: old values kept, new columns at their defaults (0, '' or NULL).
  auto r = db->prepare("SELECT title, note_uid, todo, future_col, vague, allday, started_at IS NULL, "
                       "used_sec IS NULL FROM reminders WHERE uid='r1'");
  ASSERT_TRUE(r && *r->step());
  EXPECT_EQ(r->column_text(0), "交电费");
  EXPECT_EQ(r->column_text(1), "n1");
  EXPECT_EQ(r->column_text(2), "todo text");
  EXPECT_EQ(r->column_text(3), "kept");
  EXPECT_EQ(r->column_int64(4), 0);
  EXPECT_EQ(r->column_int64(5), 0);
  // IS NULL is evaluated in the query, so a NULL comes back as 1 and cannot be confused with 0 or
  // an empty text.
  EXPECT_EQ(r->column_int64(6), 1);
  EXPECT_EQ(r->column_int64(7), 1);
  auto a = db->prepare("SELECT name, only_on IS NULL, reminder_uid IS NULL FROM attachments WHERE uid='a1'");
  ASSERT_TRUE(a && *a->step());
  EXPECT_EQ(a->column_text(0), "");
  EXPECT_EQ(a->column_int64(1), 1);
  EXPECT_EQ(a->column_int64(2), 1);
  EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM notes WHERE uid='n1' AND pinned_at IS NULL"), 1);
  // A note's base: its own stamp when it was clean (it went through sync as it is), unknown while dirty.
  EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM notes WHERE uid='n1' AND base_ver IS NULL"), 1);
  EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM notes WHERE uid='n2' AND base_ver=ver"), 1);
  EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM otps"), 0);
  // The stored device id is kept and becomes the clock's node.
  EXPECT_EQ(kv_get(*db, "device_id"), "aaaaaaaaaaaa");
  EXPECT_EQ(clock.state()->node, "aaaaaaaaaaaa");
}

TEST(OpenDatabase, AddColumnIfMissingAddsOnceWithItsDefault) {
  TempFolder dir;
  Database db = open_raw(dir.path / "t.db");
  run(db, "CREATE TABLE t(a TEXT); INSERT INTO t VALUES('x')");
  ASSERT_TRUE(add_column_if_missing(db, "t", "n", "INTEGER NOT NULL DEFAULT 7"));
  // The column is looked up by name alone: the different definition is neither compared nor
  // applied, and the call still succeeds.
  ASSERT_TRUE(add_column_if_missing(db, "t", "n", "TEXT"));  // present: nothing happens
  auto cols = columns_of(db, "t");
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(cols[1].second, info_of("INTEGER NOT NULL DEFAULT 7"));
  EXPECT_EQ(*db.query_int("SELECT n FROM t"), 7);
  auto missing = add_column_if_missing(db, "nowhere", "n", "TEXT");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no such table: nowhere");
}

TEST(OpenDatabase, UpgradeStopsAtTheFirstError) {
  TempFolder dir;
  Database db = open_raw(dir.path / "t.db");
  // reminders exists; attachments does not, so the third upgrade fails and nothing after it runs.
  run(db, "CREATE TABLE reminders(id INTEGER PRIMARY KEY)");
  auto ok = upgrade_schema(db);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error(), "no such table: attachments");
  std::vector<std::string> names;
  for (const auto& [name, _] : columns_of(db, "reminders")) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "note_uid", "todo"}));
  EXPECT_FALSE(table_names(db).contains("otps"));
}

// A kv table alone does not make a file legacy: the missing tables are created in it, its entries
// stay, and no archive appears.
TEST(OpenDatabase, DatabaseWithoutRemindersIsNotLegacy) {
  TempFolder dir;
  {
    Database db = open_raw(dir.path / "quibra.db");
    run(db, "CREATE TABLE kv(key TEXT PRIMARY KEY, value TEXT NOT NULL); INSERT INTO kv VALUES('onboard','done')");
  }
  VersionClock clock;
  auto db = open_database(dir.path, clock);
  ASSERT_TRUE(db);
  EXPECT_EQ(kv_get(*db, "onboard"), "done");
  EXPECT_TRUE(table_names(*db).contains("reminders"));
  for (const auto& name : folder_names(dir.path)) EXPECT_FALSE(name.starts_with("quibra-v0.1-")) << name;
}

// A database from before record uids, written by a program that was killed before it could checkpoint: its
// kv entries and rows lie only in the "-wal" file.
void write_killed_legacy(const fs::path& file) {
  // The write happens in a child process because an orderly close would checkpoint the WAL and
  // delete it. Killing the child with SIGKILL runs no destructor, so the files stay as a crash
  // leaves them.
  pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    auto db = Database::open(file);
    // _exit skips the exit handlers and static destructors that the child inherited from the test
    // program. The codes tell the steps apart: 2 for the open, 3 for the SQL.
    if (!db) ::_exit(2);
    // wal_autocheckpoint=0 turns off the checkpoint that SQLite would otherwise run at a commit
    // once the WAL has grown, so the outcome does not depend on how much is written.
    bool ok = db->exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                       "CREATE TABLE reminders(id INTEGER PRIMARY KEY, title TEXT, due TEXT);"
                       "CREATE TABLE kv(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                       "INSERT INTO reminders(title, due) VALUES('旧提醒', '2023-01-01 08:00');"
                       "INSERT INTO kv VALUES('settings', '{\"theme\":\"dark\"}'), ('main_rect', '1,2,3,4');")
                  .has_value();
    if (!ok) ::_exit(3);
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Death by signal is the planned end. A child that left through _exit fails here, and its code
  // appears in the message.
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
}

TEST(OpenDatabase, LegacyFileIsArchivedAndItsKvEntriesCarriedOver) {
  TempFolder dir;
  write_killed_legacy(dir.path / "quibra.db");
  // Guards the setup: without a WAL file the test would pass even if the open ignored one.
  ASSERT_TRUE(fs::exists(dir.path / "quibra.db-wal"));

  ClockAt at("2030-05-06 07:08:09");
  VersionClock clock;
  auto db = open_database(dir.path, clock);
  ASSERT_TRUE(db) << db.error();

  // The archive is named by the local time of the start.
  std::optional<std::string> archive;
  for (const auto& name : folder_names(dir.path))
    if (std::regex_match(name, std::regex(R"(quibra-v0\.1-20300506-0708\d\d\.db)"))) archive = name;
  ASSERT_TRUE(archive) << "no archive";

  // The new database: the old kv entries (they were only in the killed program's WAL), no old rows.
  EXPECT_EQ(kv_get(*db, "settings"), R"({"theme":"dark"})");
  EXPECT_EQ(kv_get(*db, "main_rect"), "1,2,3,4");
  EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM reminders"), 0);
  // The legacy table had no uid, so this shows that the new layout is in place rather than the old
  // table emptied.
  EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM pragma_table_info('reminders') WHERE name='uid'"), 1);
  db->close();

  // The archive still holds the old reminders.
  auto old = Database::open_existing(dir.path / *archive);
  ASSERT_TRUE(old);
  EXPECT_EQ(*old->query_int("SELECT COUNT(*) FROM reminders WHERE title='旧提醒'"), 1);
}

TEST(OpenDatabase, LegacyCompanionFilesMoveWithTheArchive) {
  TempFolder dir;
  // Another connection keeps the legacy file open, so its "-wal" and "-shm" are still there during the open.
  Database holder = open_raw(dir.path / "quibra.db");
  run(holder, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
              "CREATE TABLE reminders(id INTEGER PRIMARY KEY, title TEXT);"
              "CREATE TABLE kv(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
              "INSERT INTO reminders(title) VALUES('旧'); INSERT INTO kv VALUES('launch_stats', '{}');");
  // SQLite removes -wal and -shm when the last connection closes, so holder must live until both
  // have been checked under the archive's name.
  ASSERT_TRUE(fs::exists(dir.path / "quibra.db-wal"));
  ASSERT_TRUE(fs::exists(dir.path / "quibra.db-shm"));

  VersionClock clock;
  auto db = open_database(dir.path, clock);
  ASSERT_TRUE(db) << db.error();
  std::string archive;
  // The .db ending keeps the archive's own -wal and -shm from being picked as the archive.
  for (const auto& name : folder_names(dir.path))
    if (name.starts_with("quibra-v0.1-") && name.ends_with(".db")) archive = name;
  ASSERT_FALSE(archive.empty());
  // SQLite looks for a WAL under the main file's name plus "-wal", so the companions have to be
  // renamed with it; left behind, their commits would be missing from the archive.
  EXPECT_TRUE(fs::exists(dir.path / (archive + "-wal")));
  EXPECT_TRUE(fs::exists(dir.path / (archive + "-shm")));
  EXPECT_EQ(kv_get(*db, "launch_stats"), "{}");
  db->close();
  holder.close();

  auto old = Database::open_existing(dir.path / archive);
  ASSERT_TRUE(old);
  EXPECT_EQ(*old->query_int("SELECT COUNT(*) FROM reminders"), 1);
}

// A legacy file may lack kv. There is nothing to carry over then, and the open must go on to build
// the new database.
TEST(OpenDatabase, LegacyFileWithoutKvStillOpens) {
  TempFolder dir;
  {
    Database db = open_raw(dir.path / "quibra.db");
    run(db, "CREATE TABLE reminders(id INTEGER PRIMARY KEY, title TEXT); INSERT INTO reminders(title) VALUES('x')");
  }
  VersionClock clock;
  auto db = open_database(dir.path, clock);
  ASSERT_TRUE(db) << db.error();
  // Only the new device id is in kv; the copy failed silently.
  EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM kv"), 1);
}

TEST(OpenDatabase, FileThatIsNotADatabaseIsLoggedAndLeftAlone) {
  fs::path logs = testing::test_log_folder();
  TempFolder dir;
  // 4096 bytes without the SQLite header. The open gets SQLite's own message and must neither
  // archive the file nor create one beside it.
  const std::string junk(4096, 'j');
  std::ofstream(dir.path / "quibra.db") << junk;

  ClockAt at("2031-03-05 10:00:00");
  VersionClock clock;
  auto db = open_database(dir.path, clock);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "file is not a database");
  EXPECT_EQ(read_text(dir.path / "quibra.db"), junk);
  EXPECT_EQ(folder_names(dir.path), std::set<std::string>{"quibra.db"});
  std::string log = read_text(logs / "2031-03-05.log");
  EXPECT_NE(log.find("[出错] 打不开数据库：file is not a database"), std::string::npos) << log;
}

// The open creates the database file but not the folder that holds it.
TEST(OpenDatabase, MissingFolderFails) {
  TempFolder dir;
  VersionClock clock;
  auto db = open_database(dir.path / "absent", clock);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "unable to open database file");
}

// ---- clock seeding ----

TEST(OpenDatabase, FreshDatabaseSeedsTheNodeAndLeavesTheClockAtZero) {
  TempFolder dir;
  VersionClock clock;
  auto db = open_database(dir.path, clock);
  ASSERT_TRUE(db);
  std::string id = kv_get(*db, "device_id").value().value();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{12}"))) << id;
  auto state = clock.state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->node, id);
  EXPECT_EQ(state->last_ms, 0);
  EXPECT_EQ(state->counter, 0u);
}

TEST(OpenDatabase, ExistingDeviceIdIsUsedUnchanged) {
  TempFolder dir;
  {
    VersionClock clock;
    auto db = open_database(dir.path, clock);
    // Replaces the id that the first open generated with one that breaks its format. The second
    // open must take it as it stands, without checking or replacing it.
    ASSERT_TRUE(kv_set(*db, "device_id", "Not-Hex id!"));
  }
  VersionClock clock;
  auto db = open_database(dir.path, clock);
  ASSERT_TRUE(db);
  EXPECT_EQ(clock.state()->node, "Not-Hex id!");
  EXPECT_TRUE(clock.next().ends_with("-Not-Hex id!"));
}

// One table and the statement that puts a single row into it, with the stamp as sole parameter so
// the test can bind the same one for each table.
struct SeedCase {
  const char* table;
  const char* insert;  // ?1 is the stamp
};

// After a restart with the wall clock set back, the first stamp still lies above a stamp stored in any synced
// table, also one that only a table other than reminders and notes holds.
TEST(OpenDatabase, RestartSeedsAboveEveryStoredStampOfEverySyncedTable) {
  // `shared` is inserted with dirty 0, so clean rows count for the seed as well. `later_table` is
  // not part of the schema and has no column but ver, so the seeding cannot rest on a fixed list
  // of tables.
  const SeedCase cases[] = {
      {"reminders", "INSERT INTO reminders(uid,title,due_at,created_at,updated_at,ver) VALUES('u','t','d','c','u',?1)"},
      {"notes", "INSERT INTO notes(uid,title,created_at,updated_at,ver) VALUES('u','t','c','u',?1)"},
      {"attachments",
       "INSERT INTO attachments(uid,file,mime,size,sha256,created_at,ver) VALUES('u','f.png','m',1,'s','c',?1)"},
      {"inbox", "INSERT INTO inbox(uid,received_at,ver) VALUES('u','r',?1)"},
      {"devices", "INSERT INTO devices(uid,name,ver) VALUES('u','n',?1)"},
      {"shared", "INSERT INTO shared(uid,value,ver,dirty) VALUES('settings','{}',?1,0)"},
      {"otps", "INSERT INTO otps(uid,name,secret,created_at,updated_at,ver) VALUES('u','n','s','c','u',?1)"},
      {"later_table", "INSERT INTO later_table(ver) VALUES(?1)"},  // a table a newer version added
  };
  for (const SeedCase& c : cases) {
    SCOPED_TRACE(c.table);
    TempFolder dir;
    const std::string stored = "1900000000000-0042-bbbbbbbbbbbb";  // 2030, ahead of the wall clock below
    {
      VersionClock first;
      auto db = open_database(dir.path, first);
      ASSERT_TRUE(db);
      run(*db, "CREATE TABLE later_table(ver TEXT)");
      // Older, smaller stamps in reminders and notes must not hide the greater one elsewhere.
      run(*db, "INSERT INTO reminders(uid,title,due_at,created_at,updated_at,ver) "
               "VALUES('old','t','d','c','u','1600000000000-0000-cccccccccccc')");
      auto insert = db->prepare(c.insert);
      ASSERT_TRUE(insert) << insert.error();
      insert->bind(1, stored);
      ASSERT_TRUE(insert->run());
    }
    ClockAt at("2024-01-01 00:00:00");
    VersionClock restarted;
    auto db = open_database(dir.path, restarted);
    ASSERT_TRUE(db);
    // The wall clock says 2024, which lies behind the adopted time, so next keeps 1900000000000
    // and raises the counter from 0042 to 0043. The plain string comparison works because time and
    // counter have a fixed width.
    std::string next = restarted.next();
    EXPECT_GT(next, stored);
    EXPECT_TRUE(next.starts_with("1900000000000-0043-")) << next;
  }
}

TEST(OpenDatabase, SeedingSkipsStoredStampsThatWouldSortWrongly) {
  TempFolder dir;
  {
    VersionClock first;
    auto db = open_database(dir.path, first);
    ASSERT_TRUE(db);
    // A 14-digit time part and a short one both sort above every real stamp as text; neither may be adopted or
    // hide the greatest real stamp.
    run(*db, "INSERT INTO devices(uid,name,ver) VALUES('a','n','99999999999999-0000-dddddddddddd'),"
             "('b','n','9-0001-dddddddddddd'),('c','n','1800000000000-0007-dddddddddddd')");
  }
  ClockAt at("2024-01-01 00:00:00");
  VersionClock clock;
  auto db = open_database(dir.path, clock);
  ASSERT_TRUE(db);
  // As text the greatest of the three is 99999999999999-0000, then 9-0001, because '9' sorts above
  // '1'. Both fail the 13-digit form, which leaves 1800000000000-0007: time 1800000000000, counter
  // 7.
  EXPECT_EQ(clock.state()->last_ms, 1800000000000);
  EXPECT_EQ(clock.state()->counter, 7u);
}

}  // namespace
}  // namespace quibra
