// How each small window is opened: the quick note, the morning briefing, the wrap-up card, the reminder card and
// the quick box, and the check that the quick box came up.
//
// Thread-safety: every function may be called from any thread, but not while holding the database lock (the
// quick-box placement takes it for one key-value statement).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"

namespace quibra {

// Whether the window is shown; a failed question counts as not shown.
bool is_window_visible(AppHandle& app, std::string_view label);

// The quick box's toggle (the shortcut, the tray, `open_window`, the selection grab): a missing box is built with
// "flash.html#open" (its page shows it); a visible one is hidden; a hidden one is placed, shown, sent
// `flash-open`, the hook of `set_quick_box_shown_hook` runs, and `flash_check` follows kFlashCheckDelay later.
// Each step is logged under "快捷键" as the box's check reads it.
void toggle_flash(AppHandle& app);
inline constexpr std::chrono::milliseconds kFlashCheckDelay{1500};
// What showing the quick box also starts (the launcher refreshes a stale app index). Set once at start, before
// the host serves calls; none until then.
void set_quick_box_shown_hook(std::function<void(AppHandle&)> hook);
// Shows the main window, building it first when it does not exist.
void show_main(AppHandle& app);
// The quick note: hidden when it is visible and focused; otherwise placed, shown and sent `qnote-open`; built
// (its page shows itself) when it does not exist.
void open_qnote(AppHandle& app);
// A card that comes by itself (the scheduler's) waits while the quick box is shown: a window being made takes the
// focus on a desktop where the browser puts it on the screen before the window layer can hold it unseen, and the
// box, losing the focus, would go away under the user's typing. `open` (one of the openers below) runs now, or,
// while the box is shown, is looked at again every kCardWaitPoll.
inline constexpr std::chrono::milliseconds kCardWaitPoll{500};
void open_card_beside_box(AppHandle& app, void (*open)(AppHandle&));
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

}  // namespace quibra
