/*
 * Restricts files and folders to their owner in three ways: a umask for what is created later,
 * exact modes for new folders, and removal of group and other bits from what exists. Tightening is
 * best effort and reports nothing, while the functions that create a folder return an error when
 * it cannot be used.
 */
#include "private_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "system_text/system_text.h"

namespace quibra {

namespace {

namespace fs = std::filesystem;

// Only these are walked to the bottom; one that is missing, or is a link, is skipped by
// make_private_tree.
constexpr const char* kKnownSubfolders[] = {"attachments", "sounds", "logs", "backups"};

// The folder itself and the files directly in it; sub-folders are not entered.
void make_private_with_files(const fs::path& folder) {
  make_private(folder);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) make_private(it->path());  // a link is left alone by make_private
}

// The folder and everything below it.
void make_private_tree(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
  make_private(folder);
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    make_private(it->path());
}

}  // namespace

namespace {
// The umask the process was started with, saved by the first use_private_umask, before other threads exist.
std::optional<mode_t> started_umask;
}  // namespace

void use_private_umask() {
  const mode_t old = ::umask(077);
  // Only the first call saves: a second would read back 077 and lose the user's own value.
  if (!started_umask) started_umask = old;
}

std::optional<mode_t> user_umask() { return started_umask; }

std::expected<void, std::string> create_private_folder(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> missing;  // deepest first
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    // The link itself is examined, so a dangling link counts as existing and ends the climb; the
    // directory check at the end then refuses it.
    if (fs::exists(fs::symlink_status(p, ec))) break;
    missing.push_back(p);
    // The root is its own parent, so without this the climb would not end.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kPrivateFolderMode) != 0) {
      if (errno == EEXIST && fs::is_directory(*it, ec)) continue;  // made by someone else meanwhile
      return std::unexpected(system_error_text(errno));
    }
    ::chmod(it->c_str(), kPrivateFolderMode);  // mkdir's mode went through the umask
  }
  // Catches a plain file already at `folder`, for which nothing was missing and no mkdir ran. A
  // link to a directory passes.
  if (!fs::is_directory(folder, ec)) return std::unexpected(system_error_text(ENOTDIR));
  return {};
}

void make_private(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return;
  // Keeps the owner's bits and drops the rest, setuid, setgid and sticky included: 0644 becomes
  // 0600, 0755 becomes 0700, 0500 stays.
  mode_t tightened = info.st_mode & 0700;
  if ((info.st_mode & 07777) != tightened) ::chmod(path.c_str(), tightened);
}

void tighten_data_folders(const fs::path& app_folder, const fs::path& data_folder) {
  make_private_with_files(app_folder);
  make_private_with_files(data_folder);
  for (const char* name : kKnownSubfolders) make_private_tree(data_folder / name);
}

std::expected<std::filesystem::path, std::string> private_temp_folder() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::filesystem::path folder = base / ("quibra-" + std::to_string(::getuid()));
  if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
    return std::unexpected("临时文件夹建不了：" + system_error_text(errno));
  struct stat st {};
  // lstat, not stat: a link at this predictable name must show up as a link, not as the folder it
  // points to.
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected("临时文件夹打不开：" + system_error_text(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    return std::unexpected("临时文件夹 " + folder.string() + " 不是当前用户自己的，没有用它");
  // Runs after the owner check, since only then is the folder this user's to change. Unlike
  // make_private it can also add owner bits: 0500 becomes 0700.
  if ((st.st_mode & 07777) != kPrivateFolderMode && ::chmod(folder.c_str(), kPrivateFolderMode) != 0)
    return std::unexpected("临时文件夹的权限改不了：" + system_error_text(errno));
  return folder;
}

}  // namespace quibra
