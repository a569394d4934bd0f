/*
 * Brings stored notes, sync state and settings up to date in steps that each run once. A step
 * first reads its marker, a kv key or the flag in the settings, and returns success at once when
 * it is set. No marker is stored ahead of the work it covers, so a step cut short by an error can
 * run again on a later start.
 */
#include "app/migrations.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "clock/local_time.h"
#include "clock/version_clock.h"
#include "db/kv.h"
#include "db/sqlite.h"
#include "text/strict_json.h"
#include "notes/note_body.h"
#include "notes/note_tags.h"
#include "settings/settings.h"
#include "settings/settings_commands.h"
#include "settings/settings_store.h"

namespace quibra {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_file_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// The picture folder whose notes the migration handles: "pic_cat" of the raw stored settings, else "rpic".
std::expected<std::string, std::string> picture_folder_id(Database& db) {
  // Only a failed read is an error: settings that are absent, unparsable or hold a non-string
  // "pic_cat" fall through to the default. An empty string is passed on as it is; the caller
  // checks for it before removing a folder.
  auto raw = kv_get(db, "settings");
  if (!raw) return std::unexpected(raw.error());
  if (*raw) {
    auto j = parse_json_within_limit(**raw);
    if (j && j->is_object() && j->contains("pic_cat") && (*j)["pic_cat"].is_string())
      return (*j)["pic_cat"].get<std::string>();
  }
  return "rpic";
}

}  // namespace

// Takes one reference per turn and gives up at the first thing that is neither white space nor a
// reference. For "![a](att:x.png)" the "]" is at 3, the file name starts at 9, ")" is at 14 and i
// becomes 15, the size, so the result is true. A blank body ends with no pictures and gives false.
bool is_picture_only_body(std::string_view body) {
  std::size_t i = 0;
  int pictures = 0;
  for (;;) {
    while (i < body.size() && is_space(body[i])) ++i;
    if (i == body.size()) return pictures > 0;
    if (body.substr(i, 2) != "![") return false;
    std::size_t close = body.find(']', i + 2);
    if (close == std::string_view::npos) return false;
    if (body.substr(close, 6) != "](att:") return false;
    std::size_t start = close + 6, end = start;
    while (end < body.size() && is_file_name_char(body[end])) ++end;
    if (end == start || end >= body.size() || body[end] != ')') return false;
    i = end + 1;
    ++pictures;
  }
}

std::expected<void, std::string> migrate_reminder_pictures(Database& db, Settings& settings) {
  // A marker that cannot be read fails the step: it is never taken for "not run yet".
  auto ready = kv_get(db, "todo_pics_ready");
  if (!ready) return std::unexpected(ready.error());
  if (*ready) return {};
  auto folder_id = picture_folder_id(db);
  if (!folder_id) return std::unexpected(folder_id.error());
  const std::string& folder = *folder_id;
  auto tx = Transaction::begin(db);
  if (!tx) return std::unexpected(tx.error());
  auto rows = db.prepare(
      "SELECT n.id, n.body, r.uid FROM notes n JOIN reminders r ON r.id=n.reminder_id\n"
      "             WHERE n.deleted_at IS NULL AND n.purged=0 AND r.purged=0 AND (n.tag IS NULL OR n.tag=?1)");
  if (!rows) return std::unexpected(rows.error());
  rows->bind(1, folder);
  struct Row {
    std::int64_t id;
    std::string body, reminder_uid;
  };
  // Collected in full first, because the loop below updates the same notes table this query reads.
  std::vector<Row> candidates;
  auto read = rows->for_each_row([&](Statement& row) {
    candidates.push_back({row.column_int64(0), row.column_text(1), row.column_text(2)});
  });
  if (!read) return read;
  std::int64_t moved = 0;
  for (const auto& row : candidates) {
    if (!is_picture_only_body(row.body)) continue;
    std::string stamp = next_version_stamp();
    for (const auto& file : scan_note_body(row.body)) {
      // A file name without an unpurged attachment row changes nothing and is no error; the note
      // still goes to the trash.
      auto st = db.prepare(
          "UPDATE attachments SET reminder_uid=?2, note_uid=NULL, ver=?3, dirty=1 WHERE file=?1 AND purged=0");
      if (!st) return std::unexpected(st.error());
      st->bind(1, file).bind(2, row.reminder_uid).bind(3, stamp);
      if (auto r = st->run(); !r) return r;
    }
    auto st = db.prepare(
        "UPDATE notes SET deleted_at=?2, reminder_id=NULL, reminder_uid=NULL, tag=NULL, ver=?3, dirty=1 WHERE id=?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, row.id).bind(2, now_local_text()).bind(3, stamp);
    if (auto r = st->run(); !r) return r;
    ++moved;
  }
  // The picture folder goes when nothing live is left in it and no folder hangs below it.
  auto& cats = settings.note_cats;
  bool exists = std::any_of(cats.begin(), cats.end(), [&](const TagDef& t) { return t.id == folder; });
  bool is_parent = std::any_of(cats.begin(), cats.end(), [&](const TagDef& t) { return t.parent == folder; });
  if (!folder.empty() && exists && !is_parent) {
    // The moved notes lost their tag above, inside this transaction, so they no longer count. A
    // note with text beside its picture was skipped and keeps the folder alive.
    auto live = count_notes_in_tag(db, folder);
    if (!live) return std::unexpected(live.error());
    if (*live == 0) {
      if (auto r = rename_note_tag(db, folder, std::nullopt, next_version_stamp()); !r) return r;
      drop_tag_defs_with_id(cats, folder);
    }
  }
  // Written inside the transaction, so the marker and the moves are committed together or not at
  // all.
  if (auto r = kv_set(db, "todo_pics_ready", "1"); !r) return r;
  if (moved != 0)
    if (auto r = kv_set(db, "todo_pics_moved", std::to_string(moved)); !r) return r;
  if (auto r = write_settings_kv(db, settings); !r) return r;
  return tx->commit();
}

std::expected<void, std::string> reset_sync_position_once(Database& db) {
  auto done = kv_get(db, "otp_resync");
  if (!done) return std::unexpected(done.error());
  if (*done) return {};
  // Deleted before the marker is set: if the second write fails, the next run just deletes again,
  // while the opposite order could leave the old position in place for good.
  if (auto r = kv_delete(db, "sync_seq"); !r) return r;
  return kv_set(db, "otp_resync", "1");
}

std::expected<void, std::string> migrate_note_folders(Database& db, Settings& settings) {
  if (settings.note_cats_ready) return {};
  // Notes in the trash count too, since only purged ones are left out.
  auto st = db.prepare("SELECT DISTINCT tag FROM notes WHERE tag IS NOT NULL AND purged=0 ORDER BY tag");
  if (!st) return std::unexpected(st.error());
  std::vector<std::string> tags;
  if (auto read = st->for_each_row([&](Statement& row) { tags.push_back(row.column_text(0)); }); !read)
    return std::unexpected(read.error());
  bool appended = false;
  for (const auto& tag : tags) {
    auto is = [&](const TagDef& t) { return t.id == tag; };
    if (std::any_of(settings.note_cats.begin(), settings.note_cats.end(), is)) continue;
    auto category = std::find_if(settings.tags.begin(), settings.tags.end(), is);
    // A tag that matches no category either is left on its notes and gets no folder.
    if (category == settings.tags.end()) continue;
    settings.note_cats.push_back(*category);
    appended = true;
  }
  // Set even when nothing was appended, and before the write, so that the stored settings carry
  // it.
  settings.note_cats_ready = true;
  return appended ? store_settings(db, settings) : write_settings_kv(db, settings);
}

}  // namespace quibra
