#include "db/kv.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "clock/version_clock.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "db/sqlite_faults.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

struct TempFolder : testing::TempFolder {
  TempFolder() : testing::TempFolder("quibra-kv") {}
};

struct Store {
  TempFolder dir;
  VersionClock clock;
  Database db = std::move(*open_database(dir.path, clock));
};

struct SharedRow {
  std::string value;
  std::string ver;
  std::int64_t dirty;
};

std::optional<SharedRow> shared_row(Database& db, const std::string& uid) {
  auto stmt = db.prepare("SELECT value, ver, dirty FROM shared WHERE uid=?1");
  stmt->bind(1, uid);
  if (!*stmt->step()) return std::nullopt;
  return SharedRow{stmt->column_text(0), stmt->column_text(1), stmt->column_int64(2)};
}

TEST(Kv, GetSetDelete) {
  Store s;
  EXPECT_EQ(kv_get(s.db, "main_rect"), std::nullopt);
  ASSERT_TRUE(kv_set(s.db, "main_rect", ""));
  EXPECT_EQ(kv_get(s.db, "main_rect"), "");  // the empty text is a value, not absence
  ASSERT_TRUE(kv_set(s.db, "main_rect", "1,2,3,4"));
  ASSERT_TRUE(kv_set(s.db, "main_rect", "5,6,7,8"));
  EXPECT_EQ(kv_get(s.db, "main_rect"), "5,6,7,8");
  EXPECT_EQ(*s.db.query_int("SELECT COUNT(*) FROM kv WHERE key='main_rect'"), 1);

  ASSERT_TRUE(kv_delete(s.db, "main_rect"));
  EXPECT_EQ(kv_get(s.db, "main_rect"), std::nullopt);
  std::int64_t before = *s.db.query_int("SELECT COUNT(*) FROM kv");
  ASSERT_TRUE(kv_delete(s.db, "never_there"));
  EXPECT_EQ(*s.db.query_int("SELECT COUNT(*) FROM kv"), before);
}

TEST(Kv, KeysAndValuesAreTakenAsTheyAre) {
  Store s;
  const std::string key = "键 'quoted' ?1 \"x\"";
  const std::string value = std::string("多行\n值\0带零", 18) + "'; DROP TABLE kv; --";
  ASSERT_TRUE(kv_set(s.db, key, value));
  EXPECT_EQ(kv_get(s.db, key), value);
  EXPECT_EQ(kv_get(s.db, "键"), std::nullopt);
  EXPECT_EQ(kv_get(s.db, "KEY 'QUOTED' ?1 \"X\""), std::nullopt);  // keys compare exactly
}

TEST(Kv, EveryCallGivesTheErrorWhenTheTableIsGone) {
  Store s;
  ASSERT_TRUE(kv_set(s.db, "k", "v"));
  ASSERT_TRUE(shared_set(s.db, "wrapped", "2024-01-01"));
  ASSERT_TRUE(s.db.exec("DROP TABLE kv; DROP TABLE shared"));
  for (const char* key : {"k", "never_set"}) {
    auto got = kv_get(s.db, key);
    ASSERT_FALSE(got) << key;  // an error, not "not set"
    EXPECT_EQ(got.error(), "no such table: kv");
  }
  auto shared_got = shared_get(s.db, "wrapped");
  ASSERT_FALSE(shared_got);
  EXPECT_EQ(shared_got.error(), "no such table: shared");
  auto set = kv_set(s.db, "k", "v");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "no such table: kv");
  auto del = kv_delete(s.db, "k");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error(), "no such table: kv");
  auto shared = shared_set(s.db, "wrapped", "x");
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error(), "no such table: shared");
}

// Only the reads are refused: the entries are there and can be written, yet a read fails instead of answering
// "not set", for a stored key and for one never set alike.
TEST(Kv, ARefusedReadIsAnErrorWhileWritesStillWork) {
  Store s;
  ASSERT_TRUE(kv_set(s.db, "todo_pics_ready", "1"));
  ASSERT_TRUE(shared_set(s.db, "wrapped", "2024-01-01"));
  {
    testing::RefusedAccess no_kv_read(s.db, SQLITE_READ, "kv", "value");
    for (const char* key : {"todo_pics_ready", "never_set"}) {
      auto got = kv_get(s.db, key);
      ASSERT_FALSE(got) << key;
      EXPECT_EQ(got.error(), "access to kv.value is prohibited") << key;
    }
    EXPECT_TRUE(kv_set(s.db, "last_daily", "2024-01-02"));
    EXPECT_TRUE(kv_delete(s.db, "never_set"));
    EXPECT_EQ(shared_get(s.db, "wrapped"), "2024-01-01");
  }
  {
    testing::RefusedAccess no_shared_read(s.db, SQLITE_READ, "shared", "value");
    auto got = shared_get(s.db, "wrapped");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "access to shared.value is prohibited");
  }
  EXPECT_EQ(kv_get(s.db, "last_daily"), "2024-01-02");
}

