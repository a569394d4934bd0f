// Commands of the app core itself.
#pragma once

#include "core/dispatch.h"

namespace quibra {

// Registers `is_test_copy`.
void register_core_commands(Dispatcher& dispatcher);

}  // namespace quibra
