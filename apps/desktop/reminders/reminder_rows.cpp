#include "reminders/reminder_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "clock/ids.h"
#include "clock/local_time.h"
#include "clock/version_clock.h"
#include "db/sqlite.h"
#include "text/json_text.h"
#include "text/strict_json.h"

namespace quibra {

const std::string_view kReminderColumns =
    "id,title,detail,tag,urgent,due_at,repeat,snoozed_until,done,state,snooze_count,last_done_at,completed_at,"
    "created_at,uid,only_on,updated_at,deleted_at,note_uid,todo,vague,allday,started_at,used_sec";

namespace {

using json = nlohmann::json;

constexpr std::array<std::string_view, 24> kColumnNames = {
    "id",           "title",        "detail",     "tag",        "urgent",     "due_at",   "repeat",  "snoozed_until",
    "done",         "state",        "snooze_count", "last_done_at", "completed_at", "created_at", "uid",  "only_on",
    "updated_at",   "deleted_at",   "note_uid",   "todo",       "vague",      "allday",   "started_at", "used_sec"};

constexpr std::string_view kPicturesOfOne =
    "SELECT file FROM attachments WHERE reminder_uid=?1 AND purged=0 AND mime LIKE 'image/%' "
    "ORDER BY created_at, id";
constexpr std::string_view kPicturesOfAll =
    "SELECT reminder_uid, file FROM attachments WHERE reminder_uid IS NOT NULL AND purged=0 "
    "AND mime LIKE 'image/%' ORDER BY created_at, id";

constexpr std::string_view kByStateClause =
    "WHERE state=?1 AND done=0 AND deleted_at IS NULL ORDER BY COALESCE(snoozed_until, due_at)";
constexpr std::string_view kByIdClause = "WHERE id=?1 AND deleted_at IS NULL";
constexpr std::string_view kTrashedByIdClause = "WHERE id=?1 AND deleted_at IS NOT NULL AND purged=0";

// Reading rows needs each value's storage class (a number where text belongs fails the row). The statements are
// the connection's cached ones: prepared once, lent for one query.
class RowReader {
 public:
  static std::expected<RowReader, std::string> prepare(Database& db, std::string_view sql) {
    auto stmt = db.prepare_cached(sql);
    if (!stmt) return std::unexpected(stmt.error());
    return RowReader(std::move(*stmt));
  }

  std::expected<void, std::string> bind(int index, std::int64_t value) {
    stmt_.bind(index, value);
    return {};
  }
  std::expected<void, std::string> bind(int index, std::string_view text) {
    stmt_.bind(index, text);
    return {};
  }

  // True when a row is ready (a failed bind is reported here).
  std::expected<bool, std::string> step() { return stmt_.step(); }

  int type(int column) const { return stmt_.column_type(column); }
  std::string_view text(int column) const { return stmt_.column_view(column); }
  std::string blob(int column) const { return stmt_.column_blob(column); }
  std::int64_t integer(int column) const { return stmt_.column_int64(column); }

