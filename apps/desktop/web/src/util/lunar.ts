// The Chinese lunar calendar of the yearly lunar reminders (每年农历八月十五): which lunar date a calendar day is,
// how long a lunar month is, and the lunar date as words. The table is the back end's (apps/desktop/recur/lunar.cpp),
// entry for entry; lunar.test.ts reads that source and fails when the two differ.
import { dayNumber, isValidDate, localDayNumber } from './calendar';

/** The lunar year of the table's first entry; the last is 2100. */
export const FIRST_LUNAR_YEAR = 1900;

/**
 * One entry per lunar year 1900-2100 (index = year - 1900). Bits of an entry:
 *   0-3   the month that the year's leap month follows (1-12); 0 when the year has none
 *   4-15  lengths of months 1-12: bit 16 - m set means month m has 30 days, clear 29 (bit 15 month 1, bit 4 month 12)
 *   16    the leap month has 30 days (set) or 29 (clear)
 */
export const LUNAR_YEARS: readonly number[] = [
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
];

/** The day number of 1900-01-31, the first day of lunar year 1900. */
const FIRST_DAY = dayNumber(1900, 1, 31);

/** Days the table covers: 1900-01-31 to 2101-01-28. */
const COVERED_DAYS = 73_412;

/** A day of the lunar calendar. */
export interface LunarDate {
  /** Lunar year 1900-2100: the calendar year in which its first month begins. */
  year: number;
  /** 1-12; in a leap month, the number of the month the leap month follows. */
  month: number;
  /** 1-30. */
  day: number;
  /** The day lies in the year's leap month. */
  leap: boolean;
}

function entryOf(year: number): number | undefined {
  return Number.isInteger(year) ? LUNAR_YEARS[year - FIRST_LUNAR_YEAR] : undefined;
}

function regularMonthDays(entry: number, month: number): number {
  return (entry >> (16 - month)) & 1 ? 30 : 29;
}

/** 0 when the year has no leap month. */
function leapMonthDays(entry: number): number {
  if ((entry & 0xf) === 0) return 0;
  return entry & 0x10000 ? 30 : 29;
}

function yearDays(entry: number): number {
  let total = leapMonthDays(entry);
  for (let month = 1; month <= 12; month++) total += regularMonthDays(entry, month);
  return total;
}

/** Day offsets from 1900-01-31 of the first day of each lunar year, plus the day after the last year. */
let yearStarts: number[] | null = null;

function yearStartTable(): number[] {
  if (yearStarts) return yearStarts;
  const starts = [0];
  for (const entry of LUNAR_YEARS) starts.push(starts[starts.length - 1]! + yearDays(entry));
  yearStarts = starts;
  return starts;
}

/** The lunar date of a date's calendar day; nothing before 1900-01-31 or after 2101-01-28. */
export function lunarOf(date: Date | null | undefined): LunarDate | null {
  return isValidDate(date) ? lunarOfDay(localDayNumber(date)) : null;
}

/** `lunarOf` for a day number of calendar.ts (the recurrence walk counts days so). */
export function lunarOfDay(dayNumber: number): LunarDate | null {
  const t = dayNumber - FIRST_DAY;
  if (t < 0 || t >= COVERED_DAYS) return null;

  const starts = yearStartTable();
  let index = Math.min(Math.floor(t / 354), LUNAR_YEARS.length - 1);
  while (index > 0 && starts[index]! > t) index--;
  while (index + 1 < LUNAR_YEARS.length && starts[index + 1]! <= t) index++;

  const entry = LUNAR_YEARS[index]!;
  const leapAfter = entry & 0xf;
  let rest = t - starts[index]!;
  for (let month = 1; month <= 12; month++) {
    const regular = regularMonthDays(entry, month);
    if (rest < regular) return { year: FIRST_LUNAR_YEAR + index, month, day: rest + 1, leap: false };
    rest -= regular;
    if (month === leapAfter) {
      const leap = leapMonthDays(entry);
      if (rest < leap) return { year: FIRST_LUNAR_YEAR + index, month, day: rest + 1, leap: true };
      rest -= leap;
    }
  }
  return null; // unreachable: a year's first day plus its length is the next year's first day
}

/**
 * Length of a lunar month, 29 or 30: the regular month, or with `leap` the leap month that follows it. 0 for a
 * year outside 1900-2100, a month outside 1-12, or a leap month the year does not have.
 */
export function lunarMonthDays(year: number, month: number, leap = false): number {
  const entry = entryOf(year);
  if (entry === undefined || !Number.isInteger(month) || month < 1 || month > 12) return 0;
  if (!leap) return regularMonthDays(entry, month);
  return (entry & 0xf) === month ? leapMonthDays(entry) : 0;
}

const MONTH_NAMES = ['正月', '二月', '三月', '四月', '五月', '六月', '七月', '八月', '九月', '十月', '冬月', '腊月'];
const TENS = ['初', '十', '廿', '三'];
const UNITS = ['一', '二', '三', '四', '五', '六', '七', '八', '九', '十'];
const ROUND_DAYS: Readonly<Record<number, string>> = { 10: '初十', 20: '二十', 30: '三十' };

function lunarDayName(day: number): string {
  if (!Number.isInteger(day) || day < 1 || day > 30) return '';
  return ROUND_DAYS[day] ?? `${TENS[Math.floor(day / 10)]}${UNITS[(day - 1) % 10]}`;
}

/** A lunar month and day in words: 八月十五, 正月初一, 闰二月初一 (with `leap`). Parts out of range read empty. */
export function lunarText(month: number, day: number, leap = false): string {
  const monthName = Number.isInteger(month) ? (MONTH_NAMES[month - 1] ?? '') : '';
  return `${leap ? '闰' : ''}${monthName}${lunarDayName(day)}`;
}
