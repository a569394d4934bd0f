/*
 * Moves rows between the SQLite tables and the record types used for sync. On the way out,
 * read_sync_rows walks kTableReads, whose entries pair a column list with the function that
 * decodes it by position. On the way in, merge_sync_batch hands each record to apply_sync_record,
 * which picks the merge function for its type; each of those is one upsert guarded by a stamp
 * comparison, with extra steps around it for notes, attachments and shared settings. After a
 * successful send, mark_row_clean closes the loop. State lives in the database and in the version
 * clock that incoming stamps raise, so the order of calls inside a batch matters.
 */
#include "synced/sync_rows.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "allow/file_names.h"
#include "clock/version_clock.h"
#include "db/kv.h"
#include "db/sqlite.h"
#include "notes/note.h"
#include "notes/note_rows.h"
#include "scheduler/trash_purge.h"
#include "settings/shared_settings.h"
#include "text/record_json.h"
#include "text/strict_json.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

// ---- reading ----

std::vector<std::string> read_text_list(const std::string& text) {
  // Text that does not parse or is not a list of the expected kind yields a fresh empty list, so
  // nothing read_json may have put in `list` before failing gets out.
  std::vector<std::string> list;
  auto value = parse_json_within_limit(text);
  if (!value || !read_json(*value, list)) return {};
  return list;
}

// The range is checked on the 64-bit value because the cast would wrap silently: 4294967296 would
// become 0 and -1 would become 4294967295. `name` serves only the error text.
std::expected<std::uint32_t, std::string> read_u32(const Statement& row, int column, std::string_view name) {
  std::int64_t value = row.column_int64(column);
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(fmt::format("column `{}` holds {}, not an unsigned 32-bit integer", name, value));
  return static_cast<std::uint32_t>(value);
}

// Keeps NULL apart from a stored 0, which reading the integer alone could not do.
std::optional<std::int64_t> opt_int(const Statement& row, int column) {
  if (row.column_is_null(column)) return std::nullopt;
  return row.column_int64(column);
}

bool flag(const Statement& row, int column) { return row.column_int64(column) != 0; }

// The stamp travels beside the payload because the record types carry no stamp of their own;
// merging takes the two as separate arguments as well.
struct RowRead {
  std::string ver;
  SyncPayload payload;
};

// Column numbers follow the "reminders" list in kTableReads, where `ver` sits in the middle at 17.
// The local `state` column is not read, so it never leaves this computer through here.
std::expected<RowRead, std::string> read_reminder(const Statement& r) {
  SReminder s;
  s.uid = r.column_text(0);
  s.title = r.column_text(1);
  s.detail = r.column_text(2);
  s.tag = r.column_opt_text(3);
  s.urgent = flag(r, 4);
  s.due_at = r.column_text(5);
  // An unreadable rule falls back to a default Repeat instead of failing, so one bad text does not
  // stop the whole read.
  s.repeat = visit_repeat_map(r.column_text(6)).value_or(Repeat{});
  s.snoozed_until = r.column_opt_text(7);
  s.done = flag(r, 8);
  s.snooze_count = r.column_int64(9);
  s.last_done_at = r.column_opt_text(10);
  s.completed_at = r.column_opt_text(11);
  s.only_on = read_text_list(r.column_text(12));
  s.created_at = r.column_text(13);
  s.updated_at = r.column_text(14);
  s.deleted_at = r.column_opt_text(15);
  s.purged = flag(r, 16);
  std::string ver = r.column_text(17);
  s.note_uid = r.column_opt_text(18);
  s.todo = r.column_opt_text(19);
  s.vague = flag(r, 20);
  s.allday = flag(r, 21);
  s.started_at = r.column_opt_text(22);
  s.used_sec = opt_int(r, 23);
  return RowRead{std::move(ver), std::move(s)};
}

