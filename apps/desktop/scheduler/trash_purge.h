// Purging the trash: a purged row is blanked and kept as a tombstone (purged 1, a new version stamp, dirty), so
// that sync carries the purge to the user's other computers; the stored files of purged attachments are deleted
// afterwards. The scheduler's daily chore purges what has been in the trash longer than 30 days; emptying the
// trash purges everything in it.
//
// Thread-safety: nothing here locks or keeps state. Every function takes the open connection; the caller holds
// the database lock of the application state for the whole call. Version stamps are drawn inside it (database
// lock, then clock lock). `purge_attachment_files` also deletes files while the connection is held.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quibra {

class Database;

// Purges every trashed (deleted, not yet purged) reminder, note and 2FA entry whose `deleted_at` ("%Y-%m-%d
// %H:%M:%S", compared as text) is before `cutoff`; without a cutoff, everything in the trash. Reminders go first,
// then notes, then 2FA entries, all in one transaction: the first failure rolls everything back and is returned.
// Gives how many rows were purged.
std::expected<std::int64_t, std::string> purge_trash_before(Database& db, const std::optional<std::string>& cutoff);

// One trashed reminder: blanked (title, detail, tag, rule, snooze) with a new stamp; notes that pointed at it are
// unlinked with the same stamp; its attachments are purged (`deleted_at` now, a second stamp). A reminder that
// is not in the trash is left alone, which is no error.
std::expected<void, std::string> purge_reminder_row(Database& db, std::int64_t id);

// One trashed note: its attachments are purged first (while the note still counts as not purged), then the note
// is blanked (title, body, tag, reminder link) with a second stamp, and the draft of its note window is removed.
// A note not in the trash is left alone.
std::expected<void, std::string> purge_note_row(Database& db, std::int64_t id);

// One trashed 2FA entry: name, account and secret blanked with a new stamp. An entry not in the trash is left
// alone.
std::expected<void, std::string> purge_otp_row(Database& db, std::int64_t id);

// Deletes the stored file of every purged attachment still present here (data folder / "attachments" / file; a
// failed delete is ignored, and a name that is not a plain file name of ours is never joined to a path) and marks
// it gone (`local_ok` 0). A file that a live record still uses (an attachment row of that name that is not purged,
// or a note not purged whose body refers to "att:<file>)") is kept and its row left as it is. Gives how many attachments were handled; the first database error ends the run.
std::expected<std::int64_t, std::string> purge_attachment_files(Database& db, const std::filesystem::path& data_folder);

}  // namespace quibra
