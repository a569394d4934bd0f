// The updater: checking the manifest, downloading and verifying the installer, starting it, and the state the
// pages see (`update-status`).
//
// Nothing runs that is not signed by the built-in key: the installer is streamed to a ".part" file while its
// BLAKE2b-512 and SHA-256 digests are computed, checked against the manifest's minisign signature (and the
// signed SHA-256 when there is one), and only then renamed into place. Before it is started it is copied into a
// fresh private folder (0700), checked again from the copy, and the copy is what runs, so that no other process
// can swap the file between the check and the start.
//
// Thread-safety: every member may be called from any thread. Each piece of state sits behind its own lock (the
// state record, the offer, the downloaded file, the dismissed version); they are taken one at a time and never
// together with the database lock, and no lock is held across a network wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "core/app.h"
#include "update/manifest.h"

namespace quibra {

// What the pages see. `current`, `dismissed` and `too_old` are filled in by `snapshot`.
struct UpdateState {
  std::string current;
  std::string state = "idle";  // "idle", "available", "downloading", "ready"
  bool checking = false;
  std::optional<std::string> version, notes, date;
  std::uint64_t size = 0;
  std::uint64_t got = 0;
  bool dismissed = false;
  bool too_old = false;
  std::optional<std::string> error;
  std::optional<std::string> checked_at;
};

// The JSON the pages get, members in their fixed order.
std::string update_state_json(const UpdateState& state);

struct UpdaterEnv {
  std::string running_version;  // the app identity's version
  // Ends the program with exit code 0 (as the tray's quit does).
  std::function<void()> quit;
  // Runs `fn` after `delay` on the async runtime (the periodic check).
  std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)> schedule;
  // Started with every check that begins (the terms fetch); may be empty.
  std::function<void()> on_check_started;
};

class Updater {
 public:
  Updater(AppHandle& app, UpdaterEnv env) : app_(app), env_(std::move(env)) {}

  // The manifest check. `report`: the user asked, so a failure is also kept in `error`. Gives nothing or the
  // user's message; returns at once with success when another check runs.
  std::expected<void, std::string> check_update(bool report);

  UpdateState snapshot();
  // `update_state_json(snapshot())` to every window as `update-status`, then the tray's text.
  void announce();

  // Starts the download task when a version is on offer and nothing is downloading or downloaded.
  void start_update_download();
  // The download task's body: the installer's path, or the user's message. Public for tests.
  std::expected<std::filesystem::path, std::string> download_update(const UpdateInfo& info);

  // Checks the downloaded installer again, starts it from a private copy with "/P" "/UPDATE" "/R" and ends the
  // program. The error is the user's message.
  std::expected<void, std::string> run_update_installer();

  // `update_notice`: "趣布已经更新到 {v}" once after an update (JSON text), else null.
  std::string update_notice();
  // `update_dismiss`: remembers the offered version as dismissed.
  void update_dismiss();

  // The tray item's text for the current state.
  std::string tray_text();

  // At start: the dismissed version and the stored minimum version, then the periodic task.
  void restore_at_start();

  bool sync_outdated() const { return sync_outdated_.load(); }
  // Seconds the update server's clock is ahead of ours; nullopt until a "Date" header was read.
  std::optional<std::int64_t> server_clock_offset() const;

  // "quibra_{version}_x64-setup.exe" in the "update" folder of the data folder.
  std::filesystem::path installer_path(const std::string& version) const;

 private:
  void periodic_check();
  void report_progress(std::uint64_t count, std::uint64_t size);

  AppHandle& app_;
  UpdaterEnv env_;
  std::mutex state_mutex_;
  UpdateState state_;  // guarded by state_mutex_; `current`, `dismissed`, `too_old` not kept here
  std::chrono::steady_clock::time_point last_progress_{};  // guarded by state_mutex_
  std::mutex offer_mutex_;
  std::optional<UpdateInfo> offered_;  // guarded by offer_mutex_
  std::mutex downloaded_mutex_;
  std::optional<std::filesystem::path> downloaded_;  // guarded by downloaded_mutex_: passed every check
  std::mutex dismissed_mutex_;
  std::optional<std::string> dismissed_;  // guarded by dismissed_mutex_
  std::atomic<bool> sync_outdated_{false};
  std::atomic<std::int64_t> clock_offset_{std::numeric_limits<std::int64_t>::min()};
};

}  // namespace quibra
