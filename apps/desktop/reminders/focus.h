// Focus mode and holding reminders. While the user is in focus mode (`manual`) or busy with a full-screen program
// (`auto`, read by the scheduler), reminders that are not urgent are held (state 2) instead of ringing; when the
// quiet period ends they all move into the ringing queue at once and their ids become the focus batch, which the
// reminder card reads.
//
// The flags live in the application state (`focus_manual`, `focus_auto`: atomics, each read or written whole)
// and the batch behind its own lock (`focus_batch`). Neither is stored: focus mode does not survive a restart,
// and the start-up step releases what the last run left held (`reset_held_reminders`).
//
// Thread-safety: any thread. `apply_quiet_change`, `set_manual_focus` and `focus_status` take the database lock
// and the focus-batch lock one at a time; call them with no lock held. `reset_held_reminders` and
// `take_due_reminders` use the connection they are given (the caller holds the database lock).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/call.h"

namespace quibra {

class Database;
class Dispatcher;

// What `get_focus`, `set_focus` and the event `focus-changed` carry.
struct FocusStatus {
  bool manual = false;     // focus mode switched on by the user
  bool automatic = false;  // the scheduler's last reading of the busy state
  bool active = false;     // manual or automatic: quiet
  std::int64_t held = 0;   // reminders held now (0 when the count fails)
};

// {"manual":…,"auto":…,"active":…,"held":…}
std::string focus_status_json(const FocusStatus& status);

// The flags and the number of held reminders (takes the database lock).
FocusStatus focus_status(AppHandle& app);

// Sends `focus-changed` with the status to every window.
void emit_focus_changed(AppHandle& app, const FocusStatus& status);

// Switches focus mode on or off and applies the change of quiet. Used by `set_focus`, the tray and the shortcut.
void set_manual_focus(AppHandle& app, bool on);

// Quiet may have changed from `before` to `after`. When a quiet period ended (true → false): every held reminder
// rings (state 1; neither stamp nor dirty flag changes: the ring state is local), the focus batch becomes the ids
// of those held, and when any was released the card is shown, then `queue-changed` and `data-changed`. Always
// afterwards: `focus-changed` with the new status and a tray refresh.
void apply_quiet_change(AppHandle& app, bool before, bool after);

// At start: reminders the last run left held (and not done) ring at once.
std::expected<void, std::string> reset_held_reminders(Database& db);

// The scheduler's move of due reminders: every reminder not done, waiting (state 0), not deleted, not all-day,
// whose effective time is at or before `now_minute` ("%Y-%m-%d %H:%M") and that rings on this computer (`only_on`
// empty or holding `device_id`) is held (2) when `quiet` and it is not urgent, else set ringing (1). Gives how
// many were found; a failing query counts as none and a failing update is skipped. Ring states are local: no
// stamp, no dirty flag.
std::int64_t take_due_reminders(Database& db, std::string_view now_minute, std::string_view device_id, bool quiet);

// The command bodies.
Answer get_focus(AppHandle& app);
Answer set_focus(AppHandle& app, bool on);

// Registers `get_focus` and `set_focus`. Once, at start.
void register_focus_commands(Dispatcher& dispatcher);

}  // namespace quibra
