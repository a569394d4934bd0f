#include "notes/note_rows.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <atomic>
#include <memory>

#include "clock/ids.h"
#include "clock/local_time.h"
#include "clock/version_clock.h"
#include "db/sqlite.h"

namespace quibra {
namespace {

// The rest of the statement that lists live notes: pinned first (the latest pin first), then by last change.
// The index "notes_list" serves this order, so no sort runs.
constexpr std::string_view kLiveNotesOrder =
    " FROM notes WHERE deleted_at IS NULL ORDER BY pinned_at IS NULL, pinned_at DESC, updated_at DESC, id DESC";

// The size of the last list written, a hint for the next one: growing a text of megabytes step by step costs
// more than the rows themselves. Only a hint, so relaxed order is enough; any thread.
std::atomic<std::size_t> last_list_bytes{0};

std::expected<std::vector<Note>, std::string> collect_notes(Database& db, std::string_view rest) {
  auto query = db.prepare(fmt::format("SELECT {}{}", kNoteColumns, rest));
  if (!query) return std::unexpected(query.error());
  std::vector<Note> notes;
  auto ran = query->for_each_row([&](Statement& row) { notes.push_back(read_note_row(row)); });
  if (!ran) return std::unexpected(ran.error());
  return notes;
}

// Runs a one-row write with ?1 the id, ?2 a new stamp and, where the statement has it, ?3 `value`.
std::expected<void, std::string> run_with_id(Database& db, std::string_view sql, std::int64_t id,
                                             const std::optional<std::string>& value) {
  auto update = db.prepare(sql);
  if (!update) return std::unexpected(update.error());
  update->bind(1, id).bind(2, next_version_stamp());
  if (sql.find("?3") != std::string_view::npos) update->bind(3, value);
  return update->run();
}

}  // namespace

Note read_note_row(const Statement& row) {
  Note note;
  note.id = row.column_int64(0);
  note.title = row.column_text(1);
  note.body = row.column_text(2);
  note.tag = row.column_opt_text(3);
  if (!row.column_is_null(4)) note.reminder_id = row.column_int64(4);
  note.created_at = row.column_text(5);
  note.updated_at = row.column_text(6);
  note.uid = row.column_text(7);
  note.deleted_at = row.column_opt_text(8);
  note.pinned_at = row.column_opt_text(9);
  return note;
}

std::expected<std::vector<Note>, std::string> list_note_rows(Database& db) {
  return collect_notes(db, kLiveNotesOrder);
}

std::expected<void, std::string> append_live_notes_json(Database& db, std::string& out) {
  // Read through the connection's handle: the texts are written from SQLite's own buffers, never copied first.
  std::string sql = fmt::format("SELECT {}{}", kNoteColumns, kLiveNotesOrder);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.handle(), sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
    return std::unexpected(db.error_text());
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
  auto text = [&](int column) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(raw, column));
    return bytes ? std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(raw, column)))
                 : std::string_view();
  };
  auto opt_text = [&](int column) -> std::optional<std::string_view> {
    if (sqlite3_column_type(raw, column) == SQLITE_NULL) return std::nullopt;
    return text(column);
  };
  const std::size_t hint = last_list_bytes.load(std::memory_order_relaxed);
  out.reserve(out.size() + hint + hint / 8);
  const std::size_t start = out.size();
  out += '[';
  bool first = true;
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    NoteView note;
    note.id = sqlite3_column_int64(raw, 0);
    note.title = text(1);
    note.body = text(2);
    note.tag = opt_text(3);
    if (sqlite3_column_type(raw, 4) != SQLITE_NULL) note.reminder_id = sqlite3_column_int64(raw, 4);
    note.created_at = text(5);
    note.updated_at = text(6);
    note.uid = text(7);
    note.deleted_at = opt_text(8);
    note.pinned_at = opt_text(9);
    if (!first) out += ',';
    first = false;
    serialize_note(note, out);
  }
  if (rc != SQLITE_DONE) return std::unexpected(db.error_text());
  out += ']';
  last_list_bytes.store(out.size() - start, std::memory_order_relaxed);
  return {};
}

