// The backup commands: `backup_status` (the status record), `backup_now` (one manual pass), `backup_start` and
// `backup_off`; and `sync_change_password` (a new sync password for the space, then the backup folder's space
// file re-wrapped under it).
//
// Thread-safety: `backup_status` runs inline and takes the database lock for one read; the others run as tasks and
// block them. The sync services must be installed in the application state before the dispatcher serves.
#pragma once

namespace quibra {

class Dispatcher;

void register_backup_commands(Dispatcher& dispatcher);

}  // namespace quibra
