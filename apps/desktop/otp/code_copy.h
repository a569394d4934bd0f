// Copying a code or a secret: the text goes on the clipboard marked as one that clipboard managers must not keep,
// is pasted into the program the user came from when asked, and is taken off the clipboard 20 s later unless
// something else was copied meanwhile.
//
// Thread-safety: `put_private` may be called from any thread. `clear_later` starts a thread of its own for each
// copy; nothing joins it, so everything it uses (the clipboard and the functions in `CopyEnv`) must live for the
// whole run of the program.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quibra {

class Clipboard;

inline constexpr std::string_view kClipboardBusyText = "剪贴板被别的程序占着，再试一次";

struct CopyEnv {
  Clipboard* clipboard = nullptr;
  // Sends the paste keystroke to the program the user came from (after the quick box is out of the way and the
  // shortcut's keys are let go). Empty: no paste is sent.
  std::function<void()> paste;
  // Waits before the clipboard is cleared; empty: the thread sleeps. Tests put a gate here instead of 20 s.
  std::function<void(std::chrono::milliseconds)> wait;
  std::chrono::milliseconds clear_after{20'000};
};

// Puts the text on the clipboard as a secret; kClipboardBusyText unless the clipboard then holds exactly it.
std::expected<void, std::string> put_private(Clipboard& clipboard, std::string_view text);

// Starts the thread that pastes (when `paste` and a paste function is set), waits `clear_after`, then empties the
// clipboard if it still holds `text`. Returns at once.
enum class Paste { No, Yes };
void clear_later(const CopyEnv& env, std::string text, Paste paste);

}  // namespace quibra
