// Starting the program when the user logs on: an XDG autostart entry ("quibra.desktop" in
// $XDG_CONFIG_HOME/autostart, else ~/.config/autostart) whose Exec line starts the program with "--autostart".
//
// Thread-safety: any thread; calls that write the same entry at once leave one of their texts whole (the entry is
// written atomically).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quibra {

// Where this user's autostart entry of the program lives.
std::filesystem::path autostart_entry_path();

// The Exec value that starts `exe` at log-on: the path in double quotes (with '"', '`', '$' and '\' escaped as
// the desktop-entry format asks), a blank and "--autostart".
std::string autostart_command(const std::filesystem::path& exe);

// The program path inside an Exec value: when it begins with '"', the text up to the next unescaped '"' (or to
// the end), with its escapes undone; otherwise the text before the first " --", trimmed.
std::string program_of_command(std::string_view command);

// The Exec value of the entry at `entry`; nothing when the file is missing, unreadable or has no Exec line in its
// "[Desktop Entry]" group.
std::optional<std::string> read_autostart_command(const std::filesystem::path& entry);

// What `apply_autostart` works on: the entry file, the running executable, and whether this copy is installed.
struct AutostartTarget {
  std::filesystem::path entry;
  std::filesystem::path exe;  // empty: the running executable could not be found
  bool installed = false;     // a file "uninstall" lies beside the executable (the installer leaves it there)
};

// The entry file, the running executable (/proc/self/exe) and its installed mark.
AutostartTarget current_autostart_target();

// Turns the log-on start on or off. On: an entry that already starts this executable stays; an entry of another
// copy stays when this copy is not installed and that copy's program still exists; otherwise the entry is
// (re)written for this executable. Off: the entry is removed. Every failure is ignored.
void apply_autostart(const AutostartTarget& target, bool on);

}  // namespace quibra
