#include "export/restore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "allow/file_names.h"
#include "attachments/attachment_files.h"
#include "clock/ids.h"
#include "clock/version_clock.h"
#include "db/schema.h"
#include "db/snapshot.h"
#include "db/sqlite.h"
#include "export/package_reader.h"
#include "platform/files.h"
#include "platform/now.h"
#include "platform/private_files.h"
#include "reminders/minute_time.h"
#include "synced/sync_rows.h"
#include "text/json_text.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kPageSize = 500;
constexpr std::string_view kTablesThatMustExist[] = {"reminders", "notes", "attachments", "inbox", "devices", "shared"};

// The tests' hook between the look for an attachment file and the move into its place (null: none).
std::atomic<BeforeAttachmentMove> before_attachment_move{nullptr};

std::string package_data_failure(std::string_view error) {
  return fmt::format("导出包里的数据坏了，恢复不了：{}", error);
}
std::string not_touched(std::string_view error) { return fmt::format("恢复没成功，这台电脑上的数据没有动：{}", error); }
std::string system_text(int err) { return std::strerror(err); }

// The scratch folder and the files this restore put into the attachments folder: the folder goes on every path,
// the files unless the restore succeeded.
struct RestoreScratch {
  fs::path folder;
  std::vector<fs::path> added;
  bool succeeded = false;
  ~RestoreScratch() {
    if (!folder.empty()) remove_folder_quietly(folder);
    if (succeeded) return;
    std::error_code ec;
    for (const auto& file : added) fs::remove(file, ec);
  }
};

// Streams one entry into a new file at `path` (created or truncated, flushed). The error is the system's or the
// zip reader's text.
std::expected<void, std::string> unpack_entry(const ZipReader& zip, const ZipEntry& entry, const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(system_text(errno));
  auto copied = zip.copy_to(entry.index, fd, entry.size);
  int flushed = copied ? ::fsync(fd) : 0;
  int err = errno;
  ::close(fd);
  if (!copied) return std::unexpected(copied.error());
  if (flushed != 0) return std::unexpected(system_text(err));
  return {};
}

// Whether the file under an attachment's name is a damaged copy of the package's entry: a regular file (a link is
// not followed) whose size or CRC-32 differs from what the package's directory gives (a copy cut short by a crash
// or a power loss, a disk error). A file that cannot be read, and anything but a regular file, counts as not
// damaged and stays.
bool damaged_copy(const fs::path& target, const ZipEntry& entry) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(target, ec);
  if (ec || !fs::is_regular_file(status)) return false;
  const std::uintmax_t size = fs::file_size(target, ec);
  if (ec) return false;
  if (size != entry.size) return true;
  if (!entry.crc) return false;
  auto sum = file_sum(target);
  return sum && (sum->size != entry.size || sum->crc != *entry.crc);
}

// The attachment file name an entry carries: "附件/files/<name>" or "附件/images/<name>" with a safe name.
std::optional<std::string> attachment_file_name(const ZipEntry& entry) {
  if (!entry.name_ok || !entry.name.starts_with(kAttachmentPrefix)) return std::nullopt;
  std::string_view rest = std::string_view(entry.name).substr(kAttachmentPrefix.size());
  if (rest.starts_with("files/")) rest.remove_prefix(6);
  else if (rest.starts_with("images/")) rest.remove_prefix(7);
  else return std::nullopt;
  if (!is_safe_file_name(rest)) return std::nullopt;
  return std::string(rest);
}

