// The system's dialogs on this platform: zenity, where a display exists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dialogs.h"

namespace quibra {

// Shows zenity's folder and file pickers and question box. Without a display or without zenity the picker answers nothing
// and the box answers Cancel, as a dialog that could not be shown; the box's caption and text are then printed on
// standard error. Thread-safe; each call blocks its thread.
class ZenityDialogs final : public Dialogs {
 public:
  std::optional<std::filesystem::path> pick_folder(std::string_view title) override;
  std::optional<std::filesystem::path> pick_file(std::string_view title, std::string_view filter_name,
                                                 const std::vector<std::string>& extensions,
                                                 const std::optional<std::filesystem::path>& start_folder) override;
  std::optional<std::filesystem::path> pick_save_path(const SaveRequest& request) override;
  DialogButton message_box(std::string_view caption, std::string_view text, DialogButtons buttons) override;
};

// The argument vector of zenity's file picker: "--file-selection", "--title=<title>", and with extensions one
// "--file-filter=<name> | *.<ext> …" (each extension also in upper case, since zenity's patterns are
// case-sensitive). A "|" in the name would end it early and is replaced by a blank.
std::vector<std::string> zenity_file_args(std::string_view title, std::string_view filter_name,
                                          const std::vector<std::string>& extensions);

// The argument vector of zenity's file picker opened in `start_folder` when given: the file picker's arguments
// with "--filename=<start folder>/" (the trailing "/" makes zenity open the folder itself rather than select it).
std::vector<std::string> zenity_open_args(std::string_view title, std::string_view filter_name,
                                          const std::vector<std::string>& extensions,
                                          const std::optional<std::filesystem::path>& start_folder);

// The argument vector of zenity's save dialog: the file picker's arguments (title and filter) with "--save",
// "--confirm-overwrite" and "--filename=<starting folder>/<suggested name>".
std::vector<std::string> zenity_save_args(const SaveRequest& request);

// A message that stops the start, shown as zenity's error box where a display exists (waiting until it is
// closed); the caption and text are printed on standard error in any case, for starts from a terminal.
void show_stopping_message(std::string_view caption, std::string_view text);

// Zenity reads its texts as markup: the characters that markup gives a meaning are escaped.
std::string escape_markup(std::string_view text);

}  // namespace quibra
