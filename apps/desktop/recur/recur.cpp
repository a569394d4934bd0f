#include "recur/recur.h"

#include <array>
#include <cerrno>
#include <ctime>
#include <exception>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "recur/lunar.h"
#include "lib/strict_json.h"

namespace quibra {
namespace {

using json = nlohmann::json;
using namespace std::chrono;

// ---------------------------------------------------------------------------------------------------------------
// Reading

enum Field : std::size_t { kKind, kDays, kMonthday, kEvery, kMonth, kNth, kMonthdays, kFieldCount };

constexpr std::array<std::string_view, kFieldCount> kFieldNames = {"kind",  "days", "monthday", "every",
                                                                   "month", "nth",  "monthdays"};

// One value as the reader meets it: a scalar, or the opening of an array or object.
struct Token {
  enum class Type { Null, Boolean, Signed, Unsigned, Float, String, Bytes, Sequence, Map } type;
  bool boolean = false;
  std::int64_t signed_value = 0;
  std::uint64_t unsigned_value = 0;
  std::string_view text;  // the string, or a float as written
};

// How the reader names a value it did not expect.
std::string describe(const Token& t) {
  switch (t.type) {
    case Token::Type::Null: return "null";
    case Token::Type::Boolean: return fmt::format("boolean `{}`", t.boolean);
    case Token::Type::Signed: return fmt::format("integer `{}`", t.signed_value);
    case Token::Type::Unsigned: return fmt::format("integer `{}`", t.unsigned_value);
    case Token::Type::Float: return fmt::format("floating point `{}`", t.text);
    case Token::Type::String: return fmt::format("string {}", json(std::string(t.text)).dump());
    case Token::Type::Bytes: return "byte array";
    case Token::Type::Sequence: return "sequence";
    case Token::Type::Map: return "map";
  }
  return "value";
}

std::string invalid_type(const Token& t, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(t), expected);
}

// The integer a token holds when it lies in [low, high]; otherwise the reader's error.
std::expected<std::int64_t, std::string> integer_in(const Token& t, std::int64_t low, std::int64_t high,
                                                    std::string_view expected) {
  if (t.type == Token::Type::Signed) {
    if (t.signed_value < low || t.signed_value > high)
      return std::unexpected(fmt::format("invalid value: {}, expected {}", describe(t), expected));
    return t.signed_value;
  }
  if (t.type == Token::Type::Unsigned) {
    if (t.unsigned_value > static_cast<std::uint64_t>(high))
      return std::unexpected(fmt::format("invalid value: {}, expected {}", describe(t), expected));
    return static_cast<std::int64_t>(t.unsigned_value);
  }
  return std::unexpected(invalid_type(t, expected));
}

constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

// Reads a rule from a stream of JSON events, straight into the record. The text reader feeds it from the
// parser; the value reader walks a parsed tree and feeds it the same events, so both refuse the same inputs.
//
// Invariant: once `error_` is set every event answers false and the parser stops. `skip_depth_` > 0 exactly
// while inside an array or object that is being skipped; `list_` is set exactly while inside `days` or
// `monthdays`.
class RuleReader final : public nlohmann::json_sax<json> {
 public:
  bool null() override { return value(Token{Token::Type::Null}); }
  bool boolean(bool v) override { return value(Token{.type = Token::Type::Boolean, .boolean = v}); }
  bool number_integer(number_integer_t v) override {
    return value(Token{.type = Token::Type::Signed, .signed_value = v});
  }
  bool number_unsigned(number_unsigned_t v) override {
    return value(Token{.type = Token::Type::Unsigned, .unsigned_value = v});
  }
  bool number_float(number_float_t, const string_t& written) override {
    return value(Token{.type = Token::Type::Float, .text = written});
  }
  bool string(string_t& v) override { return value(Token{.type = Token::Type::String, .text = v}); }
  bool binary(binary_t&) override { return value(Token{Token::Type::Bytes}); }
  bool start_object(std::size_t) override { return value(Token{Token::Type::Map}); }
  bool start_array(std::size_t) override { return value(Token{Token::Type::Sequence}); }

