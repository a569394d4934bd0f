// The launch statistics: how often each entry was opened, when last, and which entry the user opened for a typed
// query, kept as one JSON text under the key-value entry "launch_stats" so that the pages can rank by habit.
//
// Thread-safety: pure functions, and `load_launch_stats` / `record_launch`, which take the database lock of the
// application state for one statement each.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/app_state.h"

namespace quibra {

struct Stats {
  std::map<std::string, std::uint32_t> n;     // entry id → times opened
  std::map<std::string, std::int64_t> last;   // entry id → last opened, Unix milliseconds (UTC)
  // Typed query (trimmed, lower-cased, at most 20 characters) → the entry last opened through it, and when.
  std::map<std::string, std::pair<std::string, std::int64_t>> q;
  bool operator==(const Stats&) const = default;
};

inline constexpr std::size_t kMaxStatsQueries = 400;
inline constexpr std::size_t kMaxQueryChars = 20;

// Reads the stored text leniently: missing maps are empty, unknown keys are skipped, a key repeated inside a map
// keeps its later value. Nothing (treated as empty by callers) for text that is not JSON, a repeated top-level key
// or a value of the wrong type or range.
std::optional<Stats> parse_launch_stats(std::string_view text);
// {"n":…,"last":…,"q":…}
std::string write_launch_stats(const Stats& stats);

// Counts one launch of `id` at `now_ms`, with the typed query when given; prunes `q` to the 400 newest.
void count_launch(Stats& stats, std::string_view id, const std::optional<std::string>& query, std::int64_t now_ms);

// The stored statistics (empty when absent or unreadable), and reading, counting and storing one launch (a failed
// store is ignored).
Stats load_launch_stats(AppState& state);
void record_launch(AppState& state, std::string_view id, const std::optional<std::string>& query,
                   std::int64_t now_ms);

}  // namespace quibra
