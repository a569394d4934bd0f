/*
 * Tests recurrence rules from end to end: reading a rule from JSON, finding its next time, writing
 * it back, and converting between moments and local wall-clock times. Rules come from JSON text or
 * are built field by field, and many answers are compared as text, with "none" standing for no
 * next time. Reading is checked through two routes, raw text and an already parsed value, which
 * have to agree on results and refusals. Some tests set the TZ variable, which is shared by the
 * whole process, so they put back the earlier setting when they finish.
 */
#include "recur/recur.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "text/strict_json.h"
#include "support/deep_json.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono;

// "%Y-%m-%d %H:%M" or "%Y-%m-%d %H:%M:%S" as a local date-time.
LocalDateTime at(const std::string& text) {
  // The seconds start at 0 and keep that value when the text stops at the minutes, in which case
  // sscanf reports five conversions instead of six. The first %d also takes a sign, so
  // "-32767-01-01 00:00" gives the year -32767.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  const int n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
  // This is a non-fatal check because ASSERT macros need a function returning void. After
  // malformed text the test is marked failed but still goes on with whatever fields were read.
  EXPECT_GE(n, 5) << text;
  return local_days{year(y) / month(static_cast<unsigned>(mo)) / day(static_cast<unsigned>(d))} + hours(h) +
         minutes(mi) + seconds(s);
}

// Rounds down to the day instead of towards zero, which matters before 1970: 1969-12-31 23:30 is
// 30 minutes before the epoch, so the day becomes -1 and the clock 23:30, not day 0 with a
// negative clock. Seconds are dropped, so tests that care about them compare the time values
// directly.
std::string minute_text(LocalDateTime t) {
  const local_days d = floor<days>(t);
  const year_month_day date(d);
  const hh_mm_ss clock(floor<minutes>(t - d));
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count());
}

std::string answer_text(const std::optional<LocalDateTime>& t) { return t ? minute_text(*t) : "none"; }

// A rule that cannot be read fails the test at once but still yields a default Repeat, so the
// caller can go on. The error is asked for only when the read failed.
Repeat rule_of(std::string_view text) {
  auto rule = visit_repeat_map(text);
  EXPECT_TRUE(rule) << text << ": " << (rule ? "" : rule.error());
  return rule ? *rule : Repeat{};
}

// ---------------------------------------------------------------------------------------------------------------
// The shared cases (the pages' tests read the same file)

TEST(RecurCases, EveryCaseOfTheSharedFileGivesItsNextTime) {
  // The path starts from the directory of this source file: two levels up from tests/desktop/recur
  // is tests, so the cases are read from tests/fixtures. If the compiler was given a relative
  // source path, the test must run from a directory where that path still resolves.
  const fs::path file = fs::path(__FILE__).parent_path() / "../../fixtures/recurrence_cases.json";
  std::ifstream in(file);
  ASSERT_TRUE(in) << file;
  std::stringstream text;
  text << in.rdbuf();
  const json doc = json::parse(text.str());
  const json& cases = doc.at("cases");
  // With an empty list the loop below would check nothing and the test would pass.
  ASSERT_GT(cases.size(), 0u);

  for (const json& c : cases) {
    const std::string name = c.at("name").get<std::string>();
    SCOPED_TRACE(name);
    // The rule reads the same from the parsed value and from its text.
    auto from_value = deserialize_repeat(c.at("rule"));
    // A failed ASSERT leaves the whole test, so the cases after an unreadable rule are not run. A
    // wrong next time is only an EXPECT, and the loop carries on.
    ASSERT_TRUE(from_value) << from_value.error();
    // The parsed object keeps its keys sorted by name, so the text reader sees them in that order
    // and not in the order of the fixture file.
    auto from_text = visit_repeat_map(c.at("rule").dump());
    ASSERT_TRUE(from_text) << from_text.error();
    EXPECT_EQ(*from_value, *from_text);

    const auto next = next_occurrence(*from_value, at(c.at("due")), at(c.at("after")));
    const json& expected = c.at("next");
    EXPECT_EQ(answer_text(next), expected.is_null() ? "none" : expected.get<std::string>());
  }
}

// ---------------------------------------------------------------------------------------------------------------
// The walk

