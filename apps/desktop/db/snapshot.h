// Snapshots: complete copies of the live database in the data folder's "backups" folder. One is taken every day
// ("quibra-%Y-%m-%d", the scheduler's daily chore, which keeps the newest 7) and one before every operation that
// replaces the local rows ("恢复前-…", "替换前-…"); only the daily ones are listed and pruned.
//
// Thread-safety: `snapshot_database` uses the connection the caller holds under the database lock, so nothing
// writes to the database during the copy. The other functions touch only the file system, take no lock and may
// run on any thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/now.h"

namespace quibra {

class Database;

// How many daily snapshots the daily chore keeps.
inline constexpr std::size_t kDailySnapshotsKept = 7;

// The snapshot folder of a data folder: data folder + "backups".
std::filesystem::path snapshot_folder(const std::filesystem::path& data_folder);

// The daily snapshot's name for a moment: "quibra-" + its local date "%Y-%m-%d".
std::string daily_snapshot_name(SystemTime at);
// The name of a snapshot taken before replacing local data: `prefix` ("恢复前-" or "替换前-") + the local time
// "%Y%m%d-%H%M%S".
std::string replace_snapshot_name(std::string_view prefix, SystemTime at);

// Writes a copy of the database as backups/<name>.db (creating the folder and its parents) and gives the file's
// full path. The copy is made under a temporary name, flushed to disk and then renamed over any file of that
// name, so an older snapshot of the same name is replaced only by a complete one. The error is the file system's
// or SQLite's message.
std::expected<std::filesystem::path, std::string> snapshot_database(Database& db,
                                                                    const std::filesystem::path& data_folder,
                                                                    const std::string& name);

// The last-write time of a daily snapshot entry (a name that is valid UTF-8, begins with "quibra-" and ends with
// ".db", compared exactly); nullopt for any other entry or one whose time cannot be read.
std::optional<SystemTime> snapshot_entry_time(const std::filesystem::directory_entry& entry);

// The newest last-write time among the daily snapshots of the data folder; nullopt when there is none or the
// folder cannot be listed.
std::optional<SystemTime> last_daily_snapshot(const std::filesystem::path& data_folder);

// The retention of the daily chore: among the entries of backups/ whose name is valid UTF-8, at least 7 bytes,
// begins with "quibra-" and ends with ".db", deletes all but the last `keep` in byte order of their names (which
// is date order). Failures are ignored; a folder that cannot be listed is left alone.
void prune_daily_snapshots(const std::filesystem::path& data_folder, std::size_t keep = kDailySnapshotsKept);

// The answer of `local_backups` as JSON text: {"dir": the snapshot folder's full path, "last": "%Y-%m-%d %H:%M" of
// the newest daily snapshot in local time, or null}. Never fails.
std::string local_backups_answer(const std::filesystem::path& data_folder);

}  // namespace quibra
