// Commands of the local store: `local_backups`.
#pragma once

#include "core/dispatch.h"

namespace quibra {

// Registers `local_backups`. Called once at start, before the host serves calls.
void register_db_commands(Dispatcher& dispatcher);

}  // namespace quibra
