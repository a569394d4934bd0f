// The desktop commands: the main window's navigation and reset (`open_main_nav`, `take_nav`, `main_reset`), note
// windows (`open_note_window`, `note_windows` and the `note-windows` event), the widget (`widget_show`,
// `widget_place`, `widget_off`, `widget_glass_ok`), opening paths and links (`open_path`, `reveal_path`,
// `open_url`) and the pickers (`pick_path`, `pick_folder`).
//
// Thread-safety: every function may be called from any thread, not while holding the database lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/app.h"

namespace quibra {

class Dialogs;
class DesktopOpener;
class Dispatcher;

// The navigation target {view, noteId, reminderId, sub, row, find} as JSON text, absent parts null.
std::string nav_target_json(const std::string& view, std::optional<std::int64_t> note_id,
                            std::optional<std::int64_t> reminder_id, const std::optional<std::string>& sub,
                            const std::optional<std::string>& row, const std::optional<std::string>& find);

// The ids of the open note windows: labels "note-" followed by an optional sign and decimal digits that read as a
// 64-bit integer.
std::vector<std::int64_t> open_note_window_ids(AppHandle& app);

// Registers the commands above; `dialogs` and `opener` outlive the dispatcher. Also sends `note-windows` to every
// window after each note window is removed. Once, at start.
void register_desktop_commands(Dispatcher& dispatcher, AppHandle& app, Dialogs& dialogs, DesktopOpener& opener);

}  // namespace quibra
