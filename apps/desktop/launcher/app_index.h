// The app index: every program, desktop launcher, scan-folder find and custom item the launcher offers, rebuilt
// from scratch by one pass at a time and handed to readers as copies.
//
// Sources of a pass, in this order:
//   - run counts: GNOME Shell's usage file (application_state in its data folder), keyed by desktop file id;
//   - applications: the ".desktop" files below "applications" in $XDG_DATA_HOME and each $XDG_DATA_DIRS folder
//     (the first file of a desktop file id wins; flatpak and snap exports, also their usual folders when the
//     session does not list them, give entries of kind "store");
//   - the desktop folder: its ".desktop" launchers, programs and links to folders, without those that repeat an
//     application by name or path;
//   - the scan folders of the settings (programs and launchers up to three levels down);
//   - the custom items of the settings.
//
// Invariants: the entries, the scan-folder reports and the last build time each sit behind their own lock and
// are replaced whole by a pass; at most one pass runs at a time (`running`), and starts that arrive during a pass
// make exactly one more pass follow it (`again`). Once the program's end has begun (`end_index_passes`) no pass
// begins, and a pass running is waited for only a bounded time.
//
// Thread-safety: every member may be called from any thread; `rebuild` blocks for the length of a pass and must
// not be called holding a lock of the application state.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app.h"
#include "launcher/icons.h"
#include "launcher/launcher_entry.h"
#include "settings/settings.h"

namespace quibra {

// Where a pass looks, read from the environment at its start.
struct IndexSources {
  std::vector<std::filesystem::path> data_folders;         // xdg_data_folders()
  std::optional<std::filesystem::path> desktop;            // the user's desktop folder, when it exists
  std::filesystem::path usage_file;                        // GNOME Shell's application_state
  std::string desktops;                                    // $XDG_CURRENT_DESKTOP
  std::string icon_theme;                                  // current_icon_theme()
};
IndexSources sources_from_environment();

// The folders holding ".desktop" files of applications, in precedence order: "applications" of each data folder,
// then the flatpak and snap export folders not yet among them (when they exist).
std::vector<std::filesystem::path> application_folders(const std::vector<std::filesystem::path>& data_folders);

// The ".desktop" file that gives the desktop file id `id` its entry (the first in precedence order, as a pass
// finds it); nothing when none does.
std::optional<std::string> find_desktop_file(std::string_view id);

// Desktop file id (lower-cased) → how often GNOME Shell counted it as used (its "score"), from the text of an
// application_state file. Unreadable parts count nothing.
std::map<std::string, std::uint32_t> read_run_counts(std::string_view usage_text);

// The collection step of a pass, without the custom items: entries and one report per scan folder.
std::pair<std::vector<LauncherEntry>, std::vector<DirReport>> scan_app_sources(
    const IndexSources& sources, IconThemes& themes, const std::filesystem::path& icon_folder,
    const std::vector<std::string>& dirs);

// The entry of one custom item.
LauncherEntry custom_entry(const Custom& item, IconThemes& themes, const std::filesystem::path& icon_folder);

class AppIndex {
 public:
  // A copy of the entries, in index order; empty before the first pass ends.
  std::vector<LauncherEntry> entries();
  // A copy of the scan-folder reports of the last pass.
  std::vector<DirReport> reports();
  // When the last pass ended (`index_clock`); nothing before the first.
  std::optional<std::chrono::steady_clock::time_point> last_build();
  // A pass runs or one more is asked for.
  bool busy() const { return running_.load() || again_.load(); }
  // Waits, at most `limit`, until no pass runs. Once index_work_stopping() is true no pass begins, so a true
  // answer then stays true.
  bool wait_until_no_pass(std::chrono::milliseconds limit);

  // One coalesced pass: when a pass is running, asks it to run once more and returns at once. Reads the custom
  // items and scan folders from the live settings, the icons from "icons" in the data folder (made when missing),
  // replaces the entries and reports and, when either changed, emits `launcher-changed` to every window.
  void rebuild(AppHandle& app);

  // For the test hooks: while held, every pass waits at its beginning until it is let go, whatever else happens
  // (the program's end included), as a pass stuck where nothing ends it would.
  void hold_passes(bool held);
  // How many passes wait at the hold now.
  int held_passes();

 private:
  // Takes the one pass (`running_`) unless a pass runs (it is then asked to run once more) or the index work
  // stops; whether it was taken.
  bool begin_pass();
  // Gives the pass up; true when a start that came meanwhile (`again_`) made it taken again at once.
  bool end_pass_or_go_again();
  void wait_while_held();

  // `running_` is set only under pass_mutex_ and after index_work_stopping() was checked there, and cleared under
  // it; pass_ended_ is notified each time it is cleared.
  std::mutex pass_mutex_;
  std::condition_variable pass_ended_;
  std::atomic<bool> running_{false};
  std::atomic<bool> again_{false};
  std::mutex hold_mutex_;
  std::condition_variable hold_changed_;
  bool held_ = false;    // guarded by hold_mutex_
  int holding_ = 0;      // guarded by hold_mutex_: passes waiting at the hold
  std::mutex entries_mutex_;
  std::vector<LauncherEntry> entries_;  // guarded by entries_mutex_
  std::mutex reports_mutex_;
  std::vector<DirReport> reports_;  // guarded by reports_mutex_
  std::mutex built_mutex_;
  std::optional<std::chrono::steady_clock::time_point> built_;  // guarded by built_mutex_
};

// The program's one index, made on first use.
AppIndex& app_index();

// The index's clock: monotonic, moved on by the shift the test hooks put on "now".
std::chrono::steady_clock::time_point index_clock();

// Older than 300 seconds (or never built): showing the quick box then starts a pass.
bool index_is_stale(std::optional<std::chrono::steady_clock::time_point> last_build,
                    std::chrono::steady_clock::time_point now);

// Starts a pass on the async runtime when app_index() is stale; the quick box calls it each time it is shown.
void rescan_when_stale(AppHandle& app);

// Starts one pass of app_index() on the async runtime and returns at once. Nothing once the index work stops.
void spawn_launcher_rescan(AppHandle& app);

// The app-index thread of the start-up: a pass at once, then one every 1800 s after the end of the last, until
// stop_index_refresh.
void start_index_refresh(AppHandle& app);
// Before the program is taken apart: every pass running is asked to end early (keeping the entries there were,
// announcing nothing), none starts from now on, and the program waits for the pass running, at most `limit`. False
// when a pass still runs then (stuck where nothing ends it): what it reaches must not be taken apart. From the
// thread that ends the program, before stop_index_refresh.
bool end_index_passes(std::chrono::milliseconds limit);
// Before the program is taken apart, once no pass runs: the refresh thread is asked to stop (as by
// end_index_passes) and joined. Passes on the async runtime end with its work. Once; from the thread that ends the
// program.
void stop_index_refresh();
// Whether end_index_passes or stop_index_refresh was called: the passes and the folder watch check it.
bool index_work_stopping();

}  // namespace quibra
