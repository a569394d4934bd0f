// The five global shortcuts of the program: registering the combinations the settings name (with the texts for
// those that fail), the first start's fallbacks for taken defaults, the one-time choice of a free 2FA shortcut,
// and what a press does.
//
// The shortcut map (`AppState::shortcut_actions`, id → action) and the pending notice (`AppState::hotkey_notice`)
// are each replaced whole by a registration pass; the map is published (read without a lock), the notice is behind
// its own lock.
//
// Thread-safety: any thread, with no lock of the application state held. Registration passes are serialised by a
// lock of this module, so two passes never interleave their grabs. `on_hotkey` may run on any thread; it starts
// the selected-text grab on a thread of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "platform/hotkeys.h"
#include "settings/settings.h"

namespace quibra {

// The settings field of an action ("flash", "qnote", "main", "focus", "otp"); any other name is "focus".
std::string& hotkey_slot(Settings& settings, std::string_view action);
// The label of an action in notices ("快捷框", …); any other name is that of "focus".
std::string_view hotkey_action_label(std::string_view action);

// One registration pass with `settings`: lets go of every combination held, then grabs each action's combination
// in the fixed order. Gives the failure texts joined with "；" (also logged under "快捷键" and kept as the
// pending notice), or nothing when every non-empty shortcut was registered (the notice is cleared).
std::optional<std::string> register_hotkeys(AppHandle& app, HotkeyGrabber& grabber, const Settings& settings);

// At start, once per installation: when `hk_otp_ready` is false, settles `hk_otp` on the first free combination
// (the default, then three others, else none), stores the settings and makes them live.
void pick_otp_hotkey(AppHandle& app, HotkeyGrabber& grabber);

// At the first start (no stored settings): registers, and moves each taken default of the quick box, quick note,
// main window and focus mode to its first free fallback; when any moved, stores the settings, makes them live and
// sets the notice that lists the moves.
void fallback_hotkeys(AppHandle& app, HotkeyGrabber& grabber);

// The quick-box shortcut that `fallback_hotkeys` replaced in this run ("Alt+Space"), if any.
std::optional<std::string> flash_moved_from();

// A press of the registered combination `id`: carries out its action. `grab_selection` starts the selected-text
// grab (which opens the quick box itself).
void on_hotkey(AppHandle& app, const std::string& id, const std::function<void()>& grab_selection);

// The window that a press of `id` opens with the keyboard focus, so that the keys typed right after it belong to
// that window: "flash" for the quick box (and the 2FA shortcut) when the box is not shown, "qnote" for the quick
// note unless it is shown with the focus (then the press closes it); nothing for every other press. Asked while the
// desktop's keyboard is frozen: it reads only what is published without a lock (the shortcut map, the windows'
// glance), so that a thread holding any of the program's locks never holds the keyboard.
std::optional<std::string> window_for_keys(AppHandle& app, const std::string& id);

// `hotkey_notice`: the pending notice as a JSON string, or null.
std::string hotkey_notice_json(AppHandle& app);

}  // namespace quibra
