/*
 * Reads and writes repeat rules as JSON and finds the next time a rule rings. One field list
 * drives both reading and writing, so the two cannot drift apart. For the search,
 * `next_occurrence` walks day by day from the day of `after`, asks a `DayTest` built from the rule
 * and the due day whether each day matches, and puts the due time of day on the first match. The
 * conversions at the end move between system time and the local time that the search works in.
 */
#include "recur/recur.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <exception>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "text/json_text.h"
#include "text/record_json.h"
#include "text/strict_json.h"
#include "recur/lunar.h"

namespace quibra {
namespace {

using json = nlohmann::json;
using namespace std::chrono;

// ---------------------------------------------------------------------------------------------------------------
// Reading and writing

// The one list of keys that the reader and the writer follow, in the order of `Repeat`.
template <typename R, typename F>
void repeat_fields(R& r, F&& f) {
  f("kind", r.kind);
  f("days", r.days);
  f("monthday", r.monthday);
  f("every", r.every);
  f("month", r.month);
  f("nth", r.nth);
  f("monthdays", r.monthdays, FieldRule::WrittenWhenSet);
}

constexpr RecordForm kRepeatForm{.name = "Repeat", .from_array = true};

// A function template cannot be passed as an argument, so this generic lambda wraps it. `rule` is
// deduced as const or not, which lets the reader and the writer share it.
auto each_repeat_field = [](auto& rule, auto&& f) { repeat_fields(rule, f); };

// ---------------------------------------------------------------------------------------------------------------
// The day test

enum class Kind { None, Daily, Weekdays, Weekly, Interval, Monthly, MonthLast, MonthNth, Yearly, LunarYearly, Other };

// An empty kind and "none" both mean no repetition; text that is not recognised becomes `Other`
// and is kept apart from them, though neither yields an occurrence.
Kind kind_of(std::string_view kind) {
  if (kind.empty() || kind == "none") return Kind::None;
  if (kind == "daily") return Kind::Daily;
  if (kind == "weekdays") return Kind::Weekdays;
  if (kind == "weekly") return Kind::Weekly;
  if (kind == "interval") return Kind::Interval;
  if (kind == "monthly") return Kind::Monthly;
  if (kind == "month_last") return Kind::MonthLast;
  if (kind == "month_nth") return Kind::MonthNth;
  if (kind == "yearly") return Kind::Yearly;
  if (kind == "lunar_yearly") return Kind::LunarYearly;
  return Kind::Other;
}

// The supported days: the years that std::chrono::year holds.
constexpr local_days kFirstDay{year::min() / January / 1};
constexpr local_days kLastDay{year::max() / December / 31};

// 1 = Monday … 7 = Sunday.
std::uint32_t iso_weekday(local_days d) { return weekday(d).iso_encoding(); }

// A Thursday (4) goes back 3 days; a Monday is returned unchanged.
local_days monday_of(local_days d) { return d - days(iso_weekday(d) - 1); }

// Does the rule ring on a day? Everything that depends only on the rule and the due date is worked out once,
// so that each day of the walk costs a few comparisons (for "lunar_yearly", the lunar date of the day before moved
// on by one day).
class DayTest {
 public:
  // Keeps a reference to the rule, so the rule must outlive this object. The kinds without a
  // prepare step read the rule and the due date directly in their tests.
  DayTest(const Repeat& rule, Kind kind, local_days due_day)
      : rule_(rule), kind_(kind), due_day_(due_day), due_date_(due_day) {
    switch (kind_) {
      case Kind::Weekly: prepare_weekly(); break;
      case Kind::LunarYearly: prepare_lunar(); break;
      default: break;
    }
  }

  // Of all kinds only "interval" refuses days before the due day; the others go by the calendar
  // pattern alone, so a search that starts before the due day can find an earlier match.
  bool matches(local_days d) const {
    switch (kind_) {
      case Kind::Daily: return true;
      case Kind::Weekdays: return iso_weekday(d) <= 5;
      case Kind::Weekly: return weekly(d);
      case Kind::Interval: return interval(d);
      case Kind::Monthly: return monthly(year_month_day(d));
      case Kind::MonthLast: {
        const year_month_day date(d);
        return static_cast<unsigned>(date.day()) == month_length(date);
      }
      case Kind::MonthNth: return month_nth(d);
      case Kind::Yearly: return yearly(year_month_day(d));
      case Kind::LunarYearly: return lunar_yearly(d);
      case Kind::None:
      case Kind::Other: return false;
    }
    return false;
  }

