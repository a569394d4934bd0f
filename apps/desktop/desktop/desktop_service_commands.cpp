/*
 * Ties two command names to the hotkey and selection code; each body passes on the application
 * handle and returns that function's answer.
 */
#include "desktop/desktop_service_commands.h"

#include "core/dispatch.h"
#include "desktop/hotkeys.h"
#include "desktop/selection_grab.h"

namespace quibra {

void register_desktop_service_commands(Dispatcher& dispatcher) {
  dispatcher.add("hotkey_notice", [](Invocation& inv) -> Answer { return hotkey_notice_json(inv.app); });
  dispatcher.add("take_flash_text", [](Invocation& inv) -> Answer { return take_flash_text(inv.app); });
}

}  // namespace quibra
