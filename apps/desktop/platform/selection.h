// The text the user has selected in another program, for the quick box.
//
// Thread-safety: implementations may be called from any thread; each call is complete in itself.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

namespace quibra {

// Why no selected text was read.
enum class SelectionMiss {
  NoFocus,     // no program has the keyboard focus
  NoOwner,     // nothing is selected anywhere
  NoAnswer,    // the program holding the selection did not answer in time
  NotText,     // it holds no text, or refused to give it as text
  TooLarge,    // larger than the program reads at once (64 MiB, or sent in pieces)
  Unchanged,   // the selection is the one already there when the box was last opened
  Ours,        // one of the program's own windows holds it
  Unreachable  // the desktop could not be asked
};

class SelectionReader {
 public:
  virtual ~SelectionReader() = default;
  // The selected text (UTF-8), waiting at most `give_up`; `on_slow` runs once, on the calling thread, when the
  // answer takes longer than `slow_after`.
  virtual std::expected<std::string, SelectionMiss> read_selected_text(std::chrono::milliseconds slow_after,
                                                                       std::chrono::milliseconds give_up,
                                                                       const std::function<void()>& on_slow) = 0;
};

}  // namespace quibra
