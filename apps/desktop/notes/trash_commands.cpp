/*
 * Lists the trash as one JSON object and restores or purges its entries. The command bodies run
 * their row work inside `db.with`, turn a database error into the answer, and emit events only
 * once that work has succeeded. Purges go to the trash_purge functions, those of a reminder or a
 * note inside a transaction opened here. Restores clear `deleted_at` under a new version stamp,
 * and a reminder's also recomputes its ring state.
 */
#include "notes/trash_commands.h"

#include "clock/version_clock.h"
#include "core/data_changed.h"
#include "core/dispatch.h"
#include "db/sqlite.h"
#include "notes/note_rows.h"
#include "reminders/hooks.h"
#include "reminders/minute_time.h"
#include "reminders/reminder.h"
#include "reminders/reminder_rows.h"
#include "scheduler/trash_purge.h"
#include "text/json_text.h"

namespace quibra {
namespace {

std::expected<void, std::string> restore_otp_row(Database& db, std::int64_t id) {
  auto restore = db.prepare("UPDATE otps SET deleted_at=NULL, ver=?2, dirty=1 WHERE id=?1 AND purged=0");
  if (!restore) return std::unexpected(restore.error());
  restore->bind(1, id).bind(2, next_version_stamp());
  return restore->run();
}

// Runs `work` in one transaction: all of it or nothing.
template <typename Work>
std::expected<void, std::string> in_transaction(Database& db, Work work) {
  // An immediate transaction takes SQLite's write lock at the start, so a competing writer shows
  // up here, before `work` has changed anything.
  auto tx = Transaction::begin(db, Transaction::Kind::Immediate);
  if (!tx) return std::unexpected(tx.error());
  // Returning before the commit is what keeps a failed `work` from leaving half its writes behind.
  if (auto done = work(); !done) return done;
  return tx->commit();
}

std::expected<std::string, std::string> trashed_otps_json(Database& db) {
  auto query = db.prepare(
      "SELECT id,name,acct,deleted_at FROM otps WHERE deleted_at IS NOT NULL AND purged=0 ORDER BY deleted_at DESC");
  if (!query) return std::unexpected(query.error());
  std::string out = "[";
  auto read = query->for_each_row([&](Statement& row) {
    // The opening bracket alone has size 1, so the first entry gets no comma before it.
    if (out.size() > 1) out += ',';
    out += "{\"id\":" + std::to_string(row.column_int64(0)) + ",\"name\":";
    append_json_string(row.column_text(1), out);
    out += ",\"acct\":";
    append_json_string(row.column_text(2), out);
    out += ",\"deleted_at\":";
    append_json_string(row.column_text(3), out);
    out += '}';
  });
  if (!read) return std::unexpected(read.error());
  return out + "]";
}

}  // namespace

// Loads the trashed row first, since the new state depends on its times; finding none counts as
// success and draws no stamp. The UPDATE doesn't test `deleted_at` again, so the caller's lock
// must cover both steps.
std::expected<void, std::string> restore_reminder_row(Database& db, std::int64_t id) {
  auto trashed = load_trashed_reminder_row(db, id);
  if (!trashed) return std::unexpected(trashed.error());
  if (!*trashed) return {};
  const Reminder& r = **trashed;
  const std::string& at = r.snoozed_until ? *r.snoozed_until : r.due_at;
  bool one_time = r.repeat.kind.empty() || r.repeat.kind == "none";
  // The times are compared as text, and the current minute counts as passed. At 12:00, an open
  // one-time reminder due at 09:00 that day gets 3; snoozed until 18:00 it gets 0, as does a
  // repeating one.
  std::int64_t state = (at <= now_local_minute_text() && !r.done && one_time) ? 3 : 0;
  auto restore = db.prepare("UPDATE reminders SET deleted_at=NULL, state=?2, ver=?3, dirty=1 WHERE id=?1");
  if (!restore) return std::unexpected(restore.error());
  restore->bind(1, id).bind(2, state).bind(3, next_version_stamp());
  return restore->run();
}

Answer list_trash(AppHandle& app) {
  // One hold of the lock covers the three queries, so no other command's write under that lock can
  // fall between the lists.
  return app.state.db.with([](Database& db) -> Answer {
    auto reminders = query_reminders(db, kTrashedRemindersClause);
    if (!reminders) return std::unexpected(reminders.error());
    auto notes = list_trashed_note_rows(db);
    if (!notes) return std::unexpected(notes.error());
    auto otps = trashed_otps_json(db);
    if (!otps) return std::unexpected(otps.error());
    std::string out = "{\"reminders\":";
    if (auto written = reminder_list_to_json(*reminders, out); !written) return std::unexpected(written.error());
    out += ",\"notes\":";
    note_list_to_json(*notes, out);
    out += ",\"otps\":" + *otps + "}";
    return out;
  });
}

Answer trash_action(AppHandle& app, std::string_view kind, std::int64_t id, std::string_view action) {
  bool restore = action == "restore";
  if (!restore && action != "purge") return std::unexpected(std::string("不认识的操作"));
  // Unknown kinds must be refused here, because the code below treats whatever is neither "otp"
  // nor "note" as a reminder.
  if (kind != "reminder" && kind != "note" && kind != "otp") return std::unexpected(std::string("不认识的操作"));
  auto done = app.state.db.with([&](Database& db) -> std::expected<void, std::string> {
    if (kind == "otp") return restore ? restore_otp_row(db, id) : purge_otp_row(db, id);
    if (kind == "note") {
      if (restore) return restore_note_row(db, id);
      return in_transaction(db, [&] { return purge_note_row(db, id); });
    }
    if (restore) return restore_reminder_row(db, id);
    // Blanking the reminder, unlinking its notes and purging its attachments stand or fall together.
    return in_transaction(db, [&] { return purge_reminder_row(db, id); });
  });
  if (!done) return std::unexpected(done.error());
  // Both events go out for every kind, even when no row matched the id.
  emit_data_changed(app);
  emit_queue_changed(app);
  return "null";
}

Answer empty_trash(AppHandle& app) {
  // `std::nullopt` passes no cutoff time, so recent deletions go too.
  auto purged = app.state.db.with([](Database& db) { return purge_trash_before(db, std::nullopt); });
  if (!purged) return std::unexpected(purged.error());
  emit_data_changed(app);
  return std::to_string(*purged);
}

void register_trash_commands(Dispatcher& dispatcher) {
  dispatcher.add("list_trash", [](Invocation& inv) { return list_trash(inv.app); });
  dispatcher.add("trash_action", [](Invocation& inv) {
    return trash_action(inv.app, inv.args.text("kind"), inv.args.integer("id"), inv.args.text("action"));
  });
  dispatcher.add("empty_trash", [](Invocation& inv) { return empty_trash(inv.app); });
}

}  // namespace quibra
