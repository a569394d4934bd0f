/*
 * Keeps a sealed copy of the synced rows and attachment contents in a backup folder. A pass,
 * started by hand or by the ticker thread, holds the backup lock while it loads the record, writes
 * a pending space file, copies missing contents and, when due, writes a numbered snapshot that
 * replaces the older ones. The record carries the row mark, the time and the error text from one
 * pass to the next and is saved even after a failed step. The database is locked only for short
 * reads and writes, not while files are sealed and written.
 */
#include "sync/backup_pass.h"

#include <chrono>
#include <filesystem>
#include <atomic>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "attachments/attachment_files.h"
#include "clock/local_time.h"
#include "crypto/password_box.h"
#include "db/sqlite.h"
#include "platform/now.h"
#include "platform/thread_name.h"
#include "sync/keys.h"
#include "sync/space_file.h"
#include "sync/sync_config.h"
#include "sync/sync_state.h"

namespace quibra {

namespace fs = std::filesystem;

namespace {

constexpr auto kTickerPeriod = std::chrono::seconds(120);
// Threads that seal and write attachment contents at once during a pass.
constexpr std::size_t kContentWorkers = 4;

// An error while looking, such as a folder that cannot be reached, counts as not there.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// An attachment uid that may name a file in the backup folder: 1 to 64 ASCII letters, digits or '-'.
bool plain_uid(std::string_view uid) {
  // The uid becomes part of a path, so separators and dots are refused and the name stays inside
  // the contents folder.
  if (uid.empty() || uid.size() > 64) return false;
  for (char c : uid) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// For tables a and b: "SELECT uid, ver FROM a UNION ALL SELECT uid, ver FROM b ORDER BY 1, 2".
// Sorting the whole union makes the mark independent of storage order, and `UNION ALL` keeps equal
// rows that a plain `UNION` would merge.
std::string sql_of_mark() {
  std::string sql;
  for (std::string_view table : kSyncedTables) {
    if (!sql.empty()) sql += " UNION ALL ";
    sql += fmt::format("SELECT uid, ver FROM {}", table);
  }
  return sql + " ORDER BY 1, 2";
}

// The numbered files of the device's `part` folder below `number`, deleted; failures ignored.
void remove_older_files(const FolderCtx& ctx, FolderFileKind kind, std::uint64_t below) {
  const std::string_view extension = kind == FolderFileKind::Log ? kLogExtension : kSnapExtension;
  // The 1 is arbitrary: only the parent folder of the path is used.
  const fs::path folder = folder_file_path(ctx.dir, ctx.device_id, kind, 1).parent_path();
  for (std::uint64_t number : scan_numbered_files(folder, extension, nullptr)) {
    // `below` itself stays: with files 3, 5 and 7 and `below` 7, the first two go.
    if (number >= below) continue;
    std::error_code ec;
    fs::remove(folder_file_path(ctx.dir, ctx.device_id, kind, number), ec);
  }
}

// A copy of one attachment row, so that the database lock can be released before files are read.
struct AttachmentEntry {
  std::string uid;
  std::string file;
  bool purged = false;
};

std::expected<std::vector<AttachmentEntry>, std::string> list_attachment_entries(Database& db) {
  auto query = db.prepare("SELECT uid, file, purged FROM attachments");
  if (!query) return std::unexpected(query.error());
  std::vector<AttachmentEntry> entries;
  auto done = query->for_each_row([&](Statement& row) {
    entries.push_back({row.column_text(0), row.column_text(1), row.column_int64(2) != 0});
  });
  if (!done) return std::unexpected(done.error());
  return entries;
}

// One entry's part of the contents step: a purged content removed, a missing one sealed and written. Only a failed
// write is an error.
std::expected<void, std::string> copy_one_content(const AttachmentEntry& entry, const fs::path& local,
                                                  const FolderCtx& ctx) {
  if (!plain_uid(entry.uid)) return {};
  const fs::path target = content_file_path(ctx.dir, entry.uid);
  // Tested before the existence check, which would otherwise end the function and leave a purged
  // content in the folder.
  if (entry.purged) {
    std::error_code ec;
    fs::remove(target, ec);
    return {};
  }
  if (file_exists(target) || entry.file.empty()) return {};
  auto bytes = read_file_limited(local / entry.file, std::numeric_limits<std::uint64_t>::max());
  // An unreadable local file does not fail the pass. Its target is still missing, so the next pass
  // tries again.
  if (!bytes) return {};
  // The uid is bound in as associated data, so opening the content takes the same uid.
  const std::string sealed = seal_box(ctx.data_key, *bytes, attachment_associated_data(entry.uid));
  return write_layout_file(target, sealed);
}

// Seals into the "files" folder the contents this computer holds and the folder lacks; removes purged ones. A
// content file in the folder is never rewritten. Each file is flushed before its rename, so a few workers share the
// entries: the flushes of one wait while the others read and seal. The first failed write stops the others from
// taking more entries and is the step's error.
std::expected<void, std::string> copy_attachment_contents(AppHandle& app, const FolderCtx& ctx) {
  auto entries = app.state.db.with([](Database& db) { return list_attachment_entries(db); });
  if (!entries) return std::unexpected(entries.error());
  const fs::path local = attachments_folder(app.state.data_folder);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex failure_mutex;
  std::optional<std::string> failure;  // guarded by failure_mutex: the first failed write's text
  auto work = [&] {
    // The atomic increment hands each index to one worker. Workers overshoot the end by one step
    // each, which the bound check catches.
    for (std::size_t at = next++; at < entries->size() && !failed.load(); at = next++) {
      auto copied = copy_one_content((*entries)[at], local, ctx);
      if (copied) continue;
      std::lock_guard hold(failure_mutex);
      // Later failures do not replace the first text.
      if (!failure) failure = copied.error();
      failed.store(true);
    }
  };
  const std::size_t workers = std::min<std::size_t>(kContentWorkers, entries->size());
  std::vector<std::thread> threads;
  // Counting starts at 1 because the calling thread works too: ten entries give three extra
  // threads, a single entry none.
  for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work);
  work();
  // All workers must have ended before `failure` is read without its mutex and before the locals
  // they refer to go away.
  for (std::thread& thread : threads) thread.join();
  if (failure) return std::unexpected(*failure);
  return {};
}

// An automatic pass within the gap since the last snapshot (or with `last` in the future) writes none.
bool snapshot_too_soon(const BackupRecord& record) {
  // With no last time, or one that cannot be parsed, the pass goes on to the snapshot.
  if (!record.last) return false;
  auto last = parse_local(*record.last);
  if (!last) return false;
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(now() - *last).count();
  // A `last` in the future makes the difference negative, which is also below the gap.
  return since < kAutomaticSnapshotGapSeconds;
}

// Steps of a pass after the record was read: the error text of the first failure, or none.
std::optional<std::string> pass_steps(AppHandle& app, BackupRecord& record, std::string_view label,
                                      bool automatic) {
  SyncServices& services = sync_services(app);
  auto key = read_backup_key(services.credentials);
  if (!key) return std::string(kBackupKeyMissingText);
  FolderCtx ctx{fs::path(record.dir), backup_device_id(app.state.device_id), std::move(*key)};
  // Checked before anything is written, so a pass does not start filling a folder that has lost
  // its space file.
  if (!file_exists(ctx.dir / std::string(kSpaceFileName))) return std::string(kBackupFolderGoneText);
  if (record.space) {
    if (auto written = write_space_json(ctx.dir, *record.space); !written) return written.error();
    // Cleared only after the write succeeded; after a failure the text stays in the record and the
    // next pass writes it again.
    record.space.reset();
  }
  if (!file_exists(ctx.dir / std::string(kSpaceFileName))) return std::string(kBackupFolderMissingText);
  if (auto copied = copy_attachment_contents(app, ctx); !copied) return copied.error();
  // Contents are copied before this point, so new attachments reach the folder even on passes that
  // write no snapshot.
  if (automatic && snapshot_too_soon(record)) return std::nullopt;
  auto written = write_folder_snapshot(record, app.state.db, ctx, label, automatic);
  if (!written) return written.error();
  return std::nullopt;
}

}  // namespace

// Hashes one "uid|ver" line per row with SHA-256 and returns 64 hex digits. Equal rows give an
// equal mark, while an added or removed row or a new version changes it. Rows are fed in one at a
// time, so they are not all held in memory.
std::expected<std::string, std::string> rows_mark(Database& db) {
  auto query = db.prepare(sql_of_mark());
  if (!query) return std::unexpected(query.error());
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  auto done = query->for_each_row([&](Statement& row) {
    const std::string line = fmt::format("{}|{}\n", row.column_text(0), row.column_text(1));
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(line.data()), line.size());
  });
  if (!done) return std::unexpected(done.error());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  std::string hex;
  // Two digits per byte keep the length fixed: 5 becomes "05".
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

// Gives true when a snapshot was written and false when it was skipped as unchanged. The record is
// changed in memory only; saving it is left to the caller.
std::expected<bool, std::string> write_folder_snapshot(BackupRecord& record, Locked<Database>& db,
                                                       const FolderCtx& ctx, std::string_view name,
                                                       bool only_if_changed) {
  // The mark is taken before the rows, under a separate lock. A change in between lands in the
  // snapshot but not in the mark, so the next comparison sees a difference and writes again; the
  // reverse order could record a change that the snapshot lacks.
  auto mark = db.with([](Database& connection) { return rows_mark(connection); });
  if (!mark) return std::unexpected(mark.error());
  const fs::path snap_folder = folder_file_path(ctx.dir, ctx.device_id, FolderFileKind::Snap, 1).parent_path();
  // An equal mark is not enough: if the snapshot files are gone from the folder, a new one is
  // written.
  if (only_if_changed && record.mark == *mark && !scan_numbered_files(snap_folder, kSnapExtension, nullptr).empty())
    return false;
  if (!file_exists(ctx.dir / std::string(kSpaceFileName))) return std::unexpected(std::string(kBackupFolderMissingText));
  auto rows = db.with([](Database& connection) {
    // An always-true condition and the largest limit ask for the full set of rows.
    return read_sync_rows(connection, "1=1", "", std::numeric_limits<std::int64_t>::max());
  });
  if (!rows) return std::unexpected(rows.error());
  const std::uint64_t number = next_folder_file_number(ctx);
  auto sealed = seal_bundle(ctx, FolderFileKind::Snap, number, *rows);
  if (!sealed) return std::unexpected(sealed.error());
  auto written = write_layout_file(folder_file_path(ctx.dir, ctx.device_id, FolderFileKind::Snap, number), *sealed);
  if (!written) return std::unexpected(written.error());
  // Older files go only after the new snapshot is written, so a failed write leaves the previous
  // one usable. Older logs go as well, since the snapshot was made from the full rows.
  remove_older_files(ctx, FolderFileKind::Snap, number);
  remove_older_files(ctx, FolderFileKind::Log, number);
  if (auto info = write_device_info(ctx, name); !info) return std::unexpected(info.error());
  // Set last: after a failure above, the old mark and time remain and the next pass tries again.
  record.mark = std::move(*mark);
  record.last = now_local_text();
  return true;
}

// The suffix keeps the backup's files apart from those written under the computer's own device id.
std::string backup_device_id(std::string_view device_id) { return fmt::format("{}-backup", device_id); }

std::string backup_device_label(Locked<Database>& db) {
  std::string name;
  // The name comes from the folder configuration, then the server configuration, then the
  // computer's default. A configuration that fails to load is treated like one without a name.
  if (auto folder = load_folder_config(db); folder && !folder->name.empty()) name = folder->name;
  else if (auto server = load_sync_config(db); server && !server->name.empty()) name = server->name;
  else name = default_device_name();
  return fmt::format("{} 的备份", name);
}

std::expected<void, std::string> backup_pass(AppHandle& app, std::string_view label, bool automatic) {
  // Held from load to save, so a manual pass and the ticker cannot overwrite each other's record
  // or choose the same file number.
  std::lock_guard hold(backup_lock());
  auto loaded = app.state.db.with([](Database& db) { return load_backup_config(db); });
  if (!loaded) return std::unexpected(loaded.error());
  // No record means that backup is off, which counts as success.
  if (!*loaded) return {};
  BackupRecord record = std::move(**loaded);
  // A folder that is now used for syncing must not also hold the backup, so backup is turned off
  // instead of reporting an error.
  if (is_sync_folder(app.state.db, record.dir)) {
    CredentialStore& credentials = sync_services(app).credentials;
    app.state.db.with([&](Database& db) { turn_backup_off(db, credentials); });
    return {};
  }
  const std::optional<std::string> failure = pass_steps(app, record, label, automatic);
  // Assigned on success too, which clears the error of an earlier pass. It is saved before the
  // failure is returned, so the status can show it.
  record.error = failure;
  auto saved = app.state.db.with([&](Database& db) { return save_backup_config(db, record); });
  if (!saved) return std::unexpected(saved.error());
  if (failure) return std::unexpected(*failure);
  return {};
}

std::expected<void, std::string> backup_run(AppHandle& app, bool automatic) {
  return backup_pass(app, backup_device_label(app.state.db), automatic);
}

void start_backup_ticker(AppHandle& app) {
  SyncServices& services = sync_services(app);
  // The thread keeps references to `app` and `services`, so both must outlive it; setting
  // `stopping` and notifying ends it.
  services.tasks.emplace_back([&app, &services] {
    name_this_thread("backup ticker");
    while (true) {
      {
        std::unique_lock lock(services.restart_mutex);
        // The first pass comes one full period after the start, and each later wait begins when
        // the previous pass has ended. The predicate ignores stray wake-ups and lets a stop
        // request end the wait early.
        services.restart_changed.wait_for(lock, kTickerPeriod, [&] { return services.stopping.load(); });
        // The wait also ends by timeout, so the flag decides between leaving and running. The
        // inner block releases the mutex before the pass, which may take long.
        if (services.stopping.load()) return;
      }
      (void)backup_run(app, true);
    }
  });
}

}  // namespace quibra
