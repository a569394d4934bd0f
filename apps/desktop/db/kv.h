// The key-value table `kv` (small local state of every subsystem, never synced) and the synced table `shared`
// (a few named values that follow the user to every paired computer).
//
// Thread-safety: the functions take no lock of their own. The caller holds the database lock of the application
// state (`AppState::db`) and passes that connection; `shared_set` also takes the version clock's lock inside it,
// after the database lock. Each call prepares its one statement anew; all parameters are bound as text.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quibra {

class Database;

// What a read of one stored value gives: the value, nullopt when none is stored, or SQLite's message when the
// statement fails. A failed read is never "not set": callers decide what it means for them.
using StoredText = std::expected<std::optional<std::string>, std::string>;

// The value stored under `key`, nullopt when there is none, or the error.
StoredText kv_get(Database& db, std::string_view key);

// Inserts the key or replaces its value. The error is SQLite's message.
std::expected<void, std::string> kv_set(Database& db, std::string_view key, std::string_view value);

// Removes the key; removing an absent key succeeds and changes nothing. The error is SQLite's message.
std::expected<void, std::string> kv_delete(Database& db, std::string_view key);

// The value of the shared row `uid`, nullopt when there is none, or the error.
StoredText shared_get(Database& db, std::string_view uid);

// Stores the shared row `uid` with a new version stamp (drawn on every call). A new row is inserted dirty; an
// existing row changes (value, stamp, dirty = 1) only when its stored value differs as text. True when a row was
// inserted or changed, false when the stored value was already equal (its stamp and dirty flag stay). The error
// is SQLite's message.
std::expected<bool, std::string> shared_set(Database& db, std::string_view uid, std::string_view value);

}  // namespace quibra
