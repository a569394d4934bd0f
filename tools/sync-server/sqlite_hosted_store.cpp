// Phones, inbox items, support codes and the contact address in the store's SQLite file. An item's sealed bytes
// are one BLOB; a slice is read with substr, so that one piece in memory is what a chunk holds, not the item.
#include <sqlite3.h>

#include "hosted_store.h"
#include "sqlite_statement.h"

namespace quibra::server {
namespace {

// These statements run at every open, so IF NOT EXISTS leaves existing tables and their rows
// alone. The settings table that contact_email and set_contact_email use is not created here but
// by the Store's own schema, which therefore has to run first. token_hash is UNIQUE over revoked
// phones too, because revoking keeps the row.
constexpr const char* kHostedSchema = R"sql(
CREATE TABLE IF NOT EXISTS phones(
  id TEXT PRIMARY KEY, token_hash BLOB NOT NULL UNIQUE, name TEXT NOT NULL, created_at TEXT NOT NULL,
  last_seen TEXT, revoked INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS inbox_items(
  id TEXT PRIMARY KEY, phone TEXT NOT NULL, size BIGINT NOT NULL, created_at TEXT NOT NULL, data BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS support_codes(code TEXT PRIMARY KEY, expires_unix BIGINT NOT NULL, expires_at TEXT NOT NULL);
)sql";

// Invariant: `db_` belongs to the Store, which outlives this object; no transaction stays open between calls.
class SqliteHostedStore final : public HostedStore {
 public:
  explicit SqliteHostedStore(sqlite3* db) : db_(db) {}

  // sqlite3_errmsg describes the latest call on the connection and its buffer may change with the
  // next one, so the text is copied at once. Call this before anything else touches `db_`.
  std::unexpected<std::string> failure() { return std::unexpected(std::string(sqlite3_errmsg(db_))); }

  // Runs a write that yields no rows, once its values are bound. A failed prepare surfaces here
  // too, so callers need no check of their own. A write that matches no row still counts as done.
  std::expected<void, std::string> done(Stmt& s) {
    if (!s.ok() || s.step() != SQLITE_DONE) return failure();
    return {};
  }

  // Expects the columns id, name, created_at, last_seen in that order, so both phone SELECTs must
  // keep it. The null check is needed because column_text turns NULL into an empty string, which
  // would make a phone without a last_seen look as if it had one.
  static PhoneRow phone_of(Stmt& s) {
    PhoneRow p{s.column_text(0), s.column_text(1), s.column_text(2), std::nullopt};
    if (!s.column_null(3)) p.last_seen = s.column_text(3);
    return p;
  }

  std::expected<void, std::string> add_phone(const PhoneRow& phone, std::span<const std::uint8_t> token_hash) override {
    Stmt s(db_, "INSERT INTO phones(id, token_hash, name, created_at) VALUES(?1, ?2, ?3, ?4)");
    s.text(1, phone.id).blob(2, token_hash).text(3, phone.name).text(4, phone.created_at);
    return done(s);
  }

  // A revoked phone gives the same empty result as an unknown token; the error side is kept for a
  // query that failed.
  std::expected<std::optional<PhoneRow>, std::string> phone_by_token(std::span<const std::uint8_t> token_hash) override {
    Stmt s(db_, "SELECT id, name, created_at, last_seen FROM phones WHERE token_hash = ?1 AND revoked = 0");
    s.blob(1, token_hash);
    const int rc = s.step();
    if (rc == SQLITE_DONE) return std::optional<PhoneRow>();
    if (rc != SQLITE_ROW) return failure();
    return std::optional<PhoneRow>(phone_of(s));
  }

  std::expected<std::vector<PhoneRow>, std::string> list_phones() override {
    Stmt s(db_, "SELECT id, name, created_at, last_seen FROM phones WHERE revoked = 0 ORDER BY created_at, id");
    std::vector<PhoneRow> out;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) out.push_back(phone_of(s));
    if (rc != SQLITE_DONE) return failure();
    return out;
  }

  std::expected<void, std::string> touch_phone(std::string_view id, std::string_view now_text) override {
    Stmt s(db_, "UPDATE phones SET last_seen = ?1 WHERE id = ?2");
    s.text(1, now_text).text(2, id);
    return done(s);
  }

  // True only when this call did the revoking: with revoked = 0 in the condition, a repeated call
  // or an unknown id changes 0 rows and gives false. sqlite3_changes reports the latest finished
  // write, so no other write may come between.
  std::expected<bool, std::string> revoke_phone(std::string_view id) override {
    Stmt s(db_, "UPDATE phones SET revoked = 1 WHERE id = ?1 AND revoked = 0");
    s.text(1, id);
    if (auto r = done(s); !r) return std::unexpected(r.error());
    return sqlite3_changes(db_) == 1;
  }

  // The size column is taken from `sealed` itself, so it agrees with the stored bytes; inbox_slice
  // depends on that to find the end.
  std::expected<void, std::string> add_inbox_item(const InboxRow& item, std::span<const std::uint8_t> sealed) override {
    Stmt s(db_, "INSERT INTO inbox_items(id, phone, size, created_at, data) VALUES(?1, ?2, ?3, ?4, ?5)");
    s.text(1, item.id).text(2, item.phone).integer(3, static_cast<std::int64_t>(sealed.size())).text(4, item.created_at);
    s.blob(5, sealed);
    return done(s);
  }

  // Oldest first, with the id settling equal times. The data column is left out, so listing does
  // not copy any item's bytes.
  std::expected<std::vector<InboxRow>, std::string> list_inbox(std::size_t limit) override {
    Stmt s(db_, "SELECT id, phone, size, created_at FROM inbox_items ORDER BY created_at, id LIMIT ?1");
    s.integer(1, static_cast<std::int64_t>(limit));
    std::vector<InboxRow> out;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW)
      out.push_back(InboxRow{s.column_text(0), s.column_text(1), static_cast<std::uint64_t>(s.column_int(2)),
                             s.column_text(3)});
    if (rc != SQLITE_DONE) return failure();
    return out;
  }

