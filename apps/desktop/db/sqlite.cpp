/*
 * Wraps SQLite handles in owning C++ objects and turns its return codes into std::expected values.
 * A Database opens the connection and prepares statements, a Statement then takes binds, steps and
 * column reads in that order, and a Transaction sends BEGIN, COMMIT or ROLLBACK through
 * Database::exec. Cached statements stay the property of the connection: the Statement handed out
 * borrows the handle together with a pointer to its `lent` mark. Such a loan has to end before
 * close() destroys the cache.
 */
#include "sqlite.h"

#include <sqlite3.h>

#include <atomic>
#include <cctype>
#include <string>
#include <unordered_map>
#include <utility>

namespace quibra {

namespace {

constexpr int kBusyTimeoutMs = 5000;

// Prefers the connection's own text and falls back to the generic one for `rc`, as when opening
// gave no handle. Call it right after the failure, since a later SQLite call may replace the text.
std::string message_of(sqlite3* db, int rc) {
  if (db != nullptr) {
    const char* msg = sqlite3_errmsg(db);
    if (msg != nullptr && *msg != '\0') return msg;
  }
  return sqlite3_errstr(rc);
}

// Null and "" count as blank. A comment does not: after "SELECT 1; -- x" the '-' makes this false,
// so prepare() refuses the text.
bool only_space(const char* text) {
  for (; text != nullptr && *text != '\0'; ++text)
    if (!std::isspace(static_cast<unsigned char>(*text))) return false;
  return true;
}

}  // namespace

// ---- Statement ----

// Statements of one connection prepared once, by their text. An entry is lent to one `Statement` at a time.
struct Database::StatementCache {
  struct Entry {
    sqlite3_stmt* stmt = nullptr;
    bool lent = false;  // a Statement holds it now
  };
  std::unordered_map<std::string, Entry> entries;  // node-based: `lent` keeps its address

