// Settling the data folder at start: carrying out a pending move recorded in "location.json", and asking the
// user what to do when a custom data folder has gone missing.
//
// A move copies every data entry into the target and checks each copied file (size and SHA-256 content hash)
// before the new place is recorded; only then are the old entries deleted. Until that record is written the old
// folder stays in use and untouched, so a failed or interrupted move leaves the data where it was. The pending
// move is taken out of "location.json" before the copy starts, so a start that dies half-way is not repeated:
// the next start uses the old folder as before.
//
// Thread-safety: `resolve_data_folder` runs once, on the main thread, before the log, the database or any other
// thread of the program exists. The other functions touch only the paths they are given; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dialogs.h"

namespace quibra {

// Points where a caller may watch a move.
struct MoveHooks {
  // After a file's bytes were written to its copy (`copy`, a temporary name beside the destination) and flushed,
  // before the copy is checked against the source.
  std::function<void(const std::filesystem::path& source, const std::filesystem::path& copy)> file_copied;
};

// Copies a file, a link (as a link) or a folder with everything in it, checking every copied file: the source's
// size, the bytes copied and the copy's size must agree, and so must the SHA-256 of source and copy. Each file is
// written under a temporary name and renamed into place only once it checks out. Sockets, pipes and devices are
// not data and are skipped. The error is one message for the log and the user.
std::expected<void, std::string> copy_tree_verified(const std::filesystem::path& source,
                                                    const std::filesystem::path& destination,
                                                    const MoveHooks& hooks = {});

// Deletes a folder with everything in it, or anything else as a file. Failures are ignored.
void remove_path(const std::filesystem::path& path);

// What the start-up step needs from settling the data folder.
struct ResolvedDataFolder {
  std::filesystem::path data_folder;
  // (category, message) lines for the log, written once it is open.
  std::vector<std::pair<std::string, std::string>> log_lines;
  // The old data folder when this start copied the data away from it.
  std::optional<std::filesystem::path> moved_from;
  // The notice for the data settings; when present the main page is sent there (`data_dir_nav_payload`).
  std::optional<std::string> notice;
};

// Reads "location.json", carries out a pending move (switch or copy) and, while a custom data folder lacks its
// "quibra.db", asks the user (retry, continue with the app folder, or cancel). Nothing when the user cancelled:
// the caller then ends the process with exit code 0.
std::optional<ResolvedDataFolder> resolve_data_folder(const std::filesystem::path& app_folder, Dialogs& dialogs,
                                                      const MoveHooks& hooks = {});

// The custom ring sound after a move: when `sound_file` lies below `moved_from`, the same relative path below
// `data_folder`; otherwise nothing (the setting stays).
std::optional<std::string> sound_file_after_move(const std::string& sound_file, const std::filesystem::path& moved_from,
                                                 const std::filesystem::path& data_folder);

}  // namespace quibra
