#include "windows/chromium_window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/browser_check.h"
#include "platform/run_program.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

// Splits at runs of ASCII white space; the browser arguments are plain switches, never quoted.
std::vector<std::string> split_at_white_space(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    at = text.find_first_not_of(" \t\n\r\f\v", at);
    if (at == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t\n\r\f\v", at);
    if (end == std::string_view::npos) end = text.size();
    words.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

}  // namespace

std::vector<std::string> chromium_arguments(const WindowInfo& window, const std::string& url,
                                            const std::filesystem::path& app_folder, bool running_as_root) {
  std::vector<std::string> args = {
      "--app=" + url,
      "--user-data-dir=" + (app_folder / "browser").string(),
      "--window-size=" + std::to_string(window.size.width) + "," + std::to_string(window.size.height),
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      // The class of the browser's windows, by which the window layer finds them (the first browser process
      // names it for every window of the profile).
      "--class=quibra",
  };
  if (running_as_root) args.emplace_back("--no-sandbox");
  for (std::string& word : split_at_white_space(webview_browser_args())) args.push_back(std::move(word));
  return args;
}

ChromiumOpener::ChromiumOpener(std::filesystem::path app_folder, std::optional<std::filesystem::path> program)
    : app_folder_(std::move(app_folder)), program_(std::move(program)) {}

std::expected<void, std::string> ChromiumOpener::open(const WindowInfo& window, const std::string& url) {
  const std::optional<fs::path> program = program_ ? program_ : find_chromium();
  if (!program || !is_executable_file(*program)) return std::unexpected("没找到 Chromium，窗口打不开");

  std::vector<std::string> args = chromium_arguments(window, url, app_folder_, ::geteuid() == 0);
  args.insert(args.begin(), program->string());
  auto pid = start_program(args, ChildStreams{.input = kNullStream, .output = kNullStream, .error = kNullStream});
  if (!pid) return std::unexpected("Chromium 启动不了：" + pid.error());
  reap_when_done(*pid);
  return {};
}

void ChromiumOpener::close(std::string_view) {}

}  // namespace quibra
