// The update commands: `update_status`, `update_check`, `update_download`, `update_install`, `update_notice`,
// `update_dismiss`.
//
// Thread-safety: registration once at start; the bodies run on any thread (the updater is thread-safe).
#pragma once

#include <memory>

namespace quibra {

class Dispatcher;
class Updater;

// Registers the six commands on the updater, which lives as long as the dispatcher.
void register_update_commands(Dispatcher& dispatcher, std::shared_ptr<Updater> updater);

}  // namespace quibra