  bool key(string_t& name) override {
    if (skip_depth_ > 0) return true;
    auto field = repeat_field_index(name);
    if (!field) {
      skip_next_ = true;
      return true;
    }
    if (seen_ & (1u << *field)) return fail(fmt::format("duplicate field `{}`", name));
    seen_ |= 1u << *field;
    pending_ = *field;
    return true;
  }

  // The value met here is the too-deep marker of a parsed tree, or lies deeper than the nesting limit: refused
  // where a field is read, skipped like any value where it is not.
  bool too_deep() {
    if (skip_depth_ > 0) return true;
    if (where_ == Where::Object && skip_next_) {
      skip_next_ = false;
      return true;
    }
    if (where_ == Where::Sequence && sequence_length_ >= kFieldCount) {
      ++sequence_length_;  // counted, refused when the array closes
      return true;
    }
    return fail(std::string(kTooDeepDetail));
  }

  // The member just named holds the marker that a repeated name leaves in a parsed tree.
  bool duplicate() {
    if (skip_depth_ > 0) return true;
    if (skip_next_) {
      skip_next_ = false;
      return true;
    }
    return fail(fmt::format("duplicate field `{}`", kFieldNames[pending_]));
  }

  bool end_object() override {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    where_ = Where::Done;
    return true;
  }

  bool end_array() override {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    if (where_ == Where::List) {
      list_ = nullptr;
      where_ = list_parent_;
      return true;
    }
    if (sequence_length_ > kFieldCount)
      return fail(fmt::format("invalid length {}, expected fewer elements in array", sequence_length_));
    where_ = Where::Done;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    if (error_.empty()) error_ = e.what();
    return false;
  }

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  Repeat take() { return std::move(rule_); }

 private:
  enum class Where { Start, Object, Sequence, List, Done };

  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  bool opens(const Token& t) const { return t.type == Token::Type::Sequence || t.type == Token::Type::Map; }

  bool skip(const Token& t) {
    if (opens(t)) skip_depth_ = 1;
    return true;
  }

  bool value(const Token& t) {
    if (skip_depth_ > 0) {
      if (opens(t)) ++skip_depth_;
      return true;
    }
    switch (where_) {
      case Where::Start:
        if (t.type == Token::Type::Map) {
          where_ = Where::Object;
          return true;
        }
        if (t.type == Token::Type::Sequence) {
          where_ = Where::Sequence;
          return true;
        }
        return fail(invalid_type(t, "struct Repeat"));
      case Where::Object:
        if (skip_next_) {
          skip_next_ = false;
          return skip(t);
        }
        return field(pending_, t);
      case Where::Sequence: {
        const std::size_t index = sequence_length_++;
        if (index >= kFieldCount) return skip(t);  // counted, refused when the array closes
        return field(index, t);
      }
      case Where::List: {
        auto v = integer_in(t, 0, kU32Max, "u32");
        if (!v) return fail(v.error());
        list_->push_back(static_cast<std::uint32_t>(*v));
        return true;
      }
      case Where::Done: break;
    }
    return fail("trailing value after the rule");
  }

  bool field(std::size_t index, const Token& t) {
    switch (index) {
      case kKind:
        if (t.type != Token::Type::String) return fail(invalid_type(t, "a string"));
        rule_.kind.assign(t.text);
        return true;
      case kDays:
      case kMonthdays:
        if (t.type != Token::Type::Sequence) return fail(invalid_type(t, "a sequence"));
        list_ = index == kDays ? &rule_.days : &rule_.monthdays;
        list_->clear();
        list_parent_ = where_;
        where_ = Where::List;
        return true;
      case kNth: {
        auto v = integer_in(t, kI32Min, kI32Max, "i32");
        if (!v) return fail(v.error());
        rule_.nth = static_cast<std::int32_t>(*v);
        return true;
      }
      default: {
        auto v = integer_in(t, 0, kU32Max, "u32");
        if (!v) return fail(v.error());
        std::uint32_t& slot = index == kMonthday ? rule_.monthday : index == kEvery ? rule_.every : rule_.month;
        slot = static_cast<std::uint32_t>(*v);
        return true;
      }
    }
  }

