/*
 * Builds zenity command lines, runs them as child processes and turns the exit code and output
 * into a path or a button. The pickers hand their arguments to one shared runner; the open and
 * save builders extend the plain file picker's vector, so its order matters to them. The message
 * functions escape their text and use standard error as well as, or in place of, a box. No state
 * is kept between calls.
 */
#include "zenity_dialogs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/browser_check.h"
#include "platform/run_program.h"

namespace quibra {

// Goes over the input once, so the ampersand that an escape brings in is not escaped again. Text
// that is already escaped would be escaped twice, so callers pass it raw.
std::string escape_markup(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

namespace {

// Runs a zenity picker and reads the chosen path from its output; nothing when cancelled or not shown.
std::optional<std::filesystem::path> run_picker(const std::vector<std::string>& args) {
  if (!display_available()) return std::nullopt;
  auto r = run_program(args, kNoTimeLimit, ChildLocale::Utf8Text);  // the user answers in their own time
  if (!r || r->exit_code != 0) return std::nullopt;
  // Only line ends are cut from the end, so a path that ends in a blank keeps it.
  std::string path = r->out;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  if (path.empty()) return std::nullopt;
  return std::filesystem::path(path);
}

}  // namespace

std::optional<std::filesystem::path> ZenityDialogs::pick_folder(std::string_view title) {
  return run_picker({"zenity", "--file-selection", "--directory", "--title=" + std::string(title)});
}

std::vector<std::string> zenity_file_args(std::string_view title, std::string_view filter_name,
                                          const std::vector<std::string>& extensions) {
  std::vector<std::string> args{"zenity", "--file-selection", "--title=" + std::string(title)};
  if (extensions.empty()) return args;
  std::string filter(filter_name);
  std::ranges::replace(filter, '|', ' ');
  // The name "Audio|Music" with the extension "mp3" gives "--file-filter=Audio Music | *.mp3
  // *.MP3".
  filter += " |";
  for (const std::string& ext : extensions) {
    std::string upper = ext;
    // The unsigned char parameter matters: std::toupper is undefined for the negative values that
    // a plain char may hold.
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    filter += " *." + ext;
    // An extension without lower-case letters, such as "001", would otherwise be listed twice.
    if (upper != ext) filter += " *." + upper;
  }
  args.push_back("--file-filter=" + filter);
  return args;
}

std::vector<std::string> zenity_open_args(std::string_view title, std::string_view filter_name,
                                          const std::vector<std::string>& extensions,
                                          const std::optional<std::filesystem::path>& start_folder) {
  auto args = zenity_file_args(title, filter_name, extensions);
  // Appending an empty path adds the separator only when it is missing: "/home/a" and "/home/a/"
  // both give "/home/a/".
  if (start_folder && !start_folder->empty()) args.push_back("--filename=" + (*start_folder / "").string());
  return args;
}

std::optional<std::filesystem::path> ZenityDialogs::pick_file(
    std::string_view title, std::string_view filter_name, const std::vector<std::string>& extensions,
    const std::optional<std::filesystem::path>& start_folder) {
  return run_picker(zenity_open_args(title, filter_name, extensions, start_folder));
}

std::vector<std::string> zenity_save_args(const SaveRequest& request) {
  auto args = zenity_file_args(request.title, request.filter_name, request.extensions);
  // Position 2 lies just behind "zenity" and "--file-selection", which zenity_file_args puts
  // first.
  args.insert(args.begin() + 2, {"--save", "--confirm-overwrite"});
  // Without a start folder the path is the suggested name alone.
  std::filesystem::path start = request.start_folder.value_or("") / request.suggested_name;
  args.push_back("--filename=" + start.string());
  return args;
}

std::optional<std::filesystem::path> ZenityDialogs::pick_save_path(const SaveRequest& request) {
  return run_picker(zenity_save_args(request));
}

DialogButton ZenityDialogs::message_box(std::string_view caption, std::string_view text, DialogButtons) {
  // A box that cannot be shown is printed, so that its question and its answer (Cancel) are not lost unseen.
  auto unseen = [&] {
    std::string printed = std::string(caption) + "\n\n" + std::string(text) + "\n";
    std::fwrite(printed.data(), 1, printed.size(), stderr);
    std::fflush(stderr);
    return DialogButton::Cancel;
  };
  if (!display_available()) return unseen();
  auto r = run_program({"zenity", "--question", "--icon-name=dialog-warning", "--no-wrap",
                        "--title=" + std::string(caption), "--text=" + escape_markup(text), "--ok-label=继续",
                        "--cancel-label=取消", "--extra-button=重试"},
                       kNoTimeLimit, ChildLocale::Utf8Text);
  if (!r) return unseen();
  if (r->exit_code == 0) return DialogButton::Continue;
  // The extra button also ends zenity with a nonzero exit code, so only the label it prints tells
  // it from Cancel. The text must equal the one given to "--extra-button"; the prefix test
  // tolerates the line end after it.
  if (r->out.starts_with("重试")) return DialogButton::TryAgain;
  return DialogButton::Cancel;
}

void show_stopping_message(std::string_view caption, std::string_view text) {
  std::string printed = std::string(caption) + "\n\n" + std::string(text) + "\n";
  // Printed and flushed before the box opens, because the call below waits until the user closes
  // it.
  std::fwrite(printed.data(), 1, printed.size(), stderr);
  std::fflush(stderr);
  if (!display_available()) return;
  (void)run_program({"zenity", "--error", "--no-wrap", "--title=" + std::string(caption),
                     "--text=" + escape_markup(text)},
                    kNoTimeLimit, ChildLocale::Utf8Text);
}

}  // namespace quibra
