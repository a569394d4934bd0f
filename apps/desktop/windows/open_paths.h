// Which paths a page may have opened, shown in the file manager or listed: the ones the user chose in this run and
// the program's own places. Every path from a page is checked here before anything is started.
//
// Paths are compared as texts made by `normalize_allowed_path` (trimmed, lexically normal, no trailing "/"), letter
// case included: this file system tells "Docs" from "docs".
//
// Thread-safety: every function may be called from any thread. `check_open_path` reads the allow-list and the
// settings, each under its own lock, one at a time; do not call it holding the settings lock.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"

namespace quibra {

enum class PathPurpose { Open, Reveal, List };

inline constexpr std::string_view kPathRefused = "这个位置趣布不能打开，请重新选一次";

// An absolute path ("/" first, after trimming) with no ".." component.
bool is_plain_abs_path(std::string_view path);
// `folder` is not empty and `path` equals it or lies below it (both normalised).
bool path_within(std::string_view path, std::string_view folder);
// `path` has a parent folder and that parent equals `folder` (both normalised).
bool parent_equals(std::string_view path, std::string_view folder);

// The program's own places and the user's launcher entries, as the check sees them at one moment.
struct OwnPlaces {
  std::vector<std::string> custom_targets;  // targets of the launcher entries the user added
  std::vector<std::string> index_folders;   // folder entries of the app index
  std::filesystem::path data_folder;        // holds "attachments" and "backups"
  // Folders that others may also write (the diagnostics temp folder, the sync folder, the encrypted backup's
  // folder); empty where there is none.
  std::vector<std::filesystem::path> shared_folders;
};

// The rules, first match wins: the path itself is allowed; a plain absolute path whose parent is allowed (not for
// listing); not a plain absolute path: refused; a launcher target or index folder itself; (listing ends here) a
// path directly inside one of them; the attachments folder: files directly in it, for opening only of an openable
// kind; the backups folder and the shared folders: for opening only folders and files of an openable kind; for
// revealing anything in the data folder. Refused: kPathRefused.
std::expected<void, std::string> check_path_rules(std::string_view path, PathPurpose purpose,
                                                  const OwnPlaces& places);

// Where `check_open_path` learns the folder entries of the app index (their paths); set once at start, before the
// host serves calls. Until then there are none.
void set_index_folders_source(std::function<std::vector<std::string>()> source);

// Where `check_open_path` learns the folder-sync folder and the encrypted backup's folder (those present); set once
// at start, before the host serves calls. Until then there are none.
void set_sync_folders_source(std::function<std::vector<std::string>()> source);

// The places of this run (custom targets from the live settings, folder entries of the app index) and
// `check_path_rules`; a refusal is logged
// under "出错" with the path as received.
std::expected<void, std::string> check_open_path(AppState& state, std::string_view path, PathPurpose purpose);

}  // namespace quibra
