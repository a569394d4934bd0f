// Turning the encrypted backup on and off, and keeping the backup folder openable after the sync password changed.
// `backup_start` checks the password against the sync space when sync is set up, opens the space already in the
// chosen folder (an older backup) or makes a new one there, stores the backup key and a fresh record, and runs one
// pass. `backup_off` removes the record and the key and leaves the folder's files alone.
//
// Thread-safety: every function blocks its thread (a command's task); the password derivations run on the sync
// services' blocking pool. The key and record are replaced under `backup_lock()`, taken before the database lock.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/app.h"
#include "sync/backup_record.h"
#include "sync/space_file.h"

namespace quibra {

inline constexpr std::string_view kBackupFolderNotFoundText = "找不到这个文件夹";
inline constexpr std::string_view kBackupIsSyncFolderText = "备份要选另一个文件夹：这个是现在网盘文件夹同步用的";

// The status after setting up and one pass, or one sentence.
std::expected<BackupStatus, std::string> backup_start(AppHandle& app, std::string_view path,
                                                      std::string_view password);
void backup_off(AppHandle& app);

// Writes the re-wrapped space file into the backup folder (clearing any older pending one), or keeps it in the
// record for the next pass when the folder cannot be reached. Without a backup nothing happens; nothing is
// reported.
void rekey_backup_space(AppHandle& app, const SpaceFile& space);

// The backup step of a sync password change: the backup key sealed under the new password and handed to
// `rekey_backup_space`. Without a backup key nothing happens; failures end it silently.
void rewrap_backup_for_password(AppHandle& app, std::string_view password);

}  // namespace quibra
