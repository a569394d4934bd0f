/*
 * Blanks rows that are already in the trash and, in a separate step, deletes the files of purged
 * attachments. The bulk purge collects the ids of three tables, opens one transaction and hands
 * each id to the row function of its kind. Those functions open no transaction themselves, so
 * their writes join the caller's. Each one tests again in SQL that the row is deleted and not yet
 * purged, so a wrong id changes nothing. The file step then works from what the purge left behind:
 * attachment rows with purged=1 whose local_ok is still 1.
 */
#include "scheduler/trash_purge.h"

#include <array>
#include <string_view>
#include <system_error>
#include <vector>

#include "allow/file_names.h"
#include "clock/local_time.h"
#include "clock/version_clock.h"
#include "db/sqlite.h"
#include "notes/note_drafts.h"

namespace quibra {

namespace {

// The ids of one table's trashed rows deleted before the cutoff.
std::expected<std::vector<std::int64_t>, std::string> trashed_ids(Database& db, std::string_view table,
                                                                  const std::string& cutoff) {
  // The table name is joined into the text because SQL cannot bind an identifier; the callers pass
  // fixed names. The cutoff is bound, and a row deleted exactly at the cutoff stays.
  auto select = db.prepare(std::string("SELECT id FROM ") + std::string(table) +
                           " WHERE deleted_at IS NOT NULL AND purged=0 AND deleted_at < ?1");
  if (!select) return std::unexpected(select.error());
  select->bind(1, cutoff);
  std::vector<std::int64_t> ids;
  auto read = select->for_each_row([&](Statement& row) { ids.push_back(row.column_int64(0)); });
  if (!read) return std::unexpected(read.error());
  return ids;
}

// Runs one attachment purge statement: ?1 the owner's id, ?2 `deleted_at` now, ?3 a fresh stamp.
std::expected<void, std::string> purge_attachments_of(Database& db, std::string_view sql, std::int64_t id) {
  std::string deleted_at = now_local_text();
  std::string stamp = next_version_stamp();
  // One stamp and one deletion time serve all the attachment rows this statement touches.
  auto update = db.prepare(sql);
  if (!update) return std::unexpected(update.error());
  update->bind(1, id).bind(2, deleted_at).bind(3, stamp);
  return update->run();
}

}  // namespace

std::expected<std::int64_t, std::string> purge_trash_before(Database& db, const std::optional<std::string>& cutoff) {
  // Times compare as text, so "9999" sorts after a value such as "2025-03-01 10:00:00" and no
  // cutoff means the whole trash.
  const std::string before = cutoff.value_or("9999");
  auto reminders = trashed_ids(db, "reminders", before);
  if (!reminders) return std::unexpected(reminders.error());
  auto notes = trashed_ids(db, "notes", before);
  if (!notes) return std::unexpected(notes.error());
  auto otps = trashed_ids(db, "otps", before);
  if (!otps) return std::unexpected(otps.error());

  // Every early return from here on leaves without a commit, which undoes the rows already
  // blanked.
  auto tx = Transaction::begin(db);
  if (!tx) return std::unexpected(tx.error());
  for (std::int64_t id : *reminders)
    if (auto r = purge_reminder_row(db, id); !r) return std::unexpected(r.error());
  for (std::int64_t id : *notes)
    if (auto r = purge_note_row(db, id); !r) return std::unexpected(r.error());
  for (std::int64_t id : *otps)
    if (auto r = purge_otp_row(db, id); !r) return std::unexpected(r.error());
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  // Counts the ids collected above: 3 reminders, 2 notes and 1 entry give 6.
  return static_cast<std::int64_t>(reminders->size() + notes->size() + otps->size());
}

std::expected<void, std::string> purge_reminder_row(Database& db, std::int64_t id) {
  std::string stamp = next_version_stamp();
  // The uid is kept: the attachment statement below looks it up after this row has been blanked.
  auto blank = db.prepare(
      "UPDATE reminders SET purged=1, title='', detail='', tag=NULL, repeat='{}', snoozed_until=NULL, ver=?2, dirty=1\n"
      "    WHERE id=?1 AND deleted_at IS NOT NULL AND purged=0");
  if (!blank) return std::unexpected(blank.error());
  blank->bind(1, id).bind(2, stamp);
  if (auto r = blank->run(); !r) return r;
  // No change means the row is missing, alive or already purged. Stopping here keeps the notes and
  // attachments of a live reminder untouched. The count must be read before the next UPDATE
  // replaces it.
  if (db.changes() == 0) return {};

  // Notes in the trash are unlinked too, as only reminder_id is tested.
  auto unlink =
      db.prepare("UPDATE notes SET reminder_id=NULL, reminder_uid=NULL, ver=?2, dirty=1 WHERE reminder_id=?1");
  if (!unlink) return std::unexpected(unlink.error());
  unlink->bind(1, id).bind(2, stamp);
  if (auto r = unlink->run(); !r) return r;

  return purge_attachments_of(db,
                              "UPDATE attachments SET purged=1, deleted_at=?2, ver=?3, dirty=1\n"
                              "    WHERE purged=0 AND reminder_uid=(SELECT uid FROM reminders WHERE id=?1)",
                              id);
}

std::expected<void, std::string> purge_note_row(Database& db, std::int64_t id) {
  // This must run before the note is blanked, since the subquery asks for purged=0. For a note
  // outside the trash it yields NULL, which equals no note_uid, so no attachment changes.
  auto files = purge_attachments_of(
      db,
      "UPDATE attachments SET purged=1, deleted_at=?2, ver=?3, dirty=1\n"
      "    WHERE purged=0 AND note_uid=(SELECT uid FROM notes WHERE id=?1 AND deleted_at IS NOT NULL AND purged=0)",
      id);
  if (!files) return files;

  std::string stamp = next_version_stamp();
  auto blank = db.prepare(
      "UPDATE notes SET purged=1, title='', body='', tag=NULL, reminder_id=NULL, reminder_uid=NULL, ver=?2, dirty=1\n"
      "    WHERE id=?1 AND deleted_at IS NOT NULL AND purged=0");
  if (!blank) return std::unexpected(blank.error());
  blank->bind(1, id).bind(2, stamp);
  if (auto r = blank->run(); !r) return r;
  // The unsaved text of its note window goes with it: nothing can open that note again.
  if (db.changes() == 0) return {};
  // Reached only when the note was really blanked, so the draft of a live note stays.
  return forget_note_draft(db, id);
}

std::expected<void, std::string> purge_otp_row(Database& db, std::int64_t id) {
  std::string stamp = next_version_stamp();
  auto blank = db.prepare(
      "UPDATE otps SET purged=1, name='', acct='', secret='', ver=?2, dirty=1 "
      "WHERE id=?1 AND deleted_at IS NOT NULL AND purged=0");
  if (!blank) return std::unexpected(blank.error());
  blank->bind(1, id).bind(2, stamp);
  return blank->run();
}

// The closing bracket in the searched text ends the name: "att:a.png)" is not found in a body that
// shows "att:a.png2)".
std::expected<std::int64_t, std::string> purge_attachment_files(Database& db,
                                                                const std::filesystem::path& data_folder) {
  // A file stays while a live record still uses it: another attachment row of the same name that is not purged,
  // or a note (alive or in the trash) whose body shows it. Its row then keeps `local_ok` and is looked at again.
  auto select = db.prepare(
      "SELECT a.file FROM attachments a WHERE a.purged=1 AND a.local_ok=1 "
      "AND NOT EXISTS(SELECT 1 FROM attachments b WHERE b.file=a.file AND b.purged=0) "
      "AND NOT EXISTS(SELECT 1 FROM notes n WHERE n.purged=0 AND instr(n.body, 'att:' || a.file || ')') > 0)");
  if (!select) return std::unexpected(select.error());
  std::vector<std::string> files;
  // The names are gathered first because the loop below changes local_ok, which this query filters
  // on.
  auto read = select->for_each_row([&](Statement& row) { files.push_back(row.column_text(0)); });
  if (!read) return std::unexpected(read.error());
  select->reset();

  const std::filesystem::path folder = data_folder / "attachments";
  std::int64_t handled = 0;
  for (const std::string& file : files) {
    // Names come from other computers too: only a plain name of ours is ever joined to the folder.
    if (auto path = safe_child_path(folder, file)) {
      std::error_code ec;
      // With an error code, remove does not throw, and a file that is already gone is no error.
      // Two purged rows of one name therefore pass twice and count as 2.
      std::filesystem::remove(*path, ec);
    }
    // Runs for a refused name as well, so the next call does not select it again.
    auto mark = db.prepare("UPDATE attachments SET local_ok=0 WHERE file=?1");
    if (!mark) return std::unexpected(mark.error());
    mark->bind(1, file);
    if (auto r = mark->run(); !r) return std::unexpected(r.error());
    ++handled;
  }
  return handled;
}

}  // namespace quibra
