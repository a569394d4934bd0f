import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  addDays,
  clockText,
  dateKey,
  dateTimeKey,
  dayText,
  daysInMonth,
  dueText,
  durationText,
  greeting,
  isoWeekday,
  parseDateTime,
  relativeTime,
  timeOf,
  weekOfMonth,
  weekdayText,
} from './dates';

function at(text: string): Date {
  const date = parseDateTime(text);
  if (!date) throw new Error(`not a time: ${text}`);
  return date;
}

/** Sets "now" to a local time text (seconds optional). */
function setNow(text: string, seconds = 0): void {
  const date = at(text);
  date.setSeconds(seconds);
  vi.setSystemTime(date);
}

beforeEach(() => {
  vi.useFakeTimers();
  // A Wednesday.
  setNow('2026-03-04 10:30');
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the test clock', () => {
  it('runs in China time', () => {
    expect(new Date(2026, 0, 1).getTimezoneOffset()).toBe(-480);
  });
});

describe('parseDateTime', () => {
  it.each<[string, string]>([
    ['2025-03-05 09:07', '2025-03-05 09:07'],
    ['2025-03-05T09:07', '2025-03-05 09:07'],
    ['2025-03-05 09:07:33', '2025-03-05 09:07'],
    ['2025-03-05 09:07 and more', '2025-03-05 09:07'],
    ['2024-02-29 00:00', '2024-02-29 00:00'],
    ['9999-12-31 23:59', '9999-12-31 23:59'],
    ['0050-01-01 00:00', '0050-01-01 00:00'],
  ])('%s reads as %s', (text, expected) => {
    const date = parseDateTime(text);
    expect(date && dateTimeKey(date)).toBe(expected);
  });

  it('gives the local wall-clock time', () => {
    const date = at('2025-03-05 09:07');
    expect([date.getFullYear(), date.getMonth(), date.getDate(), date.getHours(), date.getMinutes()])
      .toEqual([2025, 2, 5, 9, 7]);
    expect(date.toISOString()).toBe('2025-03-05T01:07:00.000Z');
  });

  it.each<[string | null | undefined]>([
    ['2025-3-05 09:07'],
    ['2025-03-05'],
    ['2025/03/05 09:07'],
    ['2025-03-05 9:07'],
    [' 2025-03-05 09:07'],
    ['2025-03-05_09:07'],
    ['2025-13-01 00:00'],
    ['2025-00-10 00:00'],
    ['2025-02-29 00:00'],
    ['2025-04-31 00:00'],
    ['2025-03-00 00:00'],
    ['2025-03-05 24:00'],
    ['2025-03-05 23:60'],
    [''],
    [null],
    [undefined],
  ])('%j is unreadable', (text) => {
    expect(parseDateTime(text)).toBeNull();
  });
});

describe('keys and calendar helpers', () => {
  it('dateKey and dateTimeKey pad every part', () => {
    const date = new Date(2025, 0, 2, 3, 4);
    expect(dateKey(date)).toBe('2025-01-02');
    expect(dateTimeKey(date)).toBe('2025-01-02 03:04');
  });

  it.each<[string, number, string]>([
    ['2025-02-27 09:30', 2, '2025-03-01 09:30'],
    ['2025-03-01 00:00', -1, '2025-02-28 00:00'],
    ['2024-02-28 23:59', 1, '2024-02-29 23:59'],
    ['2025-12-31 08:00', 1, '2026-01-01 08:00'],
    ['2025-01-15 12:00', -365, '2024-01-16 12:00'],
    ['2025-01-15 12:00', 0, '2025-01-15 12:00'],
  ])('addDays(%s, %i) = %s', (start, n, expected) => {
    expect(dateTimeKey(addDays(at(start), n))).toBe(expected);
  });

  it('addDays leaves its argument alone', () => {
    const start = at('2025-02-27 09:30');
    addDays(start, 5);
    expect(dateTimeKey(start)).toBe('2025-02-27 09:30');
  });

  it.each<[string, number]>([
    ['2024-02-10 00:00', 29],
    ['2025-02-10 00:00', 28],
    ['1900-02-10 00:00', 28],
    ['2000-02-10 00:00', 29],
    ['2025-04-30 00:00', 30],
    ['2025-12-01 00:00', 31],
  ])('daysInMonth(%s) = %i', (date, days) => {
    expect(daysInMonth(at(date))).toBe(days);
  });

  it.each<[string, number, string]>([
    ['2025-03-03 00:00', 1, '周一'],
    ['2025-03-05 00:00', 3, '周三'],
    ['2025-03-08 00:00', 6, '周六'],
    ['2025-03-09 23:59', 7, '周日'],
  ])('%s: weekday %i, %s', (date, weekday, text) => {
    expect(isoWeekday(at(date))).toBe(weekday);
    expect(weekdayText(at(date))).toBe(text);
  });

  it.each<[number, number]>([
    [1, 1], [7, 1], [8, 2], [14, 2], [15, 3], [28, 4], [29, 5], [31, 5],
  ])('day %i lies in week %i of its month', (day, week) => {
    expect(weekOfMonth(new Date(2025, 2, day))).toBe(week);
  });

  it.each<[string | null | undefined, string]>([
    ['2025-03-05 09:07', '09:07'],
    ['2025-03-05T23:59:10', '23:59'],
    ['2025-03-05', ''],
    [null, ''],
    [undefined, ''],
  ])('timeOf(%j) = %j', (text, time) => {
    expect(timeOf(text)).toBe(time);
  });
});

