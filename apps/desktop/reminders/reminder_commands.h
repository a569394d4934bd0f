// The reminder commands: `list_reminders`, `save_reminder`, `delete_reminder`, `get_queue`, `held_reminders`,
// `reminder_action`, `focus_batch`, `reminder_changed_on` (and, through focus.h, `get_focus`, `set_focus`), and
// the `queue-changed` signal.
//
// Ring states (`Reminder::state`, local to this computer): 0 waiting, 1 ringing (the queue the reminder card
// shows), 2 held (due while quiet and not urgent), 3 dismissed (its time passed and the user put it aside; it does
// not ring again until it is saved or acted on). Every save and every action leaves 0 or 3.
//
// Thread-safety: every function may run on any thread, concurrently with other commands and the scheduler. Each
// body loads, changes and stores a reminder within one holding of the database lock; `reminder_action` takes the
// settings lock, the focus-batch lock and the database lock in that order, one at a time. Events are sent after
// the database lock is released.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/call.h"
#include "reminders/reminder.h"

namespace quibra {

class Dispatcher;

// `due_at` of a to-do that has no time.
inline constexpr std::string_view kNoTimeDue = "9999-12-31 23:59";

// `save_reminder`: normalises the record (trimmed title; a to-do without time gets the fixed `due_at`, no rule,
// not all-day; a repeating reminder is never all-day and moves to its next fitting time when its time has passed),
// keeps what only the store may change from the stored row (uid, counts, start, completion of a one-off that was
// not moved into the future), stores it with state 0 and gives the stored reminder. A rule kind that is none of
// the known ones is kept: it matches no day, so `due_at` stays. `window` is the calling window's label. Refusals,
// with nothing written:
//   "先写上要提醒什么" (empty title), "时间格式不对" (`due_at` not "%Y-%m-%d %H:%M" in the years 1 to 9999, or a new
//   reminder's `started_at` or `last_done_at` not written as "%Y-%m-%d %H:%M:%S" / "%Y-%m-%d %H:%M"), "保存失败"
//   (an id above 0 that is not a live reminder: in the trash, purged or never stored), or the database error's
//   text.
std::expected<Reminder, std::string> save_reminder(AppHandle& app, Reminder reminder, std::string_view window);

// `reminder_action`: one action on one reminder ("snooze", "snooze_to" with `until`, "tomorrow", "start",
// "still", "done", "drop", "undo"); removes the id from the focus batch first, whatever follows. Gives the
// reminder as now stored, or the refusal text (nothing stored unless the failure came after the save).
std::expected<Reminder, std::string> reminder_action(AppHandle& app, std::int64_t id, std::string_view action,
                                                     const std::optional<std::string>& until,
                                                     std::string_view window);

// `list_reminders`: every live reminder in its order. The first ask takes the list `prepare_reminder_list` made,
// when no row has changed since it was read.
Answer list_reminders(AppHandle& app);
// Reads the live reminder list ahead of the main page's first ask (`AppState::first_reminder_list`): at start,
// while the browser makes the main window. Does nothing when the page asked first, and reads nothing when the pool
// lends no reading connection (the first ask then reads as every later one). Neither it nor the first ask takes
// the database lock. On the caller's thread.
void prepare_reminder_list(AppState& state);
Answer delete_reminder(AppHandle& app, std::int64_t id);
Answer get_queue(AppHandle& app);
Answer held_reminders(AppHandle& app);
Answer focus_batch(AppHandle& app);
// The name of the other computer that last changed the reminder (JSON text), "" when that computer is unknown
// here, null when it was this one or it cannot be told.
Answer reminder_changed_on(AppHandle& app, std::int64_t id);

// Registers the record reader "Reminder" with the dispatcher's argument readers. Once, at start (also by
// register_reminder_commands).
void register_reminder_reader();

// Registers the record reader "Reminder" and the bodies of the ten reminder and focus commands. Once, at start,
// before the host serves calls.
void register_reminder_commands(Dispatcher& dispatcher);

}  // namespace quibra
