/*
 * Keeps launch statistics as one JSON text in the key-value table: launches per entry, the time of
 * the last one, and the entry last chosen for each search text. Recording a launch loads the text,
 * counts in memory and writes the whole text back. Reading is all or nothing: one value of the
 * wrong shape rejects the text, and loading then yields empty statistics.
 */
#include "launcher/launch_stats.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/kv.h"
#include "text/strict_json.h"
#include "text/unicode_lower.h"
#include "text/unicode_text.h"

namespace quibra {

namespace {

using json = nlohmann::json;

}  // namespace

std::optional<Stats> parse_launch_stats(std::string_view text) {
  // Repeats inside the three maps keep the later value, so only the top level is read with the marking reader.
  auto marked = parse_json_marking_duplicates(text);
  if (!marked || !marked->is_object()) return std::nullopt;
  // {"n":{},"n":{}} is refused here, since the second parse below has no markers to tell a repeat
  // by.
  for (const char* key : {"n", "last", "q"})
    if (marked->contains(key) && is_duplicate_marker((*marked)[key])) return std::nullopt;
  auto value = parse_json_within_limit(text);
  if (!value || !value->is_object()) return std::nullopt;
  Stats stats;
  if (auto it = value->find("n"); it != value->end()) {
    if (!it->is_object()) return std::nullopt;
    for (const auto& [id, count] : it->items()) {
      // Checked before narrowing to 32 bits: 4294967295 passes, 4294967296 rejects the text, and
      // so does a negative or fractional count.
      if (!count.is_number_unsigned() || count.get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
      stats.n[id] = static_cast<std::uint32_t>(count.get<std::uint64_t>());
    }
  }
  if (auto it = value->find("last"); it != value->end()) {
    if (!it->is_object()) return std::nullopt;
    for (const auto& [id, at] : it->items()) {
      if (!at.is_number_integer()) return std::nullopt;
      // The parser holds non-negative integers as unsigned, so a value above INT64_MAX would turn
      // negative in the conversion below. Negative times are accepted.
      if (at.is_number_unsigned() && at.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      stats.last[id] = at.get<std::int64_t>();
    }
  }
  if (auto it = value->find("q"); it != value->end()) {
    if (!it->is_object()) return std::nullopt;
    for (const auto& [query, pair] : it->items()) {
      // Each value is a pair [entry id, time], the shape `write_launch_stats` gives it.
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_number_integer())
        return std::nullopt;
      if (pair[1].is_number_unsigned() && pair[1].get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
      stats.q[query] = {pair[0].get<std::string>(), pair[1].get<std::int64_t>()};
    }
  }
  return stats;
}

std::string write_launch_stats(const Stats& stats) {
  nlohmann::ordered_json out;
  // Set even when the map is empty, so that the text holds {} for it.
  out["n"] = json::object();
  for (const auto& [id, count] : stats.n) out["n"][id] = count;
  out["last"] = json::object();
  for (const auto& [id, at] : stats.last) out["last"][id] = at;
  out["q"] = json::object();
  for (const auto& [query, pair] : stats.q) out["q"][query] = json::array({pair.first, pair.second});
  // Invalid UTF-8 in an id or query is written as the replacement character; the default handler
  // would throw.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

void count_launch(Stats& stats, std::string_view id, const std::optional<std::string>& query, std::int64_t now_ms) {
  const std::string key_id(id);
  stats.n[key_id] += 1;
  stats.last[key_id] = now_ms;
  if (query) {
    // " Fire " and "fire" share one key, and a later launch replaces the entry remembered for it.
    // A query that is blank or too long is not kept, but the launch itself is already counted.
    const std::string key = lower_unicode(trim_unicode_space(*query));
    if (!key.empty() && count_code_points(key) <= kMaxQueryChars) stats.q[key] = {key_id, now_ms};
  }
  if (stats.q.size() <= kMaxStatsQueries) return;
  // Oldest first; equal times by key (a map's order is already byte order, and the sort is stable).
  std::vector<std::pair<std::int64_t, std::string>> order;
  for (const auto& [query_key, pair] : stats.q) order.emplace_back(pair.second, query_key);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Erases just the surplus: two queries over the limit remove the two oldest.
  for (std::size_t i = 0; stats.q.size() > kMaxStatsQueries; ++i) stats.q.erase(order[i].second);
}

Stats load_launch_stats(AppState& state) {
  auto text = state.db.with([](Database& db) { return kv_get(db, "launch_stats"); });
  // Either layer of the result being empty means there is no text to parse.
  if (!text || !*text) return {};
  return parse_launch_stats(**text).value_or(Stats{});
}

void record_launch(AppState& state, std::string_view id, const std::optional<std::string>& query,
                   std::int64_t now_ms) {
  Stats stats = load_launch_stats(state);
  count_launch(stats, id, query, now_ms);
  const std::string text = write_launch_stats(stats);
  state.db.with([&text](Database& db) { (void)kv_set(db, "launch_stats", text); });
}

}  // namespace quibra
