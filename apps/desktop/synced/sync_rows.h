// The one way synced rows leave and enter the seven synced tables: reading changed (or all) rows as records,
// merging an incoming record by its version stamp (the greater stamp wins, compared as text), keeping a local
// note edit that would be overwritten as a conflict copy, marking sent rows clean, and re-linking notes to their
// reminders after a batch.
//
// Merged rows are stored with the incoming stamp and `dirty` 0, so they are not sent back; a local edit is never
// overwritten by an older or equal stamp, nor lost to a greater one that was not made from it. Nothing here opens, commits or rolls back a transaction: a caller that
// needs a batch to land whole runs it inside its own.
//
// Thread-safety: nothing here locks or keeps state. Every function runs on the caller's thread with a connection
// the caller owns for the whole call (the live one under the application state's database lock, or one of its
// own to another database of the same schema). The conflict copy draws a stamp inside (database, then clock);
// a purged attachment's files are deleted while the connection is held.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "synced/sync_records.h"

namespace quibra {

class Database;

// The synced tables, in the order `read_sync_rows` visits them.
inline constexpr std::array<std::string_view, 7> kSyncedTables = {"reminders", "notes",  "attachments", "inbox",
                                                                  "devices",   "shared", "otps"};

// What a note keeps of its local edit when a newer version replaces it: the title gets this text appended.
inline constexpr std::string_view kConflictCopySuffix = "（冲突副本）";

// The conditions and limits the senders use.
inline constexpr std::string_view kDirtyRows = "dirty=1";
inline constexpr std::string_view kAllRows = "1=1";
// The attachment condition of the push mode that sends only purged attachments and those limited by `only_on`.
inline constexpr std::string_view kPurgedOrLimitedAttachments =
    " AND (COALESCE(purged,0)=1 OR only_on IS NOT NULL)";

// Whether a received uid may become part of a file name: 1 to 64 ASCII letters, digits and "-".
bool is_plain_uid(std::string_view uid);

// One row read for sending.
struct SyncRow {
  SyncPayload payload;
  std::string uid;    // the same as the record's
  std::string ver;    // the row's version stamp
  std::string table;  // one of kSyncedTables; what `mark_row_clean` is given
};

// Rows of all seven tables (in kSyncedTables order, each in storage order) that satisfy `condition` (an SQL
// expression; for `attachments` immediately followed by `attachment_condition`), at most `limit` in all: each
// table is asked for what is left of the limit (0 once reached). The first failure (a statement, a step, a stored
// `digits` or `period` outside 0..4294967295) ends the call with its error and drops what was read. A stored
// `repeat` that does not read gives the empty rule, an `only_on` or `images` that does not read the empty list.
// `condition` and `attachment_condition` are the program's own texts, never text from outside.
std::expected<std::vector<SyncRow>, std::string> read_sync_rows(Database& db, std::string_view condition,
                                                                std::string_view attachment_condition,
                                                                std::int64_t limit);

// Merges one incoming record with its stamp `ver` into its table: inserted when its uid is new, else written only
// when `ver` is greater than the stored one. True when a row was written, false when nothing was (an older or
// equal stamp, or an attachment refused by its guards); or the database error. Each table's extra steps:
//   reminders    the local ring `state`: 0 for a new row; reset to 0 when done, deleted_at or the effective due
//                time (snoozed_until, else due_at) changed; else kept.
//   notes        a local row that is not deleted, older than `ver`, differs in title or body and loses an edit
//                to the incoming version is first saved as a new dirty note titled title + kConflictCopySuffix
//                (its body and folder, no link). It loses an edit when the incoming version was not made from it:
//                with the record's `base_ver`, when that is older than the local stamp and the local row is
//                dirty or was made on this computer (kv "device_id" is its stamp's node), so that only the
//                computer whose version lost keeps the copy; without it (an older sender), when the local row is
//                dirty. A written row's `base_ver` is `ver`. `reminder_id` is looked up from `reminder_uid` now
//                (NULL while that reminder is missing).
//   attachments  refused when `file` fails `is_safe_file_name` or the uid is not 1-64 ASCII letters, digits and
//                "-"; `name` is cleaned with `sanitize_file_name`; `local_ok` of a new row is whether the file is
//                in the attachments folder, an existing row keeps its own; a written purged record deletes the
//                files of purged attachments that no live attachment row or note still uses.
//   inbox        only the image names that pass `is_safe_file_name` are kept.
//   shared       a written "settings" row is laid over the stored settings (`apply_shared_settings`).
//   otps         `used_at` is never written.
// Nothing is rolled back on a failure: a conflict copy or a shared row already written stays.
std::expected<bool, std::string> apply_sync_record(Database& db, const std::filesystem::path& data_folder,
                                                   std::string_view ver, const SyncPayload& payload);

// Marks the row clean when it still has the stamp that was sent; a row changed since stays dirty. A note's
// `base_ver` becomes `ver` unless it is already that or greater (also when the note changed since: the change was
// made on top of the version sent). A table that is not one of kSyncedTables is refused without touching the
// database.
std::expected<void, std::string> mark_row_clean(Database& db, std::string_view table, std::string_view uid,
                                                std::string_view ver);

// Sets every uid-linked note's `reminder_id` to the local row of its reminder (NULL when it is not here).
// `ver` and `dirty` are not touched.
std::expected<void, std::string> relink_note_reminders(Database& db);

// One record received with its stamp.
struct IncomingRow {
  std::string ver;
  SyncPayload payload;
};

// The receivers' order for one batch: for each record, raise the process-wide version clock to its stamp, then
// merge it; after the whole batch, `relink_note_reminders`. Gives how many rows were written; the first error
// ends the batch (rows merged before it stay unless the caller's transaction rolls them back). Reloading the
// live settings and announcing the change are the caller's.
std::expected<std::int64_t, std::string> merge_sync_batch(Database& db, const std::filesystem::path& data_folder,
                                                          const std::vector<IncomingRow>& rows);

}  // namespace quibra
