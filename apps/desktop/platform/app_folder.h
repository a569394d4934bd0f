// Where this user's copy of the program keeps its files.
#pragma once

#include <filesystem>

namespace quibra {

// $XDG_DATA_HOME/app.quibra, else ~/.local/share/app.quibra; "." when neither can be named.
std::filesystem::path app_folder();

// $XDG_RUNTIME_DIR/quibra when that variable names a folder, else the app folder. Holds the runtime file and
// the single-instance socket.
std::filesystem::path runtime_folder();

}  // namespace quibra