 private:
  explicit RowReader(Statement stmt) : stmt_(std::move(stmt)) {}
  Statement stmt_;
};

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

std::string column_error(const RowReader& row, int column) {
  return fmt::format("Invalid column type {} at index: {}, name: {}", type_name(row.type(column)), column,
                     kColumnNames[static_cast<std::size_t>(column)]);
}

using Status = std::expected<void, std::string>;

// Text reads assign into the field, so a record that is filled again reuses its strings' storage.
Status read_text(const RowReader& row, int column, std::string& out) {
  if (row.type(column) != SQLITE_TEXT) return std::unexpected(column_error(row, column));
  out.assign(row.text(column));
  return {};
}

Status read_opt_text(const RowReader& row, int column, std::optional<std::string>& out) {
  if (row.type(column) == SQLITE_NULL) {
    out.reset();
    return {};
  }
  if (row.type(column) != SQLITE_TEXT) return std::unexpected(column_error(row, column));
  if (out) out->assign(row.text(column));
  else out.emplace(row.text(column));
  return {};
}

Status read_integer(const RowReader& row, int column, std::int64_t& out) {
  if (row.type(column) != SQLITE_INTEGER) return std::unexpected(column_error(row, column));
  out = row.integer(column);
  return {};
}

Status read_flag(const RowReader& row, int column, bool& out) {
  std::int64_t value = 0;
  if (auto r = read_integer(row, column, value); !r) return r;
  out = value != 0;
  return {};
}

Status read_opt_integer(const RowReader& row, int column, std::optional<std::int64_t>& out) {
  if (row.type(column) == SQLITE_NULL) {
    out.reset();
    return {};
  }
  std::int64_t value = 0;
  if (auto r = read_integer(row, column, value); !r) return r;
  out = value;
  return {};
}

// The stored rule; a text that is not a rule gives the empty rule, which repeats nothing.
Repeat rule_of(std::string_view text) {
  auto rule = visit_repeat_map(text);
  return rule ? std::move(*rule) : Repeat{};
}

// The stored device list; a text that is not a JSON array of texts gives the empty list.
std::vector<std::string> devices_of(std::string_view text) {
  auto parsed = parse_json_within_limit(text);
  std::vector<std::string> out;
  if (!parsed || !parsed->is_array()) return out;
  out.reserve(parsed->size());
  for (const auto& e : *parsed) {
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

// The two JSON columns of a list repeat themselves (most reminders share a handful of rules and device lists), so
// each distinct text is read once per query. Lives for one query on one thread.
class ColumnTexts {
 public:
  const Repeat& rule(std::string_view text) { return find_or_read(rules_, text, rule_of); }
  const std::vector<std::string>& devices(std::string_view text) { return find_or_read(devices_, text, devices_of); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  template <typename T>
  using Map = std::unordered_map<std::string, T, Hash, std::equal_to<>>;

  template <typename T, typename Read>
  static const T& find_or_read(Map<T>& read, std::string_view text, Read read_text) {
    auto it = read.find(text);
    if (it == read.end()) it = read.emplace(std::string(text), read_text(text)).first;
    return it->second;
  }

  Map<Repeat> rules_;
  Map<std::vector<std::string>> devices_;
};

// Maps the 24 columns of the reminder column list onto `r`, every field but the pictures, which are added
// afterwards. On failure `r` holds part of the row.
Status read_reminder_row(const RowReader& row, ColumnTexts& texts, Reminder& r) {
  Status s;
  if (s = read_integer(row, 0, r.id); !s) return std::unexpected(s.error());
  if (s = read_text(row, 1, r.title); !s) return std::unexpected(s.error());
  if (s = read_text(row, 2, r.detail); !s) return std::unexpected(s.error());
  if (s = read_opt_text(row, 3, r.tag); !s) return std::unexpected(s.error());
  if (s = read_flag(row, 4, r.urgent); !s) return std::unexpected(s.error());
  if (s = read_text(row, 5, r.due_at); !s) return std::unexpected(s.error());
  if (row.type(6) != SQLITE_TEXT) return std::unexpected(column_error(row, 6));
  if (s = read_opt_text(row, 7, r.snoozed_until); !s) return std::unexpected(s.error());
  if (s = read_flag(row, 8, r.done); !s) return std::unexpected(s.error());
  if (s = read_integer(row, 9, r.state); !s) return std::unexpected(s.error());
  if (s = read_integer(row, 10, r.snooze_count); !s) return std::unexpected(s.error());
  if (s = read_opt_text(row, 11, r.last_done_at); !s) return std::unexpected(s.error());
  if (s = read_opt_text(row, 12, r.completed_at); !s) return std::unexpected(s.error());
  if (s = read_text(row, 13, r.created_at); !s) return std::unexpected(s.error());
  if (s = read_text(row, 14, r.uid); !s) return std::unexpected(s.error());
  if (row.type(15) != SQLITE_TEXT) return std::unexpected(column_error(row, 15));
  if (s = read_text(row, 16, r.updated_at); !s) return std::unexpected(s.error());
  if (s = read_opt_text(row, 17, r.deleted_at); !s) return std::unexpected(s.error());
  if (s = read_opt_text(row, 18, r.note_uid); !s) return std::unexpected(s.error());
  if (s = read_opt_text(row, 19, r.todo); !s) return std::unexpected(s.error());
  if (s = read_flag(row, 20, r.vague); !s) return std::unexpected(s.error());
  if (s = read_flag(row, 21, r.allday); !s) return std::unexpected(s.error());
  if (s = read_opt_text(row, 22, r.started_at); !s) return std::unexpected(s.error());
  if (s = read_opt_integer(row, 23, r.used_sec); !s) return std::unexpected(s.error());
  r.repeat = texts.rule(row.text(6));
  r.only_on = texts.devices(row.text(15));
  return {};
}

// Appends one attachment's file name as the joined picture value would carry it.
void add_picture(std::vector<std::string>& pics, const RowReader& row, int column) {
  if (row.type(column) == SQLITE_NULL) return;
  auto pieces = split_pics(std::string(row.text(column)));
  pics.insert(pics.end(), std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
}

Status attach_pictures(Database& db, std::vector<Reminder>& list) {
  if (list.empty()) return {};
  if (list.size() == 1) {
    auto row = RowReader::prepare(db, kPicturesOfOne);
    if (!row) return std::unexpected(row.error());
    if (auto b = row->bind(1, list.front().uid); !b) return b;
    for (;;) {
      auto more = row->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      add_picture(list.front().pics, *row, 0);
    }
  }
  std::unordered_map<std::string, std::size_t> by_uid;
  by_uid.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) by_uid.emplace(list[i].uid, i);
  auto row = RowReader::prepare(db, kPicturesOfAll);
  if (!row) return std::unexpected(row.error());
  for (;;) {
    auto more = row->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    auto it = by_uid.find(std::string(row->text(0)));
    if (it != by_uid.end()) add_picture(list[it->second].pics, *row, 1);
  }
}

std::expected<std::vector<Reminder>, std::string> collect(Database& db, std::string_view clause,
                                                          std::optional<std::int64_t> param) {
  auto row = RowReader::prepare(db, fmt::format("SELECT {} FROM reminders {}", kReminderColumns, clause));
  if (!row) return std::unexpected(row.error());
  if (param)
    if (auto b = row->bind(1, *param); !b) return std::unexpected(b.error());
  std::vector<Reminder> list;
  ColumnTexts texts;
  for (;;) {
    auto more = row->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    Reminder r;
    if (auto read = read_reminder_row(*row, texts, r); !read) return std::unexpected(read.error());
    list.push_back(std::move(r));
  }
  if (auto pics = attach_pictures(db, list); !pics) return std::unexpected(pics.error());
  return list;
}

// Every reminder's pictures by its uid, each list in attachment order.
using PicturesByUid = std::unordered_map<std::string, std::vector<std::string>>;

std::expected<PicturesByUid, std::string> pictures_by_uid(Database& db) {
  auto row = RowReader::prepare(db, kPicturesOfAll);
  if (!row) return std::unexpected(row.error());
  PicturesByUid pics;
  for (;;) {
    auto more = row->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return pics;
    add_picture(pics[std::string(row->text(0))], *row, 1);
  }
}

// The list written as it is read: one record filled again for every row and appended to the text at once, so
// nothing but the text grows with the number of rows. Fails as `collect` followed by `reminder_list_to_json`
// would: the first row that fails to map, else the picture query's error (only asked when there are rows), else
// the first record that fails to write.
std::expected<std::string, std::string> collect_json(Database& db, std::string_view clause, ListText form) {
  auto row = RowReader::prepare(db, fmt::format("SELECT {} FROM reminders {}", kReminderColumns, clause));
  if (!row) return std::unexpected(row.error());
  auto pics = pictures_by_uid(db);
  static const std::vector<std::string> kNoPictures;
  std::string out = "[";
  std::optional<std::string> write_error;
  ColumnTexts texts;
  Reminder r;
  std::size_t count = 0;
  for (;;) {
    auto more = row->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    if (auto read = read_reminder_row(*row, texts, r); !read) return std::unexpected(read.error());
    if (++count > 1) out += ',';
    if (write_error || !pics) continue;
    auto found = pics->find(r.uid);
    r.pics = found == pics->end() ? kNoPictures : found->second;
    if (auto written = serialize_reminder(r, out); !written) write_error = written.error();
  }
  if (count > 0 && !pics) return std::unexpected(pics.error());
  if (write_error) return std::unexpected(*write_error);
  out += ']';
  if (form == ListText::ForPages) put_answer_in_page_form(out);
  return out;
}

// The live list in its order without SQLite's sorter, which would carry every column of every row through the
// sort: the rows are read in id order, each written to the text as it comes, and the written pieces are then put
// in the order of their sort key, COALESCE(snoozed_until, due_at), ties kept in id order, as the sorter orders
// them. The key compares as SQLite compares it: NULL first, then texts byte by byte, then blobs byte by byte (both
// columns have text affinity, so no number is stored there). Nothing when this cannot give exactly the text of
// the sorted query: a row that fails to map or to write, the picture query failing, a key of another kind; the
// caller then runs the sorted query, which reports the failure as it always has.
// The pieces are put in order in one pass that also writes them in the form `form` asks for: for the pages, in ASCII
// alone when the whole list would go so (answer_goes_in_ascii, judged on the pieces: the list is the same bytes in
// another order, with a comma between records and the brackets), so that the answer is copied whole once only.
std::optional<std::string> live_list_sorted_here(Database& db, ListText form) {
  auto row = RowReader::prepare(
      db, fmt::format("SELECT {},COALESCE(snoozed_until, due_at) FROM reminders WHERE deleted_at IS NULL ORDER BY id",
                      kReminderColumns));
  if (!row) return std::nullopt;
  auto pics = pictures_by_uid(db);
  if (!pics) return std::nullopt;
  static const std::vector<std::string> kNoPictures;
  struct Piece {
    int rank;         // 0 NULL, 1 text, 2 blob
    std::string key;  // the key's bytes
    std::size_t begin, end;  // the record's text in `written`
  };
  // The text is reserved at once at the size the last list had, so that it is not copied over and over as it
  // grows (only a size is remembered between calls, never data). The first list of a run, the main page's at start,
  // reserves by the number of live reminders instead (a record is about 520 bytes).
  static std::atomic<std::size_t> last_size{0};
  constexpr std::size_t kBytesPerRecordGuess = 560;
  std::size_t expected = last_size.load(std::memory_order_relaxed);
  if (expected == 0) {
    auto count = db.prepare_cached("SELECT COUNT(*) FROM reminders WHERE deleted_at IS NULL");
    if (!count) return std::nullopt;
    auto counted = count->step();
    if (!counted) return std::nullopt;
    if (*counted) expected = static_cast<std::size_t>(std::max<std::int64_t>(count->column_int64(0), 0));
    expected *= kBytesPerRecordGuess;
  }
  std::vector<Piece> pieces;
  std::string written;
  written.reserve(expected + expected / 8);
  ColumnTexts texts;
  Reminder r;
  for (;;) {
    auto more = row->step();
    if (!more) return std::nullopt;
    if (!*more) break;
    Piece piece;
    switch (row->type(24)) {
      case SQLITE_NULL: piece.rank = 0; break;
      case SQLITE_TEXT: piece.rank = 1; piece.key.assign(row->text(24)); break;
      case SQLITE_BLOB: piece.rank = 2; piece.key.assign(row->blob(24)); break;
      default: return std::nullopt;
    }
    if (!read_reminder_row(*row, texts, r)) return std::nullopt;
    auto found = pics->find(r.uid);
    r.pics = found == pics->end() ? kNoPictures : found->second;
    piece.begin = written.size();
    if (!serialize_reminder(r, written)) return std::nullopt;
    piece.end = written.size();
    pieces.push_back(std::move(piece));
  }
  last_size.store(written.size(), std::memory_order_relaxed);
  std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.key < b.key;  // byte order, then the shorter first: memcmp and length, as SQLite compares
  });
  const std::size_t list_bytes = written.size() + (pieces.empty() ? 0 : pieces.size() - 1) + 2;
  const std::size_t above = form == ListText::ForPages ? characters_above_ascii(written) : 0;
  const bool in_ascii = form == ListText::ForPages && answer_goes_in_ascii(list_bytes, above);
  // An escape is at most eight bytes longer than its character (four bytes, a surrogate pair of twelve): room
  // enough for the record writer's text, which is well-formed UTF-8.
  std::string out;
  out.reserve(list_bytes + (in_ascii ? above * 8 : 0));
  out += '[';
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += ',';
    const std::string_view piece(written.data() + pieces[i].begin, pieces[i].end - pieces[i].begin);
    if (in_ascii) append_json_text_in_ascii(piece, out);
    else out += piece;
  }
  out += ']';
  return out;
}

std::expected<std::optional<Reminder>, std::string> load_one(Database& db, std::string_view clause,
                                                             std::int64_t id) {
  auto list = collect(db, clause, id);
  if (!list) return std::unexpected(list.error());
  if (list->empty()) return std::optional<Reminder>();
  return std::optional<Reminder>(std::move(list->front()));
}

std::string rule_text(const Repeat& rule) {
  std::string out;
  if (!write_repeat(rule, out)) return "{}";
  return out;
}

std::string device_list_text(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    append_json_string(list[i], out);
  }
  out += ']';
  return out;
}

Statement& bind_opt(Statement& s, int index, const std::optional<std::int64_t>& value) {
  return value ? s.bind(index, *value) : s.bind_null(index);
}

}  // namespace

