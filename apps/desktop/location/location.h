// Where the data folder is: the location record "location.json" in the app folder, the data entries of a
// folder, and the check of a folder the user chose for the data.
//
// The data folder holds "quibra.db" and the folders "attachments", "sounds", "logs" and "backups". By default
// it is the app folder; a custom one is named by the record. A move is never applied while the program runs:
// it is recorded as pending and carried out by the next start (data_move.h).
//
// Paths are compared as this file system compares them: after resolving links, case-sensitively.
//
// Thread-safety: no shared state; any thread. The functions touch the file system only as each one says.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibra {

// The location record, kept as indented JSON in "location.json" of the app folder.
struct Loc {
  std::optional<std::string> dir;     // the custom data folder as displayed text; none: the app folder
  std::optional<std::string> moving;  // a pending move: the folder the data goes to at the next start
  bool existing = false;              // the pending move's target already holds this program's data: switch to it
  bool operator==(const Loc&) const = default;
};

// The one list of names that belong to the app folder and are never data, so a move of the data folder leaves
// them where they are: the location record, the browser profile of the windows (and the web-view folder of other
// systems), the runtime file and instance socket that sit in the app folder when there is no runtime folder, the
// credential file's folder of the sync keys, and the private file index. Compared ignoring the case of ASCII
// letters.
inline constexpr std::array<std::string_view, 9> kNotDataEntries = {
    "location.json", "location.json.tmp", "EBWebView", "browser",   "host.json",
    "host.json.tmp", "instance.sock",     "keys",      "everything"};

// Of those, the private file index, which an older build carried into a custom data folder and the start-up step
// moves back. (The sync keys it carried there stay where they are: keys come only from the app folder.)
inline constexpr std::string_view kPrivateIndexEntry = "everything";

// The record of the app folder; the default record (none, none, false) when the file is missing, unreadable or
// not a valid record (wrong types, a repeated key). Missing keys take their defaults; other keys are ignored.
Loc read_location(const std::filesystem::path& app_folder);

// Creates the app folder when needed and replaces "location.json" through "location.json.tmp" (flushed, then
// renamed). The error is the file system's.
std::expected<void, std::string> write_location(const std::filesystem::path& app_folder, const Loc& loc);

// The names of the folder's data entries, in listing order. The error is the file system's when the folder
// cannot be listed.
std::expected<std::vector<std::string>, std::string> list_data_entries(const std::filesystem::path& folder);

// A path as the user sees it (UTF-8 text).
std::string display_text(const std::filesystem::path& path);

// The file system reports an entry at the path (a dangling link counts).
bool path_exists(const std::filesystem::path& path);

// The folder resolved to its canonical form (absolute and lexically normal when it cannot be resolved), as text,
// without a trailing "/" (except the root itself). Case is kept.
std::string normalize_folder(const std::filesystem::path& folder);
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);
// `a` is `b` or lies below it.
bool folder_contains(const std::filesystem::path& a, const std::filesystem::path& b);
// The names that leave a folder effectively empty (any case): the system's folder files, the location record and a
// web view's folder. Nothing else: the other names of kNotDataEntries are never moved with the data, but a chosen
// folder holding them is not empty.
inline constexpr std::array<std::string_view, 5> kIgnoredWhenEmpty = {"desktop.ini", "thumbs.db", "location.json",
                                                                      "location.json.tmp", "EBWebView"};
// Every entry is one of kIgnoredWhenEmpty; an empty folder counts. False when unlistable.
bool folder_effectively_empty(const std::filesystem::path& folder);
// The entry "quibra.db" is a file.
bool folder_has_database(const std::filesystem::path& folder);
// Bytes free to this user on the folder's file system; nothing when that cannot be read.
std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& folder);
// A file's size, or the sum over a folder's entries, recursively. Links are not followed and count 0, so a link
// back into the folder cannot loop; anything unreadable counts 0.
std::uint64_t folder_size(const std::filesystem::path& path);
// A folder (or a cloud-drive client's folder) whose contents a cloud drive syncs: a path component named like
// one, or a place at or below the folder named by OneDrive, OneDriveConsumer or OneDriveCommercial.
bool in_cloud_drive_folder(const std::filesystem::path& folder);

// The answer of the folder check, as the page gets it.
struct DirChoice {
  std::string pick;  // the folder the user chose
  std::string dir;   // where the data would go: the chosen folder or its sub-folder "趣布数据"
  std::string kind;  // "" refused (see msg); "empty": the data is copied there; "quibra": switch to the data there
  std::string msg;   // the refusal; empty when accepted
  std::uint64_t size = 0;  // bytes of data in the current data folder
  bool operator==(const DirChoice&) const = default;
};

std::string write_dir_choice_json(const DirChoice& choice);

using FreeSpace = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// Checks a folder chosen for the data. Looks at the file system only, except for a probe file it writes and
// removes again. `free_space` reads the free bytes of the target's disk.
DirChoice check_data_dir_choice(const std::filesystem::path& app_folder, const std::filesystem::path& chosen,
                                const FreeSpace& free_space = free_disk_bytes);

// The navigation request that opens the data section of the settings in the main page, as JSON text.
std::string data_dir_nav_payload();

}  // namespace quibra
