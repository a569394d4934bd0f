/*
 * Lets a window read back or replace its unsaved text in the database's key-value store. Both
 * commands first check the window's label against the draft name, so a refused call never reaches
 * the database. Database errors are passed on as they are.
 */
#include "notes/draft_commands.h"

#include "core/dispatch.h"
#include "db/kv.h"
#include "db/sqlite.h"
#include "notes/note_drafts.h"
#include "text/json_text.h"

namespace quibra {

bool draft_name_allowed(std::string_view label, std::string_view name) {
  if (label == "qnote") return name == "qnote";
  constexpr std::string_view kWindow = "note-", kDraft = "note:";
  // A bare "note-" is refused, or its empty id would match a bare "note:". Label "note-12" allows
  // "note:12" but not "note:13".
  if (!label.starts_with(kWindow) || label.size() == kWindow.size()) return false;
  return name.starts_with(kDraft) && name.substr(kDraft.size()) == label.substr(kWindow.size());
}

Answer get_draft(AppHandle& app, std::string_view label, std::string_view name) {
  if (!draft_name_allowed(label, name)) return std::unexpected(std::string(kDraftNameRefused));
  auto stored = app.state.db.with([&](Database& db) { return kv_get(db, draft_key(name)); });
  if (!stored) return std::unexpected(stored.error());
  // The unquoted null means no draft; a stored empty text answers as a quoted empty string.
  if (!*stored) return std::string("null");
  std::string out;
  append_json_string(**stored, out);
  return out;
}

Answer keep_draft(AppHandle& app, std::string_view label, std::string_view name, const std::optional<std::string>& text) {
  if (!draft_name_allowed(label, name)) return std::unexpected(std::string(kDraftNameRefused));
  auto kept = app.state.db.with([&](Database& db) {
    return text ? kv_set(db, draft_key(name), *text) : kv_delete(db, draft_key(name));
  });
  if (!kept) return std::unexpected(kept.error());
  return std::string("null");
}

void register_draft_commands(Dispatcher& dispatcher) {
  // The label comes from the call, not its arguments.
  dispatcher.add("get_draft", [](Invocation& inv) { return get_draft(inv.app, inv.call.window, inv.args.text("name")); });
  dispatcher.add("keep_draft", [](Invocation& inv) {
    return keep_draft(inv.app, inv.call.window, inv.args.text("name"), inv.args.opt_text("text"));
  });
}

}  // namespace quibra