  std::expected<std::optional<std::pair<std::vector<std::uint8_t>, bool>>, std::string> inbox_slice(
      std::string_view id, std::uint64_t offset, std::size_t max_bytes) override {
    Stmt s(db_, "SELECT size, substr(data, ?2, ?3) FROM inbox_items WHERE id = ?1");
    // substr counts from 1, hence the + 1. For an item of 1000 bytes, offset 900 and max_bytes 300
    // read from byte 901 and give the 100 bytes that remain.
    s.text(1, id).integer(2, static_cast<std::int64_t>(offset) + 1).integer(3, static_cast<std::int64_t>(max_bytes));
    const int rc = s.step();
    using Slice = std::pair<std::vector<std::uint8_t>, bool>;
    if (rc == SQLITE_DONE) return std::optional<Slice>();
    if (rc != SQLITE_ROW) return failure();
    const auto size = static_cast<std::uint64_t>(s.column_int(0));
    // At or past the end the slice is empty, whatever substr made of such an offset.
    auto bytes = offset >= size ? std::span<const std::uint8_t>() : s.column_blob(1);
    Slice slice{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), false};
    // True when the slice reaches the end: 900 + 100 >= 1000. A slice that stops exactly at the
    // end also says so, which spares the caller an extra empty read.
    slice.second = offset + slice.first.size() >= size;
    return std::optional<Slice>(std::move(slice));
  }

  std::expected<void, std::string> delete_inbox_item(std::string_view id) override {
    Stmt s(db_, "DELETE FROM inbox_items WHERE id = ?1");
    s.text(1, id);
    return done(s);
  }

  std::expected<std::uint64_t, std::string> inbox_bytes() override {
    // SUM over no rows is NULL; COALESCE makes an empty inbox count as 0.
    Stmt s(db_, "SELECT COALESCE(SUM(size), 0) FROM inbox_items");
    if (s.step() != SQLITE_ROW) return failure();
    return static_cast<std::uint64_t>(s.column_int(0));
  }

  std::expected<void, std::string> add_support_code(std::string_view code, std::int64_t expires_unix,
                                                    std::string_view expires_at) override {
    Stmt s(db_, "INSERT INTO support_codes(code, expires_unix, expires_at) VALUES(?1, ?2, ?3)");
    s.text(1, code).integer(2, expires_unix).text(3, expires_at);
    return done(s);
  }

  std::expected<bool, std::string> support_code_valid(std::string_view code, std::int64_t now_unix) override {
    // The comparison is strict: a code with expires_unix 1000 is valid at 999 and not at 1000.
    // Checking does not use the code up.
    Stmt s(db_, "SELECT 1 FROM support_codes WHERE code = ?1 AND expires_unix > ?2");
    s.text(1, code).integer(2, now_unix);
    const int rc = s.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return failure();
    return rc == SQLITE_ROW;
  }

  std::expected<std::optional<std::string>, std::string> contact_email() override {
    Stmt s(db_, "SELECT value FROM settings WHERE key = 'contact_email'");
    const int rc = s.step();
    if (rc == SQLITE_DONE) return std::optional<std::string>();
    if (rc != SQLITE_ROW) return failure();
    return std::optional<std::string>(s.column_text(0));
  }

  std::expected<void, std::string> set_contact_email(std::optional<std::string_view> email) override {
    // No address is stored as no row, which contact_email reads back as an empty optional.
    // Deleting a row that is not there succeeds as well.
    if (!email) {
      Stmt s(db_, "DELETE FROM settings WHERE key = 'contact_email'");
      return done(s);
    }
    Stmt s(db_,
           "INSERT INTO settings(key, value) VALUES('contact_email', ?1) "
           "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    s.text(1, *email);
    return done(s);
  }

 private:
  sqlite3* db_;
};

}  // namespace

// Borrows `db`: on failure the handle stays open and remains the caller's to close.
std::expected<std::unique_ptr<HostedStore>, std::string> make_sqlite_hosted_store(sqlite3* db) {
  char* message = nullptr;
  if (sqlite3_exec(db, kHostedSchema, nullptr, nullptr, &message) != SQLITE_OK) {
    // SQLite may leave `message` null, so the connection's own text stands in. It is copied before
    // sqlite3_free releases the buffer.
    std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return std::unexpected(text);
  }
  return std::unique_ptr<HostedStore>(std::make_unique<SqliteHostedStore>(db));
}

}  // namespace quibra::server
