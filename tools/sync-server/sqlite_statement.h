// One prepared SQLite statement of the server's store, with typed binds and column reads; reset on destruction so
// that its locks end with it.
//
// Thread-safety: as its connection: one thread at a time.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "sync/conn/crypto.h"

namespace quibra::server {

class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return ok_; }
  Stmt& text(int i, std::string_view v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& blob(int i, std::span<const std::uint8_t> v) {
    sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& integer(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Stmt& null(int i) {
    sqlite3_bind_null(stmt_, i);
    return *this;
  }
  // Makes the statement ready to run again with new values.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return sqlite3_step(stmt_); }
  std::string column_text(int i) {
    auto p = sqlite3_column_text(stmt_, i);
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt_, i)) : std::string();
  }
  std::span<const std::uint8_t> column_blob(int i) {
    auto p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
    return p ? std::span(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))) : std::span<const std::uint8_t>();
  }
  bool column_null(int i) { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
  std::int64_t column_int(int i) { return sqlite3_column_int64(stmt_, i); }
  sync::Key32 column_key(int i) {
    sync::Key32 key{};
    if (sqlite3_column_bytes(stmt_, i) == 32) std::memcpy(key.data(), sqlite3_column_blob(stmt_, i), 32);
    return key;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

}  // namespace quibra::server
