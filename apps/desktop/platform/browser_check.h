// The page runtime check: the program's windows need a Chromium-family browser to show them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quibra {

// The browser to start: /usr/bin/chromium, else the first executable "chromium" in a folder of PATH; nullopt when
// there is none.
std::optional<std::filesystem::path> find_chromium();

// True for a regular file this process may execute.
bool is_executable_file(const std::filesystem::path& path);

// Whether a display is there to show windows on (DISPLAY or WAYLAND_DISPLAY set and not empty).
bool display_available();

// A text that changes when the installed browser changes (its resolved path, size and modification time); empty
// when none is installed. Read at start and compared later to notice an upgraded runtime.
std::string browser_version_text();

}  // namespace quibra
