// The data-changed signal that every change of stored records ends with.
#pragma once

#include "core/app.h"

namespace quibra {

// Emits `data-changed` (no payload) to every window and wakes the sync service. Call after the change is
// committed and the database lock released. Any thread; never fails towards the caller.
void emit_data_changed(AppHandle& app);

}  // namespace quibra