// What unpacking will write, against the space left where it goes.
std::expected<void, std::string> check_unpacked_size(const ZipReader& zip, const fs::path& data_folder,
                                                     const fs::path& scratch) {
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < zip.entry_count(); ++i) {
    auto entry = zip.entry(i);
    if (!entry) return std::unexpected(fmt::format("导出包坏了：{}", entry.error()));
    if (entry->name == kDatabaseEntry || attachment_file_name(*entry)) total += entry->size;
  }
  std::uint64_t free = std::numeric_limits<std::uint64_t>::max();
  for (const fs::path& place : {data_folder, scratch}) {
    struct statvfs info {};
    if (::statvfs(place.c_str(), &info) == 0)
      free = std::min<std::uint64_t>(free, static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize);
  }
  if (total > free)
    return std::unexpected(fmt::format("解不开导出包：解开要 {} MB，磁盘上只剩 {} MB", total >> 20, free >> 20));
  return {};
}

// The package's database, opened read-only in defensive mode: a SQLite file that passes its quick check, holds
// the six tables restore reads and no trigger or view. The error is the package-data text.
std::expected<void, std::string> check_package_database(const fs::path& file) {
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
  struct Closer {
    sqlite3* h;
    ~Closer() { sqlite3_close(h); }
  } closer{handle};
  if (rc != SQLITE_OK) return std::unexpected(package_data_failure(handle ? sqlite3_errmsg(handle) : "out of memory"));
  sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  auto first_text = [&](const char* sql) -> std::expected<std::string, std::string> {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr) != SQLITE_OK)
      return std::unexpected(std::string(sqlite3_errmsg(handle)));
    int step = sqlite3_step(stmt);
    std::string out;
    if (step == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      out = text ? reinterpret_cast<const char*>(text) : "";
    }
    std::string error = step == SQLITE_ROW || step == SQLITE_DONE ? "" : sqlite3_errmsg(handle);
    sqlite3_finalize(stmt);
    if (!error.empty()) return std::unexpected(error);
    return out;
  };
  auto check = first_text("PRAGMA quick_check");
  if (!check) return std::unexpected(package_data_failure(check.error()));
  if (*check != "ok") return std::unexpected(package_data_failure(*check));
  auto code = first_text("SELECT type || ' ' || name FROM sqlite_master WHERE type IN ('trigger','view') LIMIT 1");
  if (!code) return std::unexpected(package_data_failure(code.error()));
  if (!code->empty()) return std::unexpected(package_data_failure(fmt::format("里面不该有 {}", *code)));
  for (auto table : kTablesThatMustExist) {
    auto found = first_text(
        fmt::format("SELECT name FROM sqlite_master WHERE type='table' AND name='{}'", table).c_str());
    if (!found) return std::unexpected(package_data_failure(found.error()));
    if (found->empty()) return std::unexpected(package_data_failure(fmt::format("no such table: {}", table)));
  }
  return {};
}

std::expected<void, std::string> run_with_text(Database& db, std::string_view sql, std::string_view a,
                                               std::optional<std::int64_t> b = std::nullopt) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  statement->bind(1, a);
  if (b) statement->bind(2, *b);
  return statement->run();
}

