import { describe, expect, it } from 'vitest';
import { effectiveDue, isRepeating, isTimerRunning, isUndated, newReminder, newRepeat, parseDateTime, type Reminder } from '../util';
import { daySplit, dayTextOf, lateAt, fullTime, reminderDigest, rowTime, savedText, shortTime, todayRows, whenText } from './times';

// Monday 6 May 2030, 10:00.
const NOW = parseDateTime('2030-05-06 10:00')!;

function rem(fields: Partial<Reminder>): Reminder {
  return newReminder({ id: Math.floor(Math.random() * 1e9), created_at: '2030-05-01 08:00', ...fields });
}

describe('time texts', () => {
  it.each([
    ['2030-05-06 15:00', false, '15:00'],
    ['2030-05-07 09:00', false, '09:00'],
    ['2030-05-07 09:00', true, '明天 09:00'],
    ['2030-05-05 09:00', false, '昨天 09:00'],
    ['2030-05-09 09:00', false, '周四 09:00'],
    ['2030-05-13 09:00', false, '5 月 13 日'],
    ['2031-01-02 09:00', false, '2031 年 1 月 2 日'],
  ])('short time of %s (loose %s) is %s', (due, loose, text) => {
    expect(shortTime(due, NOW, loose)).toBe(text);
  });

  it('an all-day reminder tomorrow reads 全天 in the today lists and 明天 in the cycle list', () => {
    const r = rem({ due_at: '2030-05-07 09:00', allday: true });
    expect([rowTime(r, NOW), rowTime(r, NOW, true)]).toEqual(['全天', '明天']);
    expect(rowTime(rem({ due_at: '2030-05-08 09:00', allday: true }), NOW)).toBe('周三');
    expect(rowTime(rem({ due_at: '9999-12-31 23:59' }), NOW)).toBe('');
  });

  it('the snoozed time wins over the due time', () => {
    expect(rowTime(rem({ due_at: '2030-05-06 09:00', snoozed_until: '2030-05-06 11:30' }), NOW)).toBe('11:30');
  });

  it('full, day and saved texts', () => {
    expect(fullTime('2030-05-08 14:30', NOW)).toBe('5 月 8 日 周三 14:30');
    expect(dayTextOf(rem({ due_at: '2030-05-08 09:00', allday: true }), NOW)).toBe('5 月 8 日 周三');
    expect(savedText(rem({ due_at: '9999-12-31 23:59' }), NOW)).toBe('记好了，放进待办里');
    expect(savedText(rem({ due_at: '2030-05-08 09:00', allday: true }), NOW)).toBe('记好了，5 月 8 日 周三那天放在「今天」里');
    expect(savedText(rem({ due_at: '2030-05-08 14:30' }), NOW)).toBe('记好了，5 月 8 日 周三 14:30 提醒你');
  });

  it.each([
    ['9999-12-31 23:59', false, ''],
    ['2030-05-06 15:00', false, '今天 15:00'],
    ['2030-05-07 09:00', true, '明天'],
    ['2030-06-01 08:05', false, '6月1日 08:05'],
    ['2031-02-03 09:00', true, '2031年2月3日'],
  ])('the when text of %s (all day %s) is "%s"', (due, allday, text) => {
    expect(whenText(due, allday, NOW)).toBe(text);
  });
});

describe('the day split', () => {
  it('counts a running reminder once, under running even when overdue', () => {
    const running = rem({ title: 'run', due_at: '2030-05-06 08:00', started_at: '2030-05-06 09:30:00' });
    const late = rem({ title: 'late', due_at: '2030-05-06 09:00' });
    const split = daySplit([running, late], NOW);
    expect(split.running.map((r) => r.title)).toEqual(['run']);
    expect(split.overdue.map((r) => r.title)).toEqual(['late']);
  });

  it('splits by the effective due; an all-day reminder of today is not late; undated ones by creation', () => {
    const list = [
      rem({ title: 'later', due_at: '2030-05-06 18:00' }),
      rem({ title: 'allday', due_at: '2030-05-06 09:00', allday: true }),
      rem({ title: 'snoozed', due_at: '2030-05-06 08:00', snoozed_until: '2030-05-06 11:00' }),
      rem({ title: 'tomorrow', due_at: '2030-05-07 08:00' }),
      rem({ title: 'yesterday-allday', due_at: '2030-05-05 09:00', allday: true }),
      rem({ title: 'u2', due_at: '9999-12-31 23:59', created_at: '2030-05-02 08:00' }),
      rem({ title: 'u1', due_at: '9999-12-31 23:59', created_at: '2030-05-01 08:00' }),
    ];
    const split = daySplit(list, NOW);
    expect(split.today.map((r) => r.title)).toEqual(['allday', 'snoozed', 'later']);
    expect(split.overdue.map((r) => r.title)).toEqual(['yesterday-allday']);
    expect(split.tomorrow.map((r) => r.title)).toEqual(['tomorrow']);
    expect(split.undated.map((r) => r.title)).toEqual(['u1', 'u2']);
  });

  it('calls late exactly what lateAt calls late, at the minute and the day', () => {
    const list = [
      ['2030-05-06 09:59', false, null],
      ['2030-05-06 10:00', false, null],
      ['2030-05-06 10:01', false, null],
      ['2030-05-06 08:00', false, '2030-05-06 10:30'],
      ['2030-05-06 11:00', false, '2030-05-06 09:30'],
      ['2030-05-05 23:00', true, null],
      ['2030-05-06 00:00', true, null],
      ['2030-05-07 00:00', true, null],
    ].map(([due_at, allday, snoozed_until], i) =>
      rem({ title: `r${i}`, due_at: due_at as string, allday: allday as boolean, snoozed_until: snoozed_until as string | null }));
    const split = daySplit(list, NOW);
    expect(split.overdue.map((r) => r.title).sort()).toEqual(list.filter((r) => lateAt(r, NOW)).map((r) => r.title).sort());
    expect(split.overdue.map((r) => r.title)).toEqual(['r5', 'r4', 'r0']);
    expect(split.today.map((r) => r.title)).toEqual(['r6', 'r1', 'r2', 'r3']);
  });

  it('lists a repeating reminder done today among the today rows as done, sorted by key', () => {
    const weekly = rem({ title: 'weekly', due_at: '2030-05-13 09:00', repeat: newRepeat({ kind: 'weekly', days: [1] }), last_done_at: '2030-05-06 09:05' });
    const due = rem({ title: 'due', due_at: '2030-05-06 12:00' });
    const done = rem({ title: 'done', due_at: '2030-05-06 07:00', done: true, completed_at: '2030-05-06 07:10' });
    const rows = todayRows(daySplit([weekly, due, done], NOW), NOW);
    expect(rows.map((r) => [r.reminder.title, r.done, r.key])).toEqual([
      ['done', true, '07:10'],
      ['weekly', true, '09:05'],
      ['due', false, '12:00'],
    ]);
  });
});

