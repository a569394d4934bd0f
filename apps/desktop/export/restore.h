// Restore from an export package, by merge or by replace.
//
// In three phases: (1) the package's database is unpacked into a private scratch folder (0700, removed on every
// path) and checked read-only in SQLite's defensive mode: a real SQLite file that passes its quick check, with no
// triggers or views; (2) the attachment files ("附件/files/<name>", "附件/images/<name>", names that pass the
// file-name guards) are streamed into the attachments folder, never over an existing file unless that file is a
// damaged copy (its size or CRC-32 differs from the package's entry: a copy cut short), which is replaced whole in
// one step; (3) under the database
// lock, in one transaction, the package's rows go through the synced-row merge (the greater version stamp wins),
// after a safety snapshot and the emptying of the seven synced tables when replacing. `kv` of the package is
// never read. A failure in any phase leaves the live database as it was and removes the files this restore added.
//
// Thread-safety: `apply_restore` runs on one thread (a task); phases 1 and 2 take no lock, phase 3 holds the
// database lock of the application state to its end. Two restores at once each have their own scratch folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"

namespace quibra {

inline constexpr std::string_view kReplaceWhileSyncing =
    "开着同步时只能合并：替换会把别的电脑上的数据也一起删掉。要替换，先在「设置 → 同步」里停止同步";

// What `restore_apply` answers: rows the restore inserted or updated, and the snapshot taken before a replace.
struct RestoreResult {
  std::uint64_t reminders = 0;
  std::uint64_t notes = 0;
  std::uint64_t attachments = 0;
  std::optional<std::filesystem::path> backup;  // none when merging
};
std::string restore_result_json(const RestoreResult& result);

// Restores the package at `path` (already allowed). Errors are the user's one sentence.
std::expected<RestoreResult, std::string> apply_restore(AppState& state, std::string_view path, bool replace);

// For tests only: called in phase 2 with an attachment file's final path after the look for a file under that
// name and before the unpacked file is moved there, so that a test can make a file appear in between. Null (the
// default): nothing is called. Set while no restore runs.
using BeforeAttachmentMove = void (*)(const std::filesystem::path& target);
void set_before_attachment_move(BeforeAttachmentMove hook);

// Removes the folder and everything in it; failures are ignored.
void remove_folder_quietly(const std::filesystem::path& folder);

}  // namespace quibra
