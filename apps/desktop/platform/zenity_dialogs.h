// The system's dialogs on this platform: zenity, where a display exists.
#pragma once

#include "platform/dialogs.h"

namespace quibra {

// Shows zenity's folder picker and question box. Without a display or without zenity the picker answers nothing
// and the box answers Cancel, as a dialog that could not be shown. Thread-safe; each call blocks its thread.
class ZenityDialogs final : public Dialogs {
 public:
  std::optional<std::filesystem::path> pick_folder(std::string_view title) override;
  DialogButton message_box(std::string_view caption, std::string_view text, DialogButtons buttons) override;
};

// Zenity reads its texts as markup: the characters that markup gives a meaning are escaped.
std::string escape_markup(std::string_view text);

}  // namespace quibra