 private:
  void prepare_weekly() {
    if (rule_.days.empty()) {
      weekday_mask_ = 1u << iso_weekday(due_day_);
      anchor_monday_ = monday_of(due_day_);
      return;
    }
    // Bit 0 stays unused: days 1 and 3 give the mask 0b1010. Numbers outside 1-7 are dropped,
    // which also keeps the shift in range; when none is left, the mask is 0 and no day matches.
    for (std::uint32_t day : rule_.days)
      if (day >= 1 && day <= 7) weekday_mask_ |= 1u << day;
    local_days anchor = due_day_;
    // Steps count from the week of the first listed weekday on or after the due day, not from the
    // due day's own week. Due on a Friday with only Monday listed and `every` 2, the Monday 3 days
    // later is in week 0 and rings; counted from the due week it would be in week 1 and be
    // skipped.
    for (int i = 0; i < 7; ++i) {
      const local_days candidate = due_day_ + days(i);
      if (weekday_mask_ & (1u << iso_weekday(candidate))) {
        anchor = candidate;
        break;
      }
    }
    anchor_monday_ = monday_of(anchor);
  }

  void prepare_lunar() {
    const std::optional<LunarDate> due_lunar = lunar_date(due_day_);
    // 0 means "take it from the due day". A due day in a leap month gives the number of the month
    // it follows, so the rule rings in the regular month. A due day outside the lunar table falls
    // back to 1.
    target_lunar_month_ = rule_.month != 0 ? rule_.month : due_lunar ? due_lunar->month : 1;
    target_lunar_day_ = rule_.monthday != 0 ? rule_.monthday : due_lunar ? due_lunar->day : 1;
  }

  bool weekly(local_days d) const {
    if (!(weekday_mask_ & (1u << iso_weekday(d)))) return false;
    if (rule_.every <= 1) return true;
    // Both days are Mondays, so the difference is a multiple of 7 and the division is exact, also
    // for weeks before the anchor.
    const std::int64_t weeks = (monday_of(d) - anchor_monday_).count() / 7;
    const auto step = static_cast<std::int64_t>(rule_.every);
    // Brings the remainder into the range 0 to step - 1 for negative weeks too: with step 3, week
    // -1 gives 2 and week -3 gives 0.
    return ((weeks % step) + step) % step == 0;
  }

  bool interval(local_days d) const {
    const std::int64_t n = (d - due_day_).count();
    if (n < 0) return false;
    // A step of 0 counts as 1, which also avoids a division by zero.
    return n % std::max<std::int64_t>(rule_.every, 1) == 0;
  }

  bool monthly(const year_month_day& date) const {
    const std::uint32_t length = month_length(date);
    const auto day = static_cast<unsigned>(date.day());
    // A list takes precedence over `monthday`. Each target is cut to the length of the month, so
    // 31 rings on April 30, and 30 and 31 together ring there once; 0 entries are ignored.
    if (!rule_.monthdays.empty()) {
      for (std::uint32_t target : rule_.monthdays)
        if (target != 0 && day == std::min(target, length)) return true;
      return false;
    }
    // Measured against the due date and not the previous occurrence, so a rule due on the 31st
    // rings on February 28 and again on March 31, without drifting to the 28th.
    const std::uint32_t target = rule_.monthday != 0 ? rule_.monthday : static_cast<unsigned>(due_date_.day());
    return day == std::min(target, length);
  }

  bool month_nth(local_days d) const {
    // Only the first listed weekday counts for this kind.
    const std::uint32_t target = rule_.days.empty() ? iso_weekday(due_day_) : rule_.days.front();
    if (iso_weekday(d) != target) return false;
    const year_month_day date(d);
    const std::int64_t n =
        rule_.nth != 0 ? static_cast<std::int64_t>(rule_.nth) : static_cast<std::int64_t>(week_of_month(due_date_));
    // -1 asks for the last such weekday: the same weekday a week later would fall outside the
    // month. With 30 days this holds from the 24th (24 + 7 = 31) but not for the 23rd.
    if (n == -1) return static_cast<unsigned>(date.day()) + 7 > month_length(date);
    // With `nth` 5, months that lack a fifth such weekday are passed over.
    return week_of_month(date) == n;
  }

