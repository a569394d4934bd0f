import { describe, expect, it } from 'vitest';
import { backEndSource } from '../testing/sources';
import { parseDateTime } from './dates';
import { FIRST_LUNAR_YEAR, LUNAR_YEARS, lunarMonthDays, lunarOf, lunarText, type LunarDate } from './lunar';

function day(text: string): Date {
  const date = parseDateTime(`${text} 12:00`);
  if (!date) throw new Error(`not a date: ${text}`);
  return date;
}

function show(l: LunarDate | null): string {
  return l ? `${l.year}/${l.leap ? 'L' : ''}${l.month}/${l.day}` : 'none';
}

/** The back end's lunar table and its first year, read from its source. */
async function backEndTable(): Promise<{ first: number; entries: number[] }> {
  const text = await backEndSource('recur/lunar.cpp');
  const header = await backEndSource('recur/lunar.h');
  const body = /lunar_year_table = \{([^}]*)\};/.exec(text)?.[1] ?? '';
  const entries = [...body.replace(/\/\/.*$/gm, '').matchAll(/0x([0-9a-f]+)/gi)].map((m) => parseInt(m[1]!, 16));
  const first = Number(/kFirstLunarYear = (\d+);/.exec(header)?.[1]);
  return { first, entries };
}

describe('the lunar table', () => {
  it("equals the back end's table, entry for entry", async () => {
    const backEnd = await backEndTable();
    expect(backEnd.first).toBe(FIRST_LUNAR_YEAR);
    expect(LUNAR_YEARS).toEqual(backEnd.entries);
    expect(LUNAR_YEARS).toHaveLength(201);
  });

  it.each<[number, number]>([
    [1900, 0x4bd8],
    [2023, 0x5b52],
    [2024, 0x4b60],
    [2025, 0xa6e6],
    [2100, 0xd520],
  ])('%i reads as published', (year, entry) => {
    expect(LUNAR_YEARS[year - FIRST_LUNAR_YEAR]).toBe(entry);
  });
});

describe('lunarOf', () => {
  it.each<[string, string]>([
    ['2024-02-10', '2024/1/1'],
    ['2023-03-22', '2023/L2/1'],
    ['2023-04-19', '2023/L2/29'],
    ['2023-04-20', '2023/3/1'],
    ['1900-01-31', '1900/1/1'],
    ['1900-01-30', 'none'],
    ['2101-01-28', '2100/12/29'],
    ['2101-01-29', 'none'],
    ['2025-10-06', '2025/8/15'],
    ['2025-01-28', '2024/12/29'],
    ['2025-01-29', '2025/1/1'],
    ['2025-07-25', '2025/L6/1'],
    ['2000-02-05', '2000/1/1'],
    ['2000-02-04', '1999/12/29'],
    ['1950-02-17', '1950/1/1'],
    ['2100-02-09', '2100/1/1'],
  ])('%s is %s', (date, lunar) => {
    expect(show(lunarOf(day(date)))).toBe(lunar);
  });

  it('reads the calendar day, not the time of day', () => {
    expect(show(lunarOf(parseDateTime('2024-02-10 00:00')))).toBe('2024/1/1');
    expect(show(lunarOf(parseDateTime('2024-02-09 23:59')))).toBe('2023/12/30');
  });

  it('gives nothing for absent or invalid dates', () => {
    expect(lunarOf(null)).toBeNull();
    expect(lunarOf(undefined)).toBeNull();
    expect(lunarOf(new Date(Number.NaN))).toBeNull();
  });

  it('moves on by exactly one lunar day on every day the table covers', () => {
    let previous = lunarOf(day('1900-01-31'))!;
    expect(show(previous)).toBe('1900/1/1');
    let count = 1;
    for (let d = new Date(1900, 0, 31, 12); ; count++) {
      d = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1, 12);
      const current = lunarOf(d);
      if (!current) break;
      const length = lunarMonthDays(previous.year, previous.month, previous.leap);
      let expected: LunarDate;
      if (previous.day < length) expected = { ...previous, day: previous.day + 1 };
      else if (!previous.leap && lunarMonthDays(previous.year, previous.month, true) > 0)
        expected = { year: previous.year, month: previous.month, day: 1, leap: true };
      else if (previous.month < 12) expected = { year: previous.year, month: previous.month + 1, day: 1, leap: false };
      else expected = { year: previous.year + 1, month: 1, day: 1, leap: false };
      if (show(current) !== show(expected)) expect(`${d.toDateString()}: ${show(current)}`).toBe(show(expected));
      previous = current;
    }
    expect(count).toBe(73_412);
    expect(show(previous)).toBe('2100/12/29');
  });
});

describe('lunarMonthDays', () => {
  it.each<[number, number, boolean, number]>([
    [2024, 1, false, 29],
    [2024, 2, false, 30],
    [2023, 2, false, 30],
    [2023, 2, true, 29],
    [2023, 3, true, 0],
    [2017, 6, false, 29],
    [2017, 6, true, 30],
    [2025, 6, true, 29],
    [2024, 5, true, 0],
    [2024, 12, false, 29],
    [2023, 12, false, 30],
    [1899, 1, false, 0],
    [2101, 1, false, 0],
    [2024, 0, false, 0],
    [2024, 13, false, 0],
    [2024.5, 1, false, 0],
  ])('%i month %i leap %s: %i', (year, month, leap, days) => {
    expect(lunarMonthDays(year, month, leap)).toBe(days);
  });
});

describe('lunarText', () => {
  it.each<[number, number, boolean, string]>([
    [8, 15, false, '八月十五'],
    [2, 1, true, '闰二月初一'],
    [1, 1, false, '正月初一'],
    [1, 10, false, '正月初十'],
    [11, 11, false, '冬月十一'],
    [12, 20, false, '腊月二十'],
    [12, 21, false, '腊月廿一'],
    [5, 29, false, '五月廿九'],
    [12, 30, false, '腊月三十'],
    [6, 9, false, '六月初九'],
    [3, 19, false, '三月十九'],
    [10, 5, false, '十月初五'],
  ])('%i %i leap %s: %s', (month, d, leap, text) => {
    expect(lunarText(month, d, leap)).toBe(text);
  });

  it('leaves out parts out of range and leap defaults to false', () => {
    expect(lunarText(13, 0)).toBe('');
    expect(lunarText(4, 31)).toBe('四月');
    expect(lunarText(0, 5)).toBe('初五');
    expect(lunarText(9, 9)).toBe('九月初九');
  });
});
