// A thin wrapper over SQLite: a connection, a prepared statement and a transaction guard. Failures are values
// carrying SQLite's own message text; nothing throws.
//
// Thread-safety: connections are opened in SQLite's multi-thread mode, so one `Database`, its statement cache
// and the statements made from it must be used by one thread at a time. The application state keeps the one
// writing connection behind its lock (`AppState::db`); whoever holds that lock may use it. Reading connections
// live in a `ReaderPool` (db/readers.h), each lent to one thread at a time. Different connections may be used on
// different threads at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

namespace quibra {

class Database;

// Where the stored data stands as one connection sees it. Two equal marks of the same connection mean that no row
// changed in between, neither through this connection nor through any other.
struct ChangeMark {
  std::uint64_t connection = 0;  // the connection's number in this process (never 0 for an open one)
  std::int64_t own_changes = 0;  // rows changed by this connection since it was opened
  std::int64_t data_version = 0; // SQLite's data version: moves with every commit of another connection
  bool operator==(const ChangeMark&) const = default;
};

// One prepared statement. Binds are numbered from 1 as in the SQL text (?1, ?2, …). A bind that fails is
// remembered and reported by the next `step`/`run`, so calls can be chained. Columns are numbered from 0.
// Must not outlive its connection's use. An owned statement is finalized on destruction; one lent by the
// connection's cache (`Database::prepare_cached`) is reset, its bindings cleared, and handed back.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::string_view text);  // bound as TEXT (copied)
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind_blob(int index, std::string_view bytes);
  Statement& bind_null(int index);
  // Binds the text, or NULL when absent.
  Statement& bind(int index, const std::optional<std::string>& text);

  // Runs one step: true when a row is ready to be read, false when the statement is done.
  std::expected<bool, std::string> step();
  // Steps until done, ignoring any rows.
  std::expected<void, std::string> run();
  // Steps through every row and calls `on_row(*this)` for each while it is ready to be read. `on_row` returns
  // nothing, or std::expected<void, std::string> to stop at its first failure. The error is SQLite's message or
  // the callback's.
  template <typename OnRow>
  std::expected<void, std::string> for_each_row(OnRow&& on_row) {
    for (;;) {
      auto more = step();
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      if constexpr (std::is_void_v<decltype(on_row(*this))>) {
        on_row(*this);
      } else if (auto done = on_row(*this); !done) {
        return std::unexpected(done.error());
      }
    }
  }
  // Makes the statement ready to run again with the same bindings (or new ones).
  void reset();

  int column_count() const;
  // The value's storage class as SQLite numbers it: 1 integer, 2 real, 3 text, 4 blob, 5 NULL.
  int column_type(int column) const;
  bool column_is_null(int column) const;
  // The text without a copy; valid until the next step, reset or read of the same column in another form.
  std::string_view column_view(int column) const;
  std::string column_text(int column) const;  // NULL reads as ""
  std::optional<std::string> column_opt_text(int column) const;
  std::int64_t column_int64(int column) const;  // NULL reads as 0
  double column_double(int column) const;
  std::string column_blob(int column) const;

 private:
  friend class Database;
  Statement(sqlite3_stmt* stmt, sqlite3* db, bool* lent = nullptr) : stmt_(stmt), db_(db), lent_(lent) {}
  void note_bind(int rc);
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  bool* lent_ = nullptr;  // the cache entry's "in use" mark while lent; null for an owned statement
  std::optional<std::string> bind_error_;  // the first failed bind since the last step
};

// One connection. Move-only; closed on destruction. A default-constructed Database is closed, and every
// operation on it fails with an error text.
class Database {
 public:
  // Opens (creating when missing) a database file read-write in multi-thread mode, with the busy time-out of
  // 5,000 ms and full sync of every commit.
  static std::expected<Database, std::string> open(const std::filesystem::path& file);
  // Opens an existing file read-write without creating it (used to look at a file before deciding what it is).
  static std::expected<Database, std::string> open_existing(const std::filesystem::path& file);

  Database();
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  bool is_open() const { return db_ != nullptr; }
  void close();

  // Runs one or more statements without parameters.
  std::expected<void, std::string> exec(std::string_view sql);
  // Prepares one statement. Text after the first statement is an error rather than silently ignored.
  std::expected<Statement, std::string> prepare(std::string_view sql);
  // The same statement text prepared once for the life of the connection and lent on every later call. While
  // it is lent, a second call with the same text prepares an owned copy instead (a nested use never shares
  // one statement).
  std::expected<Statement, std::string> prepare_cached(std::string_view sql);
  // Prepares, runs a statement whose first column of the first row is an integer, and gives it (0 when there
  // is no row).
  std::expected<std::int64_t, std::string> query_int(std::string_view sql);

  // The mark of the data as it stands now; fails when the connection is closed or the version cannot be read.
  std::expected<ChangeMark, std::string> change_mark();

  std::int64_t changes() const;            // rows changed by the last INSERT, UPDATE or DELETE
  std::int64_t last_insert_rowid() const;  // rowid of the last INSERT
  std::string error_text() const;          // SQLite's message for the last failure on this connection

  sqlite3* handle() const { return db_; }

 private:
  struct StatementCache;
  static std::expected<Database, std::string> open_with(const std::filesystem::path& file, int flags);
  explicit Database(sqlite3* db);
  sqlite3* db_ = nullptr;
  std::uint64_t number_ = 0;  // this connection's number in the process, from 1
  std::unique_ptr<StatementCache> cache_;  // the statements of prepare_cached; finalized before the close
};

// A transaction that rolls back unless committed. The connection must outlive the guard.
class Transaction {
 public:
  enum class Kind { Deferred, Immediate };

  static std::expected<Transaction, std::string> begin(Database& db, Kind kind = Kind::Deferred);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Commits. On failure the transaction is rolled back and SQLite's message returned.
  std::expected<void, std::string> commit();
  // Rolls back now (the destructor does the same).
  void rollback();

 private:
  explicit Transaction(Database* db) : db_(db) {}
  Database* db_ = nullptr;  // null once committed or rolled back
};

}  // namespace quibra