  bool yearly(const year_month_day& date) const {
    const std::uint32_t target_month = rule_.month != 0 ? rule_.month : static_cast<unsigned>(due_date_.month());
    const std::uint32_t target_day = rule_.monthday != 0 ? rule_.monthday : static_cast<unsigned>(due_date_.day());
    if (static_cast<unsigned>(date.month()) != target_month) return false;
    // A rule for February 29 rings on February 28 in common years.
    return static_cast<unsigned>(date.day()) == std::min(target_day, month_length(date));
  }

  // The walk asks for consecutive days, so the lunar date moves on by one day from the day before instead of
  // being converted afresh; any other day is converted in full.
  std::optional<LunarDate> lunar_of(local_days d) const {
    // Stepping needs a lunar date for the day before; when that day lay outside the table, the
    // second branch converts afresh. Asking for the same day again takes neither branch and
    // returns the cached date.
    if (cache_valid_ && cached_lunar_ && d == cached_day_ + days(1))
      cached_lunar_ = lunar_next_day(*cached_lunar_);
    else if (!cache_valid_ || d != cached_day_)
      cached_lunar_ = lunar_date(d);
    cache_valid_ = true;
    cached_day_ = d;
    return cached_lunar_;
  }

  bool lunar_yearly(local_days d) const {
    const std::optional<LunarDate> lunar = lunar_of(d);
    if (!lunar || lunar->leap) return false;  // leap months are passed over
    if (lunar->month != target_lunar_month_) return false;
    // A rule for day 30 rings on day 29 when the lunar month has only 29 days in that year.
    return lunar->day == std::min(target_lunar_day_, lunar_month_days(lunar->year, target_lunar_month_));
  }

