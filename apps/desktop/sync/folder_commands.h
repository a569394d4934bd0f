// The folder-sync commands: `sync_folder_candidates` (the cloud-drive folders offered on this computer),
// `sync_folder_probe` (what a picked folder holds), `sync_folder_devices` (the computers writing into the
// configured folder) and `sync_folder_start` (turning folder sync on).
//
// Thread-safety: the first three run inline on the delivering thread and only read; `sync_folder_start` runs as a
// task (see sync/folder_start.h). The sync services must be installed before the dispatcher serves.
#pragma once

namespace quibra {

class Dispatcher;

void register_folder_commands(Dispatcher& dispatcher);

}  // namespace quibra
