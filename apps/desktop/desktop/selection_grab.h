// The quick-box shortcut with text selected in another program: the box opens and the selected text is handed to
// its page (`flash-text`), and `take_flash_text`, through which the page takes a text the back end left for it.
//
// Thread-safety: `grab_selection` blocks its caller for at most about its `give_up` and is meant to run on a
// thread of its own; the others may run on any thread. None may be called while holding a lock of the application
// state.
#pragma once

#include <chrono>
#include <string>

#include "core/app.h"
#include "platform/selection.h"

namespace quibra {

// How long the owner of the selection is given to answer before the box opens without its text.
inline constexpr std::chrono::milliseconds kSelectionGiveUp{300};

// Reads the selected text through `reader` (none: there is no desktop to ask), showing the quick box as soon as
// the text arrived or the owner took more than 30 ms, and giving up after `give_up` (only the test hooks change
// it). A text that is not blank after trimming ticks the checklist item "selection" and reaches the `flash` window
// as `flash-text`. The box is shown in every case.
void grab_selection(AppHandle& app, SelectionReader* reader, std::chrono::milliseconds give_up = kSelectionGiveUp);

// `take_flash_text`: notes the time of the call for the quick-box check, then takes the text left for the quick
// box (a JSON string, or null when none).
std::string take_flash_text(AppHandle& app);

}  // namespace quibra
