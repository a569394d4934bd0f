// Real windows on Linux: each window's page opens in a Chromium app window (no tabs, no address bar), all windows
// sharing one browser profile in the app folder.
//
// Thread-safety: the functions and ChromiumOpener's members may be called from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tied_programs.h"
#include "windows/launch_table.h"
#include "windows/windows.h"

namespace quibra {

// The arguments (after the program name) that open `url` as an app window of the window's size, with the profile
// in <app_folder>/browser and the window class "quibra", as a window of the program rather than a browser: no
// first-run, default-browser, sign-in, translation or keyring prompts, no extensions, no background networking,
// Chinese as the browser's language. The windows' browser arguments (`webview_browser_args`) follow, split at white
// space, their --disable-features folded into the program's own. `running_as_root` adds "--no-sandbox", which
// Chromium needs to start as root, and "--test-type", which keeps its warning bar about that switch away.
std::vector<std::string> chromium_arguments(const WindowInfo& window, const std::string& url,
                                            const std::filesystem::path& app_folder, bool running_as_root);

// Writes the shared profile's first preferences (no password saving, no translation, Chinese as the page
// language, no default-browser check) when the profile has none yet; a profile the browser already keeps is left
// alone. Fails with one sentence when the file cannot be written.
std::expected<void, std::string> prepare_browser_profile(const std::filesystem::path& app_folder);

// The WM_CLASS instance name Chromium gives an app window opened at `url`: "<host>_<path>" (the host without its
// port; no host for a file URL; no query) with "/" and the other characters a file name cannot hold as "_",
// without leading or trailing "_".
std::string chromium_instance_name(std::string_view url);

// What the program's pages may do in the shared profile, written into its preferences before the browser starts
// (over what the browser keeps there): developer tools unreachable (no menu item, no key, no debugging of the
// pages; `developer_tools` keeps them for the tests), and the pages of `origin` ("http://127.0.0.1:<port>") may
// read the clipboard, for the edit menu's paste, without the browser asking. A preferences file that cannot be
// read as a JSON object (at most 16 MiB) is replaced by the first preferences with these added. Fails with one
// sentence when the file cannot be written.
std::expected<void, std::string> apply_profile_policy(const std::filesystem::path& app_folder, std::string_view origin,
                                                      bool developer_tools);

// Starts one browser process per window, with an argument vector (never a shell); its standard streams go to
// /dev/null. A process that finds the shared profile in use hands its window to the running browser and ends.
// Every started process is tied to the program: it starts in a process group of its own, dies with the program
// (the parent-death signal) and is waited for by a thread of its own, so none is left a zombie.
//
// The window's page address carries its token, every account of the computer can read a command line, and a
// window's name shows its address until its page has a title: each window opens at
// "<origin>/launch/<run>-<n>-<page>" of the page's own origin, with the page's own query and fragment
// ("3fa2c1d0-7-note.html?id=7" for "note.html?id=7"), which the host answers once with the page and the window's
// token inside it (`LaunchTable`). <run> is random for
// each opener and <n> counts the opens: the window's instance name ends in "-<page>" (no query), and its <run>
// tells this run's windows from those of an earlier run (`instance_name`). Launch addresses the browser never asked for go
// after kLaunchLife, and when the browser ends.
// How long the browser is given to end by itself when the program ends it (it writes the profile meanwhile).
inline constexpr std::chrono::milliseconds kBrowserGrace{5000};
// The same when the display has gone: the browser has nothing left to show, and the program ends within 5 s.
inline constexpr std::chrono::milliseconds kBrowserEndsWithoutDisplay{3000};

class ChromiumOpener final : public WindowOpener {
 public:
  // `launches`: where the launch addresses are kept for the host. `program`: the browser to start; nullopt:
  // `find_chromium()` at each open.
  // `developer_tools`: the browser's developer tools stay reachable (for the tests only).
  ChromiumOpener(std::filesystem::path app_folder, std::shared_ptr<LaunchTable> launches,
                 std::optional<std::filesystem::path> program = std::nullopt, bool developer_tools = false);
  ~ChromiumOpener() override;

  // Prepares the profile on first use and, while no browser of this opener runs, applies the profile's policy (a
  // failure of either is only logged), keeps the launch address, then starts the browser. Fails with one sentence when no browser is found, `url` is not an http address or the browser
  // cannot be started.
  std::expected<void, std::string> open(const WindowInfo& window, const std::string& url) override;
  // Does nothing: one browser process holds the windows of every label, so no process is ended from here. The
  // page of a removed window has to close itself; its token no longer works.
  void close(std::string_view label) override;
  std::optional<std::string> instance_name(std::string_view label) const override;
  std::optional<std::string> instance_prefix() const override;
  // Ends every browser process this opener started and that still runs, with everything it started (SIGTERM to
  // its process group, SIGKILL after `grace`), and forgets the launch addresses left; returns once they are gone.
  // For every exit the program takes itself, also a relaunch.
  void end_browser(std::chrono::milliseconds grace = kBrowserGrace);

 private:
  // The started processes still running, shared with the threads that reap them. Guarded by its mutex.
  struct Running {
    std::mutex mutex;
    std::set<pid_t> pids;
  };
  const std::filesystem::path app_folder_;
  const std::optional<std::filesystem::path> program_;
  const bool developer_tools_;
  const std::shared_ptr<LaunchTable> launches_;
  const std::string run_;  // random, for each opener
  const std::shared_ptr<Running> running_ = std::make_shared<Running>();
  mutable std::mutex mutex_;
  unsigned opened_ = 0;                                              // guarded by mutex_
  std::map<std::string, std::string, std::less<>> instance_of_;      // guarded by mutex_
  std::unique_ptr<TiedStarter> starter_;
};

}  // namespace quibra