describe('durationText', () => {
  it.each<[number, string]>([
    [0, '1 分钟'],
    [59, '1 分钟'],
    [60, '1 分钟'],
    [119, '1 分钟'],
    [120, '2 分钟'],
    [3599, '59 分钟'],
    [3600, '1 小时'],
    [3659, '1 小时'],
    [3900, '1 小时 5 分'],
    [7200, '2 小时'],
    [90_060, '25 小时 1 分'],
    [-30, '1 分钟'],
    [Number.NaN, '1 分钟'],
  ])('%i s reads %s', (seconds, text) => {
    expect(durationText(seconds)).toBe(text);
  });
});

describe('clockText', () => {
  it.each<[number, string]>([
    [0, '0:00'],
    [999, '0:00'],
    [65_000, '1:05'],
    [600_000, '10:00'],
    [3_599_999, '59:59'],
    [3_600_000, '1:00:00'],
    [3_725_000, '1:02:05'],
    [36_061_000, '10:01:01'],
    [-5_000, '0:00'],
  ])('%i ms reads %s', (ms, text) => {
    expect(clockText(ms)).toBe(text);
  });
});

describe('dayText and dueText', () => {
  it.each<[string, string, string]>([
    ['2026-03-03 09:00', '昨天', '昨天 09:00'],
    ['2026-03-04 00:00', '今天', '今天 00:00'],
    ['2026-03-04 23:59', '今天', '今天 23:59'],
    ['2026-03-05 09:00', '明天', '明天 09:00'],
    ['2026-03-05T08:00', '明天', '明天 08:00'],
    ['2026-03-06 09:00', '后天', '后天 09:00'],
    ['2026-03-07 09:00', '3月7日 周六', '3月7日 周六 09:00'],
    ['2026-03-02 14:30', '3月2日 周一', '3月2日 周一 14:30'],
    ['2026-12-25 08:00', '12月25日 周五', '12月25日 周五 08:00'],
    ['2027-01-05 09:00', '2027年1月5日 周二', '2027年1月5日 周二 09:00'],
    ['2025-12-31 18:00', '2025年12月31日 周三', '2025年12月31日 周三 18:00'],
  ])('%s: %s / %s', (text, day, due) => {
    expect(dayText(text)).toBe(day);
    expect(dueText(text)).toBe(due);
  });

  it('leaves the weekday out when asked', () => {
    expect(dayText('2026-03-07 09:00', false)).toBe('3月7日');
    expect(dayText('2027-01-05 09:00', false)).toBe('2027年1月5日');
    expect(dayText('2026-03-05 09:00', false)).toBe('明天');
  });

  it('counts calendar days, not 24-hour spans, across a month and a year', () => {
    setNow('2026-02-28 23:30');
    expect(dayText('2026-03-01 00:10')).toBe('明天');
    expect(dayText('2026-03-02 23:59')).toBe('后天');
    expect(dayText('2026-02-27 00:00')).toBe('昨天');
    setNow('2026-12-31 23:00');
    expect(dayText('2027-01-01 00:30')).toBe('明天');
    expect(dayText('2027-01-03 00:30')).toBe('2027年1月3日 周日');
  });

  it.each<[string | null | undefined]>([[''], ['tomorrow'], ['2026-02-30 09:00'], [null], [undefined]])(
    '%j gives the empty text',
    (text) => {
      expect(dayText(text)).toBe('');
      expect(dueText(text)).toBe('');
    },
  );
});

describe('relativeTime', () => {
  it.each<[string, number, string]>([
    ['2026-03-04 10:30', 0, '刚刚'],
    ['2026-03-04 10:30', 59, '刚刚'],
    ['2026-03-04 10:29', 0, '1 分钟前'],
    ['2026-03-04 10:29', 59, '1 分钟前'],
    ['2026-03-04 10:28', 59, '2 分钟前'],
    ['2026-03-04 09:31', 0, '59 分钟前'],
    ['2026-03-04 09:30', 0, '今天 09:30'],
    ['2026-03-04 00:05', 0, '今天 00:05'],
    ['2026-03-03 23:59', 0, '昨天'],
    ['2026-03-03 00:00', 0, '昨天'],
    ['2026-03-02 10:00', 0, '3月2日'],
    ['2026-01-01 10:00', 0, '1月1日'],
    ['2025-12-31 10:00', 0, '2025年12月31日'],
    ['2026-03-04 11:00', 0, '刚刚'],
  ])('%s seen %i s after 10:30: %s', (text, seconds, expected) => {
    setNow('2026-03-04 10:30', seconds);
    expect(relativeTime(text)).toBe(expected);
  });

  it('says 分钟前 across midnight within the hour', () => {
    setNow('2026-03-04 00:10');
    expect(relativeTime('2026-03-03 23:50')).toBe('20 分钟前');
  });

  it('gives the empty text for an unreadable time', () => {
    expect(relativeTime('')).toBe('');
    expect(relativeTime(null)).toBe('');
    expect(relativeTime('gestern')).toBe('');
  });
});

describe('greeting', () => {
  it.each<[number, string]>([
    [0, '夜深了'],
    [4, '夜深了'],
    [5, '早上好'],
    [10, '早上好'],
    [11, '中午好'],
    [12, '中午好'],
    [13, '下午好'],
    [17, '下午好'],
    [18, '晚上好'],
    [23, '晚上好'],
  ])('at %i: %s', (hour, text) => {
    expect(greeting(hour)).toBe(text);
  });

  it('reads the hour from the clock when none is given', () => {
    expect(greeting()).toBe('早上好');
    setNow('2026-03-04 22:00');
    expect(greeting()).toBe('晚上好');
  });
});
