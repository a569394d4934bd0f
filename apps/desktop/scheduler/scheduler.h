// The scheduler: the one background task that makes reminders ring on time. Every 10 seconds a pass
//   - keeps the desktop widget alive when it is switched on;
//   - relaunches the program (without a window) when the installed browser changed under it and no window but
//     the widget is visible;
//   - follows the user's busy state for focus mode (`auto`);
//   - moves due reminders into the ringing queue, or holds the ones that are not urgent while it is quiet;
//   - opens the reminder card, or sends it `ring` when reminders became due or `ring_every_min` minutes passed;
//   - once a day writes the snapshot "quibra-<date>" (keeping the newest 7) and purges trash older than 30 days,
//     once the start-up's first windows are open;
//   - opens the morning briefing and the wrap-up card under their conditions;
//   - refreshes the tray.
// Everything a pass must remember lives in the application state, the key-value table and the snapshot files,
// so a restart simply continues. The daily chores, the briefing and the wrap-up card run only once their date
// marker in the key-value table holds today: a marker that cannot be read or written makes the pass skip them,
// never repeat them on every pass. A due time that passed while the program was not running, or that the clock
// jumped over, is caught by the next pass (the query takes every waiting reminder at or before now) and rings once:
// the first pass moves it out of the waiting state.
//
// Thread-safety: `scheduler_pass` may run on any thread; it takes the settings lock, the database lock and the
// last-ring lock one at a time, never nested, and must be called with no lock held. `ReminderLoop` runs one pass
// at a time, whatever thread asks for it: a pass asked for while another runs waits for it to end. That lock is
// the only order between a pass and the rest of the program; the service lane, where the first pass and the
// `tick` hook run, gives none (it has several threads, and shortcut presses and tray clicks run beside a pass).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/app.h"
#include "platform/now.h"

namespace quibra {

class ActivityProvider;
class Database;

// Seconds between the end of one pass and the start of the next.
inline constexpr std::chrono::seconds kPassInterval{10};

// What a pass reads besides the application. Every member outlives the passes that use it.
struct SchedulerEnv {
  ActivityProvider* activity = nullptr;            // idle time and busy state; never null
  std::string browser_at_start;                    // browser_version_text() at process start
  std::function<std::string()> browser_version;    // reads it again; empty: the check is skipped
  std::function<void(bool show_window)> relaunch;  // relaunch_app; empty: the check is skipped
  // True while the start-up still opens the first windows (one after the other: the first until its page shows it
  // drawn, then the widget). The pass leaves the widget to it, and leaves the daily chores to a later pass: they
  // hold the database lock for the snapshot and the purge, which the first window's reads would wait for. Empty:
  // never.
  std::function<bool()> first_windows_opening;
};

// The moments a pass works with.
struct PassClock {
  SystemTime wall;                                // local "now": due times, dates, time of day
  std::chrono::steady_clock::time_point ringing;  // the re-ring interval is measured on this
};

// "Now" for a pass: quibra::now(), and the monotonic clock moved by the same shift the test hooks gave "now"
// (none outside tests), so that a set clock also moves the re-ring interval while a real clock change does not.
PassClock pass_clock_now();

// What one pass did.
struct PassResult {
  std::int64_t due = 0;       // reminders found due (set ringing or held); 0 when their commit failed
  std::int64_t queue = 0;     // size of the ringing queue after the move
  bool quiet = false;         // the pass was quiet (focus mode, or busy while `auto_focus` is on)
  bool card_opened = false;   // the reminder card was created
  bool rang = false;          // `ring` was sent to the card
  bool chores = false;        // the daily chores ran (first pass of the day)
  bool snapshot = false;      // the daily snapshot was written
  std::int64_t purged = 0;    // trashed rows purged by the chores
  bool morning = false;       // the morning briefing was opened
  bool wrap = false;          // the wrap-up card was opened
  bool relaunch = false;      // a relaunch was asked for
  std::chrono::nanoseconds due_lock{0};     // how long the database lock was held to move due reminders
  std::chrono::nanoseconds chores_lock{0};  // how long it was held for the daily chores (0 when they did not run)
  // Where the pass's time went, step by step (steps 1-4, 5-6, 7, 8, 9, 10-11, 12), for the benchmarks.
  struct Took {
    std::chrono::nanoseconds start{0}, due{0}, announce{0}, ring{0}, chores{0}, cards{0}, tray{0};
  } took;
};

// {"due":…,"queue":…,"quiet":…,"card_opened":…,"rang":…,"chores":…,"snapshot":…,"purged":…,"morning":…,
// "wrap":…,"relaunch":…}: the answer of the `tick` test hook.
std::string pass_result_json(const PassResult& result);

// One pass at `clock`, in the order listed at the top of this file.
PassResult scheduler_pass(AppHandle& app, const SchedulerEnv& env, const PassClock& clock);

// One pass now.
PassResult scheduler_pass(AppHandle& app, const SchedulerEnv& env);

// Whether onboarding is still to do (key-value entry "onboard" holds "pending"; an entry that cannot be read
// counts as not pending). The caller holds the database lock.
bool onboarding_pending(Database& db);

// The running scheduler (`reminder_loop`): the first pass at once, then one pass 10 seconds after the end of the
// previous one, for the life of the process.
class ReminderLoop {
 public:
  // Runs `fn` after `delay` on a thread that serves no page and may wait for the pass (the pass timer's own
  // thread): the timed passes run there, so that a pass coming due wakes that one thread.
  using After = std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)>;

  // `app` is copied; its members, `env.activity` and `after` must outlive the loop.
  ReminderLoop(AppHandle app, SchedulerEnv env, After after);
  ReminderLoop(const ReminderLoop&) = delete;
  ReminderLoop& operator=(const ReminderLoop&) = delete;

  // Starts the passes: the first on the service lane at once. Once.
  void start();
  // One pass now on the calling thread, after any pass in progress (the `tick` test hook). Nothing before
  // start() (the start-up step has not built the state yet) or after stop(). `first`, when given, runs just before
  // the pass while no other pass can start (the hook sets "now" there, so that no timed pass comes in between).
  std::optional<PassResult> run_pass(const std::function<void()>& first = {});
  // No further pass is scheduled; waits for a pass in progress. Before the process ends.
  void stop();

 private:
  void pass_then_schedule();

  AppHandle app_;
  SchedulerEnv env_;
  After after_;
  std::mutex pass_mutex_;  // held for the whole of one pass: passes never overlap
  std::atomic<bool> started_{false};
  std::atomic<bool> stopped_{false};
};

}  // namespace quibra