  const Repeat& rule_;
  Kind kind_;
  local_days due_day_;
  year_month_day due_date_;
  std::uint32_t weekday_mask_ = 0;  // "weekly": bit w set for each listed weekday w (1-7)
  local_days anchor_monday_{};      // "weekly": the Monday of the week that the step counts from
  std::uint32_t target_lunar_month_ = 0;  // "lunar_yearly": the lunar month and day the rule rings on
  std::uint32_t target_lunar_day_ = 0;
  // "lunar_yearly": the lunar date of the last day asked about (a cache, hence mutable; a DayTest lives within
  // one search on one thread).
  mutable bool cache_valid_ = false;
  mutable local_days cached_day_{};
  mutable std::optional<LunarDate> cached_lunar_;
};

// Bounds the search: the day of `after` and the 799 days following it are looked at, and a rule
// with no match among them yields nothing.
constexpr int kWalkDays = 800;

}  // namespace

// An unknown kind counts as repeating here, although `next_occurrence` returns nothing for it.
bool is_repeating(const Repeat& rule) { return !rule.kind.empty() && rule.kind != "none"; }

std::optional<std::size_t> repeat_field_index(std::string_view key) {
  return field_position<Repeat>(each_repeat_field, key);
}

std::expected<Repeat, std::string> deserialize_repeat(const json& value) {
  Repeat rule;
  if (auto read = read_record(value, kRepeatForm, rule, each_repeat_field); !read)
    return std::unexpected(read.error());
  return rule;
}

JsonRead read_json(const json& value, Repeat& out) {
  auto rule = deserialize_repeat(value);
  if (!rule) return std::unexpected(rule.error());
  // Assigned only after the whole record was read, so a failed read leaves `out` as it was.
  out = std::move(*rule);
  return {};
}

std::expected<Repeat, std::string> visit_repeat_map(std::string_view text) {
  auto parsed = parse_json_marking_duplicates(text);
  if (!parsed) return std::unexpected(parsed.error());
  return deserialize_repeat(*parsed);
}

namespace {

template <typename Number>
void append_number(std::string& out, Number n) {
  // A 32-bit number needs at most 11 characters with its sign. The result's error code is not
  // looked at, so a wider number type needs a larger buffer.
  char digits[16];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

void append_numbers(std::string& out, const std::vector<std::uint32_t>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    append_number(out, list[i]);
  }
  out += ']';
}

}  // namespace

std::expected<void, std::string> write_repeat(const Repeat& rule, std::string& out) {
  // Every known kind is ASCII: written straight into `out`, the same bytes the JSON object below would give.
  if (std::all_of(rule.kind.begin(), rule.kind.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // The first field written opens the object and switches the separator to a comma for those
    // that follow.
    char separator = '{';
    write_record_fields(rule, each_repeat_field, [&](std::string_view key, const auto& member) {
      out += separator;
      separator = ',';
      out += '"';
      out += key;
      out += "\":";
      using Member = std::decay_t<decltype(member)>;
      if constexpr (std::is_same_v<Member, std::string>) append_json_string(member, out);
      else if constexpr (std::is_same_v<Member, std::vector<std::uint32_t>>) append_numbers(out, member);
      else append_number(out, member);
    });
    out += '}';
    return {};
  }
  // The ordered JSON type keeps keys in insertion order, where the plain one would sort them.
  auto object =
      record_to_json(rule, each_repeat_field, [](const auto& member) { return nlohmann::ordered_json(member); });
  try {
    // The text is complete before it is appended, so `out` is unchanged when dump throws.
    out += object.dump();  // a kind that is not valid UTF-8 is refused here
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

std::optional<LocalDateTime> next_occurrence(const Repeat& rule, LocalDateTime due, LocalDateTime after) {
  const Kind kind = kind_of(rule.kind);
  if (kind == Kind::None || kind == Kind::Other) return std::nullopt;  // "Other" matches no day of the walk

  const local_days due_day = floor<days>(due);
  // Starting at the day of `after` keeps the cost independent of how long ago the due day was.
  local_days day = floor<days>(after);
  if (due_day < kFirstDay || due_day > kLastDay || day < kFirstDay || day > kLastDay) return std::nullopt;

  // Rounding down to the day makes this at least 0 and under 24 hours, also for dates before 1970.
  const auto time_of_day = due - due_day;
  const DayTest test(rule, kind, due_day);
  for (int step = 0; step < kWalkDays; ++step) {
    const LocalDateTime candidate = day + time_of_day;
    // The comparison is strict, so an occurrence at exactly `after` is not returned again. For a
    // daily rule due at 09:00, `after` at 08:00 gives the same day and `after` at 09:00 gives the
    // next.
    if (candidate > after && test.matches(day)) return candidate;
    // Stops before the step would leave the days that std::chrono::year can express.
    if (day == kLastDay) return std::nullopt;
    day += days(1);
  }
  return std::nullopt;
}

std::uint32_t month_length(year_month_day date) {
  if (date.year() == year::max() && date.month() == December) return 28;
  return static_cast<unsigned>((date.year() / date.month() / last).day());
}

// Counts blocks of seven days from the 1st, not calendar weeks: days 1-7 give 1, days 8-14 give 2
// and days 29-31 give 5.
std::uint32_t week_of_month(year_month_day date) { return (static_cast<unsigned>(date.day()) + 6) / 7; }

LocalDateTime to_local_date_time(SystemTime at) {
  // Rounds down also before 1970, so the fraction added back at the end is never negative.
  const auto whole = floor<seconds>(at);
  const std::time_t t = system_clock::to_time_t(whole);
  std::tm tm{};
  localtime_r(&t, &tm);
  // std::tm counts years from 1900 and months from 0.
  const local_days day{year(tm.tm_year + 1900) / month(static_cast<unsigned>(tm.tm_mon + 1)) /
                       std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
  return day + hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec) +
         floor<LocalDateTime::duration>(at - whole);
}

std::optional<SystemTime> to_system_time(LocalDateTime local) {
  const local_days day = floor<days>(local);
  const year_month_day date(day);
  if (!date.ok()) return std::nullopt;
  const hh_mm_ss clock(floor<seconds>(local - day));
  std::tm tm{};
  tm.tm_year = static_cast<int>(date.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  tm.tm_hour = static_cast<int>(clock.hours().count());
  tm.tm_min = static_cast<int>(clock.minutes().count());
  tm.tm_sec = static_cast<int>(clock.seconds().count());
  // Lets mktime decide whether daylight saving time applies at that local time.
  tm.tm_isdst = -1;
  errno = 0;
  const std::time_t t = std::mktime(&tm);
  // -1 is also the valid time one second before 1970 began in UTC, so errno, cleared before the
  // call, tells a failure from that result.
  if (t == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
  // std::tm holds whole seconds only, so the part below a second is carried past mktime and added
  // to the result.
  const auto fraction = local - floor<seconds>(local);
  return system_clock::from_time_t(t) + duration_cast<SystemTime::duration>(fraction);
}

}  // namespace quibra
