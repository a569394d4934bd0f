// Version stamps: the text version of every synced row, "TTTTTTTTTTTTT-CCCC-NNNNNNNNNNNN" (Unix milliseconds,
// a counter within the millisecond, the issuing computer's device id). Stamps are compared as plain byte strings
// everywhere, so the clock only issues stamps whose time part has exactly 13 digits and whose counter has exactly
// 4; then byte order equals the order of (time, counter), and the node breaks ties between computers.
//
// Thread-safety: every function and every member of `VersionClock` may be called from any thread; each holds the
// clock's own mutex for its whole run. Callers that write rows hold the database lock first and take a stamp
// inside it; the clock never touches the database, so the lock order is always database, then clock.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quibra {

// The largest time part a stamp may carry: 13 decimal digits. A larger one would sort below smaller times.
inline constexpr std::int64_t kMaxStampMs = 9'999'999'999'999;

// The node part of stamps issued before the clock was seeded with the device id.
inline constexpr std::string_view kUnseededNode = "000000000000";

// The clock that issues version stamps. One process-wide instance serves the program (`version_clock()`); tests
// may make their own.
//
// Invariant: absent until `set_node` or the first `next`; once present, (last_ms, counter) never decreases, so
// every stamp issued is strictly greater than every stamp issued or adopted before it, whatever the wall clock
// does. last_ms never exceeds kMaxStampMs through `observe`.
class VersionClock {
 public:
  struct State {
    std::string node;          // the node part of every stamp issued
    std::int64_t last_ms = 0;  // time part of the last stamp issued or adopted, Unix milliseconds
    std::uint32_t counter = 0; // counter part of the last stamp issued or adopted (may exceed 9999 when adopted)
  };

  // The next stamp: the current time (quibra::now()) when it lies past the last stamp, else the last time part
  // with the counter one higher; after counter 9999 the time part moves on by one millisecond and the counter
  // starts at 0. Never fails.
  std::string next();

  // Raises the clock to a stamp seen elsewhere (another computer, storage). Only the time and counter pieces
  // are read (signed 64-bit and unsigned 32-bit decimals, an optional leading "+"); text that is not such a
  // stamp, a stamp whose time part needs more than 13 digits, and a stamp not greater than the clock change
  // nothing. An absent clock ignores observed stamps.
  void observe(std::string_view stamp);

  // Makes the clock present with this node. The (last_ms, counter) already reached in this process are kept,
  // so stamps keep increasing even if the database is opened a second time.
  void set_node(std::string node);

  // A copy of the state, or nullopt while the clock is absent.
  std::optional<State> state() const;

  // Puts back a state taken with `state()` (nullopt: absent), lower or not. The program never calls it: it is for
  // tests that run several computers in one process, one at a time, each with a clock of its own.
  void restore(std::optional<State> state);

 private:
  mutable std::mutex mutex_;
  std::optional<State> state_;  // guarded by mutex_
};

// The process-wide clock.
VersionClock& version_clock();

// The process-wide clock's `next`, `observe` and `set_node`.
std::string next_version_stamp();
void observe_version_stamp(std::string_view stamp);
void set_clock_node(std::string node);


}  // namespace quibra
