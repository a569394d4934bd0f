// The page runtime check: the program's windows need a Chromium-family browser to show them.
#pragma once

#include <filesystem>
#include <string>

namespace quibra {

// Whether a display is there to show windows on (DISPLAY or WAYLAND_DISPLAY set and not empty).
bool display_available();

// A text that changes when the installed browser changes (its resolved path, size and modification time); empty
// when none is installed. Read at start and compared later to notice an upgraded runtime.
std::string browser_version_text();

}  // namespace quibra
