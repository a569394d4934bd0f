/*
 * Carries rows between the database and the sync folder. The push writes dirty rows as numbered
 * logs in this computer's own device folder, and the round merges the logs and snapshots of the
 * other computers. Kv "folder_cursor" holds the highest file number merged per device and moves in
 * the same transaction as the rows. Bundles are sealed, written and read outside the database
 * lock, while cancellation is asked under it, so a cancelled job commits no further merge or clean
 * mark.
 */
#include "sync/folder_pass.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/kv.h"
#include "db/sqlite.h"
#include "sync/engine.h"
#include "sync/folder_files.h"
#include "sync/space_file.h"
#include "sync/sync_service.h"
#include "text/json_text.h"
#include "text/strict_json.h"

namespace quibra {

namespace fs = std::filesystem;

namespace {

bool space_file_present(const FolderCtx& ctx) {
  std::error_code ec;
  return fs::exists(ctx.dir / std::string(kSpaceFileName), ec) && !ec;
}

// A job without a callback is never cancelled. Callers ask while holding the database lock, so the
// answer still holds for the write that follows.
bool cancelled(const FolderJob& job) { return job.cancelled && job.cancelled(); }

std::string relative_name(FolderFileKind kind, std::uint64_t number) {
  return kind == FolderFileKind::Log ? "log/" + numbered_file_name(number, kLogExtension)
                                     : "snap/" + numbered_file_name(number, kSnapExtension);
}

// Folds the device's logs into snapshot n (the newest log) once kLogsBeforeSnapshot or more pile up.
std::expected<void, std::string> compact_logs(const FolderJob& job, const FolderCtx& ctx) {
  const fs::path device = device_folder(ctx);
  const auto logs = scan_numbered_files(device / "log", kLogExtension, nullptr);
  if (logs.size() < kLogsBeforeSnapshot) return {};
  // The snapshot takes the newest log's number because it replaces the logs up to there. With n =
  // 40, a reader whose cursor is 12 no longer finds log 13, takes snapshot 40 and goes on with log
  // 41.
  const std::uint64_t n = logs.back();
  // Read after the logs were listed, so the rows are at least as new as what those logs hold.
  auto rows = job.db.with([](Database& db) {
    return read_sync_rows(db, kAllRows, "", std::numeric_limits<std::int64_t>::max());
  });
  if (!rows) return std::unexpected(rows.error());
  auto sealed = seal_bundle(ctx, FolderFileKind::Snap, n, *rows);
  if (!sealed) return std::unexpected(sealed.error());
  // The snapshot must be in place before a log is removed; a failed write returns here with the
  // logs intact.
  if (auto written = write_layout_file(folder_file_path(ctx.dir, ctx.device_id, FolderFileKind::Snap, n), *sealed);
      !written)
    return written;
  std::error_code ec;
  // Removal errors are ignored, since a leftover file is listed again by the next compaction.
  for (std::uint64_t log : logs)
    if (log <= n) fs::remove(folder_file_path(ctx.dir, ctx.device_id, FolderFileKind::Log, log), ec);
  for (std::uint64_t snap : scan_numbered_files(device / "snap", kSnapExtension, nullptr))
    if (snap < n) fs::remove(folder_file_path(ctx.dir, ctx.device_id, FolderFileKind::Snap, snap), ec);
  return {};
}

enum class Merge { Merged, AlreadyMerged, Cancelled };

// One file's rows and the device's cursor in one transaction; the cursor is read again inside it.
std::expected<std::pair<Merge, bool>, std::string> merge_file(const FolderJob& job, const std::string& device_id,
                                                              std::uint64_t number, const FolderBundle& bundle) {
  return job.db.with([&](Database& db) -> std::expected<std::pair<Merge, bool>, std::string> {
    if (cancelled(job)) return std::pair{Merge::Cancelled, false};
    auto transaction = Transaction::begin(db, Transaction::Kind::Immediate);
    if (!transaction) return std::unexpected(transaction.error());
    // The round's own copy of the cursor may be out of date by now, so the decision rests on the
    // value read inside the transaction.
    auto stored = kv_get(db, "folder_cursor");
    if (!stored) return std::unexpected(stored.error());
    auto cursor = parse_folder_cursor(*stored);
    if (auto it = cursor.find(device_id); it != cursor.end() && it->second >= number)
      return std::pair{Merge::AlreadyMerged, false};
    auto written = merge_sync_batch(db, job.data_folder, bundle.items);
    if (!written) return std::unexpected(written.error());
    // Rows and cursor commit together. If a step fails, neither is kept and the same file is
    // merged again in a later round.
    cursor[device_id] = number;
    if (auto kept = kv_set(db, "folder_cursor", write_folder_cursor(cursor)); !kept)
      return std::unexpected(kept.error());
    if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
    return std::pair{Merge::Merged, *written > 0};
  });
}

}  // namespace

std::map<std::string, std::uint64_t> parse_folder_cursor(const std::optional<std::string>& text) {
  std::map<std::string, std::uint64_t> cursor;
  if (!text) return cursor;
  auto value = parse_json_within_limit(*text);
  if (!value || !value->is_object()) return cursor;
  for (const auto& [id, number] : value->items()) {
    // One bad number discards the whole cursor: {"a":3,"b":-1} gives an empty map, and the devices
    // are then read from the start again.
    if (!number.is_number_unsigned()) return {};
    cursor[id] = number.get<std::uint64_t>();
  }
  return cursor;
}

std::string write_folder_cursor(const std::map<std::string, std::uint64_t>& cursor) {
  std::string out = "{";
  for (const auto& [id, number] : cursor) {
    if (out.size() > 1) out += ',';
    append_json_string(id, out);
    out += ':';
    out += std::to_string(number);
  }
  return out + "}";
}

std::expected<FolderPush, std::string> folder_push(const FolderJob& job, const FolderCtx& ctx, std::string_view name) {
  if (auto settled = job.db.with([&](Database& db) { return settle_only_on_attachments(db, ctx.device_id, {}); });
      !settled)
    return std::unexpected(settled.error());
  if (!space_file_present(ctx)) return std::unexpected(std::string(kNoSyncFolderText));
  FolderPush push;
  // Each turn writes one log of at most kFolderLogRows rows and marks them clean, which is what
  // lets the loop end. If the limit were 500, 1200 dirty rows would give logs of 500, 500 and 200,
  // and the fourth read would find nothing.
  for (;;) {
    auto rows = job.db.with([](Database& db) { return read_sync_rows(db, kDirtyRows, "", kFolderLogRows); });
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) break;
    // Contents go out before the log that names them; if one cannot be written, the push stops
    // with the batch still dirty.
    for (const SyncRow& row : *rows)
      if (const auto* attachment = std::get_if<SAttachment>(&row.payload))
        if (auto written = push_attachment_content(ctx, job.data_folder, *attachment); !written)
          return std::unexpected(written.error());
    const std::uint64_t n = next_folder_file_number(ctx);
    auto sealed = seal_bundle(ctx, FolderFileKind::Log, n, *rows);
    if (!sealed) return std::unexpected(sealed.error());
    if (auto written = write_layout_file(folder_file_path(ctx.dir, ctx.device_id, FolderFileKind::Log, n), *sealed);
        !written)
      return std::unexpected(written.error());
    // Marking comes after the log is written. A crash in between sends the rows again in a later
    // log, whereas the reverse order could lose them.
    auto marked = job.db.with([&](Database& db) -> std::expected<bool, std::string> {
      if (cancelled(job)) return false;
      // One transaction for the batch: one flush to disk instead of one per row.
      auto transaction = Transaction::begin(db, Transaction::Kind::Immediate);
      if (!transaction) return std::unexpected(transaction.error());
      for (const SyncRow& row : *rows)
        if (auto clean = mark_row_clean(db, row.table, row.uid, row.ver); !clean) return std::unexpected(clean.error());
      if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
      return true;
    });
    if (!marked) return std::unexpected(marked.error());
    // The log of this batch is already in the folder, but its rows stay dirty and are not counted.
    if (!*marked) {
      push.cancelled = true;
      return push;
    }
    push.rows += static_cast<std::int64_t>(rows->size());
  }
  // Without pushed rows neither the compaction nor the device information is touched.
  if (push.rows == 0) return push;
  if (auto compacted = compact_logs(job, ctx); !compacted) return std::unexpected(compacted.error());
  (void)write_device_info(ctx, name);
  return push;
}

