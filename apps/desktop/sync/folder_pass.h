// The two jobs of folder sync, neither of which talks to a server:
// - `folder_push` writes this computer's dirty rows into its device folder as numbered logs of at most 500 rows
//   (attachment contents into "files" first), marks the rows clean by the stamp that was written, folds the logs
//   into a snapshot once 50 or more pile up, and rewrites the device's information;
// - `folder_sync_round` reads the other devices from where kv "folder_cursor" left them (log c + 1, else the newest
//   snapshot above c), merges each file and moves that device's cursor in one transaction, then fetches missing
//   pictures; `run_folder_pass` adds the device-information beat.
//
// A file of another device that is there but never opens (another key, damage, a second space) stops that device
// at that file in every pass; the round reports it (`FolderRound::refused`) so that the service can log it once
// and show the count beside the state, instead of going quiet.
//
// Both jobs check `FolderJob::cancelled` under the database lock right before each file's transaction and before
// marking rows clean: a job of a setup that has been left (or abandoned by its caller) commits nothing into the
// next one.
//
// Thread-safety: blocking work on the caller's thread (the service loop's, the push task's, or a command's). The
// database lock is held for one step at a time, never while a file of the tree is read or written. The two jobs
// may overlap; the cursor is read again inside each merge transaction, so overlapping rounds never move a cursor
// back.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "sync/cloud_attrs.h"
#include "sync/folder_tree.h"

namespace quibra {

inline constexpr std::int64_t kFolderLogRows = 500;
inline constexpr std::size_t kLogsBeforeSnapshot = 50;
inline constexpr std::string_view kNoSyncFolderText = "找不到同步文件夹";

// What a folder job works with besides the tree.
struct FolderJob {
  Locked<Database>& db;
  std::filesystem::path data_folder;  // its "attachments" folder holds the attachment files
  CloudAttrs& cloud;
  // True once the job must stop: checked under the database lock before each transaction. None: never.
  std::function<bool()> cancelled;
};

// kv "folder_cursor": device id → number of the last file merged. Anything but an object of unsigned numbers
// reads as empty; written compact, keys ascending.
std::map<std::string, std::uint64_t> parse_folder_cursor(const std::optional<std::string>& text);
std::string write_folder_cursor(const std::map<std::string, std::uint64_t>& cursor);

struct FolderPush {
  std::int64_t rows = 0;   // rows written into logs and marked clean
  bool cancelled = false;  // the job stopped at its cancellation check
};

// The push (see the file comment). "找不到同步文件夹" when "space.json" is missing (nothing is written); write and
// database errors as their text. Rows of a batch that failed stay dirty.
std::expected<FolderPush, std::string> folder_push(const FolderJob& job, const FolderCtx& ctx, std::string_view name);

// A device whose next file is there but refused.
struct RefusedFile {
  std::string device_id;
  std::string file;  // "log/0000000003.qlog" or "snap/…"
};

struct FolderRound {
  bool changed = false;    // the database or the attachments folder changed
  bool cancelled = false;  // the round stopped at its cancellation check; `changed` covers what it did before
  std::vector<RefusedFile> refused;
};

// One round over the other devices and the missing pictures. "找不到同步文件夹" when "space.json" is missing; a
// database error as its text (the file's merge and cursor rolled back).
std::expected<FolderRound, std::string> folder_sync_round(const FolderJob& job, const FolderCtx& ctx);

// folder_sync_round, then with `write_info` the device information under `name` (its error is the result).
std::expected<FolderRound, std::string> run_folder_pass(const FolderJob& job, const FolderCtx& ctx,
                                                        std::string_view name, bool write_info);

// The device-information beat in seconds: 1, 6 or 12 hours as set, any other value 6 hours.
std::int64_t folder_beat_seconds(std::int64_t hours);

// The message shown beside "online" while `devices` devices stop at a file that never opens; none for 0.
std::optional<std::string> refused_files_text(std::size_t devices);

}  // namespace quibra
