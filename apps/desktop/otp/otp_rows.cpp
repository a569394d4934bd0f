/*
 * Reads and changes the rows of the table otps through prepared SQL on the caller's connection.
 * Entry reads select one column list and go through one mapper that checks stored types, so a
 * malformed row becomes an error text instead of a wrong value. Live, trashed and purged entries
 * are told apart by the WHERE clauses, which differ from function to function. Edits give a row a
 * new ver and dirty=1 together, while recording a use of the code touches neither. Failures travel
 * up as std::expected.
 */
#include "otp/otp_rows.h"

#include <fmt/format.h>

#include "clock/ids.h"
#include "clock/local_time.h"
#include "clock/version_clock.h"
#include "crypto/password_box.h"
#include "db/sqlite.h"
#include "otp/otp_link.h"
#include "text/json_text.h"
#include "text/unicode_text.h"

namespace quibra {
namespace {

constexpr int kInteger = 1;
constexpr int kNull = 5;

std::string select_otps(std::string_view rest) { return fmt::format("SELECT {}{}", kOtpColumns, rest); }

std::expected<std::int64_t, std::string> integer_column(const Statement& row, int column, const char* name) {
  // SQLite converts on reading, turning a text such as "abc" into 0, so the stored type is tested
  // before the value is taken.
  if (row.column_type(column) != kInteger)
    return std::unexpected(fmt::format("Invalid column type at index: {}, name: {}", column, name));
  return row.column_int64(column);
}

std::expected<std::uint32_t, std::string> u32_column(const Statement& row, int column, const char* name) {
  auto value = integer_column(row, column, name);
  if (!value) return std::unexpected(value.error());
  // The range is tested on the 64-bit value, before the cast: 4294967296 would otherwise wrap to 0
  // and -1 to 4294967295.
  if (*value < 0 || *value > 0xFFFFFFFFll)
    return std::unexpected(fmt::format("Integral value out of range at index {}: {}", column, *value));
  return static_cast<std::uint32_t>(*value);
}

std::expected<std::string, std::string> text_column(const Statement& row, int column, const char* name) {
  // Type 2 is SQLite's floating-point code. Text passes, and so does a blob, whose bytes are then
  // read as text.
  if (row.column_type(column) == kNull || row.column_type(column) == kInteger || row.column_type(column) == 2)
    return std::unexpected(fmt::format("Invalid column type at index: {}, name: {}", column, name));
  return row.column_text(column);
}

std::expected<std::optional<std::string>, std::string> opt_text_column(const Statement& row, int column,
                                                                       const char* name) {
  if (row.column_type(column) == kNull) return std::optional<std::string>();
  auto text = text_column(row, column, name);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

// The column indexes are positions in kOtpColumns, from 0 for id to 11 for deleted_at, and the two
// must change together: an index shifted from one text column to another would pass the type check
// unnoticed. The first column that fails ends the mapping.
std::expected<OtpRow, std::string> next_otp_row(const Statement& row) {
  OtpRow r;
  auto id = integer_column(row, 0, "id");
  if (!id) return std::unexpected(id.error());
  r.id = *id;
  std::string* texts[] = {&r.uid, &r.name, &r.acct, &r.secret};
  const char* text_names[] = {"uid", "name", "acct", "secret"};
  for (int i = 0; i < 4; ++i) {
    auto text = text_column(row, 1 + i, text_names[i]);
    if (!text) return std::unexpected(text.error());
    *texts[i] = std::move(*text);
  }
  auto digits = u32_column(row, 5, "digits");
  if (!digits) return std::unexpected(digits.error());
  r.digits = *digits;
  auto period = u32_column(row, 6, "period");
  if (!period) return std::unexpected(period.error());
  r.period = *period;
  auto algo = text_column(row, 7, "algo");
  if (!algo) return std::unexpected(algo.error());
  r.algo = std::move(*algo);
  auto pinned = integer_column(row, 8, "pinned");
  if (!pinned) return std::unexpected(pinned.error());
  r.pinned = *pinned != 0;
  auto pos = integer_column(row, 9, "pos");
  if (!pos) return std::unexpected(pos.error());
  r.pos = *pos;
  auto used_at = opt_text_column(row, 10, "used_at");
  if (!used_at) return std::unexpected(used_at.error());
  r.used_at = std::move(*used_at);
  auto deleted_at = opt_text_column(row, 11, "deleted_at");
  if (!deleted_at) return std::unexpected(deleted_at.error());
  r.deleted_at = std::move(*deleted_at);
  return r;
}

std::expected<std::vector<OtpRow>, std::string> list_otp_rows(Database& db) {
  static const std::string sql =
      select_otps(" FROM otps WHERE deleted_at IS NULL AND purged=0 ORDER BY pinned DESC, pos, id");
  auto query = db.prepare_cached(sql);
  if (!query) return std::unexpected(query.error());
  std::vector<OtpRow> rows;
  auto ran = query->for_each_row([&](const Statement& row) -> std::expected<void, std::string> {
    auto mapped = next_otp_row(row);
    if (!mapped) return std::unexpected(mapped.error());
    rows.push_back(std::move(*mapped));
    return {};
  });
  if (!ran) {
    // Rows mapped before the failure already hold secrets and are about to be dropped, so these
    // are wiped first.
    for (auto& r : rows) wipe(r.secret);
    return std::unexpected(ran.error());
  }
  return rows;
}

std::expected<std::optional<OtpRow>, std::string> load_otp(Database& db, std::int64_t id) {
  static const std::string sql = select_otps(" FROM otps WHERE id=?1 AND purged=0");
  auto query = db.prepare_cached(sql);
  if (!query) return std::unexpected(query.error());
  query->bind(1, id);
  auto more = query->step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<OtpRow>();
  auto row = next_otp_row(*query);
  if (!row) return std::unexpected(row.error());
  return std::optional<OtpRow>(std::move(*row));
}

std::expected<bool, std::string> otp_secret_exists(Database& db, std::string_view secret) {
  auto query = db.prepare_cached("SELECT COUNT(*) FROM otps WHERE secret=?1 AND deleted_at IS NULL AND purged=0");
  if (!query) return std::unexpected(query.error());
  query->bind(1, secret);
  auto more = query->step();
  if (!more) return std::unexpected(more.error());
  // COUNT(*) yields a row even when nothing matches, so the answer lies in the number and not in
  // whether a row came.
  return *more && query->column_int64(0) > 0;
}

// Each item is looked up after the previous one was inserted, which is how a duplicate inside the
// list is found: new secrets A, B, A give two ids and skipped=1. No transaction is opened here, so
// a caller that wants all or nothing has to provide one.
std::expected<AddedOtps, std::string> insert_new_otps(Database& db, const std::vector<NewOtp>& items) {
  AddedOtps added;
  for (const NewOtp& item : items) {
    auto valid = validate_new_otp(item);
    if (!valid) return std::unexpected(valid.error());
    // The lookup uses the secret as validation returned it, the same text that is stored below;
    // the raw input could miss a duplicate that was written differently.
    auto exists = otp_secret_exists(db, valid->secret);
    if (!exists) return std::unexpected(exists.error());
    if (*exists) {
      wipe(valid->secret);
      ++added.skipped;
      continue;
    }
    // Without a WHERE clause, trashed and purged rows count too. With a greatest pos of 7 the new
    // entry gets 8; in an empty table MAX is null, COALESCE gives -1 and the entry gets 0.
    auto pos = db.query_int("SELECT COALESCE(MAX(pos), -1) + 1 FROM otps");
    if (!pos) return std::unexpected(pos.error());
    auto insert = db.prepare_cached(
        "INSERT INTO otps(uid,name,acct,secret,digits,period,algo,pos,created_at,updated_at,ver,dirty) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?9,?10,1)");
    if (!insert) return std::unexpected(insert.error());
    insert->bind(1, new_uid())
        .bind(2, valid->name)
        .bind(3, valid->acct)
        .bind(4, valid->secret)
        .bind(5, static_cast<std::int64_t>(valid->digits))
        .bind(6, static_cast<std::int64_t>(valid->period))
        .bind(7, valid->algo)
        .bind(8, *pos)
        .bind(9, now_local_text())
        .bind(10, next_version_stamp());
    auto ran = insert->run();
    // Placed between the run and its check, so the secret is wiped on the failing path as well.
    wipe(valid->secret);
    if (!ran) return std::unexpected(ran.error());
    added.ids.push_back(db.last_insert_rowid());
  }
  return added;
}

std::expected<void, std::string> update_otp_name(Database& db, std::int64_t id, std::string_view name,
                                                 std::string_view acct) {
  // Trimming comes before cutting, so leading spaces do not use up the 40 code points, and a name
  // of white space alone is refused before the database is touched.
  std::string_view new_name = first_code_points(trim_unicode_space(name), 40);
  if (new_name.empty()) return std::unexpected(std::string("先写上名字"));
  std::string_view new_acct = first_code_points(trim_unicode_space(acct), 80);
  auto update = db.prepare_cached(
      "UPDATE otps SET name=?2, acct=?3, updated_at=?4, ver=?5, dirty=1 WHERE id=?1 AND deleted_at IS NULL AND "
      "purged=0");
  if (!update) return std::unexpected(update.error());
  update->bind(1, id).bind(2, new_name).bind(3, new_acct).bind(4, now_local_text()).bind(5, next_version_stamp());
  if (auto ran = update->run(); !ran) return std::unexpected(ran.error());
  // An UPDATE that matches no row still succeeds in SQLite, so only the change count reveals that
  // the entry was not live.
  if (db.changes() == 0) return std::unexpected(std::string(kOtpGoneText));
  return {};
}

std::expected<void, std::string> pin_otp_row(Database& db, std::int64_t id, bool pinned) {
  auto update = db.prepare_cached("UPDATE otps SET pinned=?2, ver=?3, dirty=1 WHERE id=?1");
  if (!update) return std::unexpected(update.error());
  update->bind(1, id).bind(2, pinned ? 1 : 0).bind(3, next_version_stamp());
  return update->run();
}

// A second call matches no row and still succeeds, so deleting twice is no error and writes no new
// stamp.
std::expected<void, std::string> delete_otp_row(Database& db, std::int64_t id) {
  auto update = db.prepare_cached("UPDATE otps SET deleted_at=?2, ver=?3, dirty=1 WHERE id=?1 AND deleted_at IS NULL");
  if (!update) return std::unexpected(update.error());
  update->bind(1, id).bind(2, now_local_text()).bind(3, next_version_stamp());
  return update->run();
}

// The commit comes after the last update, so a partly renumbered list is not committed. Entries
// missing from ids keep their pos and may then share one with a listed entry; list_otp_rows
// settles such ties by pin and id. An unknown id matches no row, but its index is still used up.
std::expected<void, std::string> reorder_otp_rows(Database& db, const std::vector<std::int64_t>& ids) {
  auto tx = Transaction::begin(db);
  if (!tx) return std::unexpected(tx.error());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // For ids {7, 3, 9} stored at pos 0, 2 and 1, entry 7 is left untouched, while 3 gets 1 and 9
    // gets 2.
    auto update = db.prepare_cached("UPDATE otps SET pos=?2, ver=?3, dirty=1 WHERE id=?1 AND pos!=?2");
    if (!update) return std::unexpected(update.error());
    update->bind(1, ids[i]).bind(2, static_cast<std::int64_t>(i)).bind(3, next_version_stamp());
    if (auto ran = update->run(); !ran) return std::unexpected(ran.error());
  }
  return tx->commit();
}

std::expected<OtpSecret, std::string> load_otp_secret(Database& db, std::int64_t id) {
  auto row = load_otp(db, id);
  if (!row) return std::unexpected(row.error());
  // load_otp also finds trashed entries, so deleted_at is tested to give them the same answer as
  // an unknown id.
  if (!*row || (*row)->deleted_at) return std::unexpected(std::string(kOtpGoneText));
  OtpRow& r = **row;
  OtpSecret out;
  // The link is built before the moves below, because its parts are views into r and a moved-from
  // string has no dependable content.
  out.uri = otpauth_link({.name = r.name, .acct = r.acct, .secret = r.secret, .algo = r.algo, .digits = r.digits,
                          .period = r.period});
  out.name = std::move(r.name);
  out.acct = std::move(r.acct);
  out.secret = std::move(r.secret);
  return out;
}

std::expected<void, std::string> mark_otp_used(Database& db, std::int64_t id) {
  auto update = db.prepare_cached("UPDATE otps SET used_at=?2 WHERE id=?1");
  if (!update) return std::unexpected(update.error());
  update->bind(1, id).bind(2, now_local_text());
  return update->run();
}

std::expected<std::string, std::string> list_otps_json(Database& db, std::uint64_t now_ms,
                                                       std::optional<std::int64_t> clock_off) {
  auto rows = list_otp_rows(db);
  if (!rows) return std::unexpected(rows.error());
  std::string out = "{\"items\":[";
  bool first = true;
  for (OtpRow& r : *rows) {
    // The codes are the last thing that needs the secret, so it is wiped before the entry is
    // written; the answer carries codes but no secret.
    CodesNow codes = otp_codes_now_next({.secret = r.secret, .algo = r.algo, .digits = r.digits, .period = r.period},
                                        now_ms);
    wipe(r.secret);
    if (!first) out += ',';
    first = false;
    out += "{\"id\":" + std::to_string(r.id) + ",\"name\":";
    append_json_string(r.name, out);
    out += ",\"acct\":";
    append_json_string(r.acct, out);
    out += ",\"digits\":" + std::to_string(r.digits) + ",\"period\":" + std::to_string(r.period);
    out += r.pinned ? ",\"pinned\":true" : ",\"pinned\":false";
    out += ",\"pos\":" + std::to_string(r.pos) + ",\"used_at\":";
    if (r.used_at) append_json_string(*r.used_at, out);
    else out += "null";
    out += ",\"code\":\"" + codes.code + "\",\"next\":\"" + codes.next +
           "\",\"left_ms\":" + std::to_string(codes.left_ms) + "}";
  }
  out += "],\"clock_off\":";
  out += clock_off ? std::to_string(*clock_off) : std::string("null");
  out += '}';
  return out;
}

}  // namespace quibra
