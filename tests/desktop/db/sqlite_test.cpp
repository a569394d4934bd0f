/*
 * Runs connections, statements and transactions against real SQLite files and checks both their
 * values and their failures. A failed result tests false and carries the message in error(); a
 * step that succeeded holds a second answer, true for a row and false at the end. A statement is
 * prepared, bound, then run or stepped, and its columns are read while it stands on a row.
 */
#include "db/sqlite.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quibra {
namespace {

namespace fs = std::filesystem;

struct TempFolder : testing::TempFolder {
  TempFolder() : testing::TempFolder("quibra-sqlite") {}
};

TEST(Sqlite, BindsStepsAndReadsEveryColumnKind) {
  TempFolder dir;
  auto db = Database::open(dir.path / "t.db");
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(db->exec("CREATE TABLE t(a TEXT, b INTEGER, c REAL, d BLOB, e TEXT)"));
  auto insert = db->prepare("INSERT INTO t VALUES(?1, ?2, ?3, ?4, ?5)");
  ASSERT_TRUE(insert);
  // The length is given because a string built from the bare literal would stop at the NUL and
  // keep only x; the blob below needs its 3 for the same reason.
  std::string with_nul("x\0y", 3);
  // Parameters count from 1 and columns from 0, so ?2 comes back as column 1. Its value,
  // -9000000000, does not fit in 32 bits and would show a narrowing either way.
  insert->bind(1, with_nul).bind(2, std::int64_t{-9'000'000'000}).bind(3, 2.5).bind_blob(4, std::string("\x01\x00\xff", 3))
      .bind(5, std::optional<std::string>{});
  ASSERT_TRUE(insert->run());
  EXPECT_EQ(db->changes(), 1);
  EXPECT_EQ(db->last_insert_rowid(), 1);

  auto select = db->prepare("SELECT a, b, c, d, e FROM t");
  ASSERT_TRUE(select);
  auto row = select->step();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(select->column_count(), 5);
  EXPECT_EQ(select->column_text(0), with_nul);  // embedded NUL kept: text is bound and read by length
  EXPECT_EQ(select->column_int64(1), -9'000'000'000);
  EXPECT_DOUBLE_EQ(select->column_double(2), 2.5);
  EXPECT_EQ(select->column_blob(3), std::string("\x01\x00\xff", 3));
  EXPECT_TRUE(select->column_is_null(4));
  EXPECT_EQ(select->column_opt_text(4), std::nullopt);
  auto done = select->step();
  ASSERT_TRUE(done);
  EXPECT_FALSE(*done);
}

// A cached statement comes back reset with its bindings cleared; one asked for while it is lent is a copy of its
// own, so a nested use never steps the outer one.
TEST(Sqlite, CachedStatementsAreLentOneAtATimeAndComeBackClean) {
  TempFolder dir;
  auto db = Database::open(dir.path / "t.db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE t(a INTEGER); INSERT INTO t VALUES(1),(2),(3)"));
  const std::string sql = "SELECT a FROM t WHERE a >= ?1 ORDER BY a";
  {
    auto outer = db->prepare_cached(sql);
    ASSERT_TRUE(outer);
    // The outer statement asks for 2 and up, so it has the rows 2 and 3 to give; the inner asks
    // for 3 and up. The outer's second step must still give 3 after the inner has read that row.
    outer->bind(1, 2);
    ASSERT_TRUE(*outer->step());
    EXPECT_EQ(outer->column_int64(0), 2);
    auto inner = db->prepare_cached(sql);
    ASSERT_TRUE(inner);
    inner->bind(1, 3);
    ASSERT_TRUE(*inner->step());
    EXPECT_EQ(inner->column_int64(0), 3);
    ASSERT_TRUE(*outer->step());
    EXPECT_EQ(outer->column_int64(0), 3);
  }
  // Both loans ended with the block above. A binding of 2 or 3 left over would make this step find
  // a row.
  auto again = db->prepare_cached(sql);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again->step());  // ?1 is NULL again: no row compares
  auto bad = db->prepare_cached("SELECT x FROM nowhere");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "no such table: nowhere");
}

// The change mark moves with every change, through this connection or another, and only then.
TEST(Sqlite, ChangeMarkMovesWithEveryChangeAndOnlyThen) {
  TempFolder dir;
  auto db = Database::open(dir.path / "t.db");
  auto other = Database::open(dir.path / "t.db");
  ASSERT_TRUE(db && other);
  ASSERT_TRUE(db->exec("PRAGMA journal_mode=WAL; CREATE TABLE t(a INTEGER)"));
  auto first = db->change_mark();
  ASSERT_TRUE(first);
  ASSERT_TRUE(db->exec("SELECT * FROM t"));
  EXPECT_EQ(*db->change_mark(), *first);
  ASSERT_TRUE(db->exec("INSERT INTO t VALUES(1)"));
  auto own = db->change_mark();
  EXPECT_NE(*own, *first);
  // This write goes through the second connection, so a count of db's own changes alone would miss
  // it.
  ASSERT_TRUE(other->exec("INSERT INTO t VALUES(2)"));
  EXPECT_NE(*db->change_mark(), *own);
  EXPECT_NE(other->change_mark()->connection, own->connection);
  EXPECT_FALSE(Database().change_mark());
}

TEST(Sqlite, ErrorsCarrySqlitesOwnMessage) {
  TempFolder dir;
  auto db = Database::open(dir.path / "t.db");
  ASSERT_TRUE(db);
  auto bad = db->prepare("SELECT * FROM missing");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "no such table: missing");

