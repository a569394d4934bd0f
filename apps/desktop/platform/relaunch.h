// Ending this copy and starting a fresh one, for what only a fresh process can repair.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quibra {

// The moment the process started (monotonic), set once at entry before any other thread exists.
void mark_process_start();
std::chrono::steady_clock::time_point process_start();

// A relaunch is refused until 120 whole seconds have passed since the start.
bool relaunch_time_allowed(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now);

// Starts the program's own executable with "--relaunch" (and "--autostart" when `show` is false, plus the carried
// switches), then runs the hook set with `set_before_relaunch` and ends this process with code 0 without the exit
// run event (no "退出了"). Refused silently within 120 s of start, while a relaunch is under way, or when the new
// copy cannot be started (this copy then goes on as before); the flag stays set after a failed start, so no
// further relaunch is tried in this run. Any thread.
void relaunch_app(bool show);

// The switches a relaunched copy keeps; set once at start.
void set_relaunch_switches(std::vector<std::string> carried);

// What runs once the new copy of a relaunch has started, before this process ends: the program lets the new copy
// be the running one and ends its browser there. The new copy waits for this process to end
// (`wait_for_relaunching_copy`) before it starts a browser of its own. Set once at start, before any relaunch can
// happen.
void set_before_relaunch(std::function<void()> before);

// The new copy (`start_relaunched_copy`), then the hook and the end of this process with code 0; false, with
// nothing of this process stopped, when the new copy cannot be started. For relaunches that have made their own
// checks.
bool relaunch_now(bool show, const std::vector<std::string>& carried);

// The new copy's arguments for a relaunch.
std::vector<std::string> relaunch_args(bool show, const std::vector<std::string>& carried);

// Starts the program's own executable with `relaunch_args`. The new copy inherits the standard streams and no
// other descriptor: not the listening socket, not the pages' connections, not the database. False when the
// executable cannot be named or started. Does not end this process. Any thread.
bool start_relaunched_copy(bool show, const std::vector<std::string>& carried);

// How long a relaunched copy waits for the copy that started it: that one ends its browser first (5 s for it to
// end by itself, then it is killed), and a loaded machine takes longer for the rest.
inline constexpr std::chrono::seconds kRelaunchWaitsForOldCopy{15};

// In a copy started by a relaunch ("--relaunch"): waits until the copy that started it has ended, at most `most`,
// before this copy goes on to its own browser, so that the two never share the browser profile (a browser started
// while the old one still ends hands its window to that one, and both would write the profile). The old copy is
// this process's parent while it runs, and the same program; a parent that is another program (a start by hand)
// or a copy that has already ended is not waited for. True once the old copy is gone, false at the limit. Blocks
// the calling thread.
bool wait_for_relaunching_copy(std::chrono::milliseconds most);

}  // namespace quibra
