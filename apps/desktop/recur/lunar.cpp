/*
 * Converts Gregorian days to lunar dates by counting days through a table with one packed entry
 * per lunar year. Small helpers read month, leap month and year lengths out of an entry;
 * `lunar_date` subtracts whole years and then months from a day offset, while `lunar_next_day`
 * steps a known date forward without that walk. Both place a leap month directly after the regular
 * month of the same number, so they must agree on that order.
 */
#include "recur/lunar.h"

#include <bit>

namespace quibra {

// The published lunar calendar data for 1900-2100, in the bit layout described in the header.
const std::array<std::uint32_t, kLunarYearCount> lunar_year_table = {
    0x04bd8, 0x04ae0, 0x0a570, 0x054d5, 0x0d260, 0x0d950, 0x16554, 0x056a0, 0x09ad0, 0x055d2,  // 1900-1909
    0x04ae0, 0x0a5b6, 0x0a4d0, 0x0d250, 0x1d255, 0x0b540, 0x0d6a0, 0x0ada2, 0x095b0, 0x14977,  // 1910-1919
    0x04970, 0x0a4b0, 0x0b4b5, 0x06a50, 0x06d40, 0x1ab54, 0x02b60, 0x09570, 0x052f2, 0x04970,  // 1920-1929
    0x06566, 0x0d4a0, 0x0ea50, 0x16a95, 0x05ad0, 0x02b60, 0x186e3, 0x092e0, 0x1c8d7, 0x0c950,  // 1930-1939
    0x0d4a0, 0x1d8a6, 0x0b550, 0x056a0, 0x1a5b4, 0x025d0, 0x092d0, 0x0d2b2, 0x0a950, 0x0b557,  // 1940-1949
    0x06ca0, 0x0b550, 0x15355, 0x04da0, 0x0a5b0, 0x14573, 0x052b0, 0x0a9a8, 0x0e950, 0x06aa0,  // 1950-1959
    0x0aea6, 0x0ab50, 0x04b60, 0x0aae4, 0x0a570, 0x05260, 0x0f263, 0x0d950, 0x05b57, 0x056a0,  // 1960-1969
    0x096d0, 0x04dd5, 0x04ad0, 0x0a4d0, 0x0d4d4, 0x0d250, 0x0d558, 0x0b540, 0x0b6a0, 0x195a6,  // 1970-1979
    0x095b0, 0x049b0, 0x0a974, 0x0a4b0, 0x0b27a, 0x06a50, 0x06d40, 0x0af46, 0x0ab60, 0x09570,  // 1980-1989
    0x04af5, 0x04970, 0x064b0, 0x074a3, 0x0ea50, 0x06b58, 0x05ac0, 0x0ab60, 0x096d5, 0x092e0,  // 1990-1999
    0x0c960, 0x0d954, 0x0d4a0, 0x0da50, 0x07552, 0x056a0, 0x0abb7, 0x025d0, 0x092d0, 0x0cab5,  // 2000-2009
    0x0a950, 0x0b4a0, 0x0baa4, 0x0ad50, 0x055d9, 0x04ba0, 0x0a5b0, 0x15176, 0x052b0, 0x0a930,  // 2010-2019
    0x07954, 0x06aa0, 0x0ad50, 0x05b52, 0x04b60, 0x0a6e6, 0x0a4e0, 0x0d260, 0x0ea65, 0x0d530,  // 2020-2029
    0x05aa0, 0x076a3, 0x096d0, 0x04afb, 0x04ad0, 0x0a4d0, 0x1d0b6, 0x0d250, 0x0d520, 0x0dd45,  // 2030-2039
    0x0b5a0, 0x056d0, 0x055b2, 0x049b0, 0x0a577, 0x0a4b0, 0x0aa50, 0x1b255, 0x06d20, 0x0ada0,  // 2040-2049
    0x14b63, 0x09370, 0x049f8, 0x04970, 0x064b0, 0x168a6, 0x0ea50, 0x06b20, 0x1a6c4, 0x0aae0,  // 2050-2059
    0x0a2e0, 0x0d2e3, 0x0c960, 0x0d557, 0x0d4a0, 0x0da50, 0x05d55, 0x056a0, 0x0a6d0, 0x055d4,  // 2060-2069
    0x052d0, 0x0a9b8, 0x0a950, 0x0b4a0, 0x0b6a6, 0x0ad50, 0x055a0, 0x0aba4, 0x0a5b0, 0x052b0,  // 2070-2079
    0x0b273, 0x06930, 0x07337, 0x06aa0, 0x0ad50, 0x14b55, 0x04b60, 0x0a570, 0x054e4, 0x0d160,  // 2080-2089
    0x0e968, 0x0d520, 0x0daa0, 0x16aa6, 0x056d0, 0x04ae0, 0x0a9d4, 0x0a2d0, 0x0d150, 0x0f252,  // 2090-2099
    0x0d520,  // 2100
};

namespace {

using namespace std::chrono;

constexpr std::uint32_t kLeapMonthMask = 0xf;
constexpr std::uint32_t kLongLeapMonthBit = 1u << 16;
// Leaves out bit 16, so that the length of a leap month is not counted among the twelve regular
// months.
constexpr std::uint32_t kRegularMonthBits = 0xfff0;

// Month m (1-12) of an entry has 30 days when bit 16 - m is set.
std::uint32_t regular_month_days(std::uint32_t entry, std::uint32_t month) {
  // In the entry 0x04bd8 of 1900, month 1 reads bit 15, which is clear (29 days), and month 2
  // reads bit 14, which is set (30 days). The month must be 1-12, or the shift reads other fields.
  return (entry >> (16 - month)) & 1 ? 30 : 29;
}

// 0 when the year has no leap month.
std::uint32_t leap_month_days(std::uint32_t entry) {
  if ((entry & kLeapMonthMask) == 0) return 0;
  return (entry & kLongLeapMonthBit) ? 30 : 29;
}

// Twelve months of 29 days plus one for every long month, and the leap month when there is one. Counting bits
// keeps the yearly walk of `lunar_date` at constant work per year.
std::uint32_t year_days(std::uint32_t entry) {
  if (entry == 0) return 0;
  // For 1900 (0x04bd8) this is 348 + 7 long months + a leap month of 29 days = 384.
  return 12 * 29 + static_cast<std::uint32_t>(std::popcount(entry & kRegularMonthBits)) + leap_month_days(entry);
}

}  // namespace

std::optional<LunarDate> lunar_date(local_days day) {
  if (day < kLunarFirstDay || day > kLunarLastDay) return std::nullopt;
  // The range check above must come first: a day before the table would give a negative count,
  // which wraps to a huge unsigned number.
  auto n = static_cast<std::uint32_t>((day - kLunarFirstDay).count());

  for (std::size_t i = 0; i < kLunarYearCount; ++i) {
    const std::uint32_t entry = lunar_year_table[i];
    const std::uint32_t length = year_days(entry);
    // `n` is a zero-based offset into the current year, so `n == length` is already the first day
    // of the next one. For 1901-02-19, `n` is 384; the 384 days of 1900 leave 0, which is month 1,
    // day 1 of 1901.
    if (n >= length) {
      n -= length;
      continue;
    }
    const auto year = static_cast<std::int32_t>(kFirstLunarYear + i);
    const std::uint32_t leap_after = entry & kLeapMonthMask;
    for (std::uint32_t month = 1; month <= 12; ++month) {
      const std::uint32_t regular = regular_month_days(entry, month);
      if (n < regular) return LunarDate{year, month, n + 1, false};
      n -= regular;
      // The leap month comes after its regular month and before the next number, so its days are
      // taken off here. In 1900 the order is month 8, leap month 8, month 9.
      if (month == leap_after) {
        const std::uint32_t leap = leap_month_days(entry);
        if (n < leap) return LunarDate{year, month, n + 1, true};
        n -= leap;
      }
    }
    return std::nullopt;  // unreachable: the year's length is the sum of its months
  }
  return std::nullopt;
}

std::optional<LunarDate> lunar_next_day(const LunarDate& date) {
  if (date.year < kFirstLunarYear || date.year > kLastLunarYear || date.month < 1 || date.month > 12)
    return std::nullopt;
  const std::uint32_t entry = lunar_year_table[static_cast<std::size_t>(date.year - kFirstLunarYear)];
  const std::uint32_t leap_after = entry & kLeapMonthMask;
  // Also refuses a leap date in a year without a leap month: `leap_after` is then 0, and the month
  // is at least 1.
  if (date.leap && date.month != leap_after) return std::nullopt;
  const std::uint32_t length = date.leap ? leap_month_days(entry) : regular_month_days(entry, date.month);
  if (date.day < 1 || date.day > length) return std::nullopt;

  if (date.day < length) return LunarDate{date.year, date.month, date.day + 1, date.leap};
  // Must be tested before moving to the next month, or the leap month would be skipped. In 1900,
  // day 30 of month 8 leads to day 1 of leap month 8; day 29 of that leap month has `leap` set,
  // passes this line and leads to month 9. A leap month after month 12 would be entered here too,
  // before the year changes.
  if (!date.leap && date.month == leap_after) return LunarDate{date.year, date.month, 1, true};
  if (date.month < 12) return LunarDate{date.year, date.month + 1, 1, false};
  if (date.year == kLastLunarYear) return std::nullopt;
  return LunarDate{date.year + 1, 1, 1, false};
}

std::uint32_t lunar_month_days(std::int32_t year, std::uint32_t month) {
  // Checked before the subtraction below, whose result is used as an unsigned table index.
  if (year < kFirstLunarYear || year > kLastLunarYear || month < 1 || month > 12) return 0;
  const std::uint32_t entry = lunar_year_table[static_cast<std::size_t>(year - kFirstLunarYear)];
  if (entry == 0) return 0;
  return regular_month_days(entry, month);
}

}  // namespace quibra
