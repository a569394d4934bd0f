// The paste keystroke on an X display, sent as the user's own keys would be: Ctrl+V through XTEST, which the X
// server hands to the window that has the keyboard focus. Modifier keys the user still holds (Alt, Ctrl, Shift,
// Super; read with XQueryKeymap) are waited for first, so that the keystroke is not taken as another combination.
//
// Thread-safety: any thread; each call uses a connection to the display of its own, and `send_paste_keys` calls run
// one at a time. `send_paste_keys` blocks its caller for up to about 800 ms.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

namespace quibra {

inline constexpr std::chrono::milliseconds kModifierLook{15};        // how often the modifier keys are looked at
inline constexpr std::chrono::milliseconds kModifierWaitLimit{800};  // the longest wait for them to be let go

// Looks at `held` and, while it answers true and less than `limit` was waited, waits `step` (through `sleep`) and
// looks again. True when the keys were let go; false when the wait ran out with a key still down.
bool wait_while_held(const std::function<bool()>& held, const std::function<void(std::chrono::milliseconds)>& sleep,
                     std::chrono::milliseconds step = kModifierLook,
                     std::chrono::milliseconds limit = kModifierWaitLimit);

// Whether any modifier key (either Alt, AltGr, either Ctrl, either Shift, either Super) is down on `display`
// (empty: $DISPLAY) now.
std::expected<bool, std::string> modifier_held(const std::string& display = {});

// Waits while a modifier key is down (every 15 ms, at most 800 ms, then goes on regardless), then sends Ctrl down,
// V down, V up, Ctrl up through XTEST. An error when the display or its XTEST extension cannot be had.
std::expected<void, std::string> send_paste_keys(const std::string& display = {});

}  // namespace quibra