TEST(Shared, NewRowIsInsertedDirtyWithAFreshStamp) {
  Store s;
  std::string before = next_version_stamp();
  auto changed = shared_set(s.db, "wrapped", "2024-06-01");
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  auto row = shared_row(s.db, "wrapped");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->value, "2024-06-01");
  EXPECT_EQ(row->dirty, 1);
  EXPECT_GT(row->ver, before);
  EXPECT_EQ(shared_get(s.db, "wrapped"), "2024-06-01");
  EXPECT_EQ(shared_get(s.db, "settings"), std::nullopt);
}

TEST(Shared, EqualValueChangesNothingYetDrawsAStamp) {
  Store s;
  ASSERT_TRUE(shared_set(s.db, "settings", R"({"a":1})"));
  // As if sync had sent it: the row is clean.
  ASSERT_TRUE(s.db.exec("UPDATE shared SET dirty=0 WHERE uid='settings'"));
  SharedRow before = *shared_row(s.db, "settings");

  std::string stamp_before = next_version_stamp();
  auto changed = shared_set(s.db, "settings", R"({"a":1})");
  std::string stamp_after = next_version_stamp();
  ASSERT_TRUE(changed);
  EXPECT_FALSE(*changed);
  SharedRow after = *shared_row(s.db, "settings");
  EXPECT_EQ(after.value, before.value);
  EXPECT_EQ(after.ver, before.ver);
  EXPECT_EQ(after.dirty, 0);  // a clean row stays clean
  // One stamp was drawn between the two probes: they are not consecutive.
  auto counter = [](const std::string& stamp) { return std::stoul(stamp.substr(14, 4)); };
  if (stamp_before.substr(0, 13) == stamp_after.substr(0, 13)) {
    EXPECT_EQ(counter(stamp_after), counter(stamp_before) + 2);
  }
}

TEST(Shared, DifferentValueOnACleanRowReplacesValueAndStamp) {
  Store s;
  ASSERT_TRUE(s.db.exec("INSERT INTO shared(uid, value, ver, dirty) "
                        "VALUES('settings', '{\"a\":1}', '0000000000000-0000-eeeeeeeeeeee', 0)"));
  auto changed = shared_set(s.db, "settings", R"({"a":2})");
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  SharedRow row = *shared_row(s.db, "settings");
  EXPECT_EQ(row.value, R"({"a":2})");
  EXPECT_EQ(row.dirty, 1);
  EXPECT_GT(row.ver, "0000000000000-0000-eeeeeeeeeeee");
  // Values differing only in letter case or trailing space are different texts.
  EXPECT_TRUE(*shared_set(s.db, "settings", R"({"A":2})"));
  EXPECT_TRUE(*shared_set(s.db, "settings", R"({"A":2} )"));
}

TEST(Shared, ReceivedRowReadsAsStored) {
  Store s;
  ASSERT_TRUE(s.db.exec("INSERT INTO shared(uid, value, ver, dirty) "
                        "VALUES('wrapped', '2024-02-03', '1700000000000-0000-ffffffffffff', 0)"));
  EXPECT_EQ(shared_get(s.db, "wrapped"), "2024-02-03");
}

// A child process writes kv entries one after the other and reports each acknowledged write through a pipe; it is
// killed in the middle of the burst. The database must open afterwards and hold every acknowledged write.
TEST(KvCrash, EveryAcknowledgedWriteSurvivesAKill) {
  TempFolder dir;
  { ASSERT_TRUE(open_database(dir.path)); }  // schema in place before the burst
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      ::close(fds[0]);
      auto db = open_database(dir.path);
      if (!db) ::_exit(2);
      for (int i = 0;; ++i) {
        std::string key = "r" + std::to_string(round) + "-" + std::to_string(i);
        // Each value is larger than a page, so writes span several pages of the WAL.
        if (!kv_set(*db, key, std::string(5000, static_cast<char>('a' + i % 26)) + key)) ::_exit(3);
        if (::write(fds[1], &i, sizeof i) != sizeof i) ::_exit(4);
      }
    }
    ::close(fds[1]);
    int acknowledged = -1;
    int got = 0;
    const int kill_after = 40 + round * 37;
    while (acknowledged < kill_after && ::read(fds[0], &got, sizeof got) == sizeof got) acknowledged = got;
    ::kill(child, SIGKILL);
    // Writes acknowledged after the decision to kill still count.
    while (::read(fds[0], &got, sizeof got) == sizeof got) acknowledged = got;
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself: " << WEXITSTATUS(status);
    ASSERT_GE(acknowledged, kill_after);

    auto db = open_database(dir.path);
    ASSERT_TRUE(db) << db.error();
    auto check = db->prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check && *check->step());
    EXPECT_EQ(check->column_text(0), "ok");
    for (int i = 0; i <= acknowledged; ++i) {
      std::string key = "r" + std::to_string(round) + "-" + std::to_string(i);
      auto value = kv_get(*db, key);
      ASSERT_TRUE(value && *value) << key << " lost of " << acknowledged;
      EXPECT_EQ(**value, std::string(5000, static_cast<char>('a' + i % 26)) + key);
    }
  }
}

}  // namespace
}  // namespace quibra