  // Finalizes lent entries too, so no Statement may still be on loan here.
  ~StatementCache() {
    for (auto& [sql, entry] : entries) sqlite3_finalize(entry.stmt);
  }
};

// Emptying the source leaves one object to finalize the handle or end the loan.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      db_(std::exchange(other.db_, nullptr)),
      lent_(std::exchange(other.lent_, nullptr)),
      bind_error_(std::move(other.bind_error_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // Without this the old handle would leak, or its cache entry would stay lent for good.
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
    lent_ = std::exchange(other.lent_, nullptr);
    bind_error_ = std::move(other.bind_error_);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (stmt_ == nullptr) return;
  if (lent_ != nullptr) {
    // The reset ends a read left half way; clearing the bindings lets the next borrower start with
    // every parameter NULL.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *std::exchange(lent_, nullptr) = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

void Statement::note_bind(int rc) {
  // Keeps the first failure of a chain and copies its text at once, before the next bind can
  // change it.
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = message_of(db_, rc);
}

Statement& Statement::bind(int index, std::string_view text) {
  if (stmt_ == nullptr) return *this;
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may die after this call. A view with
  // a null data pointer binds NULL, not "".
  note_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (stmt_ == nullptr) return *this;
  note_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  if (stmt_ == nullptr) return *this;
  note_bind(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind_blob(int index, std::string_view bytes) {
  if (stmt_ == nullptr) return *this;
  note_bind(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bind_null(int index) {
  if (stmt_ == nullptr) return *this;
  note_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

std::expected<bool, std::string> Statement::step() {
  if (stmt_ == nullptr) return std::unexpected(std::string("statement not prepared"));
  // Reported once and cleared; the statement has not run at that point.
  if (bind_error_) return std::unexpected(*std::exchange(bind_error_, std::nullopt));
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Copied before the reset, which is itself a call on the connection.
  std::string error = message_of(db_, rc);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(error));
}

std::expected<void, std::string> Statement::run() {
  return for_each_row([](Statement&) {});
}

// Bind new values after this call, not before: SQLite keeps the bindings, but a remembered bind
// failure is dropped here.
void Statement::reset() {
  if (stmt_ == nullptr) return;
  sqlite3_reset(stmt_);
  bind_error_.reset();
}

int Statement::column_count() const { return stmt_ == nullptr ? 0 : sqlite3_column_count(stmt_); }

int Statement::column_type(int column) const {
  return stmt_ == nullptr ? SQLITE_NULL : sqlite3_column_type(stmt_, column);
}

std::string_view Statement::column_view(int column) const {
  if (stmt_ == nullptr) return {};
  // The text is fetched before its size because this call may convert the value: an integer 42
  // becomes "42", and only then is the byte count 2.
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

bool Statement::column_is_null(int column) const {
  return stmt_ == nullptr || sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::string Statement::column_text(int column) const {
  if (stmt_ == nullptr) return {};
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::optional<std::string> Statement::column_opt_text(int column) const {
  // Tested before the text is read, since the type is no longer defined after a conversion. This
  // keeps NULL apart from "".
  if (column_is_null(column)) return std::nullopt;
  return column_text(column);
}

std::int64_t Statement::column_int64(int column) const {
  return stmt_ == nullptr ? 0 : sqlite3_column_int64(stmt_, column);
}

double Statement::column_double(int column) const {
  return stmt_ == nullptr ? 0.0 : sqlite3_column_double(stmt_, column);
}

std::string Statement::column_blob(int column) const {
  if (stmt_ == nullptr) return {};
  const void* data = sqlite3_column_blob(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  // SQLite gives a null pointer for a zero-length blob as well, so both read as "".
  if (data == nullptr) return {};
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// ---- Database ----

std::expected<Database, std::string> Database::open_with(const std::filesystem::path& file, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle that holds the message and must be closed.
    std::string error = message_of(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // From here `conn` owns the handle, so the early return below closes it.
  Database conn(db);
  // Every commit reaches the disk before it is reported done, so an acknowledged write survives a crash of
  // the program and of the machine alike.
  if (auto ok = conn.exec("PRAGMA synchronous=FULL;"); !ok) return std::unexpected(ok.error());
  return conn;
}

std::expected<Database, std::string> Database::open(const std::filesystem::path& file) {
  return open_with(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

std::expected<Database, std::string> Database::open_existing(const std::filesystem::path& file) {
  return open_with(file, SQLITE_OPEN_READWRITE);
}

Database::Database() = default;

Database::Database(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>()) {
  static std::atomic<std::uint64_t> opened{0};
  // Counts from 1, which leaves 0 for closed objects. Atomic because connections may be opened on
  // several threads at once.
  number_ = ++opened;
}

// The number travels with the handle, so marks taken before a move stay comparable afterwards.
Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      number_(std::exchange(other.number_, 0)),
      cache_(std::move(other.cache_)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    number_ = std::exchange(other.number_, 0);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Database::~Database() { close(); }

void Database::close() {
  // Cached statements go first; left alive, they would hold the connection open past the close.
  cache_.reset();
  // close_v2 defers the close until every statement of the connection is finalized.
  if (db_ != nullptr) sqlite3_close_v2(std::exchange(db_, nullptr));
}

// Statements run in order, and outside a transaction those before a failing one keep their effect.
std::expected<void, std::string> Database::exec(std::string_view sql) {
  if (db_ == nullptr) return std::unexpected(std::string("database not open"));
  // sqlite3_exec needs a terminating zero, which a view does not promise.
  std::string text(sql);
  char* error = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
  if (rc == SQLITE_OK) return {};
  std::string message = error != nullptr ? std::string(error) : message_of(db_, rc);
  sqlite3_free(error);
  return std::unexpected(std::move(message));
}

std::expected<Statement, std::string> Database::prepare(std::string_view sql) {
  if (db_ == nullptr) return std::unexpected(std::string("database not open"));
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(message_of(db_, rc));
  // Blank or comment-only SQL prepares without an error but yields no statement.
  if (stmt == nullptr) return std::unexpected(std::string("empty statement"));
  // Owned before the tail is checked, so the refusal below also finalizes it.
  Statement statement(stmt, db_);
  // For "SELECT 1; " (10 bytes) the tail starts at offset 9, leaving one space, which is accepted.
  std::string rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  if (!only_space(rest.c_str())) return std::unexpected(std::string("more than one statement in: ") + std::string(sql));
  return statement;
}

std::expected<Statement, std::string> Database::prepare_cached(std::string_view sql) {
  if (db_ == nullptr || cache_ == nullptr) return std::unexpected(std::string("database not open"));
  // The key is the exact text and entries stay until the close, so pass changing values as binds
  // rather than inside the SQL.
  auto it = cache_->entries.find(std::string(sql));
  if (it != cache_->entries.end() && it->second.lent) return prepare(sql);
  if (it == cache_->entries.end()) {
    auto fresh = prepare(sql);
    if (!fresh) return fresh;
    // Takes the handle out of `fresh`, whose destructor would otherwise finalize the cached
    // statement.
    it = cache_->entries.emplace(std::string(sql), StatementCache::Entry{std::exchange(fresh->stmt_, nullptr)}).first;
  }
  it->second.lent = true;
  return Statement(it->second.stmt, db_, &it->second.lent);
}

std::expected<std::int64_t, std::string> Database::query_int(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // A NULL, such as MAX over an empty table, also gives 0.
  return *row ? stmt->column_int64(0) : 0;
}

std::expected<ChangeMark, std::string> Database::change_mark() {
  auto version = prepare_cached("PRAGMA data_version");
  if (!version) return std::unexpected(version.error());
  auto row = version->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(std::string("no data version"));
  // Both counters are needed: SQLite's data version ignores this connection's own commits, and the
  // change total ignores other connections. From {3, 10, 5}, updating two rows here gives {3, 12,
  // 5}; a commit elsewhere then moves only the last number.
  return ChangeMark{number_, sqlite3_total_changes64(db_), version->column_int64(0)};
}

std::int64_t Database::changes() const { return db_ == nullptr ? 0 : sqlite3_changes64(db_); }

std::int64_t Database::last_insert_rowid() const { return db_ == nullptr ? 0 : sqlite3_last_insert_rowid(db_); }

std::string Database::error_text() const { return db_ == nullptr ? "database not open" : sqlite3_errmsg(db_); }

// ---- Transaction ----

std::expected<Transaction, std::string> Transaction::begin(Database& db, Kind kind) {
  // IMMEDIATE takes the write lock now, so a busy database fails here instead of at the first
  // write.
  auto ok = db.exec(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  if (!ok) return std::unexpected(ok.error());
  return Transaction(&db);
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() { rollback(); }

std::expected<void, std::string> Transaction::commit() {
  if (db_ == nullptr) return std::unexpected(std::string("transaction already ended"));
  auto ok = db_->exec("COMMIT");
  if (!ok) {
    // A refused COMMIT, for example on a busy database, can leave the transaction open. `ok`
    // already holds its own copy of the message.
    rollback();
    return ok;
  }
  db_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (db_ == nullptr) return;
  // SQLite may already have rolled back by itself after some errors; a ROLLBACK then would fail.
  if (db_->handle() != nullptr && sqlite3_get_autocommit(db_->handle()) == 0) (void)db_->exec("ROLLBACK");
  db_ = nullptr;
}

}  // namespace quibra
