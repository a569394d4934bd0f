// The commands of the data section of the settings page: where the data is, checking a folder chosen for it,
// and recording a move that the next start carries out.
//
// Thread-safety: the bodies may run on any thread. `data_dir_move` holds the database lock from its checkpoint
// until the process ends (or, when the restart fails, until it answers), so nothing writes to the database after
// the checkpoint.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/call.h"
#include "platform/dialogs.h"

namespace quibra {

class Dispatcher;

// Starts this program's executable again with "--relaunch" (and the switches the copy keeps), then ends this
// process with exit code 0. Returns false, and only then, when the new copy could not be started.
using MoveRestart = std::function<bool()>;
bool relaunch_for_move(const std::vector<std::string>& carried_switches);

// `data_dir_home_check`: the check of the app folder as a choice (moving the data back to the default place).
Answer data_dir_home_check(AppHandle& app);
// `data_dir_info`: {"dir", "home", "custom", "notice"}; the start-up notice is handed out once.
Answer data_dir_info(AppHandle& app);
// `data_path`: the database file of the data folder, as text.
Answer data_path(AppHandle& app);
// `data_dir_pick`: the folder picker, then the check of the chosen folder; null when the picker was cancelled.
Answer data_dir_pick(AppHandle& app, Dialogs& dialogs);
// `data_dir_move`: checks the choice again, records the pending move, flushes the database into its file and
// restarts. Answers only when something fails, with one message.
Answer data_dir_move(AppHandle& app, std::string_view pick, std::string_view dir, const MoveRestart& restart);

// Registers the five bodies. `dialogs` serves the folder picker for the whole run; `carried_switches` are the
// switches the copy started by a move keeps (this platform's --headless, --test-hooks, --port N). Once, at start.
void register_location_commands(Dispatcher& dispatcher, Dialogs& dialogs,
                                std::vector<std::string> carried_switches = {});

}  // namespace quibra