TEST(NextOccurrence, KeepsSecondsAndFractionOfTheDueTime) {
  const Repeat daily = rule_of(R"({"kind":"daily"})");
  const LocalDateTime due = at("2025-03-01 09:15:42") + microseconds(250'000);
  // On 2025-03-05 the candidate 09:15:42.25 is already past at 12:00, so the answer moves to the
  // 6th. The day comes from the walk and the time of day from `due`, down to the fraction.
  auto next = next_occurrence(daily, due, at("2025-03-05 12:00"));
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, at("2025-03-06 09:15:42") + microseconds(250'000));

  // Strictly after: one microsecond before the candidate counts, the candidate itself does not.
  const LocalDateTime candidate = at("2025-03-05 09:15:42") + microseconds(250'000);
  EXPECT_EQ(next_occurrence(daily, due, candidate - microseconds(1)), candidate);
  EXPECT_EQ(next_occurrence(daily, due, candidate), candidate + days(1));
}

TEST(NextOccurrence, EmptyAndNoneRulesAnswerNothingWhateverTheirFields) {
  Repeat rule;
  EXPECT_FALSE(next_occurrence(rule, at("2025-03-01 09:00"), at("2025-03-01 08:00")));
  // `after` is one hour before the due time, so a daily rule would answer 09:00 on the same day.
  // The filled fields show that the kind alone decides that nothing repeats.
  rule = rule_of(R"({"kind":"none","days":[1,2,3],"every":1,"monthday":1,"month":1,"nth":1,"monthdays":[1]})");
  EXPECT_FALSE(next_occurrence(rule, at("2025-03-01 09:00"), at("2025-03-01 08:00")));
}

TEST(NextOccurrence, WalksAtMost800DaysFromTheDayOfAfter) {
  // An interval rule finds exactly the days that are multiples of its step from the due date, so the steps
  // 799 and 800 sit on both sides of the limit, also when `after` lies late in its day.
  const LocalDateTime due = at("2030-06-15 00:00");
  // Day 0 is also a multiple of the step, but its candidate at 00:00 is not later than either
  // `after`, so the first possible answer is day 799. Starting at 23:59 gives the same result
  // because the limit counts calendar days and not spans of 24 hours.
  for (const char* after_text : {"2030-06-15 00:00", "2030-06-15 23:59"}) {
    SCOPED_TRACE(after_text);
    const LocalDateTime after = at(after_text);
    auto found = next_occurrence(rule_of(R"({"kind":"interval","every":799})"), due, after);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, due + days(799));
    EXPECT_FALSE(next_occurrence(rule_of(R"({"kind":"interval","every":800})"), due, after));
  }
  // A due date long before `after` does not widen the search.
  EXPECT_FALSE(next_occurrence(rule_of(R"({"kind":"interval","every":1000})"), at("2020-01-01 09:00"),
                               at("2020-01-02 09:00")));
  // Rules that can never match end after the walk with nothing.
  for (const char* text : {R"({"kind":"weekly","days":[0,8,4294967295]})", R"({"kind":"month_nth","nth":7})",
                           R"({"kind":"yearly","month":13})", R"({"kind":"monthly","monthdays":[0,0]})",
                           R"({"kind":"WEEKLY"})", R"({"kind":" daily"})"}) {
    // Kinds are compared exactly, so a different case or a leading space matches no day. As above,
    // `after` is an hour before the due time, so the first day of the walk could have answered.
    EXPECT_FALSE(next_occurrence(rule_of(text), at("2025-01-01 09:00"), at("2025-01-01 08:00"))) << text;
  }
}

TEST(NextOccurrence, StopsAtTheEndOfTheSupportedDates) {
  const Repeat daily = rule_of(R"({"kind":"daily"})");
  const LocalDateTime due = at("2025-01-01 09:00");
  // The last representable day still has its 09:00 ahead at 08:00. At 10:00, checked next, the
  // following candidate would need a day beyond year 32767, the largest that std::chrono::year
  // holds.
  EXPECT_EQ(answer_text(next_occurrence(daily, due, at("32767-12-31 08:00"))), "32767-12-31 09:00");
  EXPECT_FALSE(next_occurrence(daily, due, at("32767-12-31 10:00")));
  EXPECT_EQ(answer_text(next_occurrence(daily, due, at("-32767-01-01 00:00"))), "-32767-01-01 09:00");
  // "monthly" on the 31st: the last December of the range counts 28 days.
  EXPECT_EQ(answer_text(next_occurrence(rule_of(R"({"kind":"monthly","monthday":31})"), due,
                                        at("32767-12-01 00:00"))),
            "32767-12-28 09:00");
  // Dates outside the range give nothing.
  EXPECT_FALSE(next_occurrence(daily, due, local_days{year(32767) / December / 31} + days(2)));
  // Here the due date is the one out of range while `after` is ordinary; the check before it has
  // them the other way round.
  EXPECT_FALSE(next_occurrence(daily, local_days{year::min() / January / 1} - days(1), at("2025-01-01 00:00")));
}

TEST(NextOccurrence, AnswersDoNotDependOnTheTimeZone) {
  // The walk works on wall-clock days: the same rule gives the same local times in a zone with daylight saving
  // (Berlin moved its clocks on 2025-03-30 and 2025-10-26) as in Shanghai.
  const char* saved = std::getenv("TZ");
  // Copied before TZ is changed, because setenv may invalidate the string that getenv returned.
  const std::string previous = saved ? saved : "";
  // 02:30 on 2025-03-30 does not exist in Berlin, where the clocks jump from 02:00 to 03:00 that
  // night, so a walk that went through real moments would shift it. That day is a Sunday, which is
  // day 7 in a weekly rule.
  const std::vector<std::pair<std::string, std::string>> rules = {
      {R"({"kind":"daily"})", "2025-03-30 02:30"},
      {R"({"kind":"weekly","days":[7]})", "2025-03-30 02:30"},
      {R"({"kind":"month_last"})", "2025-03-31 02:30"},
  };
  std::vector<std::string> answers[2];
  const char* zones[2] = {"Asia/Shanghai", "Europe/Berlin"};
  // Changing the environment is not enough by itself: tzset makes the C library take up the new
  // zone before the answers are computed.
  for (int z = 0; z < 2; ++z) {
    ::setenv("TZ", zones[z], 1);
    ::tzset();
    // `after` is 03:00 on the 29th, just past that day's 02:30, so the daily rule has to answer
    // with the 30th.
    for (const auto& [text, _] : rules)
      answers[z].push_back(answer_text(next_occurrence(rule_of(text), at("2025-03-02 02:30"), at("2025-03-29 03:00"))));
  }
  // If TZ was not set before, it is removed again, since an empty value is not the same as no
  // value.
  if (saved) ::setenv("TZ", previous.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
  // Equality between the zones would also hold if both were wrong in the same way, so the loop
  // that follows pins the actual times.
  EXPECT_EQ(answers[0], answers[1]);
  for (std::size_t i = 0; i < rules.size(); ++i) EXPECT_EQ(answers[0][i], rules[i].second);
}

TEST(NextOccurrence, LunarRuleFromADueDateOutsideTheTableTakesTheFirstDay) {
  // Zeros leave the lunar month and day to the due date. For 1800 no lunar date is found, so both
  // become 1, and the first such day after June 2024 is the Lunar New Year of 2025-01-29.
  const Repeat rule = rule_of(R"({"kind":"lunar_yearly","month":0,"monthday":0})");
  EXPECT_EQ(answer_text(next_occurrence(rule, at("1800-05-05 07:00"), at("2024-06-01 00:00"))), "2025-01-29 07:00");
  // Only the missing piece comes from the first day: month 8 stays, the day is 1.
  const Repeat month_only = rule_of(R"({"kind":"lunar_yearly","month":8})");
  // 2025-09-22 is day 1 of the eighth lunar month; the Mid-Autumn Festival, its day 15, falls 14
  // days later on 2025-10-06.
  EXPECT_EQ(answer_text(next_occurrence(month_only, at("2150-01-01 07:00"), at("2025-01-01 00:00"))),
            "2025-09-22 07:00");
}

// Covers the century rule too: 1900 is divisible by 100 but not by 400 and has a 28-day February,
// while 2000 has 29 days. December 32767 counts 28 because no following month exists in the range
// of std::chrono::year, and the monthly rule on the 31st relies on the same value.
TEST(MonthLength, DaysOfEveryKindOfMonth) {
  struct Case {
    year_month_day date;
    std::uint32_t length;
  };
  const std::vector<Case> cases = {
      {year(2024) / February / 10, 29}, {year(2025) / February / 28, 28}, {year(1900) / February / 1, 28},
      {year(2000) / February / 1, 29},  {year(2025) / April / 30, 30},    {year(2025) / December / 31, 31},
      {year(2025) / January / 1, 31},   {year(32767) / November / 5, 30}, {year(32767) / December / 31, 28},
      {year(-32767) / January / 1, 31},
  };
  for (const Case& c : cases) EXPECT_EQ(month_length(c.date), c.length) << static_cast<int>(c.date.year());
}

TEST(WeekOfMonth, SevenDaysAWeekFromTheFirst) {
  // Both edges of the blocks of seven are listed: (d - 1) / 7 + 1 gives 2 for the 14th and 3 for
  // the 15th. Weekdays play no part. March 2025 begins on a Saturday, so counting calendar weeks
  // would already put the 7th in week 2.
  const std::vector<std::pair<unsigned, std::uint32_t>> cases = {{1, 1}, {7, 1},  {8, 2},  {14, 2}, {15, 3},
                                                                 {21, 3}, {22, 4}, {28, 4}, {29, 5}, {31, 5}};
  for (const auto& [d, week] : cases) EXPECT_EQ(week_of_month(year(2025) / March / day(d)), week) << d;
}

// ---------------------------------------------------------------------------------------------------------------
// Reading

TEST(RepeatReader, FieldIndexIsExact) {
  // The order matters: an index here is also the position of the field when a rule is given as an
  // array, as in `["weekly",[1,3],0,2,0,-1,[32]]`, where 2 is `every`.
  const std::vector<std::string> keys = {"kind", "days", "monthday", "every", "month", "nth", "monthdays"};
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(repeat_field_index(keys[i]), i);
  // Near misses are not fields. A key such as "Kind" is then skipped like any unknown one, which
  // leaves the kind empty.
  for (const char* key : {"Kind", "KIND", "day", "monthdays ", "", "month_day", "repeat"})
    EXPECT_EQ(repeat_field_index(key), std::nullopt) << key;
}

// For accepted texts `error_part` is empty and not looked at. For refusals it may be just a
// fragment, such as "floating point", where the printed form of the number is left open.
struct ReadCase {
  std::string text;
  std::optional<Repeat> expected;  // nothing: the text must be refused
  std::string error_part;          // a piece of the refusal
};

// The arguments follow the member order of Repeat. Three neighbouring ones share a type, so a swap
// would compile silently: in `make("weekly", {1, 3}, 0, 2, 0, 0)` the 2 is `every`.
Repeat make(std::string kind, std::vector<std::uint32_t> days, std::uint32_t monthday, std::uint32_t every,
            std::uint32_t month, std::int32_t nth, std::vector<std::uint32_t> monthdays = {}) {
  return Repeat{std::move(kind), std::move(days), monthday, every, month, nth, std::move(monthdays)};
}

// Reading checks types and integer ranges, not meaning, so a month day of 32 is accepted. Missing
// members and missing trailing array elements keep their defaults, but null does not count as
// missing, and a number with a fraction or exponent is refused even when whole, like 3.0 or 1e2.
const std::vector<ReadCase>& read_cases() {
  // The smallest `nth` is spelled -2147483647 - 1 because 2147483648 does not fit a 32-bit int,
  // and the minus sign is applied only after the literal has its type.
  static const std::vector<ReadCase> cases = {
      {"{}", Repeat{}, ""},
      {"[]", Repeat{}, ""},
      {R"({"kind":"weekly","days":[1,3],"monthday":0,"every":2,"month":0,"nth":0})",
       make("weekly", {1, 3}, 0, 2, 0, 0), ""},
      {R"({"monthdays":[1,15,32],"kind":"monthly","monthday":1})", make("monthly", {}, 1, 0, 0, 0, {1, 15, 32}), ""},
      {R"({"kind":"month_nth","days":[5],"nth":-1})", make("month_nth", {5}, 0, 0, 0, -1), ""},
      {R"({"kind":"lunar_yearly","month":8,"monthday":15,"extra":{"a":[1,{"b":null}]},"on":true})",
       make("lunar_yearly", {}, 15, 0, 8, 0), ""},
      {R"({"Kind":"daily"})", Repeat{}, ""},
      {R"(["weekly",[1,3],0,2,0,-1,[32]])", make("weekly", {1, 3}, 0, 2, 0, -1, {32}), ""},
      {R"(["daily"])", make("daily", {}, 0, 0, 0, 0), ""},
      {R"({"every":4294967295,"nth":-2147483648,"days":[0,4294967295]})",
       make("", {0, 4294967295u}, 0, 4294967295u, 0, -2147483647 - 1), ""},
      {R"({"nth":2147483647})", make("", {}, 0, 0, 0, 2147483647), ""},
      {R"({"kind":"每天\"\n"})", make("每天\"\n", {}, 0, 0, 0, 0), ""},
      // Refused: wrong types, ranges and shapes.
      {R"({"days":[-1]})", std::nullopt, "invalid value: integer `-1`, expected u32"},
      {R"({"days":[1,"2"]})", std::nullopt, "invalid type: string \"2\", expected u32"},
      {R"({"days":[1.5]})", std::nullopt, "floating point"},
      {R"({"days":[[1]]})", std::nullopt, "invalid type: sequence, expected u32"},
      {R"({"days":null})", std::nullopt, "invalid type: null, expected a sequence"},
      {R"({"days":{}})", std::nullopt, "invalid type: map, expected a sequence"},
      {R"({"monthdays":3})", std::nullopt, "invalid type: integer `3`, expected a sequence"},
      {R"({"monthday":3.0})", std::nullopt, "invalid type: floating point `3.0`, expected u32"},
      {R"({"monthday":1e2})", std::nullopt, "floating point"},
      {R"({"monthday":"3"})", std::nullopt, "invalid type: string \"3\", expected u32"},
      {R"({"monthday":null})", std::nullopt, "invalid type: null, expected u32"},
      {R"({"every":-1})", std::nullopt, "invalid value: integer `-1`, expected u32"},
      {R"({"every":4294967296})", std::nullopt, "invalid value: integer `4294967296`, expected u32"},
      {R"({"month":true})", std::nullopt, "invalid type: boolean `true`, expected u32"},
      {R"({"nth":2147483648})", std::nullopt, "invalid value: integer `2147483648`, expected i32"},
      {R"({"nth":-2147483649})", std::nullopt, "invalid value: integer `-2147483649`, expected i32"},
      {R"({"nth":-1.0})", std::nullopt, "floating point"},
      {R"({"kind":1})", std::nullopt, "invalid type: integer `1`, expected a string"},
      {R"({"kind":null})", std::nullopt, "invalid type: null, expected a string"},
      {R"({"kind":["daily"]})", std::nullopt, "invalid type: sequence, expected a string"},
      {R"(["daily",[],0,0,0,0,[],"extra"])", std::nullopt, "invalid length 8, expected fewer elements"},
      {R"(["daily",[],0,0,0,0,[],{"a":1},[2]])", std::nullopt, "invalid length 9, expected fewer elements"},
      {R"([1])", std::nullopt, "invalid type: integer `1`, expected a string"},
      {"null", std::nullopt, "invalid type: null, expected struct Repeat"},
      {R"("daily")", std::nullopt, "invalid type: string \"daily\", expected struct Repeat"},
      {"5", std::nullopt, "invalid type: integer `5`, expected struct Repeat"},
      {"false", std::nullopt, "invalid type: boolean `false`, expected struct Repeat"},
  };
  return cases;
}

