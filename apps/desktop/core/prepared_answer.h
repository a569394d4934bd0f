// An answer made ahead of its first ask, while nothing waits on the database: the main page's reminder list, read
// while the browser makes the main window at start, instead of after the page has asked for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "db/readers.h"
#include "db/sqlite.h"

namespace quibra {

// One answer, made at most once and given at most once. It is given only while the database is as it was when the
// answer was read: the maker reads, on a reading connection of the pool, that connection's change mark first and
// the answer after it, and hands the connection over with them; the taker asks the same connection for its mark
// again (a commit of any other connection in between moves it, so the answer is dropped and read anew). The check
// never touches the writing connection, so an ask is never held behind its lock (the daily snapshot, a purge).
// Thread-safe: every member may be called from any thread.
class PreparedAnswer {
 public:
  // Claims the making: false when it was claimed before, or when the answer was asked for or dropped first (then
  // nothing is to be made).
  bool begin();
  // Keeps what was made: the reading connection it was read on, that connection's change mark read before the
  // answer, and the answer; nothing for a failed read. Wakes a taker waiting for it. Kept only when nothing took or
  // dropped it meanwhile; the connection goes back to its pool when the answer is taken or dropped.
  void finish(std::optional<ReaderPool::Lease> reader, std::optional<ChangeMark> mark,
              std::optional<std::string> answer);
  // The answer, once, when the connection it was read on still has the mark it was read under. While it is being
  // made the taker waits for it, `wait` at most. Every later call gives nothing at once.
  std::optional<std::string> take(std::chrono::milliseconds wait);
  // Frees an answer nobody asked for; a making under way keeps nothing.
  void drop();

 private:
  enum class Stage { Unclaimed, Making, Made, Spent };
  std::mutex mutex_;
  std::condition_variable made_;
  // Invariant: reader_, mark_ and answer_ hold a value only in Made; Spent is final.
  Stage stage_ = Stage::Unclaimed;
  std::optional<ReaderPool::Lease> reader_;
  std::optional<ChangeMark> mark_;
  std::string answer_;
};

}  // namespace quibra