  Repeat rule_;
  std::string error_;
  Where where_ = Where::Start;
  Where list_parent_ = Where::Start;     // where to return when the open list closes
  std::vector<std::uint32_t>* list_ = nullptr;
  std::size_t pending_ = 0;              // the field the next object member value is for
  bool skip_next_ = false;               // the next object member value belongs to a key naming no field
  int skip_depth_ = 0;
  std::uint32_t seen_ = 0;               // bit i: field i was given by an object member
  std::size_t sequence_length_ = 0;      // elements met in a rule written as an array
};

// Feeds a parsed value to the reader as the parser would have. Answers false once the reader refuses. The
// recursion is bounded: what lies deeper than the nesting limit is handed over as too deep.
bool walk(const json& v, RuleReader& reader, std::size_t depth = 1) {
  if (is_too_deep_marker(v) || (v.is_structured() && depth > kMaxJsonDepth)) return reader.too_deep();
  switch (v.type()) {
    case json::value_t::null: return reader.null();
    case json::value_t::boolean: return reader.boolean(v.get<bool>());
    case json::value_t::number_integer: return reader.number_integer(v.get<std::int64_t>());
    case json::value_t::number_unsigned: return reader.number_unsigned(v.get<std::uint64_t>());
    case json::value_t::number_float: {
      std::string written = v.dump();
      return reader.number_float(v.get<double>(), written);
    }
    case json::value_t::string: {
      std::string text = v.get<std::string>();
      return reader.string(text);
    }
    case json::value_t::binary: {
      json::binary_t bytes = v.get_binary();
      return reader.binary(bytes);
    }
    case json::value_t::array:
      if (!reader.start_array(v.size())) return false;
      for (const auto& element : v)
        if (!walk(element, reader, depth + 1)) return false;
      return reader.end_array();
    case json::value_t::object:
      if (!reader.start_object(v.size())) return false;
      for (const auto& [name, member] : v.items()) {
        std::string key = name;
        if (!reader.key(key)) return false;
        if (is_duplicate_marker(member)) {
          if (!reader.duplicate()) return false;
        } else if (!walk(member, reader, depth + 1)) {
          return false;
        }
      }
      return reader.end_object();
    case json::value_t::discarded: break;
  }
  return reader.null();
}

// ---------------------------------------------------------------------------------------------------------------
// The day test

enum class Kind { None, Daily, Weekdays, Weekly, Interval, Monthly, MonthLast, MonthNth, Yearly, LunarYearly, Other };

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

local_days monday_of(local_days d) { return d - days(iso_weekday(d) - 1); }

// Does the rule ring on a day? Everything that depends only on the rule and the due date is worked out once,
// so that each day of the walk costs a few comparisons (for "lunar_yearly", the lunar date of the day before moved
// on by one day).
class DayTest {
 public:
  DayTest(const Repeat& rule, Kind kind, local_days due_day)
      : rule_(rule), kind_(kind), due_day_(due_day), due_date_(due_day) {
    switch (kind_) {
      case Kind::Weekly: prepare_weekly(); break;
      case Kind::LunarYearly: prepare_lunar(); break;
      default: break;
    }
  }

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
    for (std::uint32_t day : rule_.days)
      if (day >= 1 && day <= 7) weekday_mask_ |= 1u << day;
    local_days anchor = due_day_;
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
    target_lunar_month_ = rule_.month != 0 ? rule_.month : due_lunar ? due_lunar->month : 1;
    target_lunar_day_ = rule_.monthday != 0 ? rule_.monthday : due_lunar ? due_lunar->day : 1;
  }

  bool weekly(local_days d) const {
    if (!(weekday_mask_ & (1u << iso_weekday(d)))) return false;
    if (rule_.every <= 1) return true;
    const std::int64_t weeks = (monday_of(d) - anchor_monday_).count() / 7;
    const auto step = static_cast<std::int64_t>(rule_.every);
    return ((weeks % step) + step) % step == 0;
  }

  bool interval(local_days d) const {
    const std::int64_t n = (d - due_day_).count();
    if (n < 0) return false;
    return n % std::max<std::int64_t>(rule_.every, 1) == 0;
  }

  bool monthly(const year_month_day& date) const {
    const std::uint32_t length = month_length(date);
    const auto day = static_cast<unsigned>(date.day());
    if (!rule_.monthdays.empty()) {
      for (std::uint32_t target : rule_.monthdays)
        if (target != 0 && day == std::min(target, length)) return true;
      return false;
    }
    const std::uint32_t target = rule_.monthday != 0 ? rule_.monthday : static_cast<unsigned>(due_date_.day());
    return day == std::min(target, length);
  }