TEST(RepeatReader, TextAndValueReadersAgreeOnEveryCase) {
  for (const ReadCase& c : read_cases()) {
    SCOPED_TRACE(c.text);
    auto from_text = visit_repeat_map(c.text);
    // json::parse throws on malformed text, so each row of the table has to be valid JSON. Texts
    // that are not belong in the test for the text reader alone.
    auto from_value = deserialize_repeat(json::parse(c.text));
    if (c.expected) {
      ASSERT_TRUE(from_text) << from_text.error();
      ASSERT_TRUE(from_value) << from_value.error();
      EXPECT_EQ(*from_text, *c.expected);
      EXPECT_EQ(*from_value, *c.expected);
    } else {
      ASSERT_FALSE(from_text);
      ASSERT_FALSE(from_value);
      // Only a part of the message is searched for, but the same part must occur in the refusals
      // of both readers.
      EXPECT_NE(from_text.error().find(c.error_part), std::string::npos) << from_text.error();
      EXPECT_NE(from_value.error().find(c.error_part), std::string::npos) << from_value.error();
    }
  }
}

TEST(RepeatReader, AFieldGivenTwiceIsRefusedAnUnknownKeyTwiceIsNot) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // The repeats are refused whether adjacent or apart, and even when both values are equal, as
  // with `nth` or the two empty `monthdays`. Here the full message is compared, not a part of it.
  const std::vector<Case> cases = {
      {R"({"kind":"daily","kind":"weekly"})", "duplicate field `kind`"},
      {R"({"days":[1],"every":2,"days":[2]})", "duplicate field `days`"},
      {R"({"nth":1,"kind":"month_nth","nth":1})", "duplicate field `nth`"},
      {R"({"monthdays":[],"monthdays":[]})", "duplicate field `monthdays`"},
      {R"({"x":1,"x":{"y":2},"kind":"daily"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto from_text = visit_repeat_map(c.text);
    // A parsed value keeps repeated names only through the marking parser.
    auto parsed = parse_json_marking_duplicates(c.text);
    ASSERT_TRUE(parsed) << parsed.error();
    auto from_value = deserialize_repeat(*parsed);
    if (c.error.empty()) {
      ASSERT_TRUE(from_text) << from_text.error();
      ASSERT_TRUE(from_value) << from_value.error();
      EXPECT_EQ(from_text->kind, "daily");
      EXPECT_EQ(*from_text, *from_value);
    } else {
      ASSERT_FALSE(from_text);
      ASSERT_FALSE(from_value);
      EXPECT_EQ(from_text.error(), c.error);
      EXPECT_EQ(from_value.error(), c.error);
    }
  }
}