std::expected<std::vector<Reminder>, std::string> query_reminders(Database& db, std::string_view clause) {
  return collect(db, clause, std::nullopt);
}

std::expected<std::vector<Reminder>, std::string> query_reminders(Database& db, std::string_view clause,
                                                                  std::int64_t param) {
  return collect(db, clause, param);
}

std::expected<std::string, std::string> query_reminders_json(Database& db, std::string_view clause, ListText form) {
  if (clause == kLiveRemindersClause)
    if (auto sorted = live_list_sorted_here(db, form)) return std::move(*sorted);
  return collect_json(db, clause, form);
}

std::expected<std::vector<Reminder>, std::string> list_reminders_by_state(Database& db, std::int64_t state) {
  return collect(db, kByStateClause, state);
}

std::expected<bool, std::string> any_reminder_in_state(Database& db, std::int64_t state) {
  auto statement =
      db.prepare_cached("SELECT EXISTS(SELECT 1 FROM reminders WHERE state=?1 AND done=0 AND deleted_at IS NULL)");
  if (!statement) return std::unexpected(statement.error());
  statement->bind(1, state);
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  return *row && statement->column_int64(0) != 0;
}

std::expected<std::int64_t, std::string> count_reminders_in_state(Database& db, std::int64_t state) {
  auto statement =
      db.prepare_cached("SELECT COUNT(*) FROM reminders WHERE state=?1 AND done=0 AND deleted_at IS NULL");
  if (!statement) return std::unexpected(statement.error());
  statement->bind(1, state);
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  return *row ? statement->column_int64(0) : 0;
}

