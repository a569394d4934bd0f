// The device id and the greatest stored version stamp, on real SQLite files.
#include "db/stored_ids.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "clock/version_clock.h"
#include "db/kv.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

struct TempFolder : testing::TempFolder {
  TempFolder() : testing::TempFolder("quibra-ids") {}
};

TEST(DeviceId, MadeOnceThenReadBack) {
  TempFolder dir;
  VersionClock clock;
  auto db = open_database(dir.path, clock);
  ASSERT_TRUE(db);
  // Opening the database may already have stored an id; removing it makes the next call create
  // one, 12 lowercase hex digits, and store it.
  ASSERT_TRUE(kv_delete(*db, "device_id"));
  auto id = device_id(*db);
  ASSERT_TRUE(id);
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{12}"))) << *id;
  EXPECT_EQ(kv_get(*db, "device_id"), *id);
  EXPECT_EQ(*device_id(*db), *id);

  // A stored id is returned as it stands, with its spaces and without a check against the form of
  // a new one.
  ASSERT_TRUE(kv_set(*db, "device_id", " any text "));
  EXPECT_EQ(*device_id(*db), " any text ");
}

TEST(DeviceId, WriteFailureIsReported) {
  TempFolder dir;
  VersionClock clock;
  auto db = open_database(dir.path, clock);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("DROP TABLE kv"));
  auto id = device_id(*db);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "no such table: kv");
}

TEST(MaxStoredVersion, EmptyDatabaseHasNone) {
  testing::TempFolder dir("quibra-maxver");
  auto db = Database::open(dir.path / "t.db");
  ASSERT_TRUE(db);
  EXPECT_EQ(*max_stored_version(*db), std::nullopt);
  // Only columns named ver count: the stamp in plain.v is greater but ignored. The other table's
  // name holds a space and a quote, so it must be quoted wherever it goes into SQL, and its NULL
  // row is no stamp.
  ASSERT_TRUE(db->exec("CREATE TABLE \"odd \"\"name\"(ver TEXT); CREATE TABLE plain(v TEXT);"
                       "INSERT INTO plain VALUES('9999999999999-9999-x');"
                       "INSERT INTO \"odd \"\"name\" VALUES('1700000000000-0001-x'), (NULL)"));
  EXPECT_EQ(*max_stored_version(*db), "1700000000000-0001-x");
  // Read from an index, the greatest stamp is still the greatest well-formed one: stamps of another shape that
  // sort after it are passed over.
  ASSERT_TRUE(db->exec("CREATE TABLE indexed(ver TEXT); CREATE INDEX indexed_ver ON indexed(ver);"
                       "INSERT INTO indexed VALUES('1800000000000-0002-x'), ('1800000000000-0001-x'), ('zzz'),"
                       "('99999999999999-1-x'), ('1900000000000x0001-x')"));
  // From the top the index gives zzz, 99999999999999-1-x, 1900000000000x0001-x (an x in place of
  // the dash), then 1800000000000-0002-x, the first of the right form, which also beats the
  // 1700000000000 stamp of the earlier table.
  EXPECT_EQ(*max_stored_version(*db), "1800000000000-0002-x");
}

}  // namespace
}  // namespace quibra
