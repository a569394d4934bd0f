// The groups of the reminders view: by due (还没做的), by kind of rule (周期) and by completion day (做完的).
import { effectiveDue, isRepeating, isTimerRunning, isUndated, pad2, type Reminder } from '../util';
import { lateAt } from './times';

/** One group of rows: its key (for the element's id and style), heading and rows. */
export interface Group {
  key: string;
  name: string;
  rows: Reminder[];
}

/** At most this many done reminders are listed. */
export const DONE_LIMIT = 200;

function dayKey(date: Date): string {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

function plusDays(now: Date, n: number): string {
  return dayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() + n));
}

function byText(pick: (r: Reminder) => string): (a: Reminder, b: Reminder) => number {
  return (a, b) => {
    const x = pick(a);
    const y = pick(b);
    return x < y ? -1 : x > y ? 1 : 0;
  };
}

/** The reminders a category filter lets through: its own, or every one with a rule for "cycle". */
export function filtered(list: readonly Reminder[], tag: string | null): Reminder[] {
  if (tag === null) return [...list];
  if (tag === 'cycle') return list.filter((r) => isRepeating(r.repeat));
  return list.filter((r) => r.tag === tag);
}

/** 还没做的: 正在做, then the dated ones by day group, then the undated ones (by creation). */
export function todoGroups(list: readonly Reminder[], now: Date): { groups: Group[]; undated: Reminder[] } {
  const running = list.filter((r) => isTimerRunning(r));
  const dated = list.filter((r) => !r.done && !isTimerRunning(r) && !isUndated(r)).sort(byText(effectiveDue));
  const today = dayKey(now);
  const tomorrow = plusDays(now, 1);
  const week = plusDays(now, 7);
  const buckets: Group[] = [
    { key: 'late', name: '过点了', rows: [] },
    { key: 'today', name: '今天', rows: [] },
    { key: 'tomorrow', name: '明天', rows: [] },
    { key: 'week', name: '这周', rows: [] },
    { key: 'later', name: '以后', rows: [] },
  ];
  for (const r of dated) {
    const day = effectiveDue(r).slice(0, 10);
    const at = lateAt(r, now) ? 0 : day === today ? 1 : day === tomorrow ? 2 : day < week ? 3 : 4;
    buckets[at]!.rows.push(r);
  }
  const undated = list
    .filter((r) => !r.done && !isTimerRunning(r) && isUndated(r))
    .sort(byText((r) => r.created_at));
  const groups = [{ key: 'run', name: '正在做', rows: running }, ...buckets].filter((g) => g.rows.length > 0);
  return { groups, undated };
}

const CYCLE_OF: Readonly<Record<string, number>> = {
  daily: 0, weekdays: 0, interval: 0, weekly: 1, monthly: 2, month_last: 2, month_nth: 2, yearly: 3, lunar_yearly: 3,
};

/** 周期: the not-done reminders with a rule by effective due, grouped 每天, 每周, 每月, 每年. */
export function cycleGroups(list: readonly Reminder[]): Group[] {
  const groups: Group[] = [
    { key: 'daily', name: '每天', rows: [] },
    { key: 'weekly', name: '每周', rows: [] },
    { key: 'monthly', name: '每月', rows: [] },
    { key: 'yearly', name: '每年', rows: [] },
  ];
  for (const r of list.filter((x) => !x.done && isRepeating(x.repeat)).sort(byText(effectiveDue))) {
    const at = CYCLE_OF[r.repeat.kind];
    if (at !== undefined) groups[at]!.rows.push(r);
  }
  return groups.filter((g) => g.rows.length > 0);
}

/** 做完的: newest completion first, at most 200, grouped 今天, 昨天, 更早 (with those without a completion time). */
export function doneGroups(list: readonly Reminder[], now: Date): Group[] {
  const done = list
    .filter((r) => r.done)
    .sort(byText((r) => r.completed_at ?? ''))
    .reverse()
    .slice(0, DONE_LIMIT);
  const today = dayKey(now);
  const yesterday = plusDays(now, -1);
  const groups: Group[] = [
    { key: 'dtoday', name: '今天', rows: [] },
    { key: 'dyesterday', name: '昨天', rows: [] },
    { key: 'dearlier', name: '更早', rows: [] },
  ];
  for (const r of done) {
    const day = (r.completed_at ?? '').slice(0, 10);
    groups[day === today ? 0 : day === yesterday && day !== '' ? 1 : 2]!.rows.push(r);
  }
  return groups.filter((g) => g.rows.length > 0);
}
