// The page runtime check: the program's windows need a Chromium-family browser to show them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quibra {

// The browser to start: /usr/bin/chromium, else the first executable "chromium" in a folder of PATH; nullopt when
// there is none.
std::optional<std::filesystem::path> find_chromium();

// True for a regular file this process may execute.
bool is_executable_file(const std::filesystem::path& path);

// Whether a display is there to show windows on (DISPLAY or WAYLAND_DISPLAY set and not empty).
bool display_available();

// The version a browser's "--version" line names ("Chromium 156.0.8078.149 built on Debian …" → "156.0.8078.149"):
// the first word of digits and dots with at least one dot; empty when there is none.
std::string version_in_text(std::string_view text);

// The installed browser's version as it reports it (`find_chromium` asked with "--version", given at most 5 s);
// empty when none is installed or it does not answer. Blocks the calling thread while the browser answers.
std::string browser_version();

// A text that changes when the installed browser changes (its resolved path, size and modification time); empty
// when none is installed. Read at start and compared later to notice an upgraded runtime.
std::string browser_version_text();

}  // namespace quibra
