// What the database holds of this computer's identity and of the version clock: the device id and the greatest
// version stamp stored in any table.
//
// Thread-safety: the caller holds the database lock and passes that connection.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace quibra {

class Database;

// This computer's device id, kept in the kv entry "device_id": returned as stored when present (its form is not
// checked); otherwise 12 new random lower-case hexadecimal digits (the first six bytes of a UUID v4) are stored
// and returned. A missing or unreadable entry makes a new one; the error is SQLite's message of the write.
std::expected<std::string, std::string> device_id(Database& db);

// The greatest well-formed stamp (13-digit time part) stored in the `ver` column of any table of the database
// that has one (reminders, notes, attachments, inbox, devices, shared, otps, and any table a newer version
// added); nullopt when there is none. The error is SQLite's message. The caller holds the database lock.
std::expected<std::optional<std::string>, std::string> max_stored_version(Database& db);

}  // namespace quibra
