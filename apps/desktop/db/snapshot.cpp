/*
 * Writes copies of the live database into a folder under the data folder, finds the newest daily
 * one and thins out old ones. A copy is built under a temporary name, flushed and then renamed, so
 * listing and pruning, which go by file name, do not pick up a half-made one. The newest copy is
 * chosen by modification time, but pruning orders by the date in the name.
 */
#include "snapshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "system_text/system_text.h"
#include "text/unicode_text.h"
#include "db/sqlite.h"
#include "platform/files.h"
#include "platform/private_files.h"

namespace quibra {

namespace {

constexpr std::string_view kDailyPrefix = "quibra-";
constexpr std::string_view kSnapshotEnding = ".db";

// Checks only the two ends of the name, not the date: "quibra-2024-05-01.db" passes,
// "quibra-2024-05-01.db.tmp" does not. A prefix given to replace_snapshot_name must not begin with
// "quibra-", or those copies would be counted and pruned as daily ones.
bool is_daily_snapshot_name(const std::string& name) {
  return is_valid_utf8(name) && name.size() >= kDailyPrefix.size() && name.starts_with(kDailyPrefix) &&
         name.ends_with(kSnapshotEnding);
}

SystemTime to_system_time(std::filesystem::file_time_type t) {
  return std::chrono::time_point_cast<SystemTime::duration>(std::chrono::file_clock::to_sys(t));
}

}  // namespace

std::filesystem::path snapshot_folder(const std::filesystem::path& data_folder) { return data_folder / "backups"; }

// One name per local day, so a second daily snapshot on the same day replaces the first.
std::string daily_snapshot_name(SystemTime at) { return std::string(kDailyPrefix) + format_local(at, "%Y-%m-%d"); }

std::string replace_snapshot_name(std::string_view prefix, SystemTime at) {
  return std::string(prefix) + format_local(at, "%Y%m%d-%H%M%S");
}

std::expected<std::filesystem::path, std::string> snapshot_database(Database& db,
                                                                    const std::filesystem::path& data_folder,
                                                                    const std::string& name) {
  std::filesystem::path folder = snapshot_folder(data_folder);
  if (auto made = create_private_folder(folder); !made) return std::unexpected(made.error());
  std::error_code ec;

  std::filesystem::path file = folder / (name + std::string(kSnapshotEnding));
  // Kept in the same folder so that the final rename stays within one file system and replaces the
  // old file in one step.
  std::filesystem::path tmp = file;
  tmp += ".tmp";
  std::filesystem::remove(tmp, ec);  // a leftover of an interrupted copy; VACUUM INTO needs a fresh file

  // SQLite refuses VACUUM inside a transaction, so the caller must have none open on this
  // connection.
  auto vacuum = db.prepare("VACUUM INTO ?1");
  if (!vacuum) return std::unexpected(vacuum.error());
  vacuum->bind(1, tmp.string());
  if (auto ok = vacuum->run(); !ok) {
    std::filesystem::remove(tmp, ec);
    return std::unexpected(ok.error());
  }
  // The copy is private, and complete on disk before it takes the snapshot's name, so a crash leaves the old
  // snapshot or the new one, never a torn file under the final name.
  std::filesystem::permissions(tmp, static_cast<std::filesystem::perms>(kPrivateFileMode), ec);
  if (auto ok = fsync_path(tmp, O_RDONLY); !ok) {
    std::filesystem::remove(tmp, ec);
    return std::unexpected(ok.error());
  }
  std::filesystem::rename(tmp, file, ec);
  if (ec) {
    // The text is taken first because the remove below overwrites ec.
    std::string error = system_error_text(ec);
    std::filesystem::remove(tmp, ec);
    return std::unexpected(error);
  }
  (void)fsync_path(folder, O_RDONLY | O_DIRECTORY);
  return file;
}

std::optional<SystemTime> snapshot_entry_time(const std::filesystem::directory_entry& entry) {
  if (!is_daily_snapshot_name(entry.path().filename().string())) return std::nullopt;
  std::error_code ec;
  auto time = entry.last_write_time(ec);
  if (ec) return std::nullopt;
  return to_system_time(time);
}

std::optional<SystemTime> last_daily_snapshot(const std::filesystem::path& data_folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(snapshot_folder(data_folder), ec);
  if (ec) return std::nullopt;
  std::optional<SystemTime> latest;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto time = snapshot_entry_time(*it);
    // Directory order is unspecified, so every entry is compared.
    if (time && (!latest || *time > *latest)) latest = time;
  }
  return latest;
}

void prune_daily_snapshots(const std::filesystem::path& data_folder, std::size_t keep) {
  std::error_code ec;
  std::filesystem::directory_iterator it(snapshot_folder(data_folder), ec);
  if (ec) return;
  std::vector<std::filesystem::path> daily;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    if (is_daily_snapshot_name(it->path().filename().string())) daily.push_back(it->path());
  }
  if (daily.size() <= keep) return;
  // The zero-padded year-month-day makes text order the date order, oldest first.
  std::sort(daily.begin(), daily.end(),
            [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
  // With 10 files and keep 7, indexes 0 to 2 go. Adding keep to i avoids an unsigned subtraction,
  // and a file that cannot be removed does not stop the rest.
  for (std::size_t i = 0; i + keep < daily.size(); ++i) std::filesystem::remove(daily[i], ec);
}

std::string local_backups_answer(const std::filesystem::path& data_folder) {
  nlohmann::ordered_json answer;
  answer["dir"] = snapshot_folder(data_folder).string();
  auto last = last_daily_snapshot(data_folder);
  answer["last"] = last ? nlohmann::ordered_json(format_local(*last, "%Y-%m-%d %H:%M")) : nullptr;
  // The folder is shown to the user as it is; bytes that are not UTF-8 are replaced rather than failing.
  return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace quibra
