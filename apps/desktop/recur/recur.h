// Recurrence rules of reminders: the `Repeat` record, its JSON form (the same nested in a reminder, in the
// `repeat` column and in a synced row), and `next_occurrence`, the one search that moves a repeating reminder on.
//
// Every rule works on calendar days in local time, as the reminder texts "%Y-%m-%d %H:%M" are written: a
// `LocalDateTime` carries no time zone, so a daylight-saving change never shifts an occurrence. "lunar_yearly"
// counts in the Chinese lunar calendar of recur/lunar.h.
//
// Thread-safety: every function is pure (no shared state, no allocation in `next_occurrence`) and may be called
// from any thread, also while the caller holds the database lock. `to_local_date_time` and `to_system_time`
// read the process's time zone (TZ) through localtime_r / mktime, which are safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/now.h"

namespace quibra {

// A recurrence rule. The default record is the empty rule, which repeats nothing.
//
// Fields are in the order of the rule's JSON array form and of the members its writer emits.
struct Repeat {
  // Which rule: "daily", "weekdays", "weekly", "interval", "monthly", "month_last", "month_nth", "yearly",
  // "lunar_yearly". "" and "none" repeat nothing; any other text (case matters) matches no day.
  std::string kind;
  // Weekdays 1 = Monday … 7 = Sunday. "weekly": the days of the week (empty: the due date's weekday);
  // "month_nth": the first element is the weekday. Numbers outside 1-7 never match.
  std::vector<std::uint32_t> days;
  // Day of the month 1-31 ("monthly", "yearly") or lunar day 1-30 ("lunar_yearly"); 0 = the due date's.
  std::uint32_t monthday = 0;
  // Step: weeks for "weekly", days for "interval"; 0 and 1 both mean every week / every day.
  std::uint32_t every = 0;
  // Month 1-12 ("yearly") or lunar month 1-12 ("lunar_yearly"); 0 = the due date's.
  std::uint32_t month = 0;
  // "month_nth": which occurrence of the weekday in its month, 1-5, or -1 for the last; 0 = the due date's.
  std::int32_t nth = 0;
  // "monthly": several days of the month; 0 is ignored, and a day at or past the month's length (by
  // convention 32) stands for the month's last day. Empty: `monthday` alone decides.
  std::vector<std::uint32_t> monthdays;

  bool operator==(const Repeat&) const = default;
};

// The "monthdays" entry that stands for the last day of the month.
inline constexpr std::uint32_t kLastMonthDay = 32;

// True when the rule repeats: its kind is neither "" nor "none".
bool is_repeating(const Repeat& rule);

// The field number 0-6 of a JSON key, in the order of `Repeat`; nothing for any other key. Exact, byte for byte.
std::optional<std::size_t> repeat_field_index(std::string_view key);

// Reads a rule from a parsed JSON value (of parse_json_marking_duplicates): an object (keys naming no field are
// skipped unread; a member holding the duplicate marker fails with "duplicate field `{key}`") or an array of the
// fields in order (more than seven elements fail with the invalid-length error). Missing fields keep their
// defaults. Numbers must be integers in the field's range (a fraction, an exponent, a string of digits or null
// fails). Any failure refuses the whole rule; the error is the reader's detail text (text/record_json.h).
std::expected<Repeat, std::string> deserialize_repeat(const nlohmann::json& value);

// The same as a value of a record that holds a rule.
std::expected<void, std::string> read_json(const nlohmann::json& value, Repeat& out);

// The same reader on JSON text (the stored `repeat` column), read with parse_json_marking_duplicates so that a
// key given twice is seen; anything but white space after the value fails.
std::expected<Repeat, std::string> visit_repeat_map(std::string_view text);

// Appends the rule to `out` as one compact JSON object: kind, days, monthday, every, month, nth, and monthdays
// only when that list is not empty. Fails only for a kind that is not valid UTF-8; `out` is then unchanged.
std::expected<void, std::string> write_repeat(const Repeat& rule, std::string& out);

// A local date and time as a wall clock shows it, without a time zone. Microseconds keep the whole range of
// years -32767 to 32767 within 64 bits.
using LocalDateTime = std::chrono::local_time<std::chrono::microseconds>;

// The earliest moment strictly after `after` that has the time of day of `due` (fraction of a second included)
// and falls on a day the rule matches, looking at the 800 calendar days that begin with the day of `after`.
// Pieces the rule leaves at 0 (weekday, day of month, month, week of month, lunar date) come from `due`.
// Nothing for a rule that does not repeat, when no day within the 800 matches, or for dates outside the years
// -32767 to 32767.
std::optional<LocalDateTime> next_occurrence(const Repeat& rule, LocalDateTime due, LocalDateTime after);

// Days of the date's month, 28-31. The December of the last year the date types hold counts as 28 days, since
// the month after it cannot be formed.
std::uint32_t month_length(std::chrono::year_month_day date);

// Which week of its month a date lies in, 1-5: days 1-7 give 1, 29-31 give 5.
std::uint32_t week_of_month(std::chrono::year_month_day date);

// The local date-time of a moment in the process's time zone (localtime_r), with the fraction of the second
// (to the microsecond).
LocalDateTime to_local_date_time(SystemTime at);

// The moment of a local date-time in the process's time zone (mktime; the zone's rules decide a time that a
// daylight-saving change skips or repeats). Nothing when mktime cannot represent it.
std::optional<SystemTime> to_system_time(LocalDateTime local);

}  // namespace quibra
