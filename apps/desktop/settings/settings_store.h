// The stored settings: the key-value entry "settings" and, written with it, the shared row "settings".
//
// Thread-safety: every function uses the connection the caller holds under the database lock of the
// application state; none takes a lock of its own (the version clock's lock is taken inside `shared_set`).
// The settings lock is never taken here, so callers never hold both.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace quibra {

class Database;
class Statement;

// The stored record: nothing when the entry is missing, cannot be read from the database, or does not read as
// settings. Logs nothing; callers that need a record take `default_settings` instead.
std::optional<Settings> load_settings(Database& db);

// Writes the record's text to the key-value entry "settings" only (no shared row). The error is the database's.
std::expected<void, std::string> write_settings_kv(Database& db, const Settings& settings);

// Writes the key-value entry "settings", then the shared row "settings" with the record's synced part; the row
// takes a new stamp and becomes dirty only when its text changed. Stops at the first database error and gives
// it (after a failed shared-row write the key-value entry already holds the new record).
std::expected<void, std::string> store_settings(Database& db, const Settings& settings);

// Deletes the file; any failure is ignored.
void remove_file_quietly(const std::filesystem::path& file);

// The first column of every row of a prepared query, as texts. The first row that cannot be read, or whose value
// is NULL, ends the collection and its error is the result.
std::expected<std::vector<std::string>, std::string> collect_text_column(Statement& query);

}  // namespace quibra
