/*
 * Converts between local date-time texts and `LocalDateTime`. Parsing consumes a view from the
 * front, field by field, then checks the clock ranges and finally the calendar date. Formatting
 * goes the other way by splitting the value into a date and a time of day. Only `local_now`
 * involves the time zone; the rest is plain calendar arithmetic.
 */
#include "reminders/minute_time.h"

#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "text/unicode_text.h"
#include "platform/now.h"

namespace quibra {
namespace {

using namespace std::chrono;

// Reads a run of ASCII digits of `min`-`max` characters from the front of `text`; moves `text` past it.
std::optional<std::int64_t> take_number(std::string_view& text, std::size_t min, std::size_t max) {
  // Stops after `max` digits and leaves the rest, so "123-" read with a maximum of 2 yields 12 and
  // the caller's separator check then fails on "3". On failure `text` is not moved.
  std::size_t n = 0;
  std::int64_t value = 0;
  while (n < text.size() && n < max && text[n] >= '0' && text[n] <= '9') {
    value = value * 10 + (text[n] - '0');
    if (value > 99'999) return std::nullopt;  // far past any year the date types hold
    ++n;
  }
  if (n < min) return std::nullopt;
  text.remove_prefix(n);
  return value;
}

bool take_char(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// The date and time of day of "%Y-%m-%d %H:%M", then ":%S" when `with_seconds`.
std::optional<LocalDateTime> parse_local_text(std::string_view text, bool with_seconds) {
  text = trim_unicode_space(text);
  // Padding is optional, so "2025-3-9 8:05" reads the same as "2025-03-09 08:05". A sign is
  // refused, as only digits count.
  auto y = take_number(text, 1, 5);
  if (!y || !take_char(text, '-')) return std::nullopt;
  auto m = take_number(text, 1, 2);
  if (!m || !take_char(text, '-')) return std::nullopt;
  auto d = take_number(text, 1, 2);
  if (!d || !take_char(text, ' ')) return std::nullopt;
  auto hh = take_number(text, 1, 2);
  if (!hh || !take_char(text, ':')) return std::nullopt;
  auto mm = take_number(text, 1, 2);
  if (!mm) return std::nullopt;
  std::int64_t ss = 0;
  if (with_seconds) {
    if (!take_char(text, ':')) return std::nullopt;
    auto s = take_number(text, 1, 2);
    if (!s) return std::nullopt;
    ss = *s;
  }
  // Leftover text refuses the whole value, which is why a text with seconds fails in the minute
  // form.
  if (!text.empty()) return std::nullopt;
  // The year must be bounded before it goes into `year`, which holds no more than 32767. A leap
  // second, :60, is refused.
  if (*y > 32767 || *hh > 23 || *mm > 59 || ss > 59) return std::nullopt;
  year_month_day date{year{static_cast<int>(*y)}, month{static_cast<unsigned>(*m)}, day{static_cast<unsigned>(*d)}};
  // Month and day are checked here together: month 13, day 0 and 2025-02-29 all fail.
  if (!date.ok()) return std::nullopt;
  return LocalDateTime{local_days{date}.time_since_epoch() + hours{*hh} + minutes{*mm} + seconds{ss}};
}

struct Parts {
  year_month_day date;
  hh_mm_ss<microseconds> time;
};

// `floor` rounds towards the past, so the time of day is never negative. One minute before 1970
// gives 1969-12-31 and 23:59, where a truncating cast would give 1970-01-01 and minus one minute.
Parts split(LocalDateTime at) {
  auto day_start = floor<days>(at);
  return {year_month_day{day_start}, hh_mm_ss<microseconds>{at - day_start}};
}

}  // namespace

std::optional<LocalDateTime> parse_minute_time(std::string_view text) { return parse_local_text(text, false); }

std::optional<LocalDateTime> parse_second_time(std::string_view text) { return parse_local_text(text, true); }

// Seconds are cut off, not rounded: 10:59:59 gives "10:59". The zero-padding is what lets
// `take_due_reminders` compare such texts in time order.
std::string format_minute_time(LocalDateTime at) {
  auto [date, time] = split(at);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count());
}

// Fractions of a second are dropped, so parsing the result gives the value back only to the whole
// second.
std::string format_second_time(LocalDateTime at) {
  auto [date, time] = split(at);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

LocalDateTime local_now() { return to_local_date_time(now()); }

std::string now_local_minute_text() { return format_minute_time(local_now()); }

}  // namespace quibra
