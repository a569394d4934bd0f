// The sync services the program keeps for its whole run (the status, the credential file, the link's environment,
// the pool for password derivations) and the one way the sync tasks change the state word: `set_sync_state`. It
// logs a real change of word or message (never "connecting"; the place's text replaced by "<同步的地方>"), starts
// the checklist's sync item once per run, announces `sync-status` and refreshes the tray.
//
// Thread-safety: any thread. `set_sync_state` takes the status lock and inside it the lock of the last logged
// state, reads the credential file while holding them, and never takes the database lock while holding them (kv
// "sync_fresh" is read before). The announcement and the tray refresh run on the copy, after the locks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "core/app.h"
#include "sync/cloud_attrs.h"
#include "sync/connect.h"
#include "sync/credentials.h"
#include "sync/engine.h"
#include "sync/sync_config.h"

namespace quibra {

// The line written to the log for a state change: the word, then "：" and the message when there is one, with
// every occurrence of `where` in the message replaced by "<同步的地方>" (an empty `where` replaces nothing).
std::string sync_state_log_line(std::string_view state, const std::optional<std::string>& message,
                                std::string_view where);

// Built once by the composition root before any command is served and reached through `AppState::sync.services`.
struct SyncServices {
  SyncServices(std::string default_name, std::filesystem::path credential_folder, sync::LinkEnvironment link_env,
               std::function<void(const SyncStatus&)> announce, std::string hosted_host);

  SyncStatusCell status;
  CredentialStore credentials;
  sync::LinkEnvironment link;
  // Argon2id derivations (64 MiB each) run here, never on a worker of the pages.
  asio::thread_pool blocking{1};
  // What the cloud drive says of a sync folder's files: plain folders in the program, a double in tests. Set
  // before the tasks start and never changed while they run.
  CloudAttrs* cloud = &plain_folder_attrs();
  // Writes the log line; diag_log("同步", …) in the program.
  std::function<void(std::string_view)> log;

  std::mutex logged_mutex;  // taken inside the status lock's section, never the other way round
  std::optional<std::pair<std::string, std::optional<std::string>>> last_logged;  // guarded by logged_mutex
  std::atomic<bool> sync_step_once{false};  // set the first time a word other than "off" is announced

  // Bumped whenever this computer leaves a setup (before anything of the next one is stored); a push marks rows
  // clean only under the generation it started with.
  std::atomic<std::uint64_t> setup_generation{0};

  // The message the push last put beside "online"; read and written only inside the status cell's lock (in the
  // check given to replace_online_message), so the push clears or replaces its own message and no other.
  std::optional<std::string> push_shown;

  // Rows whose sealed record alone is larger than one message may carry, by uid with the stamp they had then
  // (uids are unique across the synced tables): kept on this computer, and neither read nor sealed again by the
  // push until their stamp changes; while any is known, "online" says so. Filled and pruned by the push task, read
  // by the session when it comes online; emptied when the setup generation is no longer `too_large_generation`.
  std::mutex too_large_mutex;
  std::map<std::string, std::string> too_large;  // guarded by too_large_mutex: uid → ver
  std::uint64_t too_large_generation = 0;        // guarded by too_large_mutex
  // The long-running tasks (sync/sync_service.h): their threads, the stop flag and the restart watchers' wake-up.
  std::mutex restart_mutex;
  std::condition_variable restart_changed;  // notified by every restart bump, the stop and `session_pulled`
  std::atomic<bool> stopping{false};
  // Whether the running server session has finished a pull pass since its link came up; guarded by
  // restart_mutex, a change notified on restart_changed. Cleared when a session begins and when it ends.
  bool session_pulled = false;
  // The updater's flag: this program is older than the minimum version and must not sync. None: never.
  std::function<bool()> outdated;
  // Reads the live settings again from the store after pulled rows changed them. None: nothing to reload.
  std::function<void()> reload_settings;
  std::vector<std::thread> tasks;  // written only by start_sync_tasks and stop_sync_tasks

  // The other devices' files that never open, each logged once per run ("<id>/<file>").
  std::mutex refused_mutex;
  std::set<std::string> refused_logged;  // guarded by refused_mutex
};

// The services of `app`; the composition root installs them before serving, so this never fails at run time.
SyncServices& sync_services(AppHandle& app);

// What the engine's operations use, from the application and its sync services.
SyncDeps sync_deps(AppHandle& app);

// The one writer of the state word (see the file comment). Never fails towards its caller.
void set_sync_state(AppHandle& app, std::string_view state, std::optional<SyncPlace> place,
                    std::optional<std::string> message);
void set_server_state(AppHandle& app, std::string_view state, const SyncConfig& config,
                      std::optional<std::string> message);
void set_folder_state(AppHandle& app, std::string_view state, const FolderConfig& config,
                      std::optional<std::string> message);

// The message beside "online", changed under the status lock only while the word is "online" and `replace`
// agrees with the message shown now (so a fresh "offline" is never overwritten, nor a message of another cause);
// a change is logged as set_sync_state logs one. True when it changed.
bool replace_online_message(AppHandle& app, const std::function<bool(const std::optional<std::string>&)>& replace,
                            std::optional<std::string> message);
// The `sync-status` event with the status to every window, then the tray's refresh: how the status cell
// announces every change.
void announce_sync_status(AppHandle& app, const SyncStatus& status);

// Brings attachment `file` (the row `uid`) to this computer for the user who opens, saves out or exports it: the
// engine's `fetch_attachment_on_demand` run to its end on a private io_context, blocking the calling task (never a
// thread that serves the pages) while the link works; no database lock may be held by the caller. One sentence
// for the user on failure; a program built without sync has no way to reach the file and says so.
std::expected<void, std::string> fetch_attachment_on_demand(AppHandle& app, std::string uid, std::string file);

// Whether the state word is "online" now; a program built without sync never is.
bool sync_online(AppHandle& app);
// Whether sync is on: any state word but "off" ("locked", "connecting", "offline" and the rest count as on); a
// program built without sync is off.
bool sync_on(AppHandle& app);

// Bumps the restart counter: the service loop leaves its wait or its running session and starts a fresh turn.
void request_sync_restart(AppHandle& app);

// What every pass does after it changed rows: the settings read again (a pulled settings row), `data-changed`
// and `queue-changed`.
void announce_pulled_rows(AppHandle& app);

// Bumps the restart counter when it goes out of scope, so a command that left a setup ends in a fresh turn of
// the service loop on every path, its failures included (the status then says what the setup is).
class RestartOnExit {
 public:
  explicit RestartOnExit(AppHandle& app) : app_(app) {}
  RestartOnExit(const RestartOnExit&) = delete;
  RestartOnExit& operator=(const RestartOnExit&) = delete;
  ~RestartOnExit() { request_sync_restart(app_); }

 private:
  AppHandle& app_;
};

// Leaves this computer's setup for a command that changes or ends it: the last pass (its rows announced when it
// changed any), the setup generation bumped (the old session stops and commits nothing more) and the setup
// forgotten. Blocks the calling task for up to the last pass's 15 s.
void leave_setup(AppHandle& app);

// Sync at once: wakes the push task once and bumps the restart counter.
void request_sync_now(AppHandle& app);

}  // namespace quibra
