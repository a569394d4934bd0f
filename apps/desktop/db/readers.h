// Reading connections to the database file, beside the one writing connection of the application state.
//
// Where the connections live: the writing connection is `AppState::db`, behind the database lock, and every write
// and every read that must see a write of its own caller's unfinished transaction goes there. The pool holds up
// to `kMaxReaders` more connections to the same file, opened when a read first needs one and kept for the run;
// they only read (`query_only`). SQLite's WAL lets each of them read the last committed state while the writer
// writes, so a long read such as the reminder list never holds a save back, and a save never waits for one.
// A reader sees every commit that ended before its read began.
//
// Thread-safety: every member may be called from any thread. The pool's mutex guards the idle list and the count
// of open connections; a lent connection belongs to the thread that holds its `Lease` until the lease ends.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "db/sqlite.h"

namespace quibra {

class ReaderPool {
 public:
  // At most this many reading connections at once; a read asked for beyond that waits for one to come back.
  static constexpr std::size_t kMaxReaders = 4;

  // One connection lent for one read; handed back when the lease ends.
  class Lease {
   public:
    Lease(Lease&& other) noexcept
        : pool_(std::exchange(other.pool_, nullptr)), generation_(other.generation_), db_(std::move(other.db_)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Database& db() { return db_; }

   private:
    friend class ReaderPool;
    Lease(ReaderPool* pool, std::size_t generation, Database db)
        : pool_(pool), generation_(generation), db_(std::move(db)) {}
    ReaderPool* pool_;
    std::size_t generation_;  // the pool's opening it belongs to
    Database db_;
  };

  ReaderPool() = default;
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;

  // Names the database file the readers open (it must exist with its schema, in WAL). Until then, and after
  // close(), no connection is lent. Called by the start-up step once the writing connection is open.
  void open(std::filesystem::path file);
  // Closes the idle connections and lends no more; connections lent now are closed when handed back.
  void close();

  // A connection for one read: an idle one, a new one while fewer than kMaxReaders are open, else the first one
  // handed back. Nothing when the pool is not open or a new connection cannot be opened (the caller then reads
  // on the writing connection).
  std::optional<Lease> acquire();

 private:
  void give_back(std::size_t generation, Database db);

  std::mutex mutex_;
  std::condition_variable returned_;
  std::optional<std::filesystem::path> file_;  // guarded by mutex_; none: closed
  std::vector<Database> idle_;                 // guarded by mutex_
  std::size_t open_ = 0;                       // guarded by mutex_: connections open, idle or lent
  std::size_t generation_ = 0;                 // guarded by mutex_: bumped by open() and close()
};

}  // namespace quibra
