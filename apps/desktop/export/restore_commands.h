// The restore commands: `restore_peek` (what a picked package holds, and whether sync is on) and `restore_apply`
// (merge or replace). Both accept only a package path the user picked in this run.
//
// Thread-safety: `restore_peek` reads the zip directory and the manifest on the calling thread; `restore_apply`
// runs as a task and holds the database lock only for its database phase (export/restore.h).
#pragma once

namespace quibra {

class Dispatcher;

// Registers `restore_peek` and `restore_apply`. Once, at start.
void register_restore_commands(Dispatcher& dispatcher);

}  // namespace quibra
