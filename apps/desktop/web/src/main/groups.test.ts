import { describe, expect, it } from 'vitest';
import { newReminder, newRepeat, parseDateTime, type Reminder } from '../util';
import { DONE_LIMIT, cycleGroups, doneGroups, filtered, todoGroups } from './groups';

const NOW = parseDateTime('2030-05-06 10:00')!;
let next = 1;
const rem = (fields: Partial<Reminder>): Reminder => newReminder({ id: next++, created_at: '2030-05-01 08:00', ...fields });
const names = (groups: { name: string; rows: Reminder[] }[]): string[][] => groups.map((g) => [g.name, ...g.rows.map((r) => r.title)]);

describe('reminder list groups', () => {
  it('sorts the not-done reminders into running, late, today, tomorrow, this week and later', () => {
    const list = [
      rem({ title: 'later', due_at: '2030-05-13 09:00' }),
      rem({ title: 'week', due_at: '2030-05-12 09:00' }),
      rem({ title: 'tomorrow', due_at: '2030-05-07 09:00' }),
      rem({ title: 'today', due_at: '2030-05-06 11:00' }),
      rem({ title: 'late', due_at: '2030-05-06 09:00' }),
      rem({ title: 'run', due_at: '2030-05-06 09:00', started_at: '2030-05-06 09:10' }),
      rem({ title: 'undated', due_at: '9999-12-31 23:59' }),
      rem({ title: 'gone', due_at: '2030-05-06 11:00', done: true }),
    ];
    const { groups, undated } = todoGroups(list, NOW);
    expect(names(groups)).toEqual([['正在做', 'run'], ['过点了', 'late'], ['今天', 'today'], ['明天', 'tomorrow'], ['这周', 'week'], ['以后', 'later']]);
    expect(undated.map((r) => r.title)).toEqual(['undated']);
  });

  it('the cycle filter takes every reminder with a rule whatever its category; groups by kind of rule', () => {
    const list = [
      rem({ title: 'daily', tag: 'work', due_at: '2030-05-07 09:00', repeat: newRepeat({ kind: 'daily' }) }),
      rem({ title: 'lunar', tag: null, due_at: '2030-06-01 09:00', repeat: newRepeat({ kind: 'lunar_yearly', month: 5, monthday: 5 }) }),
      rem({ title: 'nth', tag: 'home', due_at: '2030-05-20 09:00', repeat: newRepeat({ kind: 'month_nth', nth: 3, days: [1] }) }),
      rem({ title: 'once', tag: 'work', due_at: '2030-05-07 09:00' }),
    ];
    expect(filtered(list, 'cycle').map((r) => r.title)).toEqual(['daily', 'lunar', 'nth']);
    expect(filtered(list, 'work').map((r) => r.title)).toEqual(['daily', 'once']);
    expect(names(cycleGroups(list))).toEqual([['每天', 'daily'], ['每月', 'nth'], ['每年', 'lunar']]);
  });

  it('lists at most the 200 most recently completed reminders, newest first, by day', () => {
    const list: Reminder[] = [];
    for (let i = 0; i < DONE_LIMIT + 5; i++) {
      list.push(rem({ title: `old${i}`, done: true, completed_at: `2030-04-${String(1 + (i % 28)).padStart(2, '0')} 08:00` }));
    }
    list.push(rem({ title: 'today', done: true, completed_at: '2030-05-06 09:00' }));
    list.push(rem({ title: 'yesterday', done: true, completed_at: '2030-05-05 20:00' }));
    const groups = doneGroups(list, NOW);
    expect(groups.map((g) => g.name)).toEqual(['今天', '昨天', '更早']);
    expect(groups.reduce((n, g) => n + g.rows.length, 0)).toBe(DONE_LIMIT);
    expect(groups[0]!.rows[0]!.title).toBe('today');
  });
});
