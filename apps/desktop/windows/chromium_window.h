// Real windows on Linux: each window's page opens in a Chromium app window (no tabs, no address bar), all windows
// sharing one browser profile in the app folder.
//
// Thread-safety: the functions and ChromiumOpener's members may be called from any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Starts one browser process per window with posix_spawn and an argument vector (never a shell); standard input
// and output go to /dev/null. Every started process is waited for by a thread of its own, so none is left a
// zombie. A process that finds the shared profile in use hands its window to the running browser and ends.
class ChromiumOpener final : public WindowOpener {
 public:
  // `program`: the browser to start; nullopt: `find_chromium()` at each open.
  explicit ChromiumOpener(std::filesystem::path app_folder,
                          std::optional<std::filesystem::path> program = std::nullopt);

  // Prepares the profile on first use (a failure is only logged), then starts the browser. Fails with one
  // sentence when no browser is found or it cannot be started.
  std::expected<void, std::string> open(const WindowInfo& window, const std::string& url) override;
  // Does nothing: one browser process holds the windows of every label, so no process is ended from here. The
  // page of a removed window has to close itself; its token no longer works.
  void close(std::string_view label) override;
  // Asks every browser process this opener started and that still runs to end (SIGTERM), so that no window of
  // the program outlives it. For the program's exit.
  void end_browser();

 private:
  // The started processes still running, shared with the threads that reap them. Guarded by its mutex.
  struct Running {
    std::mutex mutex;
    std::set<pid_t> pids;
  };
  const std::filesystem::path app_folder_;
  const std::optional<std::filesystem::path> program_;
  const std::shared_ptr<Running> running_ = std::make_shared<Running>();
};

}  // namespace quibra
