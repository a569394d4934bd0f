import { describe, expect, it } from 'vitest';
import shared from '../../../../../tests/fixtures/recurrence_cases.json';
import { addDays, dateKey, dateTimeKey, parseDateTime } from './dates';
import { newRepeat, type Repeat } from './records';
import {
  LAST_DAY,
  isRepeating,
  monthdaysRule,
  monthdaysText,
  nextAfter,
  nextOccurrence,
  repeatMatches,
  repeatText,
  type RepeatInput,
} from './recur';

function at(text: string): Date {
  const date = parseDateTime(text);
  if (!date) throw new Error(`not a time: ${text}`);
  return date;
}

function key(date: Date | null): string | null {
  return date ? dateTimeKey(date) : null;
}

function rule(fields: Partial<Repeat>): Repeat {
  return newRepeat(fields);
}

interface SharedCase {
  name: string;
  rule: unknown;
  due: string;
  after: string;
  next: string | null;
}

describe('the recurrence cases shared with the back end', () => {
  const cases = shared.cases as SharedCase[];

  it('covers every kind', () => {
    const kinds = new Set(cases.map((c) => (c.rule as { kind?: unknown }).kind));
    for (const kind of ['daily', 'weekdays', 'weekly', 'monthly', 'interval', 'yearly', 'month_last', 'month_nth',
      'lunar_yearly', 'none', '']) {
      expect(kinds).toContain(kind);
    }
  });

  it.each(cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    expect(key(nextAfter(c.rule as RepeatInput, at(c.due), at(c.after)))).toBe(c.next);
  });
});

describe('nextOccurrence', () => {
  // 2025-03-03 is a Monday.
  const now = at('2025-03-03 10:00');

  it.each<[string, Partial<Repeat>, string, string]>([
    ['weekly, future Wednesday start, rule on Monday: the Monday after it', { kind: 'weekly', days: [1] },
      '2025-03-05 09:00', '2025-03-10 09:00'],
    ['weekly, future Monday start that fits: the start itself', { kind: 'weekly', days: [1] },
      '2025-03-10 09:00', '2025-03-10 09:00'],
    ['a start one minute ahead that fits stays', { kind: 'daily' }, '2025-03-03 10:01', '2025-03-03 10:01'],
    ['a start equal to now moves on', { kind: 'daily' }, '2025-03-03 10:00', '2025-03-04 10:00'],
    ['a past start moves to the first ring time after now', { kind: 'daily' }, '2025-02-01 08:00',
      '2025-03-04 08:00'],
    ['a past start later in the day rings today', { kind: 'daily' }, '2025-02-01 18:30', '2025-03-03 18:30'],
    ['a rule that does not repeat keeps a past start', { kind: 'none' }, '2025-02-01 08:00', '2025-02-01 08:00'],
    ['an unknown kind keeps the start', { kind: 'hourly' }, '2025-02-01 08:00', '2025-02-01 08:00'],
    ['interval of 1,000 days beyond the 800-day search keeps the start', { kind: 'interval', every: 1000 },
      '2025-01-01 09:00', '2025-01-01 09:00'],
    ['weekly every 2 on Monday and Friday from a Wednesday: that Friday', { kind: 'weekly', days: [1, 5], every: 2 },
      '2025-03-05 09:00', '2025-03-07 09:00'],
    ['monthly 31 from a past start: 31 March', { kind: 'monthly', monthday: 31 }, '2025-01-31 08:00',
      '2025-03-31 08:00'],
  ])('%s', (_name, fields, start, expected) => {
    expect(dateTimeKey(nextOccurrence(rule(fields), at(start), now))).toBe(expected);
  });

  it('counts the current seconds: a ring time earlier in the same minute is past', () => {
    const later = new Date(2025, 2, 3, 9, 0, 30);
    const next = nextOccurrence(rule({ kind: 'daily' }), at('2025-03-01 09:00'), later);
    expect(dateTimeKey(next)).toBe('2025-03-04 09:00');
  });

  it('takes the clock as now when none is given', () => {
    const start = at('2000-01-01 00:00');
    const next = nextOccurrence(rule({ kind: 'daily' }), start);
    expect(next.getTime()).toBeGreaterThan(Date.now());
    expect(next.getTime() - Date.now()).toBeLessThanOrEqual(86_400_000);
  });
});