TEST(RepeatReader, ValuesNestedPastTheLimitAreRefusedOrSkippedWithoutWalkingThemWhole) {
  // Values built in the program, far deeper than any text is read. The chain is grown in place: copying it
  // would recurse as deep as it is.
  auto grow = [](json& slot) {
    slot = json::array();
    json* innermost = &slot;
    for (int i = 0; i < 100'000; ++i) {
      // Each array gets exactly one element and is not added to again, so the pointer to that
      // element stays valid while the chain grows below it.
      innermost->push_back(json::array());
      innermost = &innermost->back();
    }
  };
  struct Case {
    json rule;
    json* deep;  // where the chain goes
    std::string error;  // empty: reads as the kind "daily"
  };
  // The vector gets its full size up front because each `deep` points into the `rule` of its own
  // element. Growing the vector later would move the elements and leave those pointers dangling.
  std::vector<Case> cases(5);
  cases[0].deep = &cases[0].rule;
  // The chain is the whole rule here. Read by position, its first element is the kind, and that
  // element is itself an array.
  cases[0].error = "invalid type: sequence, expected a string";
  // The null only holds the place that `grow` overwrites through `deep`, and the same is done in
  // the cases below.
  cases[1].rule = {{"kind", "daily"}, {"days", nullptr}};
  cases[1].deep = &cases[1].rule["days"];
  cases[1].error = "invalid type: sequence, expected u32";
  cases[2].rule = json::array({"daily", json::array({1, nullptr})});
  // The chain sits behind a valid 1, so the refusal has to come from the second element of `days`.
  cases[2].deep = &cases[2].rule[1][1];
  cases[2].error = "invalid type: sequence, expected u32";
  // Skipped values are not walked past the limit.
  cases[3].rule = {{"kind", "daily"}, {"extra", nullptr}};
  cases[3].deep = &cases[3].rule["extra"];
  cases[4].rule = json::array({"daily", json::array(), 0, 0, 0, 0, json::array(), nullptr});
  // Position 7 is one past the seven fields, so the rule is refused for its length of 8, not for
  // what the element holds.
  cases[4].deep = &cases[4].rule[7];
  cases[4].error = "invalid length 8, expected fewer elements in array";
  // Filling comes last, once each rule has its final shape. From here on the cases are used by
  // reference only, since copying one would recurse through the chain.
  for (Case& c : cases) grow(*c.deep);
  for (const Case& c : cases) {
    auto rule = deserialize_repeat(c.rule);
    if (c.error.empty()) {
      ASSERT_TRUE(rule) << rule.error();
      EXPECT_EQ(rule->kind, "daily");
    } else {
      ASSERT_FALSE(rule);
      EXPECT_EQ(rule.error(), c.error);
    }
  }
}

