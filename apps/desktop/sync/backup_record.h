// The encrypted backup's stored record (kv "sync_backup"), the status the pages see, and the small checks other
// parts use to recognise the sync folder and the backup folder.
//
// The record: `dir` is always present; `last` and `mark` change together when a snapshot was written; `error` is
// the last pass's failure text (none after a pass without error); `space` is a space file still to be written into
// the folder after a password change. An absent or unreadable entry means the backup is off.
//
// Thread-safety: any thread. `backup_lock()` is one process-wide mutex that the setup, turning off, re-wrapping and
// every backup pass hold for their whole run; it is always taken before the database lock, never inside it. The
// record functions take the database lock only for the one key-value read or write.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "sync/credentials.h"
#include "sync/space_file.h"

namespace quibra {

struct BackupRecord {
  std::string dir;                   // the backup folder (the resolved sub-folder of the folder the user chose)
  std::optional<std::string> last;   // local "%Y-%m-%d %H:%M:%S" of the last snapshot written
  std::optional<std::string> mark;   // rows mark of that snapshot: 64 lower-case hexadecimal digits
  std::optional<std::string> error;  // the last failed pass's message
  std::optional<SpaceFile> space;    // a space file waiting to be written into `dir`
};

// What `backup_status` answers: on, and the record's dir, last and error (three nulls while off).
struct BackupStatus {
  bool on = false;
  std::optional<std::string> dir;
  std::optional<std::string> last;
  std::optional<std::string> error;
};

std::mutex& backup_lock();

// The stored text: the keys dir, last, mark, error, space in this order (null where empty). The reader wants `dir`
// as text; missing other keys read as null, unknown keys are skipped; anything else is none (backup off).
std::string write_backup_record(const BackupRecord& record);
std::optional<BackupRecord> parse_backup_record(std::string_view text);

// The caller holds the database lock and passes the connection. A failed read is an error, never "off".
std::expected<std::optional<BackupRecord>, std::string> load_backup_config(Database& db);
std::expected<void, std::string> save_backup_config(Database& db, const BackupRecord& record);

// The backup key: the credential kBackupKeyEntry when it holds 32 bytes.
std::optional<SecretBytes> read_backup_key(CredentialStore& credentials);

// Removes the record and the backup key; failures are ignored. The caller holds `backup_lock()` and the database
// lock.
void turn_backup_off(Database& db, CredentialStore& credentials);

// The canonical form of a path (the path itself when it cannot be made canonical), every trailing separator
// removed, lower-cased: two paths naming one folder give one text.
std::string folder_identity_text(std::string_view path);
// `path` names the folder-sync folder of this computer.
bool is_sync_folder(Locked<Database>& db, std::string_view path);

// The backup's folder, last and error; none when the backup is off or its folder is the folder-sync folder.
// Takes the database lock for the record's read only.
std::optional<BackupStatus> backup_folder_info(Locked<Database>& db);
BackupStatus backup_status(Locked<Database>& db);
std::string serialize_backup_status(const BackupStatus& status);

// The present folders among the sync folder and the backup folder, sync folder first.
std::vector<std::string> collect_sync_folders(std::optional<std::string> sync_folder,
                                              std::optional<std::string> backup_folder);
// True at the first listed folder that is `path` (compared as allowed paths), or with `inside` set, that holds it.
bool find_matching_folder(const std::vector<std::string>& folders, std::string_view path, bool inside);

}  // namespace quibra