describe('repeatMatches', () => {
  function ringDays(r: Partial<Repeat>, start: string, from: string, to: string): string[] {
    const out: string[] = [];
    for (let d = at(`${from} 00:00`); d <= at(`${to} 00:00`); d = addDays(d, 1)) {
      if (repeatMatches(rule(r), at(start), d)) out.push(dateKey(d));
    }
    return out;
  }

  it('monthly 31 rings on 30 April and on the last day of February', () => {
    expect(ringDays({ kind: 'monthly', monthday: 31 }, '2025-01-31 08:00', '2025-02-01', '2025-05-31'))
      .toEqual(['2025-02-28', '2025-03-31', '2025-04-30', '2025-05-31']);
    expect(ringDays({ kind: 'monthly', monthday: 31 }, '2024-01-31 08:00', '2024-02-01', '2024-02-29'))
      .toEqual(['2024-02-29']);
  });

  it('monthdays [15, 32] ring on the 15th and the last day', () => {
    expect(ringDays({ kind: 'monthly', monthday: 15, monthdays: [15, LAST_DAY] }, '2025-01-15 08:00', '2025-02-01',
      '2025-04-30')).toEqual(['2025-02-15', '2025-02-28', '2025-03-15', '2025-03-31', '2025-04-15', '2025-04-30']);
  });

  it('yearly from 29 February 2024 rings on 28 February 2025 and 29 February 2028', () => {
    const r = { kind: 'yearly' };
    expect(ringDays(r, '2024-02-29 09:00', '2025-01-01', '2025-12-31')).toEqual(['2025-02-28']);
    expect(ringDays(r, '2024-02-29 09:00', '2028-02-01', '2028-03-31')).toEqual(['2028-02-29']);
  });

  it('month_nth -1 on Friday rings on the last Friday of each month', () => {
    expect(ringDays({ kind: 'month_nth', days: [5], nth: -1 }, '2025-01-31 17:00', '2025-01-01', '2025-06-30'))
      .toEqual(['2025-01-31', '2025-02-28', '2025-03-28', '2025-04-25', '2025-05-30', '2025-06-27']);
  });

  it('weekly every 2 on Monday and Friday from a Wednesday anchors on that Friday', () => {
    // The anchor week is that of 2025-03-07; every second week from it rings, also the weeks before it.
    expect(ringDays({ kind: 'weekly', days: [1, 5], every: 2 }, '2025-03-05 09:00', '2025-02-17', '2025-03-31'))
      .toEqual(['2025-02-17', '2025-02-21', '2025-03-03', '2025-03-07', '2025-03-17', '2025-03-21', '2025-03-31']);
    // A search from the start gives that Friday first, then the Monday two weeks on.
    const r = rule({ kind: 'weekly', days: [1, 5], every: 2 });
    expect(key(nextAfter(r, at('2025-03-05 09:00'), at('2025-03-05 08:59')))).toBe('2025-03-07 09:00');
    expect(key(nextAfter(r, at('2025-03-05 09:00'), at('2025-03-07 09:00')))).toBe('2025-03-17 09:00');
  });

  it('lunar 30th rings on the 29th of a short month, and never in a leap month of the same number', () => {
    // Lunar 2017: the sixth month has 29 days (from 2017-06-24) and is followed by a leap sixth month of 30 days
    // (from 2017-07-23), whose 30th day is 2017-08-21.
    expect(ringDays({ kind: 'lunar_yearly', month: 6, monthday: 30 }, '2016-01-01 09:00', '2017-06-01', '2017-09-30'))
      .toEqual(['2017-07-22']);
    // In lunar 2023 the twelfth month has 30 days.
    expect(ringDays({ kind: 'lunar_yearly', month: 12, monthday: 30 }, '2024-01-01 09:00', '2024-01-01', '2024-12-31'))
      .toEqual(['2024-02-09']);
  });

  it('interval never rings before the start, and daily needs readable dates', () => {
    const everyOther = rule({ kind: 'interval', every: 2 });
    expect(repeatMatches(everyOther, at('2025-03-05 09:00'), at('2025-03-03 00:00'))).toBe(false);
    expect(repeatMatches(everyOther, at('2025-03-05 09:00'), at('2025-03-07 00:00'))).toBe(true);
    expect(repeatMatches(rule({ kind: 'daily' }), null, at('2025-03-03 00:00'))).toBe(false);
    expect(repeatMatches(rule({ kind: 'daily' }), at('2025-03-03 00:00'), new Date(Number.NaN))).toBe(false);
  });

  it('reads a rule with missing or mistyped fields as their defaults', () => {
    const partial = { kind: 'weekly', days: 'monday' } as unknown as RepeatInput;
    // days unreadable: the start's weekday (Wednesday).
    expect(repeatMatches(partial, at('2025-03-05 09:00'), at('2025-03-12 00:00'))).toBe(true);
    expect(repeatMatches(partial, at('2025-03-05 09:00'), at('2025-03-13 00:00'))).toBe(false);
    expect(repeatMatches(null, at('2025-03-05 09:00'), at('2025-03-05 00:00'))).toBe(false);
  });
});

describe('isRepeating', () => {
  it.each<[RepeatInput, boolean]>([
    [{ kind: 'daily' }, true],
    [{ kind: 'hourly' }, true],
    [{ kind: 'none' }, false],
    [{ kind: '' }, false],
    [{}, false],
    [null, false],
    [undefined, false],
  ])('%j', (r, expected) => {
    expect(isRepeating(r)).toBe(expected);
  });
});

