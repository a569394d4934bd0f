/*
 * Carries out the page commands that store, list, bind and drop attachments. Uploads take their
 * bytes from the call's raw body and their details from headers, then go through
 * store_attachment_bytes; binding and dropping only change rows. Database work runs inside
 * app.state.db.with, whose result is checked before an event is emitted or an answer built. A
 * failure therefore returns its text and emits nothing. register_attachment_commands connects the
 * command names to these functions.
 */
#include "attachments/attachment_commands.h"

#include <nlohmann/json.hpp>

#include "attachments/attachment_files.h"
#include "clock/local_time.h"
#include "clock/version_clock.h"
#include "db/sqlite.h"
#include "core/data_changed.h"
#include "core/dispatch.h"
#include "reminders/hooks.h"

namespace quibra {

namespace {

// Invalid UTF-8 in a path or file name is written as U+FFFD; with the library's default handler,
// dump would throw on it.
std::string json_text(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// usable_header refuses bytes outside printable ASCII, so a name in another script has to arrive
// percent-encoded. A missing or refused header gives an empty name, which is not an error.
std::string header_name(const Call& call) {
  auto name = usable_header(call.headers, "x-name");
  return name ? percent_decode_text(*name) : std::string();
}

// Runs one UPDATE per file name, each with a stamp of its own, binding (file, holder, stamp). The first failing
// statement ends the loop with the database's text; the updates before it stay.
std::expected<void, std::string> update_each(Database& db, std::string_view sql, const std::vector<std::string>& files,
                                             std::string_view holder) {
  // Prepared once and reused for the whole list. An empty list still prepares the statement, then
  // succeeds without changing a row.
  auto update = db.prepare(sql);
  if (!update) return std::unexpected(update.error());
  for (const auto& file : files) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so this has
    // to come before the binds.
    update->reset();
    update->bind(1, file).bind(2, holder).bind(3, next_version_stamp());
    if (auto ran = update->run(); !ran) return ran;
  }
  return {};
}

// Callers run this after db.with has returned, so the two events go out once the row changes are
// done.
void emit_reminder_pictures_changed(AppHandle& app) {
  emit_data_changed(app);
  emit_queue_changed(app);
}

}  // namespace

Answer save_attachment(AppHandle& app, const Call& call) {
  if (!call.raw) return std::unexpected(std::string("没收到文件"));
  // mime and name are kept in locals because AttachmentUpload holds only views of them; they must
  // live until the store returns.
  std::string mime = usable_header(call.headers, "x-mime").value_or(std::string(kDefaultMime));
  std::string name = header_name(call);
  auto stored = app.state.db.with([&](Database& db) {
    // The last field is empty, so the store makes a new uid. The x-note value is passed on without
    // checking that such a note exists.
    AttachmentUpload upload{mime, name, call.body, usable_header(call.headers, "x-note"), std::nullopt};
    return store_attachment_bytes(db, app.state.data_folder, upload);
  });
  if (!stored) return std::unexpected(stored.error());
  return json_text(*stored);
}

Answer attachment_dir(AppHandle& app) { return json_text(attachments_folder(app.state.data_folder).string()); }

Answer list_attachments(AppHandle& app) {
  // The rows are copied out under the lock, and the JSON is built from the copy afterwards.
  auto rows = app.state.db.with([](Database& db) { return list_attachment_rows(db); });
  if (!rows) return std::unexpected(rows.error());
  return attachment_rows_json(*rows);
}

Answer attach_files(AppHandle& app, const std::vector<std::string>& files, std::string_view note_uid) {
  auto updated = app.state.db.with([&](Database& db) {
    // The placeholders are numbered to fit the bind order in update_each: ?1 the file, ?2 the
    // holder, ?3 the stamp. One statement sets the new holder and clears the other, so a row is
    // not seen with both.
    return update_each(db, "UPDATE attachments SET note_uid=?2, reminder_uid=NULL, ver=?3, dirty=1 WHERE file=?1",
                       files, note_uid);
  });
  if (!updated) return std::unexpected(updated.error());
  emit_data_changed(app);
  return "null";
}

Answer reminder_add_pic(AppHandle& app, const Call& call) {
  if (!call.raw) return std::unexpected(std::string("没收到图片"));
  auto mime = usable_header(call.headers, "x-mime");
  // Unlike save_attachment, a missing type is refused here rather than replaced by a default. The
  // comparison is case-sensitive: "image/png" passes, "Image/png" does not.
  if (!mime || mime->size() < 6 || !mime->starts_with("image/")) return std::unexpected(std::string("只能加图片"));
  std::string name = header_name(call);
  std::string reminder_uid = usable_header(call.headers, "x-reminder").value_or("");

  auto file = app.state.db.with([&](Database& db) -> std::expected<std::string, std::string> {
    // An empty id means that the header was missing, empty or held bytes usable_header refuses.
    // Without this check the picture would be stored with no reminder to show it.
    if (reminder_uid.empty()) return std::unexpected(std::string("还没存好这条待办，先存一下再加图片"));
    // The duplicate check and the store run under one holding of the lock, so two uploads of one picture for
    // one reminder cannot both store it.
    auto same = db.prepare("SELECT file FROM attachments WHERE reminder_uid=?1 AND sha256=?2 AND purged=0");
    // Only live rows count as duplicates. A picture that was dropped and is then added again finds
    // no match here and is stored as a new row under a new file name.
    if (!same) return std::unexpected(same.error());
    same->bind(1, reminder_uid).bind(2, sha256_hex(call.body));
    auto found = same->step();
    if (!found) return std::unexpected(found.error());
    // The file found goes through the same path as a new one: the events are still emitted and the
    // page gets a file name, so it cannot tell the two cases apart.
    if (*found) return same->column_text(0);

    // AttachmentUpload has no field for a reminder, so the row starts with no holder and the
    // UPDATE below gives it one.
    auto stored = store_attachment_bytes(db, app.state.data_folder,
                                         AttachmentUpload{*mime, name, call.body, std::nullopt, std::nullopt});
    if (!stored) return stored;
    // The row was inserted with a fresh stamp and dirty a moment ago; binding it needs no stamp of its own.
    auto bind = db.prepare("UPDATE attachments SET reminder_uid=?2 WHERE file=?1");
    if (!bind) return std::unexpected(bind.error());
    bind->bind(1, *stored).bind(2, reminder_uid);
    if (auto ran = bind->run(); !ran) return std::unexpected(ran.error());
    return stored;
  });
  if (!file) return std::unexpected(file.error());
  emit_reminder_pictures_changed(app);
  return json_text(*file);
}

Answer reminder_attach_pics(AppHandle& app, const std::vector<std::string>& files, std::string_view reminder_uid) {
  auto updated = app.state.db.with([&](Database& db) {
    // The purged=0 condition keeps a dropped picture from being bound again by a page that still
    // lists it. Such a file, like an unknown one, matches no row and does not stop the others.
    return update_each(db,
                       "UPDATE attachments SET reminder_uid=?2, note_uid=NULL, ver=?3, dirty=1 "
                       "WHERE file=?1 AND purged=0",
                       files, reminder_uid);
  });
  if (!updated) return std::unexpected(updated.error());
  emit_reminder_pictures_changed(app);
  return "null";
}

// Drops a reminder's picture, or a file stored before its note existed that belongs to nobody yet (the quick
// note's upload taken out again); a note's file is left alone.
Answer reminder_drop_pic(AppHandle& app, std::string_view file) {
  auto dropped = app.state.db.with([&](Database& db) -> std::expected<void, std::string> {
    // A row with a note and no reminder fails both halves of the OR and stays; a row with neither
    // passes the second half. Dropping the same file twice changes nothing the second time, so the
    // first deleted_at is kept.
    auto drop = db.prepare(
        "UPDATE attachments SET purged=1, deleted_at=?2, ver=?3, dirty=1 "
        "WHERE file=?1 AND (reminder_uid IS NOT NULL OR note_uid IS NULL) AND purged=0");
    if (!drop) return std::unexpected(drop.error());
    drop->bind(1, file).bind(2, now_local_text()).bind(3, next_version_stamp());
    return drop->run();
  });
  if (!dropped) return std::unexpected(dropped.error());
  emit_reminder_pictures_changed(app);
  return "null";
}

// The argument keys are the page's spelling, "noteUid" and "reminderUid", and must match what it
// sends. The commands take views of these values and do not keep them after returning.
void register_attachment_commands(Dispatcher& dispatcher) {
  dispatcher.add("save_attachment", [](Invocation& inv) { return save_attachment(inv.app, inv.call); });
  dispatcher.add("attachment_dir", [](Invocation& inv) { return attachment_dir(inv.app); });
  dispatcher.add("list_attachments", [](Invocation& inv) { return list_attachments(inv.app); });
  dispatcher.add("attach_files", [](Invocation& inv) {
    return attach_files(inv.app, inv.args.texts("files"), inv.args.text("noteUid"));
  });
  dispatcher.add("reminder_add_pic", [](Invocation& inv) { return reminder_add_pic(inv.app, inv.call); });
  dispatcher.add("reminder_attach_pics", [](Invocation& inv) {
    return reminder_attach_pics(inv.app, inv.args.texts("files"), inv.args.text("reminderUid"));
  });
  dispatcher.add("reminder_drop_pic", [](Invocation& inv) { return reminder_drop_pic(inv.app, inv.args.text("file")); });
}

}  // namespace quibra