TEST(RepeatReader, TheTooDeepMarkerIsRefusedWhereAFieldIsReadAndSkippedElsewhere) {
  // A rule that itself sits at the deepest level kept: each of its array or object values is the marker.
  auto rule_at_limit = [](std::string_view rule) { return deserialize_repeat(testing::record_at_limit(rule)); };
  EXPECT_EQ(rule_at_limit(R"({"kind":"daily","days":[1]})").error(), "nesting deeper than 64 levels");
  EXPECT_EQ(rule_at_limit(R"({"kind":"daily","monthdays":[]})").error(), "nesting deeper than 64 levels");
  EXPECT_EQ(rule_at_limit(R"(["weekly",[1]])").error(), "nesting deeper than 64 levels");
  // An empty object at this depth is the marker as well, so the depth message appears where an
  // ordinary map would get a type error.
  EXPECT_EQ(rule_at_limit(R"({"kind":{}})").error(), "nesting deeper than 64 levels");
  // The value of `x` is the marker too, but an unknown key is skipped without being read as a
  // field, so the rule still reads.
  auto skipped = rule_at_limit(R"({"kind":"daily","x":[[1]]})");
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(skipped->kind, "daily");
}

TEST(RepeatReader, TextReaderRefusesWhatIsNotOneJsonValue) {
  // Empty and blank text, text after the value, unclosed objects, trailing commas and single
  // quotes. Just the text reader is tried, since these never become a parsed value.
  for (const char* text : {"", "   ", "{} x", "{}{}", R"({"kind":"daily")", R"({"kind":"daily",})", "{'kind':1}",
                           "\xEF\xBB\xBF{}x", R"({"days":[1,]})"}) {
    EXPECT_FALSE(visit_repeat_map(text)) << text;
  }
  // White space around the value is fine.
  auto spaced = visit_repeat_map(" \n\t{ \"kind\" : \"daily\" }\r\n ");
  ASSERT_TRUE(spaced) << spaced.error();
  EXPECT_EQ(spaced->kind, "daily");
}