std::expected<std::vector<Note>, std::string> list_trashed_note_rows(Database& db) {
  return collect_notes(db, " FROM notes WHERE deleted_at IS NOT NULL AND purged=0 ORDER BY deleted_at DESC");
}

std::expected<std::int64_t, std::string> save_note_row(Database& db, const Note& note) {
  std::string now = now_local_text();
  if (note.id <= 0) {
    auto insert = db.prepare(
        "INSERT INTO notes(title,body,tag,reminder_id,reminder_uid,created_at,updated_at,uid,ver,dirty) "
        "VALUES(?1,?2,?3,?4,(SELECT uid FROM reminders WHERE id=?4),?5,?5,?6,?7,1)");
    if (!insert) return std::unexpected(insert.error());
    insert->bind(1, note.title).bind(2, note.body).bind(3, note.tag);
    if (note.reminder_id) insert->bind(4, *note.reminder_id);
    else insert->bind_null(4);
    insert->bind(5, now).bind(6, note.uid.empty() ? new_uid() : note.uid).bind(7, next_version_stamp());
    if (auto ran = insert->run(); !ran) return std::unexpected(ran.error());
    return db.last_insert_rowid();
  }
  // A live note and a note in the trash take the new content (text written into a note trashed elsewhere ends in
  // the trash with it, not nowhere); a tombstone is never filled again (sync would carry the content back to every
  // computer).
  auto update = db.prepare(
      "UPDATE notes SET title=?2, body=?3, tag=?4, reminder_id=?5, "
      "reminder_uid=(SELECT uid FROM reminders WHERE id=?5), updated_at=?6, ver=?7, dirty=1 "
      "WHERE id=?1 AND purged=0");
  if (!update) return std::unexpected(update.error());
  update->bind(1, note.id).bind(2, note.title).bind(3, note.body).bind(4, note.tag);
  if (note.reminder_id) update->bind(5, *note.reminder_id);
  else update->bind_null(5);
  update->bind(6, now).bind(7, next_version_stamp());
  if (auto ran = update->run(); !ran) return std::unexpected(ran.error());
  return note.id;
}

std::expected<std::optional<Note>, std::string> load_note(Database& db, std::int64_t id) {
  auto query = db.prepare(fmt::format("SELECT {} FROM notes WHERE id=?1 AND deleted_at IS NULL AND purged=0",
                                      kNoteColumns));
  if (!query) return std::unexpected(query.error());
  query->bind(1, id);
  auto found = query->step();
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<Note>();
  return std::optional<Note>(read_note_row(*query));
}

std::expected<void, std::string> soft_delete_note_row(Database& db, std::int64_t id) {
  return run_with_id(db, "UPDATE notes SET deleted_at=?3, ver=?2, dirty=1 WHERE id=?1 AND deleted_at IS NULL", id,
                     now_local_text());
}

std::expected<void, std::string> restore_note_row(Database& db, std::int64_t id) {
  return run_with_id(db,
                     "UPDATE notes SET deleted_at=NULL, ver=?2, dirty=1 "
                     "WHERE id=?1 AND deleted_at IS NOT NULL AND purged=0",
                     id, std::nullopt);
}

std::expected<void, std::string> pin_note_row(Database& db, std::int64_t id, const std::optional<std::string>& at) {
  return run_with_id(db,
                     "UPDATE notes SET pinned_at=?3, ver=?2, dirty=1 WHERE id=?1 AND deleted_at IS NULL AND purged=0",
                     id, at);
}

std::expected<std::optional<std::string>, std::string> uid_in_state(Database& db, std::string_view table,
                                                                    std::int64_t id, RowState state) {
  auto query = db.prepare(fmt::format("SELECT uid FROM {} WHERE id=?1 AND deleted_at IS {} AND purged=0", table,
                                      state == RowState::Alive ? "NULL" : "NOT NULL"));
  if (!query) return std::unexpected(query.error());
  query->bind(1, id);
  auto found = query->step();
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<std::string>();
  return std::optional<std::string>(query->column_text(0));
}

}  // namespace quibra