std::expected<FolderRound, std::string> folder_sync_round(const FolderJob& job, const FolderCtx& ctx) {
  if (!space_file_present(ctx)) return std::unexpected(std::string(kNoSyncFolderText));
  pin_cloud_file(job.cloud, ctx.dir);
  FolderRound round;
  auto stored = job.db.with([](Database& db) { return kv_get(db, "folder_cursor"); });
  // A cursor that cannot be read counts as empty here; merge_file checks the stored one again
  // before it merges anything.
  const auto cursor = parse_folder_cursor(stored ? *stored : std::nullopt);
  for (const std::string& id : list_device_folders(ctx.dir)) {
    if (id == ctx.device_id) continue;
    const fs::path device = device_folder(ctx.dir, id);
    // Both lists are taken once per device, so files arriving during the loop wait for the next
    // round.
    const auto logs = scan_numbered_files(device / "log", kLogExtension, &job.cloud);
    const auto snaps = scan_numbered_files(device / "snap", kSnapExtension, &job.cloud);
    const auto at = cursor.find(id);
    std::uint64_t c = at == cursor.end() ? 0 : at->second;
    // Takes the next log in sequence, or the newest snapshot across a gap. With c = 4, logs 5, 6
    // and 9 and snapshot 8, it merges 5 and 6, finds 7 missing, takes snapshot 8, then log 9, and
    // stops because 10 is missing and 8 is not above 9.
    for (;;) {
      FolderFileKind kind = FolderFileKind::Log;
      std::uint64_t number = c + 1;
      if (!std::binary_search(logs.begin(), logs.end(), number)) {
        if (snaps.empty() || snaps.back() <= c) break;
        kind = FolderFileKind::Snap;
        number = snaps.back();
      }
      auto bundle = read_folder_bundle(ctx.dir, id, ctx.data_key, kind, number);
      if (!bundle) {
        // Any fault ends this device for the round with its cursor unmoved, and the other devices
        // go on. Only a refused file is reported, at most one per device because of the break.
        if (bundle.error() == FolderFileFault::Refused) round.refused.push_back({id, relative_name(kind, number)});
        break;
      }
      auto merged = merge_file(job, id, number, *bundle);
      if (!merged) return std::unexpected(merged.error());
      if (merged->first == Merge::Cancelled) {
        round.cancelled = true;
        return round;
      }
      round.changed = round.changed || merged->second;
      // Also advanced for a file found already merged, so the loop moves past it.
      c = number;
    }
  }
  // Asked after the merges, so pictures named by rows that have just arrived are included.
  auto missing = job.db.with([](Database& db) { return fetch_missing_images(db); });
  if (!missing) return std::unexpected(missing.error());
  for (const MissingFile& picture : *missing) {
    if (job.db.with([&](Database&) { return cancelled(job); })) {
      round.cancelled = true;
      return round;
    }
    // A picture that cannot be fetched does not fail the round; its row stays unmarked and a later
    // round tries again.
    if (folder_fetch_attachment(job.db, job.data_folder, ctx, picture.uid, picture.file, job.cloud))
      round.changed = true;
  }
  return round;
}

std::expected<FolderRound, std::string> run_folder_pass(const FolderJob& job, const FolderCtx& ctx,
                                                        std::string_view name, bool write_info) {
  auto round = folder_sync_round(job, ctx);
  // A cancelled round must not write into the folder any more, so it returns before the device
  // information.
  if (!round || round->cancelled || !write_info) return round;
  // This error replaces the round's result, though the merged rows stay committed.
  if (auto written = write_device_info(ctx, name); !written) return std::unexpected(written.error());
  return round;
}

// The choices 1, 6 and 12 give 3600, 21600 and 43200 seconds; another value, such as 3 or 0, falls
// back to six hours.
std::int64_t folder_beat_seconds(std::int64_t hours) {
  return hours == 1 || hours == 6 || hours == 12 ? hours * 3600 : 21600;
}

std::optional<std::string> refused_files_text(std::size_t devices) {
  if (devices == 0) return std::nullopt;
  return fmt::format("有 {} 台电脑写的同步文件打不开（可能是用别的同步密码建的，或者文件坏了），它们的改动收不到", devices);
}

}  // namespace quibra
