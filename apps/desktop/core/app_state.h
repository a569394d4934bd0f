// The one record every command and background task reaches.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "db/readers.h"
#include "db/sqlite.h"
#include "core/notify.h"
#include "core/published.h"
#include "core/prepared_answer.h"
#include "settings/settings.h"

namespace quibra {

// A value behind its own lock. Each lock guards one field and is held for one short piece of work.
template <typename T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  template <typename F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(value_);
  }
  T get() {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Reads and clears in one step.
  T take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, T{});
  }

 private:
  std::mutex mutex_;
  T value_{};  // guarded by mutex_
};

struct SyncServices;  // sync/sync_state.h

// What the sync service and its commands share.
struct SyncState {
  // Raised by the data-changed signal and by sync-now; wakes the sync service, which then pushes changes.
  NotifyOne wake;
  // Bumped by every change of the sync configuration and by sync-now; tasks waiting on it (atomic wait) wake
  // when it changes.
  std::atomic<std::uint64_t> config_generation{0};
  // The status, the credential file and the link's environment: installed by the composition root before any
  // command is served, never replaced; null only in states built without sync.
  SyncServices* services = nullptr;
};

// Built once by the start-up step and never replaced; shared by reference with every command and task.
// The folders and the device id never change during a run. Every other field sits behind its own lock, is
// published whole (`Published`) or is an atomic flag; code takes those locks one at a time.
struct AppState {
  std::filesystem::path data_folder;  // root of "quibra.db", "attachments", "sounds", "logs", "backups"
  std::filesystem::path app_folder;   // home of "location.json" and the default data folder
  std::string device_id;              // this computer's 12-character device id; empty until the store sets it

  SyncState sync;

  // The live settings. Replaced whole by the settings commands and read as copies; the settings lock is never
  // held together with the database lock.
  Locked<Settings> settings;

  // The one connection to "quibra.db", opened by the start-up step and kept for the whole run. Guarded by its
  // own lock: every statement or transaction runs inside `db.with(...)`; the version clock's lock may be taken
  // inside it, never the other way round, and the settings lock is never held together with it.
  Locked<Database> db;

  // Connections that only read, beside `db` (see db/readers.h): opened by the start-up step; until then, and in
  // states built without it, reads go to `db`.
  ReaderPool readers;

  // Runs `read(Database&)`, a function that only reads, on a reading connection of the pool, or on `db` under
  // its lock when the pool lends none. It sees every commit that ended before it began. The database lock is
  // not held during a pooled read, so writes go on beside it.
  template <typename F>
  auto read_db(F&& read) {
    if (auto lease = readers.acquire()) return read(lease->db());
    return db.with(std::forward<F>(read));
  }

  // What the scheduler's passes learnt of the reminders, each with the connection's change mark at the time: while
  // the mark stays the same no row changed, so the answer still holds and the query is not run again.
  // Guarded by the database lock: read and written only inside `db.with(...)`.
  struct SchedulerMemo {
    std::optional<ChangeMark> queue_mark;  // none: the queue's size is not known
    std::int64_t queue_size = 0;           // the ringing queue's size (state 1, not done, not deleted)
    std::optional<ChangeMark> waiting_mark;  // none: the earliest waiting time is not known
    std::optional<std::string> next_waiting; // the earliest time a waiting reminder of this computer rings at
                                             // ("%Y-%m-%d %H:%M"); none: no reminder is waiting
  } scheduler_memo;

  // The live reminder list read while the browser makes the main window at start (reminders/reminder_commands
  // `prepare_reminder_list`), for the main page's first `list_reminders`. Its own lock.
  PreparedAnswer first_reminder_list;

  // Id of a registered global shortcut → its action name; read without waiting by the shortcut thread.
  Published<std::map<std::string, std::string>> shortcut_actions;
  // Navigation for the main page (windows/main_nav): the target kept for its `take_nav`, and whether a page of
  // `main` takes `nav` events now.
  struct MainNav {
    std::optional<std::string> pending;  // JSON text, taken once by take_nav
    bool page_listens = false;           // set by the page's take_nav; cleared when a new page of main is made or
                                         // its real window is gone
  };
  Locked<MainNav> pending_nav;
  // Text waiting for the quick box page, taken once.
  Locked<std::optional<std::string>> flash_text;
  // When the scheduler last opened the reminder card or sent it `ring`.
  Locked<std::chrono::steady_clock::time_point> last_ring{std::chrono::steady_clock::now()};
  // Notice for the data-folder settings, seen only by the first data_dir_info after a start.
  Locked<std::optional<std::string>> data_dir_notice;
  // Notice about default shortcuts that other software took and that were replaced.
  Locked<std::optional<std::string>> hotkey_notice;
  // Reminder ids of the current focus batch.
  Locked<std::vector<std::int64_t>> focus_batch;
  std::atomic<bool> focus_manual{false};  // focus mode switched on by the user
  std::atomic<bool> focus_auto{false};    // the scheduler's last reading of the busy state
  std::atomic<bool> otp_pick{false};      // the 2FA shortcut opened the quick box; read and cleared in one exchange
};

}  // namespace quibra
