/*
 * Answers the pages' note commands, from listing and saving to moving notes between folders.
 * register_note_commands binds each command name to a function here that does its database work
 * inside app.state.db.with and returns JSON text or an error text. Events go out after that call
 * has succeeded, so listeners that reload find the new rows. The updates written out here also
 * give the row a new version stamp and set dirty=1.
 */
#include "notes/note_commands.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "clock/local_time.h"
#include "clock/version_clock.h"
#include "core/args.h"
#include "core/data_changed.h"
#include "core/dispatch.h"
#include "db/sqlite.h"
#include "notes/note_rows.h"
#include "notes/note_tags.h"
#include "reminders/hooks.h"
#include "settings/settings_commands.h"
#include "settings/settings_store.h"

namespace quibra {
namespace {

// A write that answers null and then `data-changed`, or the database's text.
Answer null_then_data_changed(AppHandle& app, const std::expected<void, std::string>& written) {
  // The write has already run when this is called, as it is the argument. A failed write raises no
  // event.
  if (!written) return std::unexpected(written.error());
  emit_data_changed(app);
  return "null";
}

std::string note_json(const Note& note) {
  std::string out;
  out.reserve(256 + note.body.size());
  serialize_note(note, out);
  return out;
}

}  // namespace

Answer list_notes(AppHandle& app) {
  std::string out;
  auto written = app.state.db.with([&](Database& db) { return append_live_notes_json(db, out); });
  if (!written) return std::unexpected(written.error());
  return out;
}

Answer get_note(AppHandle& app, std::int64_t id) {
  auto note = app.state.db.with([&](Database& db) { return load_note(db, id); });
  if (!note) return std::unexpected(note.error());
  // Two levels: the outer one is a database failure, the inner one a note that was not found,
  // which is answered with null and not as an error.
  return *note ? note_json(**note) : std::string("null");
}

Answer save_note(AppHandle& app, Note note, std::string_view window, const std::optional<std::string>& base_body) {
  bool is_new = note.id <= 0;
  // Settled before the row is written, so the stored title and the one in the answer agree.
  note.title = settle_note_title(note.title, note.body);
  bool changed_elsewhere = false;
  auto saved = app.state.db.with([&](Database& db) -> std::expected<std::optional<Note>, std::string> {
    if (!is_new && window == kQuickNoteWindow) {
      // The quick note saves only into its own note while it is alive; otherwise a new note takes the text, and
      // the note in the trash (or the tombstone, or another note that took the id) keeps what it held.
      auto alive = uid_in_state(db, "notes", note.id, RowState::Alive);
      if (!alive) return std::unexpected(alive.error());
      // An empty uid from the page skips the identity test, and being alive is then enough.
      if (!*alive || (!note.uid.empty() && **alive != note.uid)) {
        // From here on the save is an insert: the id of 0 asks for a new row, and is_new skips the
        // base_body comparison and later marks the checklist.
        note.id = 0;
        note.uid.clear();
        is_new = true;
      }
    }
    // `base_body` is compared with the stored body before anything is written; if they differ, the
    // save stops and the stored text stays. A note that cannot be loaded has nothing to compare
    // and goes on to save_note_row.
    if (base_body && !is_new) {
      auto stored = load_note(db, note.id);
      if (!stored) return std::unexpected(stored.error());
      if (*stored && (*stored)->body != *base_body) {
        // The flag tells this case apart from the empty result that load_note can give below.
        changed_elsewhere = true;
        return std::nullopt;
      }
    }
    auto id = save_note_row(db, note);
    if (!id) return std::unexpected(id.error());
    // The row is read back so that the page gets the note as stored, including what save_note_row
    // filled in.
    return load_note(db, *id);
  });
  // Order matters: `saved` may be dereferenced once it holds no error, and the conflict must be
  // told before the empty result, which it shares with the failed reload.
  if (!saved) return std::unexpected(saved.error());
  if (changed_elsewhere) return std::unexpected(std::string(kNoteChangedElsewhere));
  if (!*saved) {
    // A note in the trash took the text: the trash view and the sync hear of it.
    if (!is_new) emit_data_changed(app);
    return std::unexpected(std::string("保存失败"));
  }
  emit_data_changed(app);
  if (is_new) checklist_mark(app, "note");
  if (window == "flash") report_onboarding_try(app, "note", (*saved)->title, std::nullopt);
  return note_json(**saved);
}

Answer pin_note(AppHandle& app, std::int64_t id, bool on) {
  // Switching the pin off passes no time, so one row function serves both directions.
  auto at = on ? std::optional<std::string>(now_local_text()) : std::nullopt;
  return null_then_data_changed(app, app.state.db.with([&](Database& db) { return pin_note_row(db, id, at); }));
}

Answer delete_note(AppHandle& app, std::int64_t id) {
  return null_then_data_changed(app, app.state.db.with([&](Database& db) { return soft_delete_note_row(db, id); }));
}

Answer link_note_reminder(AppHandle& app, std::int64_t id, std::int64_t reminder_id) {
  return null_then_data_changed(app, app.state.db.with([&](Database& db) -> std::expected<void, std::string> {
    // The EXISTS test keeps a missing reminder from writing its id with a null uid. When no row
    // matches, the statement still succeeds, so the answer is null and data-changed goes out all
    // the same.
    auto link = db.prepare(
        "UPDATE notes SET reminder_id=?2, reminder_uid=(SELECT uid FROM reminders WHERE id=?2), ver=?3, dirty=1 "
        "WHERE id=?1 AND deleted_at IS NULL AND purged=0 AND EXISTS(SELECT 1 FROM reminders WHERE id=?2)");
    if (!link) return std::unexpected(link.error());
    link->bind(1, id).bind(2, reminder_id).bind(3, next_version_stamp());
    return link->run();
  }));
}

// Takes the tag off each row that has it and answers with the number of rows. There is no test of
// deleted_at, so items in the trash lose the tag too. With no row changed, no event is raised.
Answer clear_tag(AppHandle& app, std::string_view tag, bool notes) {
  auto changed = app.state.db.with([&](Database& db) -> std::expected<std::int64_t, std::string> {
    auto clear = db.prepare(notes ? "UPDATE notes SET tag=NULL, ver=?2, dirty=1 WHERE tag=?1 AND purged=0"
                                  : "UPDATE reminders SET tag=NULL, ver=?2, dirty=1 WHERE tag=?1 AND purged=0");
    if (!clear) return std::unexpected(clear.error());
    clear->bind(1, tag).bind(2, next_version_stamp());
    if (auto ran = clear->run(); !ran) return std::unexpected(ran.error());
    return db.changes();
  });
  if (!changed) return std::unexpected(changed.error());
  if (*changed > 0) emit_data_changed(app);
  return std::to_string(*changed);
}

Answer set_note_tag(AppHandle& app, std::int64_t id, const std::optional<std::string>& tag) {
  return null_then_data_changed(app, app.state.db.with([&](Database& db) -> std::expected<void, std::string> {
    // Unlike clear_tag, this touches living notes only. The tag is stored without checking that
    // such a folder exists.
    auto move = db.prepare(
        "UPDATE notes SET tag=?2, ver=?3, dirty=1 WHERE id=?1 AND deleted_at IS NULL AND purged=0");
    if (!move) return std::unexpected(move.error());
    move->bind(1, id).bind(2, tag).bind(3, next_version_stamp());
    return move->run();
  }));
}

Answer delete_note_folder(AppHandle& app, std::string_view id) {
  // Edits a copy; the settings in memory are replaced after the commit, so a database failure
  // leaves them as they were.
  Settings settings = app.state.settings.get();
  auto& folders = settings.note_cats;
  auto removed = std::ranges::find(folders, id, &TagDef::id);
  if (removed == folders.end()) return std::unexpected(std::string("这个文件夹已经不在了"));
  // Copied before the erase, which would leave `removed` pointing at another folder or past the
  // end.
  std::optional<std::string> parent = removed->parent;
  folders.erase(removed);
  // Direct children move up one level: with A over B over C, deleting B puts C under A. Children
  // of a top folder become top folders.
  for (auto& folder : folders)
    if (folder.parent && *folder.parent == id) folder.parent = parent;

  auto moved = app.state.db.with([&](Database& db) -> std::expected<std::int64_t, std::string> {
    // The folder list and the notes' tags are committed together, so no note is left with the tag
    // of a folder that is gone. The notes go to the same parent as the child folders.
    auto tx = Transaction::begin(db, Transaction::Kind::Immediate);
    if (!tx) return std::unexpected(tx.error());
    if (auto stored = store_settings(db, settings); !stored) return std::unexpected(stored.error());
    if (auto renamed = rename_note_tag(db, id, parent, next_version_stamp()); !renamed)
      return std::unexpected(renamed.error());
    // Read right after the rename, because another write on this connection would replace the
    // number.
    std::int64_t count = db.changes();
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    return count;
  });
  if (!moved) return std::unexpected(moved.error());
  // Memory is updated before the events, so a listener that asks for the settings gets the new
  // ones.
  app.state.settings.set(settings);
  app.state.sync.wake.raise();
  emit_settings_changed(app, settings);
  emit_data_changed(app);
  return std::to_string(*moved);
}

void register_note_commands(Dispatcher& dispatcher) {
  // save_note's `record<Note>("note")` relies on this reader. It wraps the note in std::any, so
  // the type stored here and the type asked for there must be the same.
  register_record_reader("Note", [](const nlohmann::json& v) -> std::expected<std::any, std::string> {
    auto note = deserialize_note(v);
    if (!note) return std::unexpected(note.error());
    return std::any(std::move(*note));
  });
  dispatcher.add("list_notes", [](Invocation& inv) { return list_notes(inv.app); });
  dispatcher.add("get_note", [](Invocation& inv) { return get_note(inv.app, inv.args.integer("id")); });
  dispatcher.add("save_note", [](Invocation& inv) {
    return save_note(inv.app, inv.args.record<Note>("note"), inv.call.window, inv.args.opt_text("baseBody"));
  });
  dispatcher.add("pin_note", [](Invocation& inv) {
    return pin_note(inv.app, inv.args.integer("id"), inv.args.boolean("on"));
  });
  dispatcher.add("delete_note", [](Invocation& inv) { return delete_note(inv.app, inv.args.integer("id")); });
  dispatcher.add("link_note_reminder", [](Invocation& inv) {
    return link_note_reminder(inv.app, inv.args.integer("id"), inv.args.integer("reminderId"));
  });
  // A null `notes` reads as false: reminder categories.
  dispatcher.add("clear_tag", [](Invocation& inv) {
    return clear_tag(inv.app, inv.args.text("tag"), inv.args.opt_boolean("notes").value_or(false));
  });
  dispatcher.add("set_note_tag", [](Invocation& inv) {
    return set_note_tag(inv.app, inv.args.integer("id"), inv.args.opt_text("tag"));
  });
  dispatcher.add("delete_note_folder", [](Invocation& inv) {
    return delete_note_folder(inv.app, inv.args.text("id"));
  });
}

}  // namespace quibra
