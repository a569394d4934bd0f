import { describe, expect, it } from 'vitest';
import { newRepeat, parseDateTime } from '../util';
import { monthlySummary, nextFullHour, pressCell, readRepeat, readWhen, type RepeatBox } from './rule';

const NOW = parseDateTime('2030-05-06 10:00')!;

const box = (fields: Partial<RepeatBox>): RepeatBox => ({
  kind: 'none', days: [], every: 1, cells: [], nth: 1, weekday: 1, month: 1, monthday: 1, ...fields,
});

describe('the when field', () => {
  it.each([
    ['明天', true],
    ['明天 9 点', false],
    ['明天早上', false],
    ['周五', true],
    ['5月8日下午', false],
  ])('"%s" is all-day: %s', (text, allday) => {
    const reading = readWhen(text, NOW);
    expect(reading.readable).toBe(true);
    expect(reading.allday).toBe(allday);
  });

  it('an empty text is a to-do without time; nonsense is unreadable', () => {
    expect(readWhen('  ', NOW)).toMatchObject({ readable: true, due: '9999-12-31 23:59', allday: false });
    expect(readWhen('随便', NOW).readable).toBe(false);
  });

  it('a weekly phrase gives the rule with its day', () => {
    const reading = readWhen('每周五下午 5 点', NOW);
    expect(reading.rule).toMatchObject({ kind: 'weekly', days: [5] });
    expect(reading.allday).toBe(false);
    expect(reading.due).toBe('2030-05-10 17:00');
  });
});

describe('the repeat box', () => {
  it.each([
    ['weekly without a day is incomplete', box({ kind: 'weekly' }), null],
    ['monthly without a cell is incomplete', box({ kind: 'monthly' }), null],
    ['the weekly interval 1 is stored as 0', box({ kind: 'weekly', days: [5, 1], every: 1 }), { kind: 'weekly', days: [1, 5], every: 0 }],
    ['a weekly interval is held to 8', box({ kind: 'weekly', days: [2], every: 20 }), { every: 8 }],
    ['only the last-day cell is month_last', box({ kind: 'monthly', cells: [32] }), { kind: 'month_last', monthday: 0 }],
    ['several cells are monthdays', box({ kind: 'monthly', cells: [15, 1, 2] }), { kind: 'monthly', monthdays: [1, 2, 15] }],
    ['month_nth keeps the last week', box({ kind: 'month_nth', nth: -1, weekday: 9 }), { nth: -1, days: [7] }],
    ['yearly holds month and day', box({ kind: 'yearly', month: 13, monthday: 0 }), { month: 12, monthday: 1 }],
    ['lunar days stop at 30', box({ kind: 'lunar_yearly', month: 8, monthday: 31 }), { month: 8, monthday: 30 }],
    ['interval is at least 1', box({ kind: 'interval', every: 0 }), { kind: 'interval', every: 1 }],
  ])('%s', (_name, input, expected) => {
    const rule = readRepeat(input);
    if (expected === null) expect(rule).toBeNull();
    else expect(rule).toMatchObject(expected);
  });

  it('pressing cells toggles; Shift presses a range from the anchor', () => {
    expect(pressCell([1, 5], 5, null, false)).toEqual([1]);
    expect(pressCell([3], 7, 3, true)).toEqual([3, 4, 5, 6, 7]);
    expect(pressCell([], 10, 8, true)).toEqual([8, 9, 10]);
  });

  it('summarises days 1, 2, 3 and 15 with the next three dates', () => {
    expect(monthlySummary([1, 2, 3, 15], '2030-05-06 09:00', NOW)).toBe('每月 1–3 号、15 号 · 接下来：5 月 15 日、6 月 1 日、6 月 2 日');
    expect(monthlySummary([], '2030-05-06 09:00', NOW)).toBe('还没选日子，至少选一天');
    expect(monthlySummary([32], '2030-05-06 09:00', NOW)).toMatch(/^每月最后一天 · 接下来：5 月 31 日、6 月 30 日、7 月 31 日$/);
  });

  it('a new reminder starts at the next full hour', () => {
    expect(nextFullHour(parseDateTime('2030-05-06 23:20')!)).toBe('2030-05-07 00:00');
    expect(newRepeat().kind).toBe('none');
  });
});
