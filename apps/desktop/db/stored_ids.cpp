#include "db/stored_ids.h"

#include <vector>

#include "clock/ids.h"
#include "db/kv.h"
#include "db/sqlite.h"

namespace quibra {

std::expected<std::string, std::string> device_id(Database& db) {
  // A failed read counts as a missing id.
  if (auto stored = kv_get(db, "device_id"); stored && *stored) return **stored;
  std::string id = new_uuid_v4_hex().substr(0, 12);
  if (auto ok = kv_set(db, "device_id", id); !ok) return std::unexpected(ok.error());
  return id;
}

std::expected<std::optional<std::string>, std::string> max_stored_version(Database& db) {
  auto tables = db.prepare(
      "SELECT m.name FROM sqlite_master m WHERE m.type='table' "
      "AND EXISTS (SELECT 1 FROM pragma_table_info(m.name) p WHERE p.name='ver') ORDER BY m.name");
  if (!tables) return std::unexpected(tables.error());
  std::vector<std::string> names;
  auto read = tables->for_each_row([&](Statement& row) { names.push_back(row.column_text(0)); });
  if (!read) return std::unexpected(read.error());
  // Only stamps with a 13-digit time part count: anything else sorts wrongly against real stamps and would hide
  // the greatest real one from MAX().
  std::string well_formed = "ver GLOB '";
  for (int i = 0; i < 13; ++i) well_formed += "[0-9]";
  well_formed += "-*'";

  std::optional<std::string> best;
  for (const std::string& name : names) {
    std::string quoted = "\"";
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += '"';
    auto stmt = db.prepare("SELECT MAX(ver) FROM " + quoted + " WHERE " + well_formed);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row || stmt->column_is_null(0)) continue;
    std::string ver = stmt->column_text(0);
    if (!best || ver > *best) best = std::move(ver);
  }
  return best;
}

}  // namespace quibra
