// The paste of a copied 2FA code into the program the user came from: the quick box is put away when it exists,
// the focus is given 150 ms to go back to that program, then the paste keystroke is sent.
//
// Thread-safety: blocks its caller for about 150 ms plus what `send_keys` takes (up to about 800 ms more on a real
// display); meant for the copy's own thread. Must not be called while holding a lock of the application state.
#pragma once

#include <chrono>
#include <functional>

#include "core/app.h"

namespace quibra {

inline constexpr std::chrono::milliseconds kPastePause{150};

void paste_copied_code(AppHandle& app, const std::function<void()>& send_keys);

}  // namespace quibra