std::expected<std::optional<Reminder>, std::string> load_reminder_row(Database& db, std::int64_t id) {
  return load_one(db, kByIdClause, id);
}

std::expected<std::optional<Reminder>, std::string> load_trashed_reminder_row(Database& db, std::int64_t id) {
  return load_one(db, kTrashedByIdClause, id);
}

std::expected<std::int64_t, std::string> save_reminder_row(Database& db, const Reminder& r) {
  const std::string rule = rule_text(r.repeat);
  const std::string devices = device_list_text(r.only_on);
  const std::string now = now_local_text();

  if (r.id <= 0) {
    const std::string uid = r.uid.empty() ? new_uid() : r.uid;
    const std::string ver = next_version_stamp();
    auto stmt = db.prepare_cached(
        "INSERT INTO reminders(title,detail,tag,urgent,due_at,repeat,snoozed_until,done,state,snooze_count,"
        "last_done_at,completed_at,\n"
        "    only_on,created_at,updated_at,uid,ver,note_uid,todo,vague,allday,started_at,used_sec,dirty)\n"
        "    VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?14,?15,?16,?17,?18,?19,?20,?21,?22,1)");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, r.title).bind(2, r.detail).bind(3, r.tag).bind(4, r.urgent ? 1 : 0).bind(5, r.due_at);
    stmt->bind(6, rule).bind(7, r.snoozed_until).bind(8, r.done ? 1 : 0).bind(9, r.state).bind(10, r.snooze_count);
    stmt->bind(11, r.last_done_at).bind(12, r.completed_at).bind(13, devices).bind(14, now).bind(15, uid);
    stmt->bind(16, ver).bind(17, r.note_uid).bind(18, r.todo).bind(19, r.vague ? 1 : 0).bind(20, r.allday ? 1 : 0);
    bind_opt(stmt->bind(21, r.started_at), 22, r.used_sec);
    if (auto ran = stmt->run(); !ran) return std::unexpected(ran.error());
    return db.last_insert_rowid();
  }

  const std::string ver = next_version_stamp();
  auto stmt = db.prepare_cached(
      "UPDATE reminders SET title=?2, detail=?3, tag=?4, urgent=?5, due_at=?6, repeat=?7,\n"
      "    snoozed_until=?8, done=?9, state=?10, snooze_count=?11, last_done_at=?12, completed_at=?13,\n"
      "    only_on=?14, updated_at=?15, ver=?16, note_uid=?17, todo=?18, vague=?19, allday=?20,\n"
      "    started_at=?21, used_sec=?22, dirty=1\n"
      "    WHERE id=?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, r.id).bind(2, r.title).bind(3, r.detail).bind(4, r.tag).bind(5, r.urgent ? 1 : 0);
  stmt->bind(6, r.due_at).bind(7, rule).bind(8, r.snoozed_until).bind(9, r.done ? 1 : 0).bind(10, r.state);
  stmt->bind(11, r.snooze_count).bind(12, r.last_done_at).bind(13, r.completed_at).bind(14, devices);
  stmt->bind(15, now).bind(16, ver).bind(17, r.note_uid).bind(18, r.todo).bind(19, r.vague ? 1 : 0);
  stmt->bind(20, r.allday ? 1 : 0);
  bind_opt(stmt->bind(21, r.started_at), 22, r.used_sec);
  if (auto ran = stmt->run(); !ran) return std::unexpected(ran.error());
  return r.id;
}

std::expected<void, std::string> soft_delete_reminder_row(Database& db, std::int64_t id) {
  const std::string now = now_local_text();
  const std::string ver = next_version_stamp();
  auto stmt = db.prepare_cached("UPDATE reminders SET deleted_at=?2, state=?3, ver=?4, dirty=1 WHERE id=?1 AND deleted_at IS NULL");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, id).bind(2, now).bind(3, 0).bind(4, ver);
  return stmt->run();
}

std::vector<std::string> split_pics(const std::optional<std::string>& joined) {
  std::vector<std::string> out;
  if (!joined) return out;
  std::string_view rest = *joined;
  for (;;) {
    auto bar = rest.find('|');
    out.emplace_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) return out;
    rest.remove_prefix(bar + 1);
  }
}

std::string db_error_text(std::string_view error) { return fmt::format("读数据库没成功：{}", error); }

}  // namespace quibra
