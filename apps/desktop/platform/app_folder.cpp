#include "app_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace quibra {

namespace {
std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}
}  // namespace

std::filesystem::path app_folder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "app.quibra";
  auto home = home_folder();
  if (home.empty()) return ".";
  return home / ".local" / "share" / "app.quibra";
}

std::filesystem::path runtime_folder() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
    std::error_code ec;
    if (std::filesystem::is_directory(xdg, ec)) return std::filesystem::path(xdg) / "quibra";
  }
  return app_folder();
}

}  // namespace quibra
