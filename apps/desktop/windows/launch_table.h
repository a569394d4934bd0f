// The windows' launch addresses. A window's page address carries its token, a command line is readable by every
// account of the computer, and a window's name shows its address until its page has a title, so the browser is
// started at "/launch/<name>" instead; the host answers that address once, to a caller of the program's own
// account, with the page and the window's token inside it (see Host).
//
// Invariant: a name is taken at most once; an entry older than `kLaunchLife` is never given out.
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quibra {

// The longest a launch address waits for the browser to ask for it.
inline constexpr std::chrono::seconds kLaunchLife{120};

class LaunchTable {
 public:
  using Clock = std::chrono::steady_clock;

  // Keeps `url` under `name` (a name given again replaces the older entry).
  void add(std::string name, std::string url, Clock::time_point now = Clock::now());
  // The url kept under `name`, removed with it; nullopt when there is none or it is older than kLaunchLife.
  std::optional<std::string> take(std::string_view name, Clock::time_point now = Clock::now());
  // Removes every entry whose name starts with `prefix` (a run's windows the browser never asked for).
  void forget(std::string_view prefix);

 private:
  struct Entry {
    std::string url;
    Clock::time_point added;
  };
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;  // guarded by mutex_
};

}  // namespace quibra