// Same positional contract as read_reminder. `base_ver` goes out with the note so that the
// receiver's keep_conflict_copy can tell which version this one was made from.
std::expected<RowRead, std::string> read_note(const Statement& r) {
  SNote s;
  s.uid = r.column_text(0);
  s.title = r.column_text(1);
  s.body = r.column_text(2);
  s.tag = r.column_opt_text(3);
  s.reminder_uid = r.column_opt_text(4);
  s.created_at = r.column_text(5);
  s.updated_at = r.column_text(6);
  s.deleted_at = r.column_opt_text(7);
  s.purged = flag(r, 8);
  std::string ver = r.column_text(9);
  s.pinned_at = r.column_opt_text(10);
  s.base_ver = r.column_opt_text(11);
  return RowRead{std::move(ver), std::move(s)};
}

// `local_ok` is left out of the record: whether the file is on disk is a fact about one computer,
// and the receiver works it out for itself in merge_attachment.
std::expected<RowRead, std::string> read_attachment(const Statement& r) {
  SAttachment s;
  s.uid = r.column_text(0);
  s.file = r.column_text(1);
  s.mime = r.column_text(2);
  s.size = r.column_int64(3);
  s.sha256 = r.column_text(4);
  s.note_uid = r.column_opt_text(5);
  s.created_at = r.column_text(6);
  s.deleted_at = r.column_opt_text(7);
  s.purged = flag(r, 8);
  std::string ver = r.column_text(9);
  s.name = r.column_text(10);
  s.only_on = r.column_opt_text(11);
  s.reminder_uid = r.column_opt_text(12);
  return RowRead{std::move(ver), std::move(s)};
}

// The image names are stored as JSON text in one column; merge_inbox writes them back in the same
// form.
std::expected<RowRead, std::string> read_inbox(const Statement& r) {
  SInbox s;
  s.uid = r.column_text(0);
  s.phone = r.column_text(1);
  s.received_at = r.column_text(2);
  s.sent_at = r.column_opt_text(3);
  s.text = r.column_text(4);
  s.images = read_text_list(r.column_text(5));
  s.status = r.column_int64(6);
  return RowRead{r.column_text(7), std::move(s)};
}

std::expected<RowRead, std::string> read_device(const Statement& r) {
  return RowRead{r.column_text(2), SDevice{r.column_text(0), r.column_text(1)}};
}

std::expected<RowRead, std::string> read_shared(const Statement& r) {
  return RowRead{r.column_text(2), SShared{r.column_text(0), r.column_text(1)}};
}

// The mapper that can fail: `digits` and `period` are unsigned 32-bit in the record but 64-bit in
// the column, and a value out of range ends the whole read_sync_rows call.
std::expected<RowRead, std::string> read_otp(const Statement& r) {
  SOtp s;
  s.uid = r.column_text(0);
  s.name = r.column_text(1);
  s.acct = r.column_text(2);
  s.secret = r.column_text(3);
  auto digits = read_u32(r, 4, "digits");
  if (!digits) return std::unexpected(digits.error());
  auto period = read_u32(r, 5, "period");
  if (!period) return std::unexpected(period.error());
  s.digits = *digits;
  s.period = *period;
  s.algo = r.column_text(6);
  s.pinned = flag(r, 7);
  s.pos = r.column_int64(8);
  s.created_at = r.column_text(9);
  s.updated_at = r.column_text(10);
  s.deleted_at = r.column_opt_text(11);
  s.purged = flag(r, 12);
  return RowRead{r.column_text(13), std::move(s)};
}

// One table's half of a SELECT: `map` must read exactly the columns that `columns` names, by
// position.
struct TableRead {
  std::string_view table;
  std::string_view columns;
  std::expected<RowRead, std::string> (*map)(const Statement&);
};

