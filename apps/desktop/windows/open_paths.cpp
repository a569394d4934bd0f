/*
 * Decides whether a path named by a page may be opened, revealed or listed. `check_open_path`
 * gathers the places of the moment from the app state, the settings and two registered sources,
 * then hands them to `check_path_rules`, which judges them together with the allow-list. The rules
 * run from the user's own choices to the program's folders, and the first that fits decides, so
 * their order is part of their meaning. Comparisons work on normalised text; the disk is asked
 * just to tell whether a path is a folder.
 */
#include "windows/open_paths.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

#include "allow/allow.h"
#include "allow/file_names.h"
#include "diag/daily_log.h"
#include "platform/private_files.h"
#include "text/unicode_text.h"

namespace quibra {

namespace {

namespace fs = std::filesystem;

// Document, picture, sound and video kinds; nothing that runs code when opened.

std::string parent_text(std::string_view normal) {
  // "/a/b" gives "/a" and "/a" gives "/". The root and a text without a slash have no parent and
  // give an empty text, which callers must not treat as a folder.
  const std::size_t slash = normal.find_last_of('/');
  if (slash == std::string_view::npos || normal == "/") return {};
  return slash == 0 ? std::string("/") : std::string(normal.substr(0, slash));
}

std::string name_of(std::string_view normal) {
  const std::size_t slash = normal.find_last_of('/');
  return std::string(slash == std::string_view::npos ? normal : normal.substr(slash + 1));
}

// The list items are normalised here on each call, while `normal` must already be normalised by
// the caller.
bool in_list(const std::vector<std::string>& list, std::string_view normal) {
  return std::any_of(list.begin(), list.end(),
                     [normal](const std::string& item) { return normalize_allowed_path(item) == normal; });
}

bool parent_in_list(const std::vector<std::string>& list, std::string_view normal) {
  return std::any_of(list.begin(), list.end(),
                     [normal](const std::string& item) { return parent_equals(normal, normalize_allowed_path(item)); });
}

// A folder, or a file of an openable kind: what may be opened in places that others can write.
bool safe_to_open(std::string_view normal) {
  // With the error code form a missing or unreadable path counts as no folder instead of throwing,
  // and is then judged by its name alone.
  std::error_code ec;
  return fs::is_directory(fs::path(normal), ec) || is_openable_file_name(name_of(normal));
}

std::expected<void, std::string> refused() { return std::unexpected(std::string(kPathRefused)); }

// Set once before calls are served, read only afterwards.
std::function<std::vector<std::string>()>& index_folders_source() {
  static std::function<std::vector<std::string>()> source;
  return source;
}

std::function<std::vector<std::string>()>& sync_folders_source() {
  static std::function<std::vector<std::string>()> source;
  return source;
}

}  // namespace

void set_sync_folders_source(std::function<std::vector<std::string>()> source) {
  sync_folders_source() = std::move(source);
}

void set_index_folders_source(std::function<std::vector<std::string>()> source) {
  index_folders_source() = std::move(source);
}

bool is_plain_abs_path(std::string_view path) {
  const std::string_view trimmed = trim_unicode_space(path);
  // A NUL is refused because system calls end a path there and would act on a shorter one than was
  // checked.
  if (!trimmed.starts_with('/') || trimmed.find('\0') != std::string_view::npos) return false;
  std::size_t at = 0;
  while (at <= trimmed.size()) {
    std::size_t end = trimmed.find('/', at);
    if (end == std::string_view::npos) end = trimmed.size();
    // Whole components are compared, so "/a/..b" passes while "/a/../b" and "/a/.." do not.
    if (trimmed.substr(at, end - at) == "..") return false;
    at = end + 1;
  }
  return true;
}

bool path_within(std::string_view path, std::string_view folder) {
  if (folder.empty()) return false;
  if (path == folder) return true;
  if (folder == "/") return path.starts_with('/');
  // The character after the prefix must be a slash, or "/data/ab" would count as lying below
  // "/data/a". The root is handled earlier because it already ends in that slash.
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

bool parent_equals(std::string_view path, std::string_view folder) {
  const std::string parent = parent_text(path);
  return !parent.empty() && parent == folder;
}


std::expected<void, std::string> check_path_rules(std::string_view path, PathPurpose purpose,
                                                  const OwnPlaces& places) {
  const std::string normal = normalize_allowed_path(path);
  if (is_path_allowed(path)) return {};
  // The path as received is tested, since normalising is lexical and would already have folded a
  // ".." away.
  const bool plain = is_plain_abs_path(path);
  // Listing is left out because one chosen file would otherwise open up the listing of every
  // folder beside it.
  if (plain && purpose != PathPurpose::List) {
    const std::string parent = parent_text(normal);
    if (!parent.empty() && is_path_allowed(parent)) return {};
  }
  if (!plain) return refused();
  if (in_list(places.custom_targets, normal) || in_list(places.index_folders, normal)) return {};
  if (purpose == PathPurpose::List) return refused();
  if (parent_in_list(places.custom_targets, normal) || parent_in_list(places.index_folders, normal)) return {};

  // An unset data folder has to stay empty: joined with "/attachments" it would name a folder at
  // the root, whereas `path_within` answers false for an empty folder.
  const std::string data = places.data_folder.empty() ? std::string() : normalize_allowed_path(
                                                                            places.data_folder.string());
  const std::string attachments = data.empty() ? std::string() : normalize_allowed_path(data + "/attachments");
  if (path_within(normal, attachments)) {
    // Refusing here ends the check, so the attachments folder itself and anything deeper in it do
    // not reach the wider reveal rule for the data folder at the end.
    if (!parent_equals(normal, attachments)) return refused();
    if (purpose == PathPurpose::Reveal || is_openable_file_name(name_of(normal))) return {};
    return refused();
  }
  std::vector<std::string> others;
  if (!data.empty()) others.push_back(normalize_allowed_path(data + "/backups"));
  for (const fs::path& folder : places.shared_folders) others.push_back(normalize_allowed_path(folder.string()));
  // The first folder that holds the path settles it; a refusal is not reconsidered for a later
  // folder.
  for (const std::string& folder : others) {
    if (!path_within(normal, folder)) continue;
    if (purpose == PathPurpose::Reveal || safe_to_open(normal)) return {};
    return refused();
  }
  if (purpose == PathPurpose::Reveal && path_within(normal, data)) return {};
  return refused();
}

std::expected<void, std::string> check_open_path(AppState& state, std::string_view path, PathPurpose purpose) {
  OwnPlaces places;
  places.data_folder = state.data_folder;
  if (auto temp = private_temp_folder()) places.shared_folders.push_back(*temp / std::string(kDiagFolderName));
  // Just the targets are copied under the settings lock. The two sources are called after it is
  // released, so they may take locks of their own.
  state.settings.with([&places](const Settings& settings) {
    for (const Custom& item : settings.launcher.custom) places.custom_targets.push_back(item.target);
  });
  if (const auto& source = index_folders_source()) places.index_folders = source();
  if (const auto& source = sync_folders_source())
    for (std::string& folder : source()) places.shared_folders.emplace_back(std::move(folder));
  auto checked = check_path_rules(path, purpose, places);
  if (!checked) diag_log("出错", "界面要用一个没选过的路径，没有理它：" + std::string(path));
  return checked;
}

}  // namespace quibra
