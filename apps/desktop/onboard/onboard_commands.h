// Onboarding and its checklist, the commands: `onboard_open`, `onboard_info`, `onboard_done`, `checklist_get`,
// `checklist_hide`. The flag (kv "onboard") is set at start by the start-up step; the checklist's store and its
// marks live in reminders/hooks.
//
// Thread-safety: registration once at start; the bodies run on any thread and take the settings lock, the
// shortcut map's lock and the database lock one at a time.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quibra {

class Dispatcher;

// Builds (when missing) and shows a window by label; gives its URL or the registry's message.
using OpenWindow = std::function<std::expected<std::string, std::string>(std::string_view label)>;

void register_onboard_commands(Dispatcher& dispatcher, OpenWindow open_window);

}  // namespace quibra