// Adding a column in the middle of a list shifts every later index in its mapper, so new columns
// belong at the end with a matching new index. Table order here must follow kSyncedTables, which
// promises the visiting order. The texts are joined into SQL unescaped and so must stay constants.
constexpr TableRead kTableReads[] = {
    {"reminders",
     "uid,title,detail,tag,urgent,due_at,repeat,snoozed_until,done,snooze_count,last_done_at,completed_at,\n"
     "      only_on,created_at,updated_at,deleted_at,purged,ver,note_uid,todo,vague,allday,started_at,used_sec\n",
     read_reminder},
    {"notes", "uid,title,body,tag,reminder_uid,created_at,updated_at,deleted_at,purged,ver,pinned_at,base_ver",
     read_note},
    {"attachments", "uid,file,mime,size,sha256,note_uid,created_at,deleted_at,purged,ver,name,only_on,reminder_uid",
     read_attachment},
    {"inbox", "uid,phone,received_at,sent_at,text,images,status,ver", read_inbox},
    {"devices", "uid,name,ver", read_device},
    {"shared", "uid,value,ver", read_shared},
    {"otps", "uid,name,acct,secret,digits,period,algo,pinned,pos,created_at,updated_at,deleted_at,purged,ver",
     read_otp},
};

// ---- merging ----

std::expected<bool, std::string> run_upsert(Statement& statement, Database& db) {
  if (auto r = statement.run(); !r) return std::unexpected(r.error());
  return db.changes() != 0;
}

