#include "recur/lunar.h"

#include <gtest/gtest.h>

#include <unicode/ucal.h>

#include <bit>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace quibra {
namespace {

using namespace std::chrono;

local_days day_of(int y, unsigned m, unsigned d) { return local_days{year(y) / month(m) / day(d)}; }

std::string text_of(local_days d) {
  const year_month_day date(d);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

std::string text_of(const std::optional<LunarDate>& l) {
  if (!l) return "none";
  return fmt::format("{}/{}{}/{}", l->year, l->month, l->leap ? "L" : "", l->day);
}

// The table decoded here from the bit layout alone, so that the checks below do not lean on the module's code.
struct DecodedYear {
  std::vector<unsigned> months;  // regular months 1-12
  unsigned leap_after = 0;       // 0: no leap month
  unsigned leap_days = 0;
  unsigned total = 0;
};

DecodedYear decode(std::uint32_t entry) {
  DecodedYear y;
  for (unsigned m = 1; m <= 12; ++m) {
    y.months.push_back((entry & (1u << (16 - m))) ? 30 : 29);
    y.total += y.months.back();
  }
  y.leap_after = entry & 0xf;
  if (y.leap_after != 0) {
    y.leap_days = (entry & 0x10000) ? 30 : 29;
    y.total += y.leap_days;
  }
  return y;
}

// ---------------------------------------------------------------------------------------------------------------
// The table itself

TEST(LunarTable, TellingRowsReadAsPublished) {
  struct Row {
    int year;
    std::uint32_t entry;
    unsigned leap_after, leap_days;
    std::vector<unsigned> months;  // empty: not checked
    unsigned total;
  };
  const std::vector<Row> rows = {
      {1900, 0x04bd8, 8, 29, {29, 30, 29, 29, 30, 29, 30, 30, 30, 30, 29, 30}, 384},
      {1901, 0x04ae0, 0, 0, {}, 354},
      {1906, 0x16554, 4, 30, {}, 384},
      {2020, 0x07954, 4, 29, {29, 30, 30, 30, 30, 29, 29, 30, 29, 30, 29, 30}, 384},
      {2023, 0x05b52, 2, 29, {}, 384},
      {2024, 0x04b60, 0, 0, {}, 354},
      {2025, 0x0a6e6, 6, 29, {30, 29, 30, 29, 29, 30, 30, 29, 30, 30, 30, 29}, 384},
      {2033, 0x04afb, 11, 29, {29, 30, 29, 29, 30, 29, 30, 29, 30, 30, 30, 30}, 384},
      {2100, 0x0d520, 0, 0, {30, 30, 29, 30, 29, 30, 29, 30, 29, 29, 30, 29}, 354},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.year);
    const std::uint32_t entry = lunar_year_table[static_cast<std::size_t>(row.year - kFirstLunarYear)];
    EXPECT_EQ(entry, row.entry);
    const DecodedYear y = decode(entry);
    EXPECT_EQ(y.leap_after, row.leap_after);
    if (row.leap_after != 0) {
      EXPECT_EQ(y.leap_days, row.leap_days);
    }
    if (!row.months.empty()) {
      EXPECT_EQ(y.months, row.months);
    }
    EXPECT_EQ(y.total, row.total);
  }
}

TEST(LunarTable, WholeTableTotals) {
  ASSERT_EQ(lunar_year_table.size(), 201u);
  unsigned leap_years = 0;
  unsigned total = 0;
  unsigned shortest = 1000, longest = 0;
  for (std::size_t i = 0; i < lunar_year_table.size(); ++i) {
    SCOPED_TRACE(kFirstLunarYear + static_cast<int>(i));
    const std::uint32_t entry = lunar_year_table[i];
    EXPECT_EQ(entry >> 17, 0u) << "bits 17-31 must be clear";
    const DecodedYear y = decode(entry);
    if (y.leap_after != 0) {
      ++leap_years;
      EXPECT_GE(y.leap_after, 2u);
      EXPECT_LE(y.leap_after, 11u);
    } else {
      EXPECT_EQ(entry & 0x10000, 0u) << "a leap-month length without a leap month";
    }
    total += y.total;
    shortest = std::min(shortest, y.total);
    longest = std::max(longest, y.total);
  }
  EXPECT_EQ(leap_years, 74u);
  EXPECT_EQ(total, 73412u);
  EXPECT_EQ(shortest, 353u);
  EXPECT_EQ(longest, 385u);
  EXPECT_EQ(kLunarLastDay - kLunarFirstDay, days(73412 - 1));
  EXPECT_EQ(kLunarFirstDay, day_of(1900, 1, 31));
  EXPECT_EQ(kLunarLastDay, day_of(2101, 1, 28));
}

// ---------------------------------------------------------------------------------------------------------------
// Conversion

TEST(LunarDate, KnownDays) {
  struct Case {
    local_days day;
    std::optional<LunarDate> expected;
  };
  const std::vector<Case> cases = {
      {day_of(1900, 1, 30), std::nullopt},
      {day_of(1900, 1, 31), LunarDate{1900, 1, 1, false}},
      {day_of(2025, 1, 28), LunarDate{2024, 12, 29, false}},
      {day_of(2025, 1, 29), LunarDate{2025, 1, 1, false}},
      {day_of(2023, 3, 22), LunarDate{2023, 2, 1, true}},
      {day_of(2023, 4, 20), LunarDate{2023, 3, 1, false}},
      {day_of(2024, 2, 10), LunarDate{2024, 1, 1, false}},
      {day_of(2024, 9, 17), LunarDate{2024, 8, 15, false}},
      {day_of(2025, 7, 24), LunarDate{2025, 6, 30, false}},
      {day_of(2025, 7, 25), LunarDate{2025, 6, 1, true}},
      {day_of(2025, 8, 22), LunarDate{2025, 6, 29, true}},
      {day_of(2025, 8, 23), LunarDate{2025, 7, 1, false}},
      {day_of(2027, 2, 6), LunarDate{2027, 1, 1, false}},  // the published new year, where ICU says 7 February
      {day_of(2101, 1, 28), LunarDate{2100, 12, 29, false}},
      {day_of(2101, 1, 29), std::nullopt},
      {day_of(1850, 6, 1), std::nullopt},
      {day_of(2300, 6, 1), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(lunar_date(c.day)), text_of(c.expected)) << text_of(c.day);
}

// 2020 has a leap fourth month (of 29 days) after a regular fourth month of 30 days.
TEST(LunarDate, Year2020WithItsLeapFourthMonth) {
  struct Case {
    local_days day;
    LunarDate expected;
  };
  const std::vector<Case> cases = {
      {day_of(2020, 1, 24), {2019, 12, 30, false}}, {day_of(2020, 1, 25), {2020, 1, 1, false}},
      {day_of(2020, 4, 23), {2020, 4, 1, false}},   {day_of(2020, 5, 22), {2020, 4, 30, false}},
      {day_of(2020, 5, 23), {2020, 4, 1, true}},    {day_of(2020, 6, 20), {2020, 4, 29, true}},
      {day_of(2020, 6, 21), {2020, 5, 1, false}},   {day_of(2021, 2, 11), {2020, 12, 30, false}},
      {day_of(2021, 2, 12), {2021, 1, 1, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(lunar_date(c.day)), text_of(c.expected)) << text_of(c.day);
  EXPECT_EQ(lunar_month_days(2020, 4), 30u);
  EXPECT_EQ(lunar_month_days(2020, 5), 30u);
}

// 2033 has a leap eleventh month, the one that rule-of-thumb calendars get wrong.
TEST(LunarDate, Year2033WithItsLeapEleventhMonth) {
  struct Case {
    local_days day;
    LunarDate expected;
  };
  const std::vector<Case> cases = {
      {day_of(2033, 1, 31), {2033, 1, 1, false}},   {day_of(2033, 11, 22), {2033, 11, 1, false}},
      {day_of(2033, 12, 21), {2033, 11, 30, false}}, {day_of(2033, 12, 22), {2033, 11, 1, true}},
      {day_of(2034, 1, 19), {2033, 11, 29, true}},  {day_of(2034, 1, 20), {2033, 12, 1, false}},
      {day_of(2034, 2, 18), {2033, 12, 30, false}}, {day_of(2034, 2, 19), {2034, 1, 1, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(lunar_date(c.day)), text_of(c.expected)) << text_of(c.day);
  EXPECT_EQ(lunar_month_days(2033, 11), 30u);
  EXPECT_EQ(lunar_month_days(2033, 12), 30u);
}

TEST(LunarMonthDays, LengthsAndOutOfRange) {
  EXPECT_EQ(lunar_month_days(2100, 1), 30u);
  EXPECT_EQ(lunar_month_days(2100, 3), 29u);
  EXPECT_EQ(lunar_month_days(2100, 12), 29u);
  EXPECT_EQ(lunar_month_days(1900, 1), 29u);
  EXPECT_EQ(lunar_month_days(1900, 12), 30u);
  EXPECT_EQ(lunar_month_days(2101, 1), 0u);
  EXPECT_EQ(lunar_month_days(1899, 12), 0u);
  EXPECT_EQ(lunar_month_days(2025, 13), 0u);
  EXPECT_EQ(lunar_month_days(2025, 0), 0u);
}

// Every day of the table, in order: each day is the day after the one before, months end at their length, and
// month and leap month follow each other as the table says.
TEST(LunarDate, EveryDayFollowsTheDayBefore) {
  std::optional<LunarDate> previous;
  unsigned days_seen = 0;
  for (local_days d = kLunarFirstDay; d <= kLunarLastDay; d += days(1)) {
    const std::optional<LunarDate> today = lunar_date(d);
    ASSERT_TRUE(today) << text_of(d);
    ++days_seen;
    if (previous) {
      ASSERT_EQ(text_of(lunar_next_day(*previous)), text_of(today)) << text_of(d);
    }
    if (!previous) {
      EXPECT_EQ(*today, (LunarDate{1900, 1, 1, false}));
      previous = today;
      continue;
    }
    if (today->day != 1) {
      ASSERT_EQ(*today, (LunarDate{previous->year, previous->month, previous->day + 1, previous->leap}))
          << text_of(d);
    } else {
      const DecodedYear y = decode(lunar_year_table[static_cast<std::size_t>(previous->year - kFirstLunarYear)]);
      const unsigned length = previous->leap ? y.leap_days : y.months[previous->month - 1];
      ASSERT_EQ(previous->day, length) << text_of(d);
      if (!previous->leap) {
        ASSERT_EQ(length, lunar_month_days(previous->year, previous->month));
      }
      LunarDate expected;
      if (!previous->leap && previous->month == y.leap_after)
        expected = {previous->year, previous->month, 1, true};
      else if (previous->month == 12)
        expected = {previous->year + 1, 1, 1, false};
      else
        expected = {previous->year, previous->month + 1, 1, false};
      ASSERT_EQ(*today, expected) << text_of(d);
    }
    previous = today;
  }
  EXPECT_EQ(days_seen, 73412u);
  EXPECT_EQ(*previous, (LunarDate{2100, 12, 29, false}));
  EXPECT_EQ(lunar_next_day(*previous), std::nullopt);
}

TEST(LunarNextDay, RefusesDaysThatAreNotInTheTable) {
  const std::vector<LunarDate> not_days = {
      {1899, 12, 1, false}, {2101, 1, 1, false}, {2025, 13, 1, false}, {2025, 0, 1, false},
      {2025, 1, 0, false},  {2025, 2, 30, false},  // the second month of 2025 has 29 days
      {2025, 5, 1, true},   // 2025's leap month follows the sixth
      {2024, 6, 1, true},   // 2024 has no leap month
      {2025, 6, 30, true},  // the leap sixth month of 2025 has 29 days
  };
  for (const LunarDate& d : not_days) EXPECT_EQ(lunar_next_day(d), std::nullopt) << text_of(d);
}

// ---------------------------------------------------------------------------------------------------------------
// Cross-check with ICU's Chinese calendar

// ICU's reading of one Gregorian day.
class IcuChinese {
 public:
  IcuChinese() {
    UErrorCode status = U_ZERO_ERROR;
    calendar_ = ucal_open(u"UTC", -1, "zh_CN@calendar=chinese", UCAL_DEFAULT, &status);
    if (U_FAILURE(status)) calendar_ = nullptr;
  }
  ~IcuChinese() {
    if (calendar_) ucal_close(calendar_);
  }
  IcuChinese(const IcuChinese&) = delete;
  IcuChinese& operator=(const IcuChinese&) = delete;

  bool ok() const { return calendar_ != nullptr; }

  // Noon of the day in UTC with the calendar in UTC, so the day ICU reads is exactly this Gregorian day.
  std::optional<LunarDate> at(local_days d) {
    UErrorCode status = U_ZERO_ERROR;
    const double millis = static_cast<double>(d.time_since_epoch().count()) * 86'400'000.0 + 43'200'000.0;
    ucal_setMillis(calendar_, millis, &status);
    LunarDate l;
    // ICU counts Chinese years from 2637 BCE: the lunar year that begins in Gregorian year Y is Y + 2637.
    l.year = ucal_get(calendar_, UCAL_EXTENDED_YEAR, &status) - 2637;
    l.month = static_cast<std::uint32_t>(ucal_get(calendar_, UCAL_MONTH, &status) + 1);
    l.leap = ucal_get(calendar_, UCAL_IS_LEAP_MONTH, &status) != 0;
    l.day = static_cast<std::uint32_t>(ucal_get(calendar_, UCAL_DATE, &status));
    if (U_FAILURE(status)) return std::nullopt;
    return l;
  }

 private:
  UCalendar* calendar_ = nullptr;
};

// A lunar month whose first day the table and ICU put on different days. ICU works out new moons
// astronomically; where one falls close to midnight in China, or a leap month sits on the border of two months,
// its day differs from the published calendar, which the table follows.
struct MonthDifference {
  int year;
  unsigned month;
  bool leap;
  std::string table_start;
  std::string icu_start;  // "none": ICU has no such month (it puts the leap month after another month)

  bool operator==(const MonthDifference&) const = default;
};

std::ostream& operator<<(std::ostream& os, const MonthDifference& d) {
  return os << fmt::format("{{{}, {}, {}, \"{}\", \"{}\"}}", d.year, d.month, d.leap, d.table_start, d.icu_start);
}

TEST(LunarIcu, EveryMonthStartAgreesWithIcuExceptTheListedOnes) {
  const std::vector<MonthDifference> listed = {
      // 1917: the table's leap month follows the second month, ICU's the third.
      {1917, 2, true, "1917-03-23", "none"},
      {1917, 3, false, "1917-04-21", "1917-03-23"},
      // 1922: the table's leap month follows the fifth month, ICU's the sixth.
      {1922, 5, true, "1922-06-25", "none"},
      {1922, 6, false, "1922-07-24", "1922-06-25"},
      {1954, 1, false, "1954-02-03", "1954-02-04"},
      {1955, 2, false, "1955-02-22", "1955-02-23"},
      // 1987: the table's leap month follows the sixth month, ICU's the seventh.
      {1987, 6, true, "1987-07-26", "none"},
      {1987, 7, false, "1987-08-24", "1987-07-26"},
      {1998, 12, false, "1999-01-17", "1999-01-18"},
      {2012, 7, false, "2012-08-17", "2012-08-18"},
      {2018, 10, false, "2018-11-08", "2018-11-07"},
      {2027, 1, false, "2027-02-06", "2027-02-07"},
      {2030, 1, false, "2030-02-03", "2030-02-02"},
      {2060, 4, false, "2060-05-01", "2060-04-30"},
      {2070, 2, false, "2070-03-12", "2070-03-13"},
  };

  IcuChinese icu;
  ASSERT_TRUE(icu.ok());
  std::vector<MonthDifference> found;
  unsigned month_starts = 0;
  for (local_days d = kLunarFirstDay; d <= kLunarLastDay; d += days(1)) {
    const std::optional<LunarDate> table = lunar_date(d);
    ASSERT_TRUE(table);
    if (table->day != 1) continue;
    ++month_starts;
    const std::optional<LunarDate> theirs = icu.at(d);
    ASSERT_TRUE(theirs) << text_of(d);
    if (*theirs == *table) continue;
    // Where does ICU begin the same month? Look a little way around the table's day.
    std::string icu_start = "none";
    for (int offset = -40; offset <= 40; ++offset) {
      const std::optional<LunarDate> other = icu.at(d + days(offset));
      if (other && *other == *table) {
        icu_start = text_of(d + days(offset));
        break;
      }
    }
    found.push_back({table->year, table->month, table->leap, text_of(d), icu_start});
  }
  EXPECT_EQ(month_starts, 201u * 12 + 74);
  EXPECT_EQ(found, listed);
}

}  // namespace
}  // namespace quibra
