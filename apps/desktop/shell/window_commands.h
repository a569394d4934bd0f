// The commands with which the small pages size, show and move their windows (`fit_window`, `show_quiet`,
// `flash_moved`, `flash_pos_reset`, `open_window`), and how each small window is opened: the quick note, the
// morning briefing, the wrap-up card, the reminder card and the quick box.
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

#include "lib/app.h"
#include "lib/call.h"

namespace quibra {

class Dispatcher;

// `fit_window` on the calling window: records the page zoom, sets the inner size to the label's fixed width
// (× zoom; other labels keep their width) by `height` × zoom, then places the window by its label's rule.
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

// The quick note: hidden when it is visible and focused; otherwise placed, shown and sent `qnote-open`; built
// (its page shows itself) when it does not exist.
void open_qnote(AppHandle& app);
// Shows the window when it exists; otherwise builds it and puts it in the upper centre of the primary work area
// (its page fits and shows itself).
void create_morning_window(AppHandle& app);
void create_wrap_window(AppHandle& app);
// The reminder card: shown without taking the focus when it exists; otherwise built at the bottom right of the
// primary work area (its page shows itself with `show_quiet`). Used by the scheduler and by focus mode's release.
void create_remind_window(AppHandle& app);
// Builds the quick box, hidden ("flash.html", or "flash.html#open" with `open_page`), and places it.
void create_flash_window(AppHandle& app, bool open_page);
// `create_flash_window` with "flash.html", only when no window `flash` exists (start-up).
void ensure_flash_window(AppHandle& app);

// The quick box's answer time: Unix milliseconds of the page's last `take_flash_text`; 0 before any.
void note_flash_answer(std::int64_t unix_ms);
std::int64_t flash_answer_time();
// The log line of the quick-box check, or nothing when the box is visible and its page answered.
std::optional<std::string> flash_check_line(bool visible, bool answered);
// The quick-box check, 1.5 s after the box was shown at `shown_ms` (the caller waits): logs under "快捷键"
// when the box is not visible or its page has not answered since.
void flash_check(AppHandle& app, std::int64_t shown_ms);

// Registers `fit_window`, `show_quiet`, `flash_moved`, `flash_pos_reset` and `open_window`. Once, at start.
void register_window_commands(Dispatcher& dispatcher);

}  // namespace quibra
