// The time texts of reminder rows on the main page (3 月 8 日, 明天 09:00, 周五 14:30, 全天) and the split of
// the reminders into running, overdue, today, tomorrow and undated. Everything is worked out against a given
// "now"; nothing here reads the clock.
import {
  durationText, effectiveDue, isRepeating, isTimerRunning, isUndated, localDayNumber, pad2, parseDateTime,
  weekdayText, type Reminder,
} from '../util';

/** "{M} 月 {D} 日" in the year of `now`, else "{Y} 年 {M} 月 {D} 日". */
export function dateText(date: Date, now: Date): string {
  const md = `${date.getMonth() + 1} 月 ${date.getDate()} 日`;
  return date.getFullYear() === now.getFullYear() ? md : `${date.getFullYear()} 年 ${md}`;
}

/** Calendar days from the day of `now` to the date's day. */
export function dayDiff(date: Date, now: Date): number {
  return localDayNumber(date) - localDayNumber(now);
}

function clock(date: Date): string {
  return `${pad2(date.getHours())}:${pad2(date.getMinutes())}`;
}

/** The day part of a short time: "" (today, or tomorrow unless loose), 明天, 昨天, 周X, or null for the date text. */
function nearDay(diff: number, loose: boolean): string | null {
  if (diff === 0 || (diff === 1 && !loose)) return '';
  if (diff === 1) return '明天';
  if (diff === -1) return '昨天';
  if (diff >= 2 && diff <= 6) return '';
  return null;
}

/** The short time of a due text: 09:00, 明天 09:00, 昨天 09:00, 周五 09:00, else the date text. */
export function shortTime(text: string, now: Date, loose = false): string {
  const date = parseDateTime(text);
  if (!date) return '';
  const diff = dayDiff(date, now);
  const day = nearDay(diff, loose);
  if (day === null) return dateText(date, now);
  if (diff >= 2 && diff <= 6) return `${weekdayText(date)} ${clock(date)}`;
  return day === '' ? clock(date) : `${day} ${clock(date)}`;
}

/** The time a not-done row shows: nothing without a time; 全天 / 明天 / 周X / the date for all-day ones. */
export function rowTime(r: Reminder, now: Date, loose = false): string {
  if (isUndated(r)) return '';
  const due = effectiveDue(r);
  if (!r.allday) return shortTime(due, now, loose);
  const date = parseDateTime(due);
  if (!date) return '';
  const diff = dayDiff(date, now);
  const day = nearDay(diff, loose);
  if (day === null) return dateText(date, now);
  if (diff >= 2 && diff <= 6) return weekdayText(date);
  return day === '' ? '全天' : day;
}

/** "{date text} {周X} {HH:MM}". */
export function fullTime(text: string, now: Date): string {
  const date = parseDateTime(text);
  return date ? `${dateText(date, now)} ${weekdayText(date)} ${clock(date)}` : '';
}

/** 没定时间; "{date text} {周X}" for an all-day reminder; else the full time of the effective due. */
export function dayTextOf(r: Pick<Reminder, 'due_at' | 'snoozed_until' | 'allday'>, now: Date): string {
  if (isUndated(r)) return '没定时间';
  const due = effectiveDue(r);
  if (!r.allday) return fullTime(due, now);
  const date = parseDateTime(due);
  return date ? `${dateText(date, now)} ${weekdayText(date)}` : '';
}

/** When a done reminder was done: completed, else last done, else the effective due. */
export function doneAt(r: Reminder): string {
  return r.completed_at || r.last_done_at || effectiveDue(r);
}

/** HH:MM of a time today, else its date text. */
export function timeOrDate(text: string, now: Date): string {
  const date = parseDateTime(text);
  if (!date) return '';
  return dayDiff(date, now) === 0 ? clock(date) : dateText(date, now);
}

/** The toast after a reminder was saved. */
export function savedText(r: Pick<Reminder, 'due_at' | 'snoozed_until' | 'allday'>, now: Date): string {
  if (isUndated(r)) return '记好了，放进待办里';
  if (r.allday) return `记好了，${dayTextOf(r, now)}那天放在「今天」里`;
  return `记好了，${fullTime(effectiveDue(r), now)} 提醒你`;
}

/** How long a running reminder has run, as "{n} 分钟". */
export function runningText(r: Reminder, nowMs: number): string {
  const start = parseDateTime(r.started_at);
  if (!start) return durationText(0);
  const seconds = /^.{16}:(\d{2})/.exec(r.started_at ?? '');
  const startMs = start.getTime() + (seconds ? Number(seconds[1]) * 1000 : 0);
  return durationText(Math.max(0, nowMs - startMs) / 1000);
}

