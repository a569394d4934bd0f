/*
 * Locates Chromium, asks it for its version, and tells whether a display is set. `find_chromium`
 * is the common start: `browser_version` runs the program it finds and hands the output to
 * `version_in_text`, while `browser_version_text` only looks at the file and starts nothing. No
 * state is kept between calls, so each answer reflects the disk and the environment at that
 * moment.
 */
#include "browser_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fmt/format.h>

#include "platform/run_program.h"

namespace quibra {

namespace fs = std::filesystem;

bool is_executable_file(const fs::path& path) {
  // A folder usually passes the X_OK check too, so the regular-file test is what rules it out.
  // `stat` follows symbolic links, so a link to an executable counts.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_chromium() {
  const fs::path system_copy = "/usr/bin/chromium";
  if (is_executable_file(system_copy)) return system_copy;
  const char* search_path = std::getenv("PATH");
  if (search_path == nullptr) return std::nullopt;
  std::string_view folders(search_path);
  while (!folders.empty()) {
    const std::size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    // At the last entry `colon` is npos, and the emptied list ends the loop. "/a::/b" gives "/a",
    // an empty entry that is skipped, then "/b".
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
    // An empty entry would mean the working folder; a browser is never taken from there.
    if (folder.empty()) continue;
    fs::path candidate = fs::path(folder) / "chromium";
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string version_in_text(std::string_view text) {
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    std::size_t end = at;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n' && text[end] != '\r') ++end;
    const std::string_view word = text.substr(at, end - at);
    // "12." fails on its last character, "v1.2" on its first, and "2024" passes here but has no
    // dot.
    const bool digits_and_dots = !word.empty() && is_digit(word.front()) && is_digit(word.back()) &&
                                 word.find_first_not_of("0123456789.") == std::string_view::npos;
    if (digits_and_dots && word.find('.') != std::string_view::npos) return std::string(word);
    at = end;
  }
  return {};
}

std::string browser_version() {
  auto browser = find_chromium();
  if (!browser) return {};
  // "timeout" ends a browser that would not answer; its own output is the browser's.
  auto ran = run_program({"timeout", "5", browser->string(), "--version"});
  // "timeout" exits with 124 when it had to end the browser, so a hang gives an empty version just
  // as a failed start does.
  if (!ran || ran->exit_code != 0) return {};
  return version_in_text(ran->out);
}

bool display_available() {
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* v = std::getenv(var); v && *v) return true;
  return false;
}

std::string browser_version_text() {
  auto browser = find_chromium();
  if (!browser) return {};
  std::error_code ec;
  // Links are resolved so that pointing /usr/bin/chromium at another file changes the text as
  // well.
  fs::path real = fs::canonical(*browser, ec);
  if (ec) real = *browser;
  auto size = fs::file_size(real, ec);
  auto time = fs::last_write_time(real, ec);
  return fmt::format("{} {} {}", real.string(), ec ? 0 : size, time.time_since_epoch().count());
}

}  // namespace quibra
