// The one-time steps the start-up runs on a database, each guarded by its own marker.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quibra {

class Database;
struct Settings;

// True when a note body (trimmed) is nothing but one or more picture references "![alt](att:file)" separated by
// white space, with an alternative text without "]" and a non-empty ASCII file name of letters, digits, ".", "_"
// and "-".
bool is_picture_only_body(std::string_view body);

// Moves the pictures of every picture-only note linked to a reminder onto that reminder and puts the note in the
// trash, in one transaction; removes the emptied picture folder from `settings`; sets kv "todo_pics_ready" (and
// "todo_pics_moved" when notes moved) and stores `settings`. Runs only while "todo_pics_ready" is unset. Any
// failing statement rolls everything back and is the error.
std::expected<void, std::string> migrate_reminder_pictures(Database& db, Settings& settings);

// While kv "otp_resync" is unset: deletes kv "sync_seq" (the next pull starts from the beginning), then sets it.
std::expected<void, std::string> reset_sync_position_once(Database& db);

// While `note_cats_ready` is false: every note tag that names a reminder category but no note folder gets a copy
// of that category as a note folder; then the flag is set and the settings stored (with the shared row when a
// folder was added).
std::expected<void, std::string> migrate_note_folders(Database& db, Settings& settings);

}  // namespace quibra
