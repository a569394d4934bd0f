// The note row: the fixed statements that read whole notes, the mapping of one row onto a `Note`, and the writes
// of one note row (insert or update, pin, move to and from the trash).
//
// Every write sets a new version stamp and `dirty` 1, so that sync carries it. A purged note is never written by a
// content write (`save_note_row`'s update, the pin, the folder, the reminder link), so a tombstone never comes back
// through sync. A note in the trash takes only `save_note_row`'s update (text typed into it elsewhere stays with
// it); the pin, the folder and the reminder link leave it as it went there.
//
// Thread-safety: nothing here locks or keeps state (apart from an atomic size hint for the list answer). Every
// function takes the open connection; the caller holds the database lock of the application state for the whole
// call. Version stamps are drawn inside it (database lock, then clock lock).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/note.h"

namespace quibra {

class Database;
class Statement;

// The select list of every statement that reads whole notes, in the order `read_note_row` maps.
inline constexpr std::string_view kNoteColumns =
    "id,title,body,tag,reminder_id,created_at,updated_at,uid,deleted_at,pinned_at";

// Maps the current row of a statement whose select list is kNoteColumns (NULL in a text column reads as empty).
Note read_note_row(const Statement& row);

// Every live note: pinned first (the latest pin first), then by `updated_at`, then by id, both descending.
std::expected<std::vector<Note>, std::string> list_note_rows(Database& db);

// Appends the live notes, in the order of `list_note_rows`, as a JSON array of `Note` objects, written straight
// from the rows (the answer of `list_notes` without a record per note in between).
std::expected<void, std::string> append_live_notes_json(Database& db, std::string& out);

// Every note in the trash (deleted, not purged), the latest deletion first.
std::expected<std::vector<Note>, std::string> list_trashed_note_rows(Database& db);

// Stores a note and gives its row id. An id of 0 or below inserts: the note's uid (a new one when empty), the
// title, body, folder and reminder link (`reminder_uid` looked up from `reminder_id`), `created_at` =
// `updated_at` = now. Any other id updates title, body, folder, reminder link and `updated_at` of that row unless
// it is purged (alive or in the trash), and gives the id back whether or not a row changed.
std::expected<std::int64_t, std::string> save_note_row(Database& db, const Note& note);

// The live note with this id; nullopt when it is missing, in the trash or purged.
std::expected<std::optional<Note>, std::string> load_note(Database& db, std::int64_t id);

// Puts the live note in the trash (`deleted_at` now). A note already in the trash keeps its first deletion time.
std::expected<void, std::string> soft_delete_note_row(Database& db, std::int64_t id);

// Takes the note out of the trash. A live note or a tombstone stays as it is.
std::expected<void, std::string> restore_note_row(Database& db, std::int64_t id);

// Sets (`at`) or clears the pin time of a live note.
std::expected<void, std::string> pin_note_row(Database& db, std::int64_t id, const std::optional<std::string>& at);

// The states of a row with soft delete that a lookup asks for.
enum class RowState {
  Alive,    // `deleted_at` NULL, not purged
  InTrash,  // `deleted_at` set, not purged
};

// The uid of the row `id` of `table` ("notes" or "reminders": fixed names only, put into the statement) while it
// is in `state`; nullopt otherwise.
std::expected<std::optional<std::string>, std::string> uid_in_state(Database& db, std::string_view table,
                                                                    std::int64_t id, RowState state);

}  // namespace quibra
