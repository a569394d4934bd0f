// The program's private file index: a plocate database of the user's home folder in the app folder's
// "everything" folder, built with plocate's updatedb run as the user, refreshed while the program runs and,
// between runs, by a systemd user timer that enabling installs. Whether it exists is whether its database file
// exists; the pages call it the full-disk search of their own ("mine").
//
// Thread-safety: every function may be called from any thread. Nothing is locked around the folder: the commands
// that enable and disable the index are its only writers and the pages call them one at a time. The refresh
// loop's state sits behind its own mutex.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quibra {

// The app folder's "everything" folder, and the database in it.
std::filesystem::path everything_dir();
std::filesystem::path private_database();
bool private_index_exists();

// The systemd user units that refresh the database between runs ("quibra-file-index.service" and ".timer" in
// $XDG_CONFIG_HOME/systemd/user, else ~/.config/systemd/user).
std::filesystem::path index_timer_unit();
std::filesystem::path index_service_unit();
bool index_timer_installed();

// The home folder whose names the private index holds ($HOME, else the password database's).
std::filesystem::path indexed_home();
// updatedb's arguments for the private database: the home folder, the output file, no visibility check, no
// pruned paths, only pseudo and network file systems left out, and version-control and cache folders skipped.
std::vector<std::string> updatedb_args(const std::string& updatedb, const std::filesystem::path& home,
                                       const std::filesystem::path& output);
// One line of a unit file's ExecStart: each argument in double quotes, with "\", "\"", "%" and "$" escaped.
std::string exec_start_line(const std::vector<std::string>& argv);

// The sentence for a machine without plocate.
inline constexpr std::string_view kPlocateMissing = "要先装上 plocate 才能搜整台电脑（sudo apt install plocate）";

// Builds (or rebuilds) the private database: creates the folder and runs updatedb, waiting for it. The error is
// one sentence. Blocks for the length of the build.
std::expected<void, std::string> build_private_index();

// Writes the two unit files and asks the user's systemd to start the timer. A systemd that cannot be asked (no
// user session) is no failure: the timer then runs from the next log-on. The error is the system's text when a
// unit file cannot be written.
std::expected<void, std::string> install_index_timer();
// Stops and disables the timer where systemd answers, then removes the unit files. Never fails.
void remove_index_timer();

// Starts the refresh while the program runs (at start-up when the index exists, and after enabling): a build
// every 30 minutes, the first at once or after the first wait. A second call while the loop runs does nothing.
enum class FirstBuild { Now, AfterWait };
void start_private_index_refresh(FirstBuild first);
// Ends the refresh loop (a build already running finishes on its own; updatedb replaces the database whole; a
// pass that had not begun its build checks the loop again under the build lock and builds nothing).
void stop_private_index_refresh();
// Before the program is taken apart: ends the refresh loop for good (none starts again) and joins every thread of
// it, waiting for a build that runs until `deadline` at most (the program's end ends updatedb and does not wait for
// it: platform/run_program.h; a thread stuck in the file system itself is not waited for beyond the deadline).
// False when a thread was still running then: it is left to end with the process, and reaches nothing of the
// program but the log. Once, from the thread that ends the program.
bool end_private_index_refresh(std::chrono::steady_clock::time_point deadline);

// Stops the refresh, waits for a refresh build already running, removes the timer, then deletes the folder: up to
// 10 tries 300 ms apart. A refresh pass that had not begun its build builds nothing. The error is
// "文件索引没删干净，可以自己删掉 {}" with the folder's path.
std::expected<void, std::string> uninstall_private_index();

}  // namespace quibra