// ---------------------------------------------------------------------------------------------------------------
// Writing

TEST(RepeatWriter, WritesTheMembersInOrderAndMonthdaysOnlyWhenGiven) {
  struct Case {
    Repeat rule;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Repeat{}, R"({"kind":"","days":[],"monthday":0,"every":0,"month":0,"nth":0})"},
      {make("monthly", {}, 1, 0, 0, 0, {1, 15}),
       R"({"kind":"monthly","days":[],"monthday":1,"every":0,"month":0,"nth":0,"monthdays":[1,15]})"},
      {make("month_nth", {7}, 0, 0, 0, -1), R"({"kind":"month_nth","days":[7],"monthday":0,"every":0,"month":0,"nth":-1})"},
      {make("weekly", {1, 3, 5}, 0, 4294967295u, 0, -2147483647 - 1),
       R"({"kind":"weekly","days":[1,3,5],"monthday":0,"every":4294967295,"month":0,"nth":-2147483648})"},
      {make("农历\"\n\x01", {}, 0, 0, 0, 0),
       "{\"kind\":\"农历\\\"\\n\\u0001\",\"days\":[],\"monthday\":0,\"every\":0,\"month\":0,\"nth\":0}"},
  };
  for (const Case& c : cases) {
    // The existing text shows that writing appends to the string and does not replace it.
    std::string out = "prefix:";
    ASSERT_TRUE(write_repeat(c.rule, out));
    EXPECT_EQ(out, "prefix:" + c.text);
    // What is written reads back as the same rule.
    auto back = visit_repeat_map(c.text);
    ASSERT_TRUE(back) << back.error();
    // Holds for rules without month days too: the member is left out of the text, and the reader
    // then leaves the list empty.
    EXPECT_EQ(*back, c.rule);
  }
}