describe('the one walk over the reminders', () => {
  // Every kind the page tells apart, several times over with ids, tags and times varied.
  function history(): Reminder[] {
    const kinds: Array<Partial<Reminder>> = [
      { due_at: '2030-05-06 09:00' },
      { due_at: '2030-05-06 11:00', tag: 'work' },
      { due_at: '2030-05-06 08:00', snoozed_until: '2030-05-06 12:00', tag: 'home' },
      { due_at: '2030-05-07 09:00', tag: 'work' },
      { due_at: '2030-05-06 09:00', allday: true },
      { due_at: '2030-05-05 09:00', allday: true, tag: 'home' },
      { due_at: '2030-05-09 09:00' },
      { due_at: '9999-12-31 23:59', tag: 'work' },
      { due_at: '2030-05-06 08:00', started_at: '2030-05-06 09:30:00' },
      { due_at: '2030-05-06 08:00', done: true, completed_at: '2030-05-06 08:10', tag: 'work' },
      { due_at: '2030-05-01 08:00', done: true, completed_at: '2030-05-01 08:10' },
      { due_at: '2030-05-07 08:00', repeat: newRepeat({ kind: 'daily' }), last_done_at: '2030-05-06 08:05', tag: 'home' },
      { due_at: '2030-05-06 07:00', repeat: newRepeat({ kind: 'weekly', days: [1] }) },
    ];
    const list: Reminder[] = [];
    for (let i = 0; i < 60; i += 1) {
      const kind = kinds[i % kinds.length]!;
      list.push(newReminder({ id: i + 1, title: `r${i}`, created_at: `2030-05-01 08:${String(59 - i).padStart(2, '0')}`, ...kind }));
    }
    return list;
  }

  // What the page computed before, each part in a walk of its own.
  function before(reminders: readonly Reminder[], now: Date) {
    const open = new Set(reminders.filter((r) => !r.done).map((r) => r.id));
    let notDone = 0;
    let repeating = 0;
    const byTag = new Map<string, number>();
    for (const r of reminders) {
      if (r.done) continue;
      notDone += 1;
      if (isRepeating(r.repeat)) repeating += 1;
      if (r.tag !== null) byTag.set(r.tag, (byTag.get(r.tag) ?? 0) + 1);
    }
    const day = (d: Date) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    const today = day(now);
    const tomorrow = day(new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1));
    const byDue = (a: Reminder, b: Reminder) => (effectiveDue(a) < effectiveDue(b) ? -1 : effectiveDue(a) > effectiveDue(b) ? 1 : 0);
    const waiting = reminders.filter((r) => !r.done && !isTimerRunning(r) && !isUndated(r));
    return {
      open, notDone, repeating, byTag,
      running: reminders.filter(isTimerRunning),
      doneToday: reminders.filter(
        (r) => (r.done && (r.completed_at ?? '').startsWith(today)) || (isRepeating(r.repeat) && (r.last_done_at ?? '').startsWith(today)),
      ),
      overdue: waiting.filter((r) => lateAt(r, now)).sort(byDue),
      today: waiting.filter((r) => !lateAt(r, now) && effectiveDue(r).startsWith(today)).sort(byDue),
      tomorrow: waiting.filter((r) => effectiveDue(r).startsWith(tomorrow)).sort(byDue),
      undated: reminders
        .filter((r) => !r.done && !isTimerRunning(r) && isUndated(r))
        .sort((a, b) => (a.created_at < b.created_at ? -1 : a.created_at > b.created_at ? 1 : 0)),
    };
  }

  it.each([
    ['the morning', '2030-05-06 10:00'],
    ['just before midnight', '2030-05-06 23:59'],
    ['the next day', '2030-05-07 00:00'],
    ['an empty list', '2030-05-06 10:00', []],
  ])('gives what the walks of each part gave, at %s', (_name, at, list: Reminder[] = history()) => {
    const now = parseDateTime(at)!;
    const digest = reminderDigest(list, now);
    const old = before(list, now);
    expect(digest.open).toEqual(old.open);
    expect([digest.notDone, digest.repeating]).toEqual([old.notDone, old.repeating]);
    expect(digest.byTag).toEqual(old.byTag);
    const ids = (rs: readonly Reminder[]) => rs.map((r) => r.id);
    for (const part of ['running', 'overdue', 'today', 'doneToday', 'tomorrow', 'undated'] as const)
      expect(ids(digest.split[part]), part).toEqual(ids(old[part]));
    expect(daySplit(list, now)).toEqual(digest.split);
  });
});