/** The drawer's when text: empty without a time; 今天 / 明天 / {M}月{D}日 (with {Y}年 in another year), then the clock. */
export function whenText(due: string, allday: boolean, now: Date): string {
  if (due.startsWith('9999-')) return '';
  const date = parseDateTime(due);
  if (!date) return '';
  const diff = dayDiff(date, now);
  let day = `${date.getMonth() + 1}月${date.getDate()}日`;
  if (date.getFullYear() !== now.getFullYear()) day = `${date.getFullYear()}年${day}`;
  if (diff === 0) day = '今天';
  else if (diff === 1) day = '明天';
  return allday ? day : `${day} ${clock(date)}`;
}

/** The reminders of the today view and the sidebar's count, at `now`. */
export interface DaySplit {
  running: Reminder[];
  overdue: Reminder[];
  today: Reminder[];
  doneToday: Reminder[];
  tomorrow: Reminder[];
  undated: Reminder[];
}

function byDue(a: Reminder, b: Reminder): number {
  const x = effectiveDue(a);
  const y = effectiveDue(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

function dayKey(date: Date): string {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

/** Whether the reminder is late at `now` (all-day ones from the next day on); due texts compared as text. */
export function lateAt(r: Reminder, now: Date): boolean {
  if (isUndated(r)) return false;
  const due = effectiveDue(r);
  const today = dayKey(now);
  if (r.allday) return due.slice(0, 10) < today;
  return due < `${today} ${clock(now)}`;
}

export function daySplit(reminders: readonly Reminder[], now: Date): DaySplit {
  return reminderDigest(reminders, now).split;
}

/**
 * What the page draws from the reminder list at one moment, from one walk over it: the day split, the ids of the
 * reminders not done (the fresh rows of the list are the ones new among them), and the sidebar's counts.
 */
export interface ReminderDigest {
  split: DaySplit;
  open: Set<number>;
  /** Not done. */
  notDone: number;
  /** Not done and repeating. */
  repeating: number;
  /** Not done, by category id. */
  byTag: Map<string, number>;
}

export function reminderDigest(reminders: readonly Reminder[], now: Date): ReminderDigest {
  // One pass, with the day and minute texts of `now` made once: the page splits every reminder at each redraw, and
  // with thousands of them the texts made per reminder, or a walk for each part, held the first draw of the window.
  const today = dayKey(now);
  const tomorrow = dayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1));
  const nowText = `${today} ${clock(now)}`;
  const split: DaySplit = { running: [], overdue: [], today: [], doneToday: [], tomorrow: [], undated: [] };
  const digest: ReminderDigest = { split, open: new Set(), notDone: 0, repeating: 0, byTag: new Map() };
  for (const r of reminders) {
    const repeating = isRepeating(r.repeat);
    if (!r.done) {
      digest.open.add(r.id);
      digest.notDone += 1;
      if (repeating) digest.repeating += 1;
      if (r.tag !== null) digest.byTag.set(r.tag, (digest.byTag.get(r.tag) ?? 0) + 1);
    }
    const running = isTimerRunning(r);
    if (running) split.running.push(r);
    if (
      (r.done && (r.completed_at ?? '').slice(0, 10) === today) ||
      (repeating && (r.last_done_at ?? '').slice(0, 10) === today)
    )
      split.doneToday.push(r);
    if (r.done || running) continue;
    if (isUndated(r)) {
      split.undated.push(r);
      continue;
    }
    const due = effectiveDue(r);
    const day = due.slice(0, 10);
    // As `lateAt`: all-day ones from the next day on, the others once their minute has passed.
    const late = r.allday ? day < today : due < nowText;
    if (late) split.overdue.push(r);
    else if (day === today) split.today.push(r);
    if (day === tomorrow) split.tomorrow.push(r);
  }
  split.overdue.sort(byDue);
  split.today.sort(byDue);
  split.tomorrow.sort(byDue);
  split.undated.sort((a, b) => (a.created_at < b.created_at ? -1 : a.created_at > b.created_at ? 1 : 0));
  return digest;
}

/** The sidebar's today count: running, overdue and due today. */
export function todayCount(split: DaySplit): number {
  return split.running.length + split.overdue.length + split.today.length;
}

/** One row of the today group: the reminder, drawn done or not. */
export interface TodayRow {
  reminder: Reminder;
  done: boolean;
  key: string;
}

/** The today group: due today keyed by their clock (empty for all-day), done today keyed by their done time. */
export function todayRows(split: DaySplit, now: Date): TodayRow[] {
  const rows: TodayRow[] = [
    ...split.today.map((r) => ({ reminder: r, done: false, key: r.allday ? '' : effectiveDue(r).slice(11, 16) })),
    ...split.doneToday.map((r) => ({ reminder: r, done: true, key: timeOrDate(doneAt(r), now) })),
  ];
  return rows.sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
}
