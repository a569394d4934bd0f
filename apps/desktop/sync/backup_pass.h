// The encrypted backup's passes: attachment contents sealed into the backup folder once each, purged ones removed,
// and, when the data changed, one sealed snapshot of every synced row under this computer's backup device (the
// folder-sync tree, written one way; the backup device never writes logs). Passes run every 120 seconds from the
// ticker, and at once through `backup_now` and at the end of `backup_start`.
//
// Thread-safety: a pass holds `backup_lock()` for its whole run and blocks its thread (a command's task or the
// ticker's own thread, never a thread that serves the pages), which shares the attachment contents with a few
// threads of the pass's own; the database lock is taken only for short reads and the record's save, never around
// file work.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/app.h"
#include "sync/backup_record.h"
#include "sync/folder_tree.h"

namespace quibra {

inline constexpr std::string_view kBackupKeyMissingText = "备份的密钥不见了：关掉备份，再重新开一次";
inline constexpr std::string_view kBackupFolderGoneText =
    "找不到备份文件夹：U 盘拔了、网盘没登录或者文件夹被移走了。找回来以后会自动接着备份";
inline constexpr std::string_view kBackupFolderMissingText = "找不到备份文件夹";
// An automatic pass writes a snapshot at most this often.
inline constexpr long long kAutomaticSnapshotGapSeconds = 1800;

// A digest (SHA-256, 64 lower-case hexadecimal digits) over "uid|ver\n" of every synced row, deleted and purged
// ones included, ordered by uid then ver: two stores with the same rows at the same versions have one mark.
// The caller holds the database lock.
std::expected<std::string, std::string> rows_mark(Database& db);

// One snapshot of every synced row as the next numbered "qsnap" of ctx's device, the device's older logs and
// snapshots removed and its information file written with `name`; then the record's mark and last are set. With
// `only_if_changed`, nothing is written while the mark is the record's and a snapshot of the device exists.
// True when written, false when skipped, or the failure's text (the mark then stays).
std::expected<bool, std::string> write_folder_snapshot(BackupRecord& record, Locked<Database>& db,
                                                       const FolderCtx& ctx, std::string_view name,
                                                       bool only_if_changed);

// "{id}-backup": the backup device of the computer with device id `device_id`.
std::string backup_device_id(std::string_view device_id);
// "{name} 的备份": the folder-sync name, else the server configuration's name, else the default device name.
std::string backup_device_label(Locked<Database>& db);

// One pass (see the file comment); the pass's error text is also kept in the record. A manual pass always writes
// a snapshot; an automatic one only when 1,800 seconds passed since the last and the data changed.
std::expected<void, std::string> backup_pass(AppHandle& app, std::string_view label, bool automatic);
// The label, then one pass on this thread.
std::expected<void, std::string> backup_run(AppHandle& app, bool automatic);

// Starts the ticker (an automatic pass every 120 seconds, the first 120 seconds after start) among the sync tasks,
// after `start_sync_tasks`; `stop_sync_tasks` ends and joins it.
void start_backup_ticker(AppHandle& app);

}  // namespace quibra
