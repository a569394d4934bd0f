// The page operations on the calling window (`POST /shell/<name>`): show, hide, size, zoom, app version, …
#pragma once

#include <string>
#include <string_view>

#include "core/call.h"

namespace quibra {

class WindowRegistry;

// Runs the operation `name` ("window.show", "webview.set_zoom", "app.version", …) on the window `label` with the
// JSON body's arguments. The permission check has already passed. Unknown names answer "Command {} not found".
// Thread-safe as the registry is.
Answer run_shell_command(WindowRegistry& windows, std::string_view label, std::string_view name,
                         const std::string& body);

}  // namespace quibra
