import { describe, expect, it } from 'vitest';
import { cardDateText, cardDayText, cardFullText, cardPastText, cardWhenText, minutesAgoText } from './dates';

// Wednesday 2026-03-11, 10:00 local time.
const NOW = new Date(2026, 2, 11, 10, 0);
const at = (y: number, m: number, d: number, h = 9, mi = 5): Date => new Date(y, m - 1, d, h, mi);

describe('minutesAgoText', () => {
  it.each<[number, string]>([
    [0, '0 分钟前'],
    [59, '59 分钟前'],
    [60, '1 小时前'],
    [1439, '23 小时前'],
    [1440, '1 天前'],
    [4400, '3 天前'],
  ])('%i', (minutes, text) => {
    expect(minutesAgoText(minutes)).toBe(text);
  });
});

describe('cardWhenText', () => {
  it.each<[string, Date, string]>([
    ['earlier today', at(2026, 3, 11, 0, 1), '今天 00:01'],
    ['late today', at(2026, 3, 11, 23, 59), '今天 23:59'],
    ['tomorrow', at(2026, 3, 12), '明天 09:05'],
    ['in two days', at(2026, 3, 13), '周五 09:05'],
    ['in six days', at(2026, 3, 17, 21, 30), '周二 21:30'],
    ['seven days ahead gives the date', at(2026, 3, 18), '3 月 18 日 09:05'],
    ['yesterday gives the date', at(2026, 3, 10), '3 月 10 日 09:05'],
    ['next year', at(2027, 1, 2), '2027 年 1 月 2 日 09:05'],
  ])('%s', (_case, date, text) => {
    expect(cardWhenText(date, NOW)).toBe(text);
  });

  it('counts calendar days across a month end', () => {
    expect(cardWhenText(at(2026, 4, 1, 8, 0), new Date(2026, 2, 31, 23, 50))).toBe('明天 08:00');
  });
});

describe('cardPastText', () => {
  it.each<[string, Date, string]>([
    ['today', at(2026, 3, 11, 7, 0), '07:00'],
    ['yesterday', at(2026, 3, 10, 23, 0), '昨天 23:00'],
    ['two days ago', at(2026, 3, 9), '3 月 9 日 09:05'],
    ['last year', at(2025, 12, 31), '2025 年 12 月 31 日 09:05'],
  ])('%s', (_case, date, text) => {
    expect(cardPastText(date, NOW)).toBe(text);
  });
});

describe('card dates', () => {
  it.each<[Date, string, string, string]>([
    [at(2026, 3, 8, 21, 30), '3 月 8 日', '3 月 8 日 周日', '3 月 8 日 周日 21:30'],
    [at(2026, 3, 14, 6, 0), '3 月 14 日', '3 月 14 日 周六', '3 月 14 日 周六 06:00'],
    [at(2027, 1, 4, 9, 0), '2027 年 1 月 4 日', '1 月 4 日 周一', '2027 年 1 月 4 日 周一 09:00'],
  ])('%s', (date, dateText, dayText, fullText) => {
    expect(cardDateText(date, NOW)).toBe(dateText);
    expect(cardDayText(date)).toBe(dayText);
    expect(cardFullText(date, NOW)).toBe(fullText);
  });
});
