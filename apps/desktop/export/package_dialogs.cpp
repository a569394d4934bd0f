/*
 * Works out where the file dialogs open and which name they propose, then hands back the user's
 * choice. The package folder is a path below Documents or home that may not exist yet, and nothing
 * here creates it, so the package dialogs walk up to a folder that does. The three package
 * functions put their result on the allow-list as the last step, once the name is final; the 2FA
 * dialog returns its choice as it came.
 */
#include "export/package_dialogs.h"

#include <system_error>

#include <fmt/format.h>

#include "allow/allow.h"
#include "platform/app_folder.h"
#include "platform/dialogs.h"
#include "platform/now.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPackageFolder = "趣布导出";
constexpr std::string_view kPackageFilter = "趣布导出包（zip）";

// The Documents folder, or the home folder on a desktop without one; nothing when neither is a folder.
std::optional<fs::path> documents_or_home() {
  if (auto documents = user_folder(UserFolder::Documents)) return documents;
  std::error_code ec;
  fs::path home = home_folder();
  if (!home.empty() && fs::is_directory(home, ec)) return home;
  return std::nullopt;
}

std::optional<fs::path> package_folder() {
  auto base = documents_or_home();
  if (!base) return std::nullopt;
  return *base / std::string(kPackageFolder);
}

// The first folder that exists, walking up from the suggestion's parent.
std::optional<fs::path> existing_start_folder(const fs::path& suggestion) {
  std::error_code ec;
  for (fs::path folder = suggestion.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (fs::is_directory(folder, ec)) return folder;
    // A root is its own parent, so without this break a root that is no folder would keep the loop
    // going. A relative path ends at an empty parent instead.
    if (folder == folder.parent_path()) break;
  }
  return std::nullopt;
}

}  // namespace

std::expected<fs::path, std::string> export_default_path() {
  auto folder = package_folder();
  if (!folder) return std::unexpected(std::string("找不到「文档」文件夹"));
  std::string stem = "趣布导出_" + format_local(now(), "%Y-%m-%d_%H%M");
  fs::path base = *folder / (stem + ".zip");
  fs::path chosen = base;
  std::error_code ec;
  for (int n = 1; n <= 99; ++n) {
    fs::path candidate = n == 1 ? base : *folder / fmt::format("{} ({}).zip", stem, n);
    // symlink_status does not follow links, so a link whose target is gone still counts as taken.
    // With the plain name and " (2)" present, n = 3 gives the first free one.
    if (!fs::exists(fs::symlink_status(candidate, ec))) {
      chosen = candidate;
      break;
    }
  }
  allow_path(chosen.string());
  return chosen;
}

std::optional<fs::path> pick_export_path(Dialogs& dialogs, std::string_view suggestion) {
  SaveRequest request;
  request.title = "导出到哪";
  request.filter_name = kPackageFilter;
  request.extensions = {"zip"};
  fs::path suggested(suggestion);
  // A suggestion ending in a slash has no file name: the name stays unset, and its parent path is
  // that folder itself.
  if (suggested.has_filename()) request.suggested_name = suggested.filename().string();
  request.start_folder = existing_start_folder(suggested);
  auto chosen = dialogs.pick_save_path(request);
  if (!chosen) return std::nullopt;
  fs::path path = *chosen;
  std::string extension = path.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The ending is appended, not swapped in: "a.v2" becomes "a.v2.zip", while "A.ZIP" stays as
  // typed.
  if (extension != ".zip") {
    // A path ending in a slash has no extension either, so it gets here and counts as no answer.
    if (!path.has_filename()) return std::nullopt;
    path.replace_filename(path.filename().string() + ".zip");
  }
  allow_path(path.string());
  return path;
}

std::optional<fs::path> pick_package(Dialogs& dialogs) {
  // Only the suggestion's folder matters: the dialog opens there, or in the nearest folder above it.
  auto folder = package_folder();
  // The file name is there to be cut off again: the walk begins at the parent, which is then the
  // package folder itself.
  auto start = folder ? existing_start_folder(*folder / "x.zip") : std::nullopt;
  auto chosen = dialogs.pick_file("选择导出包", kPackageFilter, {"zip"}, start);
  if (!chosen) return std::nullopt;
  allow_path(chosen->string());
  return chosen;
}

std::optional<fs::path> otp_backup_dialog(Dialogs& dialogs, bool save) {
  auto base = documents_or_home();
  if (!base) return std::nullopt;
  fs::path folder = *base / std::string(kPackageFolder);
  std::error_code ec;
  fs::path start = fs::is_directory(folder, ec) ? folder : *base;
  if (!save) return dialogs.pick_file("选择 2FA 备份文件", "趣布 2FA 备份", {"qb2fa"}, start);
  SaveRequest request;
  request.title = "2FA 备份存到哪";
  request.filter_name = "趣布 2FA 备份";
  request.extensions = {"qb2fa"};
  request.suggested_name = "趣布2FA备份_" + format_local(now(), "%Y%m%d") + ".qb2fa";
  request.start_folder = start;
  return dialogs.pick_save_path(request);
}

}  // namespace quibra
