// The commands with which the small pages size, show and move their windows (`fit_window`, `show_quiet`,
// `flash_moved`, `flash_pos_reset`, `open_window`); the small windows themselves open through small_windows.h.
//
// Every body answers "null": window and store failures inside them are ignored (only unreadable arguments are
// refused, by the dispatcher).
//
// Thread-safety: every function may be called from any thread. None may be called while holding the database
// lock (the quick-box placement and `flash_moved` take it for one key-value statement); the zoom map's lock is
// held for one read or write and never together with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/call.h"

namespace quibra {

class Dispatcher;

// `fit_window` on the calling window: records the page zoom, sets the inner size to the label's fixed width
// (× zoom; other labels keep their width) by `height` × zoom, then places the window by its label's rule (the
// widget: its place again, `place_widget`, so that with its new height it stays inside the work area).
Answer fit_window(AppHandle& app, std::string_view label, double height, double dpr);
// `show_quiet`: shows the calling window without taking the focus.
Answer show_quiet(AppHandle& app, std::string_view label);
// `flash_moved`: after the user dragged the quick box, stores its offset from the origin of the work area of
// the monitor under its upper middle in "flash_pos"; nothing is stored when that point is on no monitor.
Answer flash_moved(AppHandle& app, std::string_view label);
// `flash_pos_reset`: forgets "flash_pos" and puts a visible quick box back in its default place.
Answer flash_pos_reset(AppHandle& app);
// `open_window`: "flash" toggles the quick box, "qnote" `open_qnote`, "main" shows the main window, "wrap" and
// "morning" their creators; any other name (also "remind") does nothing.
Answer open_window(AppHandle& app, std::string_view name);

// Registers `fit_window`, `show_quiet`, `flash_moved`, `flash_pos_reset` and `open_window`. Once, at start.
void register_window_commands(Dispatcher& dispatcher);

}  // namespace quibra
