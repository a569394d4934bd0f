// Faults put into a real SQLite connection, for the tests of what the program does when its database fails:
// an authorizer that refuses statements touching one table (they then fail to prepare with SQLite's own message),
// and a commit hook that turns every commit into a rollback. Each fault lasts as long as its object; the
// connection must outlive it and, as always, is used by one thread at a time.
#pragma once

#include <sqlite3.h>

#include <string>
#include <utility>

#include "db/sqlite.h"

namespace quibra::testing {

// Statements prepared on the connection fail while this lives when they do `action` on `table`: SQLITE_READ of
// `column` ("access to kv.value is prohibited"), or SQLITE_INSERT, SQLITE_UPDATE, SQLITE_DELETE of the table
// ("not authorized"). Refusing the read of kv.value fails `kv_get` alone: writing an entry reads only its key.
class RefusedAccess {
 public:
  RefusedAccess(Database& db, int action, std::string table, std::string column = {})
      : db_(db.handle()), action_(action), table_(std::move(table)), column_(std::move(column)) {
    sqlite3_set_authorizer(db_, &RefusedAccess::authorize, this);
  }
  ~RefusedAccess() { sqlite3_set_authorizer(db_, nullptr, nullptr); }
  RefusedAccess(const RefusedAccess&) = delete;
  RefusedAccess& operator=(const RefusedAccess&) = delete;

 private:
  static int authorize(void* self, int action, const char* table, const char* column, const char*, const char*) {
    const auto& me = *static_cast<RefusedAccess*>(self);
    if (action != me.action_ || table == nullptr || me.table_ != table) return SQLITE_OK;
    if (action == SQLITE_READ && (column == nullptr || me.column_ != column)) return SQLITE_OK;
    return SQLITE_DENY;
  }

  sqlite3* db_;
  int action_;
  std::string table_, column_;
};

// Every commit of a write on the connection fails while this lives ("constraint failed") and is rolled back.
class RefusedCommits {
 public:
  explicit RefusedCommits(Database& db) : db_(db.handle()) {
    sqlite3_commit_hook(db_, [](void*) { return 1; }, nullptr);
  }
  ~RefusedCommits() { sqlite3_commit_hook(db_, nullptr, nullptr); }
  RefusedCommits(const RefusedCommits&) = delete;
  RefusedCommits& operator=(const RefusedCommits&) = delete;

 private:
  sqlite3* db_;
};

}  // namespace quibra::testing