// Phase 3: everything inside the live database's lock and one transaction.
std::expected<RestoreResult, std::string> merge_rows(Database& live, const fs::path& data_folder,
                                                     const fs::path& copy_file, bool replace,
                                                     const std::vector<std::string>& restored_files) {
  auto opened = Database::open_existing(copy_file);
  if (!opened) return std::unexpected(package_data_failure(opened.error()));
  Database& copy = *opened;
  sqlite3_db_config(copy.handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(copy.handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // The copy is scratch, removed after the restore whatever happens: its writes need no journal on disk and no
  // flush, which would otherwise cost one flush per row marked clean.
  if (auto fast = copy.exec("PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF"); !fast)
    return std::unexpected(package_data_failure(fast.error()));
  if (auto upgraded = upgrade_schema(copy); !upgraded) return std::unexpected(package_data_failure(upgraded.error()));
  if (auto marked = copy.exec("UPDATE reminders SET dirty=1; UPDATE notes SET dirty=1; UPDATE attachments SET dirty=1;\n"
                              "         UPDATE inbox SET dirty=1; UPDATE devices SET dirty=1; UPDATE shared SET dirty=1; "
                              "UPDATE otps SET dirty=1;");
      !marked)
    return std::unexpected(package_data_failure(marked.error()));

  RestoreResult result;
  if (replace) {
    auto snapshot = snapshot_database(live, data_folder, replace_snapshot_name("恢复前-", now()));
    if (!snapshot)
      return std::unexpected(fmt::format("备份这台电脑的数据没成功，所以没有替换：{}", snapshot.error()));
    result.backup = *snapshot;
  }

  auto transaction = Transaction::begin(live, Transaction::Kind::Immediate);
  if (!transaction) return std::unexpected(not_touched(transaction.error()));
  if (replace)
    if (auto emptied = live.exec("DELETE FROM reminders; DELETE FROM notes; DELETE FROM attachments; DELETE FROM inbox;\n"
                                 "         DELETE FROM devices; DELETE FROM shared; DELETE FROM otps;");
        !emptied)
      return std::unexpected(not_touched(emptied.error()));

  std::vector<std::string> restored_reminders;
  for (;;) {
    auto page = read_sync_rows(copy, kDirtyRows, "", kPageSize);
    if (!page) return std::unexpected(package_data_failure(page.error()));
    if (page->empty()) break;
    for (const auto& row : *page) {
      observe_version_stamp(row.ver);
      auto written = apply_sync_record(live, data_folder, row.ver, row.payload);
      if (!written) return std::unexpected(not_touched(written.error()));
      if (*written) {
        if (auto dirty = run_with_text(live, fmt::format("UPDATE {} SET dirty=1 WHERE uid=?1", row.table), row.uid);
            !dirty)
          return std::unexpected(not_touched(dirty.error()));
        if (row.table == "reminders") {
          ++result.reminders;
          restored_reminders.push_back(row.uid);
        } else if (row.table == "notes") {
          ++result.notes;
        } else if (row.table == "attachments") {
          ++result.attachments;
        }
      }
      if (auto clean = mark_row_clean(copy, row.table, row.uid, row.ver); !clean)
        return std::unexpected(package_data_failure(clean.error()));
    }
  }
  if (auto relinked = relink_note_reminders(live); !relinked) return std::unexpected(not_touched(relinked.error()));
  for (const auto& file : restored_files)
    if (auto r = run_with_text(live, "UPDATE attachments SET local_ok=1 WHERE file=?1 AND purged=0", file); !r)
      return std::unexpected(not_touched(r.error()));

  std::string now_text = now_local_minute_text();
  auto dismiss = live.prepare(
      "UPDATE reminders SET state=?2 WHERE uid=?1 AND state=?3 AND done=0 AND deleted_at IS NULL\n"
      "               AND COALESCE(json_extract(repeat, '$.kind'), 'none') IN ('', 'none')\n"
      "               AND COALESCE(snoozed_until, due_at) <= ?4");
  if (!dismiss) return std::unexpected(not_touched(dismiss.error()));
  for (const auto& uid : restored_reminders) {
    dismiss->reset();
    dismiss->bind(1, uid).bind(2, 3).bind(3, 0).bind(4, now_text);
    if (auto r = dismiss->run(); !r) return std::unexpected(not_touched(r.error()));
  }
  *dismiss = Statement{};
  if (auto committed = transaction->commit(); !committed) return std::unexpected(not_touched(committed.error()));
  return result;
}

}  // namespace

void set_before_attachment_move(BeforeAttachmentMove hook) { before_attachment_move.store(hook); }

void remove_folder_quietly(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

std::string restore_result_json(const RestoreResult& r) {
  std::string out = fmt::format("{{\"reminders\":{},\"notes\":{},\"attachments\":{},\"backup\":", r.reminders,
                                r.notes, r.attachments);
  if (r.backup) append_json_string(r.backup->string(), out);
  else out += "null";
  return out + "}";
}

std::expected<RestoreResult, std::string> apply_restore(AppState& state, std::string_view path, bool replace) {
  // Phase 1: the package and its database.
  if (auto manifest = read_export_manifest(path); !manifest) return std::unexpected(manifest.error());
  RestoreScratch scratch;
  auto temp = private_temp_folder();
  if (!temp) return std::unexpected(fmt::format("建不了临时文件夹：{}", temp.error()));
  fs::path folder = *temp / fmt::format("quibra-restore-{}", new_uuid_v4_hex());
  if (auto made = create_private_folder(folder); !made)
    return std::unexpected(fmt::format("建不了临时文件夹：{}", made.error()));
  scratch.folder = folder;

  auto zip = open_export_zip(path);
  if (!zip) return std::unexpected(zip.error());
  auto db_index = zip->find(kDatabaseEntry);
  if (!db_index) return std::unexpected(std::string(kNotAPackage));
  if (auto fits = check_unpacked_size(*zip, state.data_folder, folder); !fits) return std::unexpected(fits.error());
  auto db_entry = zip->entry(*db_index);
  if (!db_entry) return std::unexpected(fmt::format("解不开导出包：{}", db_entry.error()));
  fs::path copy_file = folder / "quibra.db";
  if (auto unpacked = unpack_entry(*zip, *db_entry, copy_file); !unpacked)
    return std::unexpected(fmt::format("解不开导出包：{}", unpacked.error()));
  if (auto checked = check_package_database(copy_file); !checked) return std::unexpected(checked.error());

  // Phase 2: the attachment files, never over a file that is there unless that file is a damaged copy.
  fs::path attachments = attachments_folder(state.data_folder);
  if (auto made = create_private_folder(attachments); !made)
    return std::unexpected(fmt::format("建不了附件文件夹：{}", made.error()));
  std::vector<std::string> restored_files;
  for (std::uint64_t i = 0; i < zip->entry_count(); ++i) {
    auto entry = zip->entry(i);
    if (!entry) return std::unexpected(fmt::format("导出包坏了：{}", entry.error()));
    auto name = attachment_file_name(*entry);
    if (!name) continue;
    restored_files.push_back(*name);
    auto target = safe_child_path(attachments, *name);
    if (!target) continue;
    std::error_code ec;
    // A file under the name stays, unless it is a damaged copy: that one is replaced.
    const bool replacing = fs::exists(fs::symlink_status(*target, ec));
    if (replacing && !damaged_copy(*target, *entry)) continue;
    fs::path part = attachments / (*name + ".part");
    auto unpacked = unpack_entry(*zip, *entry, part);
    bool moved = false;
    if (unpacked) {
      if (BeforeAttachmentMove hook = before_attachment_move.load()) hook(*target);
      // A damaged copy is replaced in one step; otherwise a file that appeared under the name since the look
      // above is kept: the rename never replaces.
      if (replacing) {
        auto replaced = replace_file(part, *target);
        if (replaced) moved = true;
        else unpacked = std::unexpected(replaced.error());
      } else if (auto renamed = rename_without_replacing(part, *target); renamed) {
        moved = *renamed;
      } else {
        unpacked = std::unexpected(renamed.error());
      }
    }
    if (!unpacked) {
      fs::remove(part, ec);
      return std::unexpected(fmt::format("附件放不进去：{}", unpacked.error()));
    }
    if (!moved) {
      fs::remove(part, ec);
      continue;
    }
    // A replaced damaged copy stays whatever happens next: the package's file is the right one.
    if (!replacing) scratch.added.push_back(*target);
  }

  // Phase 3: the rows, in one transaction under the database lock.
  auto result = state.db.with([&](Database& live) {
    return merge_rows(live, state.data_folder, copy_file, replace, restored_files);
  });
  if (!result) return std::unexpected(result.error());
  scratch.succeeded = true;
  return result;
}

}  // namespace quibra
