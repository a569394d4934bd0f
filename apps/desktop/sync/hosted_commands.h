// The hosted space's commands: `official_join`, `official_recover` (sync/hosted_space.h), `official_phone_start`,
// `official_phone_poll`, `official_phone_join` (sync/phone_join.h), `official_join_on`, `official_join_off` and
// `official_delete`. The pending phone join of the run lives with the registered bodies.
//
// Thread-safety: every body runs as a task of its own; the sync services must be installed in the application
// state before the dispatcher serves.
#pragma once

namespace quibra {

class Dispatcher;

void register_hosted_commands(Dispatcher& dispatcher);

}  // namespace quibra
