#include "zenity_dialogs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/browser_check.h"
#include "platform/run_program.h"

namespace quibra {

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

std::optional<std::filesystem::path> ZenityDialogs::pick_folder(std::string_view title) {
  if (!display_available()) return std::nullopt;
  auto r = run_program({"zenity", "--file-selection", "--directory", "--title=" + std::string(title)});
  if (!r || r->exit_code != 0) return std::nullopt;
  std::string path = r->out;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  if (path.empty()) return std::nullopt;
  return std::filesystem::path(path);
}

std::vector<std::string> zenity_file_args(std::string_view title, std::string_view filter_name,
                                          const std::vector<std::string>& extensions) {
  std::vector<std::string> args{"zenity", "--file-selection", "--title=" + std::string(title)};
  if (extensions.empty()) return args;
  std::string filter(filter_name);
  std::ranges::replace(filter, '|', ' ');
  filter += " |";
  for (const std::string& ext : extensions) {
    std::string upper = ext;
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    filter += " *." + ext;
    if (upper != ext) filter += " *." + upper;
  }
  args.push_back("--file-filter=" + filter);
  return args;
}

std::optional<std::filesystem::path> ZenityDialogs::pick_file(std::string_view title, std::string_view filter_name,
                                                              const std::vector<std::string>& extensions) {
  if (!display_available()) return std::nullopt;
  auto r = run_program(zenity_file_args(title, filter_name, extensions));
  if (!r || r->exit_code != 0) return std::nullopt;
  std::string path = r->out;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  if (path.empty()) return std::nullopt;
  return std::filesystem::path(path);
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
                        "--cancel-label=取消", "--extra-button=重试"});
  if (!r) return unseen();
  if (r->exit_code == 0) return DialogButton::Continue;
  if (r->out.starts_with("重试")) return DialogButton::TryAgain;
  return DialogButton::Cancel;
}

}  // namespace quibra