TEST(RepeatWriter, WritesTheBytesOfTheJsonLibrarysOrderedObject) {
  const std::vector<Repeat> rules = {
      Repeat{},
      make("a\b\t\f\r\\\"\x1f\x7f/", {0, 7, 4294967295u}, 31, 1, 12, -1, {32}),
      make("lunar_yearly", {}, 30, 0, 12, 0),
      make("", {}, 0, 0, 0, 2147483647, {0}),
  };
  for (const Repeat& rule : rules) {
    // An ordered_json keeps the order of insertion; the plain json type would sort the members by
    // name and the bytes would differ.
    nlohmann::ordered_json object = {{"kind", rule.kind}, {"days", rule.days}, {"monthday", rule.monthday},
                                     {"every", rule.every}, {"month", rule.month}, {"nth", rule.nth}};
    if (!rule.monthdays.empty()) object["monthdays"] = rule.monthdays;
    std::string out;
    ASSERT_TRUE(write_repeat(rule, out));
    EXPECT_EQ(out, object.dump());
  }
}

TEST(RepeatWriter, AKindThatIsNotUtf8FailsAndLeavesTheTextAlone) {
  std::string out = "kept";
  // The bytes 0xff and 0xfe never occur in valid UTF-8. A failed write must not leave half an
  // object behind, so a caller can go on using the text it had.
  auto written = write_repeat(make("\xff\xfe", {}, 0, 0, 0, 0), out);
  EXPECT_FALSE(written);
  EXPECT_EQ(out, "kept");
}

