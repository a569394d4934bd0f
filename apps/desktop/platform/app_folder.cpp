/*
 * Works out folders from the environment, with a fallback for each when a variable is unset or
 * empty. The paths are only named here, not created. The user's own folders also depend on the
 * desktop's user-dirs.dirs file and are returned only if they exist.
 */
#include "app_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace quibra {

std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // The record belongs to the C library, so its folder is copied into the path at once.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

std::filesystem::path app_folder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "app.quibra";
  auto home = home_folder();
  if (home.empty()) return ".";
  return home / ".local" / "share" / "app.quibra";
}

std::filesystem::path runtime_folder() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
    std::error_code ec;
    // A variable that names no existing folder, or one that cannot be examined, leads to the app
    // folder.
    if (std::filesystem::is_directory(xdg, ec)) return std::filesystem::path(xdg) / "quibra";
  }
  return app_folder();
}

std::optional<std::filesystem::path> user_folder(UserFolder kind) {
  const char* key = kind == UserFolder::Pictures    ? "XDG_PICTURES_DIR"
                    : kind == UserFolder::Downloads ? "XDG_DOWNLOAD_DIR"
                    : kind == UserFolder::Desktop   ? "XDG_DESKTOP_DIR"
                                                    : "XDG_DOCUMENTS_DIR";
  const char* plain = kind == UserFolder::Pictures    ? "Pictures"
                      : kind == UserFolder::Downloads ? "Downloads"
                      : kind == UserFolder::Desktop   ? "Desktop"
                                                      : "Documents";
  const std::filesystem::path home = home_folder();
  std::filesystem::path config = home / ".config";
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) config = xdg;

  // Stands unless a usable line below replaces it; an unreadable file simply gives no lines, and
  // the last usable line wins.
  std::filesystem::path folder = home / plain;
  std::ifstream dirs(config / "user-dirs.dirs");
  for (std::string line; std::getline(dirs, line);) {
    // XDG_PICTURES_DIR="$HOME/Pictures"
    if (!line.starts_with(key) || line.size() < std::string_view(key).size() + 3) continue;
    std::string value = line.substr(std::string_view(key).size());
    if (!value.starts_with("=\"") || !value.ends_with('"')) continue;
    // Drops the leading =" and the closing quote: ="$HOME/Pictures" has 17 characters, leaving 14.
    // The length test above ensures at least 3, so the subtraction cannot wrap.
    value = value.substr(2, value.size() - 3);
    // Other relative values are ignored and leave the folder as it was.
    if (value.starts_with("$HOME/")) folder = home / value.substr(6);
    else if (value.starts_with('/')) folder = value;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
  return folder;
}

}  // namespace quibra
