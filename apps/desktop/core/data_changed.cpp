/*
 * Tells the pages, then the sync service, that stored records changed.
 */
#include "core/data_changed.h"

namespace quibra {

void emit_data_changed(AppHandle& app) {
  app.events.emit("data-changed", "null");
  app.state.sync.wake.raise();
}

}  // namespace quibra
