#include "browser_check.h"

#include <cstdlib>
#include <fmt/format.h>

#include "platform/chromium_window.h"

namespace quibra {

namespace fs = std::filesystem;

bool display_available() {
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* v = std::getenv(var); v && *v) return true;
  return false;
}

std::string browser_version_text() {
  auto browser = find_chromium();
  if (!browser) return {};
  std::error_code ec;
  fs::path real = fs::canonical(*browser, ec);
  if (ec) real = *browser;
  auto size = fs::file_size(real, ec);
  auto time = fs::last_write_time(real, ec);
  return fmt::format("{} {} {}", real.string(), ec ? 0 : size, time.time_since_epoch().count());
}

}  // namespace quibra