// dump() throws on strings that are not valid UTF-8; the exception is turned into an error value
// here so that the merge functions report it like a database failure.
std::expected<std::string, std::string> text_list_json(const std::vector<std::string>& list) {
  try {
    return nlohmann::json(list).dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Both JSON texts are built before the statement is prepared, so a rule or list that cannot be
// written leaves the table untouched.
std::expected<bool, std::string> merge_reminder(Database& db, std::string_view ver, const SReminder& s) {
  std::string repeat;
  if (auto w = write_repeat(s.repeat, repeat); !w) return std::unexpected(w.error());
  auto only_on = text_list_json(s.only_on);
  if (!only_on) return std::unexpected(only_on.error());
  // `excluded` is the incoming row and `reminders` the stored one; SQLite evaluates every
  // right-hand side on the old row, so the CASE still sees the old `done` and times. deleted_at is
  // compared with IS NOT because `!=` with a NULL gives NULL, which would miss a deletion. With a
  // stored due time of 09:00 snoozed to 09:10 and an incoming one due at 09:10 without snooze, the
  // effective times are equal and `state` is kept.
  auto st = db.prepare_cached(
      "INSERT INTO reminders(uid,title,detail,tag,urgent,due_at,repeat,snoozed_until,done,state,snooze_count,"
      "last_done_at,completed_at,only_on,created_at,updated_at,deleted_at,purged,ver,note_uid,todo,vague,allday,"
      "started_at,used_sec,dirty)\n"
      "  VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,0,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,?22,?23,?24,0)\n"
      "  ON CONFLICT(uid) DO UPDATE SET\n"
      "  title=excluded.title, detail=excluded.detail, tag=excluded.tag, urgent=excluded.urgent,\n"
      "  due_at=excluded.due_at, repeat=excluded.repeat, snoozed_until=excluded.snoozed_until, done=excluded.done,\n"
      "  snooze_count=excluded.snooze_count, last_done_at=excluded.last_done_at, completed_at=excluded.completed_at,\n"
      "  only_on=excluded.only_on, created_at=excluded.created_at, updated_at=excluded.updated_at,\n"
      "  deleted_at=excluded.deleted_at, purged=excluded.purged, ver=excluded.ver, dirty=0,\n"
      "  note_uid=excluded.note_uid, todo=excluded.todo, vague=excluded.vague, allday=excluded.allday,\n"
      "  started_at=excluded.started_at, used_sec=excluded.used_sec,\n"
      "  state=CASE WHEN excluded.done != reminders.done\n"
      "  OR excluded.deleted_at IS NOT reminders.deleted_at\n"
      "  OR COALESCE(excluded.snoozed_until, excluded.due_at) != COALESCE(reminders.snoozed_until, reminders.due_at)\n"
      "  THEN 0 ELSE reminders.state END\n"
      "  WHERE excluded.ver > reminders.ver");
  if (!st) return std::unexpected(st.error());
  // Parameter numbers follow VALUES, not the column list: `state` and `dirty` are literal zeros
  // there, so from snooze_count on the parameter number lags one behind the column's place.
  st->bind(1, s.uid).bind(2, s.title).bind(3, s.detail).bind(4, s.tag).bind(5, s.urgent ? 1 : 0);
  st->bind(6, s.due_at).bind(7, repeat).bind(8, s.snoozed_until).bind(9, s.done ? 1 : 0);
  st->bind(10, s.snooze_count).bind(11, s.last_done_at).bind(12, s.completed_at).bind(13, *only_on);
  st->bind(14, s.created_at).bind(15, s.updated_at).bind(16, s.deleted_at).bind(17, s.purged ? 1 : 0);
  st->bind(18, ver).bind(19, s.note_uid).bind(20, s.todo).bind(21, s.vague ? 1 : 0).bind(22, s.allday ? 1 : 0);
  st->bind(23, s.started_at);
  // An absent value is stored as NULL so that opt_int later reads it as absent and not as 0.
  if (s.used_sec) st->bind(24, *s.used_sec);
  else st->bind_null(24);
  return run_upsert(*st, db);
}

// Whether stamp `ver` was issued on this computer: its node part (after the last "-") is the device id in kv
// "device_id". No stored device id: not here.
std::expected<bool, std::string> made_here(Database& db, std::string_view ver) {
  // A failed read is passed on as an error and not taken as "not here", which would silently drop
  // the copy the caller is deciding about.
  auto id = kv_get(db, "device_id");
  if (!id) return std::unexpected(id.error());
  if (!*id || (*id)->empty()) return false;
  // With device id "k7", a stamp ending in "-k7" matches. A stamp without any "-" has no node part
  // and counts as made elsewhere.
  const auto dash = ver.rfind('-');
  return dash != std::string_view::npos && ver.substr(dash + 1) == **id;
}

// Saves the local version of a note as a new note when the incoming version replaces it without having been made
// from it, so that no edit is lost whatever the order of pushes and pulls. With the record's `base_ver`, the local
// version loses when the incoming one was made from an older version: a dirty row (an edit not sent yet) is kept
// then; a clean one (sent before the other computer's version arrived) only by the computer that made it, so
// that the copy is made once and reaches the others through sync. A record without `base_ver` (an older sender)
// says nothing of where it comes from: then only a dirty local row is kept.
std::expected<void, std::string> keep_conflict_copy(Database& db, std::string_view ver, const SNote& incoming) {
  auto local = db.prepare_cached("SELECT ver, dirty, title, body, tag, deleted_at FROM notes WHERE uid=?1");
  if (!local) return std::unexpected(local.error());
  local->bind(1, incoming.uid);
  auto found = local->step();
  if (!found) return std::unexpected(found.error());
  // A uid not stored yet replaces nothing, so there is nothing to keep.
  if (!*found) return {};
  // The stamp is copied out of the statement because it is still needed after further queries have
  // run.
  const std::string local_ver = local->column_text(0);
  const bool dirty = local->column_int64(1) == 1;
  // The stamp test mirrors the WHERE of merge_note's upsert, so a copy is made only for a row that
  // upsert is about to overwrite. Deleted notes, and differences in the folder or pin alone, do
  // not earn a copy.
  const bool replaced = local->column_is_null(5) && std::string_view(ver) > std::string_view(local_ver) &&
                        (local->column_text(2) != incoming.title || local->column_text(3) != incoming.body);
  if (!replaced) return {};
  bool loses = dirty;
  if (incoming.base_ver) {
    // With a local stamp "5-a", an incoming base of "3-b" is older, so the sender had not seen the
    // local text and it loses. A base of "5-a" means the incoming text was built on it, and no
    // copy is made even for a dirty row.
    loses = *incoming.base_ver < local_ver;
    // A dirty row skips the device test: its edit has not been sent, so no other computer can keep
    // it. A clean row may be present on several computers, and without this test each would create
    // its own copy.
    if (loses && !dirty) {
      auto mine = made_here(db, local_ver);
      if (!mine) return std::unexpected(mine.error());
      loses = *mine;
    }
  }
  if (!loses) return {};
  // The copy starts as a fresh Note without the original's uid, so the upsert that follows cannot
  // overwrite it. save_note_row does the storing.
  Note copy;
  copy.title = local->column_text(2) + std::string(kConflictCopySuffix);
  copy.body = local->column_text(3);
  copy.tag = local->column_opt_text(4);
  // All columns are read by now; resetting ends the open read on `notes` before save_note_row
  // writes to the same table. The row's values are gone after this, so nothing may be read from
  // `local` below.
  local->reset();
  if (auto saved = save_note_row(db, copy); !saved) return std::unexpected(saved.error());
  return {};
}

// A written row's `base_ver` is the incoming stamp: the version this computer now holds came through sync.
std::expected<bool, std::string> merge_note(Database& db, std::string_view ver, const SNote& s) {
  // Must come before the upsert, which destroys the local text. If the copy cannot be saved, the
  // merge stops and the local version stays in place.
  if (auto kept = keep_conflict_copy(db, ver, s); !kept) return std::unexpected(kept.error());
  // ?5 is used twice, for the stored link and for finding the local reminder id, and ?10 twice,
  // for `ver` and `base_ver`; hence eleven parameters for more columns. A note that arrives before
  // its reminder gets a NULL reminder_id until relink_note_reminders runs.
  auto st = db.prepare_cached(
      "INSERT INTO notes(uid,title,body,tag,reminder_id,reminder_uid,created_at,updated_at,deleted_at,purged,ver,"
      "dirty,pinned_at,base_ver)\n"
      "  VALUES(?1,?2,?3,?4,(SELECT id FROM reminders WHERE uid=?5),?5,?6,?7,?8,?9,?10,0,?11,?10)\n"
      "  ON CONFLICT(uid) DO UPDATE SET\n"
      "  title=excluded.title, body=excluded.body, tag=excluded.tag, reminder_id=excluded.reminder_id,\n"
      "  reminder_uid=excluded.reminder_uid, created_at=excluded.created_at, updated_at=excluded.updated_at,\n"
      "  deleted_at=excluded.deleted_at, purged=excluded.purged, ver=excluded.ver, dirty=0,\n"
      "  pinned_at=excluded.pinned_at, base_ver=excluded.base_ver\n"
      "  WHERE excluded.ver > notes.ver");
  if (!st) return std::unexpected(st.error());
  st->bind(1, s.uid).bind(2, s.title).bind(3, s.body).bind(4, s.tag).bind(5, s.reminder_uid);
  st->bind(6, s.created_at).bind(7, s.updated_at).bind(8, s.deleted_at).bind(9, s.purged ? 1 : 0);
  st->bind(10, ver).bind(11, s.pinned_at);
  return run_upsert(*st, db);
}

std::expected<bool, std::string> merge_attachment(Database& db, const fs::path& data_folder, std::string_view ver,
                                                  const SAttachment& s) {
  // A refused record gives false and not an error, so one bad name does not end the batch; it is
  // simply not counted. Both checks come before any use of the disk.
  if (!is_safe_file_name(s.file) || !is_plain_uid(s.uid)) return false;
  // The received name is joined only through the guard that refuses to leave the attachments folder.
  bool present = false;
  if (auto path = safe_child_path(data_folder / "attachments", s.file)) {
    // The error_code form does not throw; a status that cannot be read counts as "not present".
    std::error_code ec;
    auto status = fs::status(*path, ec);
    present = !ec && fs::exists(status);
  }
  // `local_ok` appears in VALUES but not in the UPDATE part: the value computed above reaches the
  // table only for a new row, and an existing row keeps what it already knows.
  auto st = db.prepare_cached(
      "INSERT INTO attachments(uid,file,mime,size,sha256,note_uid,created_at,deleted_at,purged,ver,dirty,local_ok,"
      "name,only_on,reminder_uid)\n"
      "  VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,0,?11,?12,?13,?14)\n"
      "  ON CONFLICT(uid) DO UPDATE SET\n"
      "  file=excluded.file, mime=excluded.mime, size=excluded.size, sha256=excluded.sha256,\n"
      "  note_uid=excluded.note_uid, created_at=excluded.created_at, deleted_at=excluded.deleted_at,\n"
      "  purged=excluded.purged, ver=excluded.ver, dirty=0, name=excluded.name, only_on=excluded.only_on,\n"
      "  reminder_uid=excluded.reminder_uid\n"
      "  WHERE excluded.ver > attachments.ver");
  if (!st) return std::unexpected(st.error());
  st->bind(1, s.uid).bind(2, s.file).bind(3, s.mime).bind(4, s.size).bind(5, s.sha256).bind(6, s.note_uid);
  st->bind(7, s.created_at).bind(8, s.deleted_at).bind(9, s.purged ? 1 : 0).bind(10, ver);
  // The display name is cleaned rather than refused, unlike `file`: a bad one costs the record
  // nothing.
  st->bind(11, present ? 1 : 0).bind(12, sanitize_file_name(s.name)).bind(13, s.only_on).bind(14, s.reminder_uid);
  auto written = run_upsert(*st, db);
  // Leaves with the result as it is when the write failed, when an older or equal stamp changed
  // nothing, or when the record is not purged. File deletion is thus reached only after the purged
  // state is in the table, which purge_attachment_files works from.
  if (!written || !*written || !s.purged) return written;
  // Deletes only files that no live attachment row or note still uses.
  if (auto purged = purge_attachment_files(db, data_folder); !purged) return std::unexpected(purged.error());
  return true;
}

std::expected<bool, std::string> merge_inbox(Database& db, std::string_view ver, const SInbox& s) {
  std::vector<std::string> images;
  // A bad name is dropped alone and the rest of the message is kept. The order of the remaining
  // names is unchanged; with none left the column holds an empty JSON list.
  for (const std::string& name : s.images)
    if (is_safe_file_name(name)) images.push_back(name);
  auto images_text = text_list_json(images);
  if (!images_text) return std::unexpected(images_text.error());
  auto st = db.prepare_cached(
      "INSERT INTO inbox(uid,phone,received_at,sent_at,text,images,status,ver,dirty)\n"
      "  VALUES(?1,?2,?3,?4,?5,?6,?7,?8,0)\n"
      "  ON CONFLICT(uid) DO UPDATE SET\n"
      "  phone=excluded.phone, received_at=excluded.received_at, sent_at=excluded.sent_at, text=excluded.text,\n"
      "  images=excluded.images, status=excluded.status, ver=excluded.ver, dirty=0\n"
      "  WHERE excluded.ver > inbox.ver");
  if (!st) return std::unexpected(st.error());
  st->bind(1, s.uid).bind(2, s.phone).bind(3, s.received_at).bind(4, s.sent_at).bind(5, s.text);
  st->bind(6, *images_text).bind(7, s.status).bind(8, ver);
  return run_upsert(*st, db);
}

// A plain newest-stamp upsert; an equal stamp changes nothing, so receiving the same record twice
// is harmless.
std::expected<bool, std::string> merge_device(Database& db, std::string_view ver, const SDevice& s) {
  auto st = db.prepare_cached(
      "INSERT INTO devices(uid,name,ver,dirty) VALUES(?1,?2,?3,0)\n"
      "  ON CONFLICT(uid) DO UPDATE SET name=excluded.name, ver=excluded.ver, dirty=0 WHERE excluded.ver > devices.ver");
  if (!st) return std::unexpected(st.error());
  st->bind(1, s.uid).bind(2, s.name).bind(3, ver);
  return run_upsert(*st, db);
}

std::expected<bool, std::string> merge_shared(Database& db, std::string_view ver, const SShared& s) {
  auto st = db.prepare_cached(
      "INSERT INTO shared(uid,value,ver,dirty) VALUES(?1,?2,?3,0)\n"
      "  ON CONFLICT(uid) DO UPDATE SET value=excluded.value, ver=excluded.ver, dirty=0 WHERE excluded.ver > shared.ver");
  if (!st) return std::unexpected(st.error());
  st->bind(1, s.uid).bind(2, s.value).bind(3, ver);
  auto written = run_upsert(*st, db);
  // Settings are applied only when the row was really written. Applying a stale record would bring
  // old values back although the table still holds the newer ones. Other uids are stored and
  // nothing more.
  if (!written || !*written || s.uid != "settings") return written;
  // By now the shared row is already in the table, so a failure here returns an error with the row
  // written; undoing it takes the caller's transaction.
  if (auto applied = apply_shared_settings(db, s.value); !applied) return std::unexpected(applied.error());
  return true;
}

std::expected<bool, std::string> merge_otp(Database& db, std::string_view ver, const SOtp& s) {
  auto st = db.prepare_cached(
      "INSERT INTO otps(uid,name,acct,secret,digits,period,algo,pinned,pos,created_at,updated_at,deleted_at,purged,"
      "ver,dirty)\n"
      "  VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,0)\n"
      "  ON CONFLICT(uid) DO UPDATE SET\n"
      "  name=excluded.name, acct=excluded.acct, secret=excluded.secret, digits=excluded.digits, period=excluded.period,\n"
      "  algo=excluded.algo, pinned=excluded.pinned, pos=excluded.pos, created_at=excluded.created_at,\n"
      "  updated_at=excluded.updated_at, deleted_at=excluded.deleted_at, purged=excluded.purged, ver=excluded.ver, dirty=0\n"
      "  WHERE excluded.ver > otps.ver");
  if (!st) return std::unexpected(st.error());
  st->bind(1, s.uid).bind(2, s.name).bind(3, s.acct).bind(4, s.secret);
  // Widened to 64 bits so that the upper half of the unsigned range, such as 4294967295, is stored
  // as a positive number that read_u32 accepts again.
  st->bind(5, static_cast<std::int64_t>(s.digits)).bind(6, static_cast<std::int64_t>(s.period)).bind(7, s.algo);
  st->bind(8, s.pinned ? 1 : 0).bind(9, s.pos).bind(10, s.created_at).bind(11, s.updated_at);
  st->bind(12, s.deleted_at).bind(13, s.purged ? 1 : 0).bind(14, ver);
  return run_upsert(*st, db);
}

}  // namespace

// With no dot, slash or backslash among the accepted characters, a uid cannot add a path step or
// an extension. Length 64 passes, 65 does not.
bool is_plain_uid(std::string_view uid) {
  if (uid.empty() || uid.size() > 64) return false;
  // Taking the byte as unsigned char and comparing explicit ranges keeps the answer independent of
  // locale; each byte of a multi-byte UTF-8 character is 128 or more and fails.
  return std::all_of(uid.begin(), uid.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::expected<std::vector<SyncRow>, std::string> read_sync_rows(Database& db, std::string_view condition,
                                                                std::string_view attachment_condition,
                                                                std::int64_t limit) {
  std::vector<SyncRow> rows;
  for (const TableRead& read : kTableReads) {
    // The attachment condition follows without a separator, so it must bring its own leading space
    // and AND, as kPurgedOrLimitedAttachments does.
    std::string sql = fmt::format("SELECT {} FROM {} WHERE {}{} LIMIT ?1", read.columns, read.table, condition,
                                  read.table == "attachments" ? attachment_condition : std::string_view());
    auto st = db.prepare(sql);
    if (!st) return std::unexpected(st.error());
    const auto taken = static_cast<std::int64_t>(rows.size());
    // With a limit of 100 and 70 reminders read, notes are asked for at most 30. The difference is
    // held at 0 because SQLite takes a negative LIMIT as no limit at all; a negative `limit`
    // therefore gives no rows.
    st->bind(1, limit > taken ? limit - taken : std::int64_t{0});
    auto done = st->for_each_row([&](Statement& row) -> std::expected<void, std::string> {
      auto mapped = read.map(row);
      if (!mapped) return std::unexpected(mapped.error());
      // The uid is taken before the payload is moved into the row; afterwards the payload would be
      // left in a moved-from state.
      std::string uid = payload_uid(mapped->payload);
      rows.push_back(SyncRow{std::move(mapped->payload), std::move(uid), std::move(mapped->ver),
                             std::string(read.table)});
      return {};
    });
    if (!done) return std::unexpected(done.error());
  }
  return rows;
}

std::expected<bool, std::string> apply_sync_record(Database& db, const fs::path& data_folder, std::string_view ver,
                                                   const SyncPayload& payload) {
  // The numbers are positions in SyncPayload. Reordering its types would fail to compile, since
  // each merge function takes its own type, but an eighth type would fall into `default` and make
  // std::get<6> throw.
  switch (payload.index()) {
    case 0: return merge_reminder(db, ver, std::get<0>(payload));
    case 1: return merge_note(db, ver, std::get<1>(payload));
    case 2: return merge_attachment(db, data_folder, ver, std::get<2>(payload));
    case 3: return merge_inbox(db, ver, std::get<3>(payload));
    case 4: return merge_device(db, ver, std::get<4>(payload));
    case 5: return merge_shared(db, ver, std::get<5>(payload));
    default: return merge_otp(db, ver, std::get<6>(payload));
  }
}

std::expected<void, std::string> mark_row_clean(Database& db, std::string_view table, std::string_view uid,
                                                std::string_view ver) {
  // The table name is joined into the statement, so only the synced tables' own names are ever used.
  if (std::find(kSyncedTables.begin(), kSyncedTables.end(), table) == kSyncedTables.end())
    return std::unexpected(fmt::format("{} is not a synced table", table));
  // Matching on the stamp protects an edit made during sending: if "5-a" was sent and the row now
  // holds "6-a", no row matches and it stays dirty for the next send. That is success, not an
  // error.
  auto st = db.prepare_cached(fmt::format("UPDATE {} SET dirty=0 WHERE uid=?1 AND ver=?2", table));
  if (!st) return std::unexpected(st.error());
  st->bind(1, uid).bind(2, ver);
  // Only notes have a `base_ver`. A note whose row did not match above still goes on to the base
  // update, because matching no row is not a failure.
  if (auto done = st->run(); !done || table != "notes") return done;
  // The version sent went through sync, also when the row was edited again since (the new edit was made on top
  // of it); a version received meanwhile (a greater base) stays the base.
  auto base = db.prepare_cached("UPDATE notes SET base_ver=?2 WHERE uid=?1 AND (base_ver IS NULL OR base_ver < ?2)");
  if (!base) return std::unexpected(base.error());
  base->bind(1, uid).bind(2, ver);
  return base->run();
}

std::expected<void, std::string> relink_note_reminders(Database& db) {
  // Notes that have a reminder_id but no reminder_uid are skipped; the lookup would find nothing
  // for them and wipe their link.
  return db.exec(
      "UPDATE notes SET reminder_id=(SELECT id FROM reminders WHERE uid=notes.reminder_uid) "
      "WHERE reminder_uid IS NOT NULL");
}

std::expected<std::int64_t, std::string> merge_sync_batch(Database& db, const fs::path& data_folder,
                                                          const std::vector<IncomingRow>& rows) {
  std::int64_t written = 0;
  for (const IncomingRow& row : rows) {
    // Raised before the merge because a conflict copy draws a new stamp during it, and that stamp
    // has to be greater than the ones already seen.
    observe_version_stamp(row.ver);
    auto merged = apply_sync_record(db, data_folder, row.ver, row.payload);
    if (!merged) return std::unexpected(merged.error());
    // Stale and refused records are passed over without being counted: three records of which one
    // is older than the stored row give 2.
    if (*merged) ++written;
  }
  // Run once at the end because a batch may hold a note ahead of the reminder it points to; only
  // now are all reminders of the batch in place.
  if (auto relinked = relink_note_reminders(db); !relinked) return std::unexpected(relinked.error());
  return written;
}

}  // namespace quibra
