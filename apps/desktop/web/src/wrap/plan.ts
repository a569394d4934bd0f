// What the wrap-up card shows, decided without the page: what was done today and what is left.
import { dateKey, effectiveDue, isRepeating, type Reminder } from '../util';

/** Done chips shown before "还有 {n} 件". */
export const DONE_CHIPS = 12;

export interface WrapPlan {
  /** Not done, not deleted, dated today or earlier, by effective time. */
  left: Reminder[];
  /** Completed today, or repeating with `last_done_at` today. */
  done: Reminder[];
}

export function wrapPlan(reminders: readonly Reminder[], now: Date): WrapPlan {
  const today = dateKey(now);
  const live = reminders.filter((r) => !r.deleted_at);
  const left = live
    .filter((r) => !r.done && effectiveDue(r).slice(0, 10) <= today)
    .sort((a, b) => effectiveDue(a).localeCompare(effectiveDue(b)));
  const done = live.filter(
    (r) => (r.done && (r.completed_at ?? '').slice(0, 10) === today) ||
      (isRepeating(r.repeat) && (r.last_done_at ?? '').slice(0, 10) === today),
  );
  return { left, done };
}
