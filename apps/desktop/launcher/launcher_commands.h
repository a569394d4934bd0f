// The launcher's commands: `launcher_list`, `launcher_stats`, `launcher_rescan`, `launcher_dirs`,
// `launcher_scan_dirs`, `launcher_save`, `launcher_open`, `launcher_resolve`, `folder_peek` and
// `open_flash_search`.
//
// Thread-safety: every body may run on any thread. Bodies take the settings lock, the database lock and the
// index's locks one at a time, never two together, and emit events with none held.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/call.h"
#include "settings/settings.h"

namespace quibra {

class DesktopOpener;
class Dispatcher;

// `launcher_save`: checks the new custom items (kept, web addresses without arguments, or chosen in this run with
// no arguments or exactly those of their resolved launcher) and scan folders (kept or chosen), makes the record
// live, stores it, rebuilds the index when the custom items or scan folders changed, and announces the settings.
Answer launcher_save(AppHandle& app, const LauncherConfig& config);

// `launcher_resolve`: the allowed paths resolved into custom items (their targets allowed from now on, with the
// arguments found recorded for them), as a JSON list of {name, target, args when not empty}.
Answer launcher_resolve(const std::vector<std::string>& paths);

// `folder_peek`: how many visible entries the folder has and the six changed last, newest first.
Answer folder_peek(AppState& state, const std::string& path);

// Registers the ten commands; launching and showing in the file manager go through `opener`. Once, at start.
void register_launcher_commands(Dispatcher& dispatcher, DesktopOpener& opener);

}  // namespace quibra
