// The four AI commands: `ai_parse`, `ai_morning`, `ai_tidy_note`, `ai_test`. None stores anything or emits an
// event.
//
// Thread-safety: registration once at start; the bodies run as tasks on any thread, each with its own copy of the
// settings (the settings lock is held only while the copy is taken).
#pragma once

namespace quibra {

class Dispatcher;

void register_ai_commands(Dispatcher& dispatcher);

}  // namespace quibra
