// The reminder drawer's decisions without the page: what a typed when text means, and the rule the repeat box
// holds.
import { isTimedReminder, parseCapture, type Device } from '../parse';
import {
  LAST_DAY, NO_TIME, dateTimeKey, isRepeating, monthdaysRule, monthdaysText, newRepeat, nextAfter, parseDateTime,
  type Repeat,
} from '../util';

/** What the when field says: its due, whether it is all-day, the guess warning, and the rule it named. */
export interface WhenReading {
  readable: boolean;
  due: string;
  allday: boolean;
  guess: string;
  /** The rule of the text (每周五下午 5 点); null when it names none. */
  rule: Repeat | null;
}

/** Words that name a time of day: a text with one of them is never all-day. */
const TIME_WORDS = /\d\s*[:：点时]|[点时]$|早|晚|上午|中午|下午|凌晨|傍晚|夜|分钟|小时|钟头|一会|待会|等会/;

/** Reads the when field at `now`: empty = undated; else the first reminder with a time the parser finds. */
export function readWhen(text: string, now: Date, devices: readonly Device[] = []): WhenReading {
  const typed = text.trim();
  if (typed === '') return { readable: true, due: NO_TIME, allday: false, guess: '', rule: null };
  const item = parseCapture(typed, now, devices).find(isTimedReminder);
  if (!item) return { readable: false, due: NO_TIME, allday: false, guess: '', rule: null };
  const hasRule = isRepeating(item.repeat);
  const allday = !hasRule && item.guess === '' && !TIME_WORDS.test(typed);
  return { readable: true, due: item.due, allday, guess: item.guess, rule: hasRule ? item.repeat : null };
}

/** The values of the repeat box's inputs, as the page reads them. */
export interface RepeatBox {
  kind: string;
  /** weekly: pressed days 1-7. */
  days: number[];
  /** weekly: the week step; interval: the day step. */
  every: number;
  /** monthly: pressed cells 1-32. */
  cells: number[];
  /** month_nth: 1-5 or -1, and the weekday 1-7. */
  nth: number;
  weekday: number;
  /** yearly and lunar_yearly: month and day. */
  month: number;
  monthday: number;
}

function clamp(n: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, Number.isFinite(n) ? Math.trunc(n) : lo));
}

/** The rule of the box, or null while it is incomplete (weekly without a day, monthly without a cell). */
export function readRepeat(box: RepeatBox): Repeat | null {
  const kind = box.kind;
  if (kind === 'weekly' && box.days.length === 0) return null;
  if (kind === 'monthly' && box.cells.length === 0) return null;
  let rule: Repeat = newRepeat({ kind, every: kind === 'interval' ? Math.max(1, clamp(box.every, 1, 365)) : 0 });
  switch (kind) {
    case 'weekly': {
      const every = clamp(box.every, 1, 8);
      rule = { ...rule, days: [...new Set(box.days)].sort((a, b) => a - b), every: every === 1 ? 0 : every };
      break;
    }
    case 'monthly': {
      const fields = monthdaysRule(box.cells);
      if (!fields) return null;
      rule = { ...rule, ...fields };
      break;
    }
    case 'month_nth':
      rule = { ...rule, nth: box.nth === -1 ? -1 : clamp(box.nth, 1, 5), days: [clamp(box.weekday, 1, 7)] };
      break;
    case 'yearly':
      rule = { ...rule, month: clamp(box.month, 1, 12), monthday: clamp(box.monthday, 1, 31) };
      break;
    case 'lunar_yearly':
      rule = { ...rule, month: clamp(box.month, 1, 12), monthday: clamp(box.monthday, 1, 30) };
      break;
  }
  return rule;
}

/** The cells a monthly box starts with: 32 for month_last, the rule's days, else its day or the due's. */
export function startCells(rule: Repeat, due: Date): number[] {
  if (rule.kind === 'month_last') return [LAST_DAY];
  if (rule.kind === 'monthly' && (rule.monthdays?.length ?? 0) > 0) return [...(rule.monthdays ?? [])];
  if (rule.kind === 'monthly' && rule.monthday > 0) return [rule.monthday];
  return [due.getDate()];
}

/** Pressing a cell: toggles it, or with Shift presses every cell from the anchor to it. */
export function pressCell(cells: readonly number[], cell: number, anchor: number | null, shift: boolean): number[] {
  const set = new Set(cells);
  if (shift && anchor !== null) {
    const [lo, hi] = anchor < cell ? [anchor, cell] : [cell, anchor];
    for (let d = lo; d <= hi; d++) set.add(d);
  } else if (set.has(cell)) set.delete(cell);
  else set.add(cell);
  return [...set].sort((a, b) => a - b);
}

/** The summary under the day grid: the days, then the next three dates from `now` at the due's time of day. */
export function monthlySummary(cells: readonly number[], due: string, now: Date): string {
  const fields = monthdaysRule(cells);
  if (!fields) return '还没选日子，至少选一天';
  const text = fields.kind === 'month_last' ? '每月最后一天' : `每月 ${monthdaysText(cells)}`;
  const rule = newRepeat(fields);
  const at = parseDateTime(due);
  const start = new Date(now.getFullYear(), now.getMonth(), now.getDate(), at?.getHours() ?? 9, at?.getMinutes() ?? 0);
  const next: string[] = [];
  let after = now;
  for (let i = 0; i < 3; i++) {
    const found = nextAfter(rule, start, after);
    if (!found) break;
    next.push(`${found.getMonth() + 1} 月 ${found.getDate()} 日`);
    after = found;
  }
  return next.length ? `${text} · 接下来：${next.join('、')}` : text;
}

/** The next full hour after `now`: a new reminder's time. */
export function nextFullHour(now: Date): string {
  const at = new Date(now.getFullYear(), now.getMonth(), now.getDate(), now.getHours() + 1, 0);
  return dateTimeKey(at);
}
