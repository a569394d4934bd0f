// The Chinese lunar calendar of the yearly lunar reminders: which lunar year, month and day a Gregorian day is,
// and how long a lunar month is. Both read one constant table of the lunar years 1900 to 2100.
//
// Thread-safety: the table is constant data and every function is pure; all may be called from any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace quibra {

inline constexpr std::int32_t kFirstLunarYear = 1900;
inline constexpr std::int32_t kLastLunarYear = 2100;
inline constexpr std::size_t kLunarYearCount = kLastLunarYear - kFirstLunarYear + 1;  // 201

// One entry per lunar year, entry 0 for 1900 and entry 200 for 2100. Bits of an entry:
//   0-3    the month that a leap month follows (1-12); 0 when the year has no leap month
//   4-15   lengths of the twelve regular months, bit 15 for month 1 down to bit 4 for month 12: 1 = 30 days, 0 = 29
//   16     length of the leap month: 1 = 30 days, 0 = 29 (meaningless without a leap month)
//   17-31  always 0
extern const std::array<std::uint32_t, kLunarYearCount> lunar_year_table;

// The first day of the first lunar month of 1900 and the last day of the last month of 2100: the days the table
// covers, both included.
inline constexpr std::chrono::local_days kLunarFirstDay{std::chrono::year(1900) / std::chrono::January / 31};
inline constexpr std::chrono::local_days kLunarLastDay{std::chrono::year(2101) / std::chrono::January / 28};

// A day of the lunar calendar.
struct LunarDate {
  std::int32_t year = 0;   // lunar year, 1900-2100 (the Gregorian year in which its first month begins)
  std::uint32_t month = 0; // 1-12; for a day in a leap month, the number of the month the leap month follows
  std::uint32_t day = 0;   // 1-30
  bool leap = false;       // the day lies in the year's leap month
  bool operator==(const LunarDate&) const = default;
};

// The lunar date of a Gregorian calendar day; nothing before 1900-01-31 or after 2101-01-28.
std::optional<LunarDate> lunar_date(std::chrono::local_days day);

// The lunar date of the day after `date`, in constant time (for walks over consecutive days); nothing past the
// end of the table, or when `date` is not a day of the table.
std::optional<LunarDate> lunar_next_day(const LunarDate& date);

// Length of the regular month `month` (1-12) of lunar year `year`: 29 or 30; 0 for a year outside 1900-2100 or a
// month outside 1-12. Leap months are not asked for through this function.
std::uint32_t lunar_month_days(std::int32_t year, std::uint32_t month);

}  // namespace quibra
