// `hotkey_notice` and `take_flash_text`.
//
// Thread-safety: the bodies run on any thread; each takes one lock of the application state for one read.
#pragma once

namespace quibra {

class Dispatcher;

// Registers `hotkey_notice` and `take_flash_text`. Once, at start.
void register_desktop_service_commands(Dispatcher& dispatcher);

}  // namespace quibra
