/*
 * Serves the first-run page and its checklist through handlers that register_onboard_commands puts
 * into the dispatcher. Handlers read settings, shortcuts and the database through the `with`
 * functions of the app state and answer with JSON text or an error message. Settings are read
 * before the database is entered, so no handler holds both at once. A changed checklist or a new
 * guide note is announced only after its database call has succeeded and returned.
 */
#include "onboard/onboard_commands.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/data_changed.h"
#include "core/dispatch.h"
#include "db/kv.h"
#include "db/sqlite.h"
#include "desktop/hotkeys.h"
#include "notes/note.h"
#include "notes/note_rows.h"
#include "reminders/hooks.h"
#include "scheduler/scheduler.h"
#include "sync/sync_state.h"
#include "text/unicode_text.h"

namespace quibra {
namespace {

Answer onboard_info(AppHandle& app) {
  std::string flash = app.state.settings.with([](Settings& s) { return s.hk_flash; });
  // The map's values are action names: this asks whether some registered shortcut leads to
  // "flash", which the key text in the settings can't tell.
  bool flash_ok = app.state.shortcut_actions.with([](const std::map<std::string, std::string>& actions) {
    return std::ranges::any_of(actions, [](const auto& entry) { return entry.second == "flash"; });
  });
  bool first = app.state.db.with([](Database& db) { return onboarding_pending(db); });
  nlohmann::ordered_json out;
  out["first"] = first;
  out["flash"] = flash;
  out["flash_ok"] = flash_ok;
  // The key is in the answer either way, as null when there is nothing to report.
  if (auto moved = flash_moved_from()) out["moved_from"] = *moved;
  else out["moved_from"] = nullptr;
  return out.dump();
}

Answer onboard_done(AppHandle& app) {
  auto stored = app.state.db.with([](Database& db) { return kv_set(db, "onboard", "done"); });
  if (!stored) return std::unexpected(stored.error());
  return "null";
}

Answer checklist_get(AppHandle& app) {
  // A key made only of white space, such as "  ", counts as not set.
  bool ai_key = app.state.settings.with([](Settings& s) { return !trim_unicode_space(s.ai_key).empty(); });
  // The null test has to come first, since sync_services is reached only when the services exist.
  // Every state but "off" counts as on.
  const bool sync_on = app.state.sync.services != nullptr && sync_services(app).status.snapshot().state != "off";
  return app.state.db.with([&](Database& db) -> Answer {
    // Marked here without an event: the answer carries the view.
    if (ai_key) (void)mark_checklist_item(db, "ai");
    if (sync_on) (void)mark_checklist_item(db, "sync");
    // Loaded after the marks so that the answer shows them. A failed load gives a default state
    // here, not an error.
    return checklist_view(load_checklist(db).value_or(ChecklistState{}));
  });
}

Answer checklist_hide(AppHandle& app, bool hidden) {
  auto view = app.state.db.with([&](Database& db) -> Answer {
    auto state = load_checklist(db);
    // A failed load ends the call, unlike in checklist_get: saving a default state here would
    // overwrite the stored marks.
    if (!state) return std::unexpected(state.error());
    state->hidden = hidden;
    if (auto saved = save_checklist(db, *state); !saved) return std::unexpected(saved.error());
    return checklist_view(*state);
  });
  if (view) app.events.emit("checklist-changed", *view);
  return view;
}

// Makes the guide note once: a later call, or a call after the user deleted it, makes none.
Answer onboard_guide_note(AppHandle& app, const std::string& title, const std::string& body) {
  Note note;
  note.title = title;
  note.body = body;
  bool has_ref_folder = app.state.settings.with([](Settings& s) {
    return std::any_of(s.note_cats.begin(), s.note_cats.end(), [](const TagDef& t) { return t.id == "ref"; });
  });
  // Without a folder whose id is "ref" the note keeps its default tag.
  if (has_ref_folder) note.tag = "ref";
  // The marker check, the save and the new marker share one database call, so two calls at the
  // same time can't both find the marker absent.
  auto made = app.state.db.with([&](Database& db) -> std::expected<std::optional<std::int64_t>, std::string> {
    auto marker = kv_get(db, "onboard_note");
    if (!marker) return std::unexpected(marker.error());
    // Only the marker's presence counts, not its text.
    if (*marker) return std::nullopt;
    auto id = save_note_row(db, note);
    if (!id) return std::unexpected(id.error());
    auto saved = load_note(db, *id);
    if (!saved) return std::unexpected(saved.error());
    if (auto ok = kv_set(db, "onboard_note", *saved ? (*saved)->uid : std::string()); !ok)
      return std::unexpected(ok.error());
    return *id;
  });
  if (!made) return std::unexpected(made.error());
  if (!*made) return "null";
  emit_data_changed(app);
  return std::to_string(**made);
}

}  // namespace

void register_onboard_commands(Dispatcher& dispatcher, OpenWindow open_window) {
  dispatcher.add("onboard_open", [open_window](Invocation&) -> Answer {
    (void)open_window("onboard");
    return "null";
  });
  dispatcher.add("onboard_info", [](Invocation& inv) { return onboard_info(inv.app); });
  dispatcher.add("onboard_done", [](Invocation& inv) { return onboard_done(inv.app); });
  dispatcher.add("onboard_guide_note", [](Invocation& inv) {
    return onboard_guide_note(inv.app, inv.args.text("title"), inv.args.text("body"));
  });
  dispatcher.add("checklist_get", [](Invocation& inv) { return checklist_get(inv.app); });
  dispatcher.add("checklist_hide",
                 [](Invocation& inv) { return checklist_hide(inv.app, inv.args.boolean("hidden")); });
}

}  // namespace quibra
