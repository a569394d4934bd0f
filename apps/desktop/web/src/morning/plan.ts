// What the morning card shows, decided without the page: today's reminders with the most pressing first, the
// leftovers, the recent notes, the paragraph and the context the AI writes its opening sentence from.
import type { MorningDay } from '../cards';
import { addDays, dateKey, dateTimeKey, effectiveDue, isRepeating, parseDateTime, timeOf, type Note, type Reminder } from '../util';
import { detailLine, plainText, subtaskProgress } from '../md';

/** Rows a group shows. */
export const GROUP_ROWS = 3;

export interface MorningPlan {
  /** Today's reminders, the top one first. */
  today: Reminder[];
  top: Reminder | null;
  late: Reminder[];
  notes: Note[];
}

const dayOf = (r: Reminder): string => effectiveDue(r).slice(0, 10);

/** Groups the reminders and notes as of `now`. */
export function morningPlan(reminders: readonly Reminder[], notes: readonly Note[], now: Date): MorningPlan {
  const today = dateKey(now);
  const open = reminders
    .filter((r) => !r.done && !r.deleted_at && !r.due_at.startsWith('9999-'))
    .sort((a, b) => effectiveDue(a).localeCompare(effectiveDue(b)));
  const todays = open.filter((r) => dayOf(r) === today);
  const late = open.filter((r) => dayOf(r) < today);
  const nowKey = dateTimeKey(now);
  const top = todays.find((r) => r.urgent) ?? todays.find((r) => effectiveDue(r).slice(0, 16) >= nowKey) ?? todays[0] ?? null;
  const ordered = top ? [top, ...todays.filter((r) => r !== top)] : todays;
  const yesterday = dateKey(addDays(now, -1));
  const recent = notes
    .filter((n) => !n.deleted_at && n.created_at.slice(0, 10) >= yesterday)
    .sort((a, b) => b.created_at.localeCompare(a.created_at));
  return { today: ordered, top, late, notes: recent };
}

/** The clock time shown for a reminder: none for a whole-day one. */
export function clockOf(r: Reminder): string {
  return r.allday ? '' : timeOf(effectiveDue(r));
}

/** What the paragraph says about the day. */
export function morningDay(plan: MorningPlan, now: Date): MorningDay {
  const yesterday = dateKey(addDays(now, -1));
  const top = plan.top ? [clockOf(plan.top), plan.top.title].filter(Boolean).join(' ') : '';
  return {
    today: plan.today.length,
    top,
    late: plan.late.length,
    lateAllYesterday: plan.late.length > 0 && plan.late.every((r) => dayOf(r) === yesterday),
  };
}

/** Whether the notes are all from yesterday (the heading says so). */
export function notesAllYesterday(plan: MorningPlan, now: Date): boolean {
  const yesterday = dateKey(addDays(now, -1));
  return plan.notes.length > 0 && plan.notes.every((n) => n.created_at.slice(0, 10) === yesterday);
}

/** A note's row title: its title, else the first 30 characters of its body's plain text. */
export function noteRowTitle(n: Note): string {
  return n.title.trim() || [...plainText(n.body)].slice(0, 30).join('');
}

/** "挪到今天": today at the reminder's clock time, or, once that has passed, now plus 30 minutes rounded up to 5. */
export function moveTodayTime(r: Reminder, now: Date): string {
  const due = parseDateTime(effectiveDue(r));
  if (due) {
    const at = new Date(now.getFullYear(), now.getMonth(), now.getDate(), due.getHours(), due.getMinutes());
    if (at.getTime() > now.getTime()) return dateTimeKey(at);
  }
  const later = new Date(now.getTime() + 30 * 60_000);
  const needsUp = later.getSeconds() > 0 || later.getMilliseconds() > 0 || later.getMinutes() % 5 !== 0;
  later.setSeconds(0, 0);
  if (needsUp) later.setMinutes(Math.floor(later.getMinutes() / 5) * 5 + 5);
  return dateTimeKey(later);
}

/** The lines the AI writes its opening sentence from. */
export function aiContext(plan: MorningPlan): string {
  const lines = ['今天的日程：'];
  for (const r of plan.today) {
    let line = `- ${r.allday ? '今天之内' : clockOf(r)} ${r.title}`;
    const detail = detailLine(r.detail);
    if (detail) line += `（${detail}）`;
    const progress = subtaskProgress(r.detail);
    if (progress) line += ` [子项 ${progress}]`;
    if (r.urgent) line += ' [紧急]';
    if (isRepeating(r.repeat)) line += ' [周期]';
    lines.push(line);
  }
  if (plan.late.length) {
    lines.push('之前没处理完的：');
    for (const r of plan.late) lines.push(`- ${effectiveDue(r)} ${r.title}`);
  }
  lines.push('最近的笔记：');
  for (const n of plan.notes.slice(0, 5)) lines.push(`- ${n.title}：${[...plainText(n.body)].slice(0, 60).join('')}`);
  return lines.join('\n');
}

/** The key of the quick-box shortcut as the paragraph shows it ("Alt + Space"), "未设置" when empty. */
export function shortcutText(hk: string | null | undefined): string {
  if (hk === undefined || hk === null) return 'Alt + Space';
  if (hk.trim() === '') return '未设置';
  return hk.split('+').map((p) => p.trim()).join(' + ');
}

/** A day with nothing today and nothing left over. */
export function emptyDay(plan: MorningPlan): boolean {
  return plan.today.length === 0 && plan.late.length === 0;
}
