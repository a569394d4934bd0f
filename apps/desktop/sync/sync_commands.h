// The sync commands: `sync_status` (the status record), `sync_now` (sync at once), `list_devices` (the computers
// of the space, from the synced devices table), the setup commands `sync_pair`, `sync_unlock` and
// `sync_new_recovery` (sync/pairing.h), `sync_invite` and `sync_stop` (sync/invites.h), and the folder-sync
// commands (sync/folder_commands.h).
//
// Thread-safety: `sync_status`, `sync_now` and `list_devices` run inline (`list_devices` holds the database lock
// for its one query only); the setup commands run as tasks. The sync services must be installed in the
// application state before the dispatcher serves.
#pragma once

#include <expected>
#include <string>

namespace quibra {

class Database;
class Dispatcher;

// The rows of the devices table by name as [{"uid","name","me"}], `me` for the row of `device_id`; SQLite's
// message on failure. The caller holds the database lock.
std::expected<std::string, std::string> list_devices_json(Database& db, const std::string& device_id);

void register_sync_commands(Dispatcher& dispatcher);

}  // namespace quibra
