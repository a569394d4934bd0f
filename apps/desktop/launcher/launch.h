// Opening an app-index entry: started normally, as administrator (through pkexec) or shown in the file manager.
// Desktop entries start as their Exec line says (an argument vector, never a shell; in their Path; through the
// terminal for Terminal=true), programs start themselves, everything else goes to the desktop's opener.
//
// Thread-safety: any thread; `run_launch` blocks briefly (file reads, starting a process) and takes the settings
// lock and the database lock one at a time.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "launcher/launcher_entry.h"

namespace quibra {

class DesktopOpener;

// What starting one thing means: a program with its arguments and working folder, or a path or address handed
// to the desktop's opener.
struct LaunchPlan {
  std::vector<std::string> argv;  // empty: open `target` instead
  std::string folder;             // working folder; empty: none
  std::string target;
};

// The plan of a desktop entry file: its Exec line (through "x-terminal-emulator -e" for Terminal=true), or its
// URL for a Link. Fails with a sentence when the file cannot be read or names nothing to start.
std::expected<LaunchPlan, std::string> desktop_file_plan(const std::string& file);

// The plan of a path with the argument text of its custom item (in Exec quoting): a desktop entry file starts as
// its entry says; an executable file starts with the arguments; anything else is opened.
std::expected<LaunchPlan, std::string> path_plan(const std::string& path, std::string_view args);

// `how` "admin" (started as administrator), "dir" (shown in the file manager), anything else (opened). Finds the
// entry in `entries` by id and acts; the message is the sentence for the user. Records nothing.
std::expected<void, std::string> run_launch(AppHandle& app, DesktopOpener& opener,
                                            const std::vector<LauncherEntry>& entries, std::string_view id,
                                            std::string_view how);

}  // namespace quibra
