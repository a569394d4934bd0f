// What the reminder card decides without touching the page: which view shows which reminders, lateness, the
// quick postpone times, the sound to ring and what happened to a reminder handled on another computer.
import { CARD_TEXTS, type ElsewhereHow } from '../cards';
import { addDays, dateTimeKey, effectiveDue, isRepeating, isTimerRunning, parseDateTime, type Reminder, type TagDef } from '../util';

/** Minutes from which a reminder counts as late. */
export const LATE_MINUTES = 5;

/** Which view shows which reminders. */
export type Showing = { view: 'held'; covered: Reminder[] } | { view: 'card'; current: Reminder; covered: Reminder[] };

/**
 * The held view when no queue entry is outside the batch and at least two are held; otherwise the card view for
 * the first entry outside the batch (the first entry when all are held). Null for an empty queue.
 */
export function chooseShowing(queue: readonly Reminder[], batch: readonly number[]): Showing | null {
  if (queue.length === 0) return null;
  const held = queue.filter((r) => batch.includes(r.id));
  const free = queue.filter((r) => !batch.includes(r.id));
  if (free.length === 0 && held.length >= 2) return { view: 'held', covered: held };
  const current = free[0] ?? queue[0]!;
  return { view: 'card', current, covered: [current] };
}

/** Whole minutes since the reminder's effective time; negative before it, null when it has none. */
export function minutesLate(reminder: Reminder, now: Date): number | null {
  const at = parseDateTime(effectiveDue(reminder));
  if (!at) return null;
  return Math.floor((now.getTime() - at.getTime()) / 60_000);
}

/** Late: its effective time lies 5 minutes or more in the past. */
export function isLate(reminder: Reminder, now: Date): boolean {
  const late = minutesLate(reminder, now);
  return late !== null && late >= LATE_MINUTES;
}

/** One quick postpone choice: its chip text, and the action with its time. */
export interface PickChip {
  label: string;
  action: 'tomorrow' | 'snooze_to';
  until: string | null;
}

/** "明天再说" and the six quick times, reckoned from `now`. */
export function pickChips(now: Date): PickChip[] {
  const at = (date: Date): string => dateTimeKey(date);
  const plus = (minutes: number): string => at(new Date(now.getTime() + minutes * 60_000));
  const day = (offset: number, hour: number): string => {
    const d = addDays(now, offset);
    d.setHours(hour, 0, 0, 0);
    return at(d);
  };
  const q = CARD_TEXTS.quick;
  const evening = now.getHours() < 19;
  const toMonday = now.getDay() === 1 ? 7 : (8 - now.getDay()) % 7 || 7;
  return [
    { label: CARD_TEXTS.tomorrow, action: 'tomorrow', until: null },
    { label: q.half, action: 'snooze_to', until: plus(30) },
    { label: q.hour, action: 'snooze_to', until: plus(60) },
    evening
      ? { label: q.tonight, action: 'snooze_to', until: day(0, 20) }
      : { label: q.three, action: 'snooze_to', until: plus(180) },
    { label: q.tmrMorning, action: 'snooze_to', until: day(1, 9) },
    { label: q.tmrAfternoon, action: 'snooze_to', until: day(1, 14) },
    { label: q.monday, action: 'snooze_to', until: day(toMonday, 9) },
  ];
}

/** The ring settings the card uses. */
export interface RingSettings {
  on: boolean;
  kind: string;
  urgentKind: string;
  volume: number;
  loop: boolean;
  file: string;
}

/** Which sound rings: the urgent kind (loud when none is set) when any entry is urgent, else the category's own. */
export function ringChoice(
  queue: readonly Reminder[], covered: readonly Reminder[], ring: RingSettings,
  findTag: (id: string | null | undefined) => TagDef | null,
): { kind: string; loud: boolean } | null {
  if (!ring.on) return null;
  if (queue.some((r) => r.urgent)) {
    return ring.urgentKind ? { kind: ring.urgentKind, loud: false } : { kind: ring.kind, loud: true };
  }
  const own = findTag(covered[0]?.tag)?.sound;
  return { kind: own || ring.kind, loud: false };
}

/** How a reminder that left the queue was handled elsewhere, from its row now (missing: deleted). */
export function elsewhereHow(before: Reminder, now: Reminder | undefined): ElsewhereHow {
  if (!now || now.deleted_at) return 'deleted';
  if (now.done || now.last_done_at !== before.last_done_at) return 'done';
  return 'moved';
}

/** The close button's action: "still" for a running reminder, else "snooze". */
export function closeAction(reminder: Reminder): 'still' | 'snooze' {
  return isTimerRunning(reminder) ? 'still' : 'snooze';
}

/** The done button's label: "完成这次" for a repeating reminder. */
export function doneLabel(reminder: Reminder): string {
  return isRepeating(reminder.repeat) ? CARD_TEXTS.doneOnce : CARD_TEXTS.done;
}
