// Where this user's copy of the program keeps its files.
#pragma once

#include <filesystem>
#include <optional>

namespace quibra {

// The user's home folder: $HOME, else the account's home; empty when neither is known.
std::filesystem::path home_folder();

// $XDG_DATA_HOME/app.quibra, else ~/.local/share/app.quibra; "." when neither can be named.
std::filesystem::path app_folder();

// $XDG_RUNTIME_DIR/quibra when that variable names a folder, else the app folder. Holds the runtime file and
// the single-instance socket.
std::filesystem::path runtime_folder();

// The user's own folders that files are saved into, and the desktop.
enum class UserFolder { Pictures, Downloads, Documents, Desktop };

// The folder as the desktop names it (XDG_<KIND>_DIR in $XDG_CONFIG_HOME/user-dirs.dirs, "$HOME/" allowed), else
// ~/Pictures, ~/Downloads, ~/Documents or ~/Desktop; nothing when that is not an existing folder.
std::optional<std::filesystem::path> user_folder(UserFolder kind);

}  // namespace quibra
