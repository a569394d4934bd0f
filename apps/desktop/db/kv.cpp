/*
 * Reads and writes two text tables through cached statements with bound parameters: plain local
 * pairs, and shared rows that also carry a version stamp and a dirty flag. Both getters go through
 * one helper, so absence and failure look the same for either table.
 */
#include "kv.h"

#include "clock/version_clock.h"
#include "db/sqlite.h"

namespace quibra {

namespace {

StoredText read_one_text(Database& db, std::string_view sql, std::string_view key) {
  auto stmt = db.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, key);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // No row gives nullopt, while a stored empty string is still a row and comes back as a value.
  if (!*row) return std::nullopt;
  return stmt->column_text(0);
}

}  // namespace

StoredText kv_get(Database& db, std::string_view key) {
  return read_one_text(db, "SELECT value FROM kv WHERE key=?1", key);
}

std::expected<void, std::string> kv_set(Database& db, std::string_view key, std::string_view value) {
  auto stmt = db.prepare_cached("INSERT INTO kv(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, key).bind(2, value);
  return stmt->run();
}

std::expected<void, std::string> kv_delete(Database& db, std::string_view key) {
  auto stmt = db.prepare_cached("DELETE FROM kv WHERE key=?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, key);
  return stmt->run();
}

StoredText shared_get(Database& db, std::string_view uid) {
  return read_one_text(db, "SELECT value FROM shared WHERE uid=?1", uid);
}

std::expected<bool, std::string> shared_set(Database& db, std::string_view uid, std::string_view value) {
  // Drawn before the comparison in the statement, so storing an equal value uses up a stamp that
  // no row keeps.
  std::string ver = next_version_stamp();
  auto stmt = db.prepare_cached(
      "INSERT INTO shared(uid, value, ver) VALUES(?1, ?2, ?3)\n"
      "         ON CONFLICT(uid) DO UPDATE SET value=excluded.value, ver=excluded.ver, dirty=1 "
      "WHERE shared.value != excluded.value");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, uid).bind(2, value).bind(3, ver);
  if (auto ok = stmt->run(); !ok) return std::unexpected(ok.error());
  // The count belongs to the statement just run, so read it before another write on this
  // connection: 1 after an insert or update, 0 when the WHERE held the update back.
  return db.changes() > 0;
}

}  // namespace quibra
