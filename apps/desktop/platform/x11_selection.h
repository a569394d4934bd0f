// Selections of an X display read as text: the PRIMARY selection (what the user selected last, in the program
// that has the focus) for the quick box, and any selection asked for by the clipboard.
//
// Thread-safety: each read opens a connection of its own and closes it; calls may run on any thread at once.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "platform/selection.h"

namespace quibra {

// The largest selection read, in bytes.
inline constexpr long kLargestSelection = 64L * 1024 * 1024;

// Reads the selection `selection_name` ("PRIMARY", "CLIPBOARD") of `display` (empty: $DISPLAY) as UTF-8 text
// (UTF8_STRING, else STRING as Latin-1), polling every 5 ms: `on_slow` runs once after `slow_after`, and the read
// gives up after `give_up`. With `need_focus`, a display where no window has the keyboard focus gives `NoFocus`.
std::expected<std::string, SelectionMiss> read_x11_selection(const std::string& display, const char* selection_name,
                                                             bool need_focus, std::chrono::milliseconds slow_after,
                                                             std::chrono::milliseconds give_up,
                                                             const std::function<void()>& on_slow);

// The PRIMARY selection of the program with the focus. Reading it changes neither that program nor the clipboard.
class X11PrimarySelection final : public SelectionReader {
 public:
  explicit X11PrimarySelection(std::string display = {}) : display_(std::move(display)) {}
  std::expected<std::string, SelectionMiss> read_selected_text(std::chrono::milliseconds slow_after,
                                                               std::chrono::milliseconds give_up,
                                                               const std::function<void()>& on_slow) override;

 private:
  const std::string display_;
};

}  // namespace quibra