// The comparison is exact, so "None" and made-up kinds count as repeating. That does not promise a
// next time: the walk can still end with nothing for a kind it does not know.
TEST(Repeat, IsRepeatingForEveryKindButEmptyAndNone) {
  EXPECT_FALSE(is_repeating(Repeat{}));
  EXPECT_FALSE(is_repeating(make("none", {1}, 1, 1, 1, 1)));
  for (const char* kind : {"daily", "weekdays", "weekly", "interval", "monthly", "month_last", "month_nth", "yearly",
                           "lunar_yearly", "None", "anything"})
    EXPECT_TRUE(is_repeating(make(kind, {}, 0, 0, 0, 0))) << kind;
}

// ---------------------------------------------------------------------------------------------------------------
// Local time

class LocalTimeInShanghai : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* saved = std::getenv("TZ");
    had_tz_ = saved != nullptr;
    if (saved) previous_ = saved;
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
  }
  // Runs even when an ASSERT ended the test body early, so the zone does not leak into later
  // tests.
  void TearDown() override {
    if (had_tz_) ::setenv("TZ", previous_.c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Tells a TZ that was unset from one that was set to an empty string; `previous_` is empty in
  // both cases.
  bool had_tz_ = false;
  std::string previous_;
};

TEST_F(LocalTimeInShanghai, MomentsAndWallClockTimesConvertBothWays) {
  // 2025-03-01 01:00:00.25 UTC is 09:00:00.25 in Shanghai (UTC+8, no daylight saving).
  const SystemTime moment = sys_days{year(2025) / March / 1} + hours(1) + milliseconds(250);
  const LocalDateTime local = to_local_date_time(moment);
  EXPECT_EQ(local, at("2025-03-01 09:00:00") + milliseconds(250));
  auto back = to_system_time(local);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, moment);

  // Across a day boundary: 2024-12-31 16:30 UTC is already the new year in Shanghai.
  const SystemTime late = sys_days{year(2024) / December / 31} + hours(16) + minutes(30);
  EXPECT_EQ(minute_text(to_local_date_time(late)), "2025-01-01 00:30");
  EXPECT_EQ(to_system_time(at("2025-01-01 00:30")), late);
}

TEST_F(LocalTimeInShanghai, NextOccurrenceFromTheClockRoundTrips) {
  // What the commands do: "now" from the clock, the next time of a daily rule, and back to a moment.
  const SystemTime now_moment = sys_days{year(2025) / March / 5} + hours(2);  // 10:00 in Shanghai
  // It is 10:00 in Shanghai, past the 09:00 of 5 March, so the answer is the 6th. Taking off the 8
  // hours of the zone gives 01:00 UTC, the moment expected at the end.
  const auto next = next_occurrence(rule_of(R"({"kind":"daily"})"), at("2025-03-01 09:00"),
                                    to_local_date_time(now_moment));
  ASSERT_TRUE(next);
  EXPECT_EQ(minute_text(*next), "2025-03-06 09:00");
  EXPECT_EQ(to_system_time(*next), sys_days{year(2025) / March / 6} + hours(1));
}

}  // namespace
}  // namespace quibra
