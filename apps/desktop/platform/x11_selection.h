// Selections of an X display read as text: the PRIMARY selection (what the user selected last, in the program
// that has the focus) for the quick box, and any selection asked for by the clipboard.
//
// Thread-safety: each read opens a connection of its own and closes it; calls may run on any thread at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/selection.h"

namespace quibra {

// The largest selection read, in bytes.
inline constexpr long kLargestSelection = 64L * 1024 * 1024;

// Which selection a read found: its owner's window and the time the owner took it (0 when the owner does not
// say, through the TIMESTAMP target).
struct SelectionStamp {
  unsigned long owner = 0;
  unsigned long time = 0;
};

// Reads the selection `selection_name` ("PRIMARY", "CLIPBOARD") of `display` (empty: $DISPLAY) as UTF-8 text
// (UTF8_STRING, else STRING as Latin-1), polling every 5 ms: `on_slow` runs once after `slow_after`, and the read
// gives up after `give_up`, both counted from the first question to the owner. With `need_focus`, a display where no
// window has the keyboard focus gives `NoFocus`. With `stamp`, the selection's owner and time are asked first and
// written there; an owner that does not answer that question within a third of `give_up` is then asked for the text
// alone. With `refused_class`, a selection held by a program that has a top-level window of that WM_CLASS class
// gives `Ours`.
std::expected<std::string, SelectionMiss> read_x11_selection(const std::string& display, const char* selection_name,
                                                             bool need_focus, std::chrono::milliseconds slow_after,
                                                             std::chrono::milliseconds give_up,
                                                             const std::function<void()>& on_slow,
                                                             SelectionStamp* stamp = nullptr,
                                                             std::string_view refused_class = {});

// The PRIMARY selection of the program with the focus, only when it was made since the last read: PRIMARY keeps
// whatever was selected last, minutes ago in another window too, which is no text for the box being opened now.
// A selection whose owner and time (or, without a time, owner and text) are those of the last read gives
// `Unchanged`. A selection held by the program's own windows (those of the WM_CLASS class `own_class`) is never
// taken: `Ours`. Reading it changes neither that program nor the clipboard. Thread-safety: as SelectionReader; the
// last read's selection is behind the object's mutex.
class X11PrimarySelection final : public SelectionReader {
 public:
  explicit X11PrimarySelection(std::string display = {}, std::string own_class = {})
      : display_(std::move(display)), own_class_(std::move(own_class)) {}
  std::expected<std::string, SelectionMiss> read_selected_text(std::chrono::milliseconds slow_after,
                                                               std::chrono::milliseconds give_up,
                                                               const std::function<void()>& on_slow) override;
  // Says that a `note_current` is on its way (handed to another thread): a read that starts before it has run
  // waits for it first (at most `kNoteWait`), so that an opening's note always comes before the next opening's read.
  void expect_note();
  // Takes note of the selection there now, so that the next read gives it only when a new one was made; ends one
  // expected note.
  void note_current();

  static constexpr std::chrono::milliseconds kNoteWait{2000};
  // A note is off the user's way: its owner is given longer to answer than an opening's read.
  static constexpr std::chrono::milliseconds kNoteGiveUp{1000};

 private:
  std::expected<std::string, SelectionMiss> read_and_remember(std::chrono::milliseconds slow_after,
                                                              std::chrono::milliseconds give_up,
                                                              const std::function<void()>& on_slow);

  const std::string display_;
  const std::string own_class_;
  std::mutex mutex_;
  std::condition_variable notes_done_;  // signalled whenever `notes_pending_` falls
  std::optional<SelectionStamp> seen_;  // guarded by mutex_: the last read's selection
  std::string seen_text_;               // guarded by mutex_
  int notes_pending_ = 0;               // guarded by mutex_: expected notes not yet taken
};

}  // namespace quibra