  ASSERT_TRUE(db->exec("CREATE TABLE t(k TEXT PRIMARY KEY)"));
  auto insert = db->prepare("INSERT INTO t VALUES(?1)");
  ASSERT_TRUE(insert);
  insert->bind(1, "a");
  ASSERT_TRUE(insert->run());
  // The binding outlives the reset, so the second run inserts 'a' again. A cleared one would
  // insert NULL, which SQLite lets into a TEXT primary key, and nothing would fail.
  insert->reset();
  auto again = insert->run();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "UNIQUE constraint failed: t.k");

  // A bind to a parameter that does not exist is reported by the step, not lost.
  auto select = db->prepare("SELECT ?1");
  ASSERT_TRUE(select);
  select->bind(2, "x");
  auto step = select->step();
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error(), "column index out of range");

  // Unlike exec, which runs a list of statements, prepare takes one and refuses text with a
  // second.
  auto two = db->prepare("SELECT 1; SELECT 2");
  EXPECT_FALSE(two);
  auto exec = db->exec("INSERT INTO nowhere VALUES(1)");
  ASSERT_FALSE(exec);
  EXPECT_EQ(exec.error(), "no such table: nowhere");
}

TEST(Sqlite, FileThatIsNotADatabaseFailsWithItsMessage) {
  TempFolder dir;
  fs::path file = dir.path / "junk.db";
  std::ofstream(file) << "this is plain text, long enough to fill a header of one hundred bytes or so...........";
  auto db = Database::open_existing(file);
  // SQLite may not read the header until the first query, so the failure can come from the open or
  // from the query; either must give the same message.
  std::string error = db ? db->query_int("SELECT COUNT(*) FROM sqlite_master").error() : db.error();
  EXPECT_EQ(error, "file is not a database");
  EXPECT_FALSE(Database::open_existing(dir.path / "absent.db"));
  EXPECT_FALSE(fs::exists(dir.path / "absent.db"));  // looking never creates
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  TempFolder dir;
  auto db = Database::open(dir.path / "t.db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE t(v INTEGER)"));
  {
    auto tx = Transaction::begin(*db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db->exec("INSERT INTO t VALUES(1)"));
  }
  EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM t"), 0);
  {
    auto tx = Transaction::begin(*db, Transaction::Kind::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db->exec("INSERT INTO t VALUES(2)"));
    ASSERT_TRUE(tx->commit());
    EXPECT_FALSE(tx->commit());  // a second commit is refused, not run
  }
  // The sum is 2, not 3: the row rolled back earlier stays gone, and the refused commit did not
  // undo the first.
  EXPECT_EQ(*db->query_int("SELECT SUM(v) FROM t"), 2);
  // After the guards the connection is back in autocommit mode: a new transaction can begin.
  EXPECT_TRUE(Transaction::begin(*db));
}

TEST(Sqlite, ClosedConnectionFailsInsteadOfCrashing) {
  Database closed;
  EXPECT_FALSE(closed.is_open());
  EXPECT_FALSE(closed.exec("SELECT 1"));
  EXPECT_FALSE(closed.prepare("SELECT 1"));
  EXPECT_FALSE(closed.query_int("SELECT 1"));
  Statement none;
  EXPECT_FALSE(none.step());
}

TEST(Sqlite, MovedConnectionKeepsWorking) {
  TempFolder dir;
  auto opened = Database::open(dir.path / "t.db");
  ASSERT_TRUE(opened);
  Database db = std::move(*opened);
  // The source gives up its handle in the move, so one object owns the connection.
  EXPECT_FALSE(opened->is_open());
  ASSERT_TRUE(db.exec("CREATE TABLE t(v)"));
  Database other;
  other = std::move(db);
  EXPECT_EQ(*other.query_int("SELECT COUNT(*) FROM t"), 0);
}

}  // namespace
}  // namespace quibra