describe('monthdaysRule', () => {
  it.each<[number[], ReturnType<typeof monthdaysRule>]>([
    [[], null],
    [[0, 33, -1], null],
    [[32], { kind: 'month_last', monthday: 0, monthdays: [] }],
    [[32, 32], { kind: 'month_last', monthday: 0, monthdays: [] }],
    [[15], { kind: 'monthly', monthday: 15, monthdays: [] }],
    [[15, 1, 15, 40], { kind: 'monthly', monthday: 1, monthdays: [1, 15] }],
    [[32, 15], { kind: 'monthly', monthday: 15, monthdays: [15, 32] }],
  ])('%j', (list, expected) => {
    expect(monthdaysRule(list)).toEqual(expected);
  });

  it('gives a rule that rings where the list says', () => {
    const r = newRepeat({ ...monthdaysRule([3, 32])! });
    expect(dateTimeKey(nextAfter(r, at('2025-04-03 08:00'), at('2025-04-03 09:00'))!)).toBe('2025-04-30 08:00');
  });
});

describe('monthdaysText', () => {
  it.each<[number[], string]>([
    [[1, 2, 3, 15], '1–3 号、15 号'],
    [[15, 1], '1、15 号'],
    [[1, 2], '1、2 号'],
    [[5, 32], '5 号、最后一天'],
    [[32], '最后一天'],
    [[1, 2, 3, 5, 6, 10, 11, 12, 13], '1–3 号、5 号、6 号、10–13 号'],
    [[3, 2, 1, 2, 32], '1–3 号、最后一天'],
    [[7], '7 号'],
    [[], ''],
  ])('%j', (list, text) => {
    expect(monthdaysText(list)).toBe(text);
  });
});

describe('repeatText', () => {
  // 2025-10-06 is a Monday, lunar 2025-08-15.
  it.each<[Partial<Repeat>, string | null, string]>([
    [{ kind: 'daily' }, null, '每天'],
    [{ kind: 'weekdays' }, null, '工作日'],
    [{ kind: 'weekly', days: [3, 1], every: 1 }, null, '每周一、三'],
    [{ kind: 'weekly', days: [5], every: 2 }, null, '每两周的周五'],
    [{ kind: 'weekly', days: [5], every: 3 }, null, '每 3 周的周五'],
    [{ kind: 'weekly', days: [7, 1], every: 0 }, null, '每周一、日'],
    [{ kind: 'weekly', days: [1, 2, 3, 4, 5, 6, 7], every: 1 }, null, '每天'],
    [{ kind: 'weekly', days: [1, 2, 3, 4, 5, 6, 7], every: 2 }, null, '每两周的周一、二、三、四、五、六、日'],
    [{ kind: 'weekly', days: [] }, '2025-10-06 09:00', '每周一'],
    [{ kind: 'monthly', monthday: 8 }, '2025-10-06 09:00', '每月 8 号'],
    [{ kind: 'monthly' }, '2025-10-06 09:00', '每月 6 号'],
    [{ kind: 'monthly' }, null, '每月 1 号'],
    [{ kind: 'monthly', monthday: 1, monthdays: [1, 2, 3, 15] }, null, '每月 1–3 号、15 号'],
    [{ kind: 'interval', every: 0 }, null, '每 1 天'],
    [{ kind: 'interval', every: 10 }, null, '每 10 天'],
    [{ kind: 'yearly', month: 3, monthday: 8 }, null, '每年 3 月 8 日'],
    [{ kind: 'yearly' }, '2025-10-06 09:00', '每年 10 月 6 日'],
    [{ kind: 'yearly' }, null, '每年 1 月 1 日'],
    [{ kind: 'month_last' }, null, '每月最后一天'],
    [{ kind: 'month_nth', days: [3], nth: 2 }, null, '每月第二个周三'],
    [{ kind: 'month_nth', days: [5], nth: -1 }, null, '每月最后一个周五'],
    [{ kind: 'month_nth' }, '2025-10-06 09:00', '每月第一个周一'],
    [{ kind: 'month_nth' }, '2025-10-31 09:00', '每月第五个周五'],
    [{ kind: 'month_nth' }, null, '每月第一个周一'],
    [{ kind: 'lunar_yearly', month: 8, monthday: 15 }, '2025-10-06 09:00', '每年农历八月十五 · 10月6日'],
    [{ kind: 'lunar_yearly' }, '2025-10-06 09:00', '每年农历八月十五 · 10月6日'],
    [{ kind: 'lunar_yearly', month: 1 }, '2025-10-06 09:00', '每年农历正月十五 · 10月6日'],
    [{ kind: 'lunar_yearly', month: 12, monthday: 30 }, null, '每年农历腊月三十'],
    [{ kind: 'lunar_yearly' }, null, '每年农历正月初一'],
    [{ kind: 'none' }, '2025-10-06 09:00', ''],
    [{ kind: 'hourly' }, null, ''],
  ])('%j due %s', (fields, due, text) => {
    expect(repeatText(rule(fields), due)).toBe(text);
  });

  it('reads an undated or unreadable due text as no due date', () => {
    expect(repeatText(rule({ kind: 'monthly' }), 'soon')).toBe('每月 1 号');
    expect(repeatText(null, '2025-10-06 09:00')).toBe('');
  });
});