  bool month_nth(local_days d) const {
    const std::uint32_t target = rule_.days.empty() ? iso_weekday(due_day_) : rule_.days.front();
    if (iso_weekday(d) != target) return false;
    const year_month_day date(d);
    const std::int64_t n =
        rule_.nth != 0 ? static_cast<std::int64_t>(rule_.nth) : static_cast<std::int64_t>(week_of_month(due_date_));
    if (n == -1) return static_cast<unsigned>(date.day()) + 7 > month_length(date);
    return week_of_month(date) == n;
  }

  bool yearly(const year_month_day& date) const {
    const std::uint32_t target_month = rule_.month != 0 ? rule_.month : static_cast<unsigned>(due_date_.month());
    const std::uint32_t target_day = rule_.monthday != 0 ? rule_.monthday : static_cast<unsigned>(due_date_.day());
    if (static_cast<unsigned>(date.month()) != target_month) return false;
    return static_cast<unsigned>(date.day()) == std::min(target_day, month_length(date));
  }

  // The walk asks for consecutive days, so the lunar date moves on by one day from the day before instead of
  // being converted afresh; any other day is converted in full.
  std::optional<LunarDate> lunar_of(local_days d) const {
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

constexpr int kWalkDays = 800;

}  // namespace

bool is_repeating(const Repeat& rule) { return !rule.kind.empty() && rule.kind != "none"; }

std::optional<std::size_t> repeat_field_index(std::string_view key) {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i)
    if (kFieldNames[i] == key) return i;
  return std::nullopt;
}

std::expected<Repeat, std::string> deserialize_repeat(const json& value) {
  RuleReader reader;
  walk(value, reader);
  if (reader.failed()) return std::unexpected(reader.error());
  return reader.take();
}

std::expected<Repeat, std::string> visit_repeat_map(std::string_view text) {
  auto parsed = parse_json_marking_duplicates(text);
  if (!parsed) return std::unexpected(parsed.error());
  return deserialize_repeat(*parsed);
}

std::expected<void, std::string> write_repeat(const Repeat& rule, std::string& out) {
  nlohmann::ordered_json object;
  object["kind"] = rule.kind;
  object["days"] = rule.days;
  object["monthday"] = rule.monthday;
  object["every"] = rule.every;
  object["month"] = rule.month;
  object["nth"] = rule.nth;
  if (!rule.monthdays.empty()) object["monthdays"] = rule.monthdays;
  try {
    out += object.dump();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

std::optional<LocalDateTime> next_occurrence(const Repeat& rule, LocalDateTime due, LocalDateTime after) {
  const Kind kind = kind_of(rule.kind);
  if (kind == Kind::None || kind == Kind::Other) return std::nullopt;  // "Other" matches no day of the walk

  const local_days due_day = floor<days>(due);
  local_days day = floor<days>(after);
  if (due_day < kFirstDay || due_day > kLastDay || day < kFirstDay || day > kLastDay) return std::nullopt;

  const auto time_of_day = due - due_day;
  const DayTest test(rule, kind, due_day);
  for (int step = 0; step < kWalkDays; ++step) {
    const LocalDateTime candidate = day + time_of_day;
    if (candidate > after && test.matches(day)) return candidate;
    if (day == kLastDay) return std::nullopt;
    day += days(1);
  }
  return std::nullopt;
}

std::uint32_t month_length(year_month_day date) {
  if (date.year() == year::max() && date.month() == December) return 28;
  return static_cast<unsigned>((date.year() / date.month() / last).day());
}

std::uint32_t week_of_month(year_month_day date) { return (static_cast<unsigned>(date.day()) + 6) / 7; }

LocalDateTime to_local_date_time(SystemTime at) {
  const auto whole = floor<seconds>(at);
  const std::time_t t = system_clock::to_time_t(whole);
  std::tm tm{};
  localtime_r(&t, &tm);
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
  tm.tm_isdst = -1;
  errno = 0;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
  const auto fraction = local - floor<seconds>(local);
  return system_clock::from_time_t(t) + duration_cast<SystemTime::duration>(fraction);
}

}  // namespace quibra
