// The settings commands (`get_settings`, `save_settings`, `add_category`), the `settings-changed` event, and
// reloading the live record after a sync pass or a restore rewrote the stored one.
//
// Thread-safety: every function may run on any thread. Each takes the settings lock and the database lock of
// the application state one at a time, for one step, and never holds both; events are emitted with no lock held.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/call.h"
#include "settings/settings.h"

namespace quibra {

class Dispatcher;

// What a saved record changes outside the store, in the order `save_settings` applies it. Each is optional:
// an effect that is not wired is skipped. All run with no lock of the application state held.
struct SettingsEffects {
  // The launcher's custom items changed: rebuild the app index on a thread of its own.
  std::function<void(AppHandle&)> launcher_rescan;
  // Start at log-on, or not.
  std::function<void(AppHandle&, bool on)> apply_autostart;
  // The automatic quiet state was just cleared because `auto_focus` went off: release what it held.
  std::function<void(AppHandle&, bool was_quiet, bool now_quiet)> apply_quiet_change;
  // Show the desktop widget (creating it when missing), or close it.
  std::function<void(AppHandle&, bool show)> show_widget;
  // Register the global shortcuts of the record; the error is the joined texts of those that failed.
  std::function<std::expected<void, std::string>(AppHandle&, const Settings&)> register_hotkeys;
  // Tick an item of the onboarding checklist ("ai").
  std::function<void(AppHandle&, std::string_view item)> checklist_mark;
};

// `get_settings`: the live record as JSON text (with the AI key: the pages show and edit it).
Answer get_settings(AppHandle& app);

// `save_settings`: stores the whole record (keeping the live launcher scan folders), makes it live, wakes the
// sync service, applies the effects and announces it. A database error rejects with its text and changes
// nothing live; failed shortcuts reject with their text after everything else was done.
Answer save_settings(AppHandle& app, Settings settings, const SettingsEffects& effects = {});

// `add_category`: adds a reminder category (`field` "tags", at most 12) or a note folder ("note_cats", at most
// 60) named by the first 8 characters of the trimmed `name`, or answers the top-level entry of that name that
// already exists. Answers the entry as JSON.
Answer add_category(AppHandle& app, std::string_view field, std::string_view name);

// Emits `settings-changed` with the record to every window.
void emit_settings_changed(AppHandle& app, const Settings& settings);

// Installs the stored record as the live one and announces it when its text differs. Nothing happens when no
// stored record reads. Applies nothing to the operating system: that waits for the next save or start.
void reload_settings_from_store(AppHandle& app);

// True when both lists have the same length and equal `name`, `target` and `args` at each position.
bool same_launcher_entries(const std::vector<Custom>& a, const std::vector<Custom>& b);

// Removes the entry at `position` (which must be inside the list) and gives it back; the others keep their order.
TagDef remove_tag_def(std::vector<TagDef>& list, std::size_t position);

// Removes every entry whose id is `id`; the others keep their order.
void drop_tag_defs_with_id(std::vector<TagDef>& list, std::string_view id);

// Registers the readers of the command arguments of kind "Settings" and "LauncherConfig". Once, at start (also by
// register_settings_commands).
void register_settings_readers();

// Registers the record readers "Settings" and "LauncherConfig", then the bodies of `get_settings`,
// `save_settings` (with these effects) and `add_category`. Once, at start.
void register_settings_commands(Dispatcher& dispatcher, SettingsEffects effects = {});

}  // namespace quibra
