// The tray icon: its menu, its tooltip and image, what a click on it or on a menu item does, and the status
// refresh that keeps tooltip, sync items, update item, focus check mark and image current.
//
// `TrayModel` is what the desktop's tray shows; a presenter (the desktop's notification-area item) draws it and
// hears its changes, and tests read it. It is built once and lives until the process ends.
//
// Thread-safety: any thread. The model's fields sit behind its own lock, held for one change or one copy; the
// change listener runs after the lock is released. `refresh_tray_now` takes the database lock (for its queries)
// and the model's lock one after the other, never together: call it with no lock of the application state held.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "platform/tray_view.h"

namespace quibra {

class Database;

class TrayModel {
 public:
  // The menu as it is built: tooltip "趣布", the normal image, `update_text` on the update item.
  explicit TrayModel(std::string update_text);

  TrayView view();
  // Changes; each tells the listener when something changed.
  void set_tooltip(const std::string& text);
  void set_icon(TrayIconState state, bool dark);
  void set_item(std::string_view id, const std::function<void(TrayItem&)>& change);
  // Called after every change (on the changing thread, no lock held). Set once, before the tray is shown.
  void set_listener(std::function<void()> listener);

 private:
  void changed();
  std::mutex mutex_;
  TrayView view_;  // guarded by mutex_
  std::function<void()> listener_;
};

// What the sync service reports for the tray.
struct SyncLineInput {
  std::string state = "off";                 // "off", "locked", "online", "outdated", "keys_lost", "keys_retry",
                                             // "connecting", "offline", …
  std::string kind = "server";               // "server" or "folder"
  std::optional<std::string> last_online;    // "%Y-%m-%d %H:%M:%S" of the last time the link was online
};

// The sync line of the tooltip and the `sync_status` item; nothing when sync is off.
std::optional<std::string> sync_line(const SyncLineInput& sync);

// The next reminder: the earliest one by snooze or due time strictly after `now_minute` that is not done,
// deleted, all-day, running as a timer or without a time, meant for every computer or for `device_id`; as
// (time, title). Nothing when none (or the query fails).
std::optional<std::pair<std::string, std::string>> next_reminder(Database& db, const std::string& now_minute,
                                                                 const std::string& device_id);

// "趣布 {version} · 接下来没有提醒" or "趣布 {version} · 下一条：{when} {title}" with {when} relative to
// `today` ("%Y-%m-%d"), then a line break and the sync line when there is one.
std::string tray_tooltip(std::string_view version, const std::optional<std::pair<std::string, std::string>>& next,
                         std::string_view today, const std::optional<std::string>& sync);

// The image: attention when sync needs the user, else ringing while reminders ring, else quiet in focus mode or
// while busy, else normal.
TrayIconState tray_icon_state(const SyncLineInput& sync, bool ringing, bool quiet);

// What the status refresh reads besides the application state.
struct TrayInputs {
  std::function<SyncLineInput()> sync;         // none: sync is off
  std::function<std::string()> update_text;    // the updater's tray text
  // The desktop's light-theme value as last read (never asked of the desktop here: the refresh runs on the threads
  // that serve pages too): 1 light (the light images), anything else or none: dark.
  std::function<std::optional<std::uint32_t>()> light_theme;
};

// The status refresh: tooltip, `sync_status` and `sync_now`, `update`, the focus check mark and the image.
// Failures count as "nothing" (no next reminder, no ringing reminder).
void refresh_tray_now(AppHandle& app, TrayModel& tray, const TrayInputs& inputs);

// What the menu and the icon do, wired by the composition root.
struct TrayActions {
  std::function<void()> show_main_or_onboard;
  std::function<void()> toggle_flash;
  std::function<void()> open_qnote;
  std::function<void()> toggle_focus;
  std::function<void()> open_wrap;
  std::function<void()> sync_now;
  std::function<void()> update;
  std::function<void()> quit;
};

// A click on the menu item `id`; unknown ids do nothing.
void on_tray_menu(const TrayActions& actions, std::string_view id);
// A left click on the icon (button released): the main window, or onboarding while it is pending.
void on_tray_click(const TrayActions& actions);

}  // namespace quibra
