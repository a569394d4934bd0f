// What the desktop widget shows and does, decided without the page: today's lists, the summary line, the next
// reminder's time, row times, the glass tint and the pinning of dropped or picked paths.
import {
  NO_TIME, dateKey, effectiveDue, isRepeating, pad2, parseDateTime, timeOf, type LauncherConfig, type LauncherEntry,
  type Reminder,
} from '../util';
import { rankEntries, visibleEntries, type LauncherStats } from '../quick';

/** Rows of today the widget shows before "还有 {n} 条". */
export const TODAY_ROWS = 6;
/** Pins the widget holds at most. */
export const MAX_PINS = 12;

/** Night runs from 22:00 to 5:59. */
export function isNight(now: Date): boolean {
  const h = now.getHours();
  return h >= 22 || h < 6;
}

const dayOf = (text: string): string => text.slice(0, 10);

/**
 * Today's lists: pending = not done, effective date today or earlier, by effective time; done = done today
 * (`completed_at`) and repeating reminders done today (`last_done_at`).
 */
export function todayLists(reminders: readonly Reminder[], now: Date): { pending: Reminder[]; done: Reminder[] } {
  const today = dateKey(now);
  const live = reminders.filter((r) => !r.deleted_at);
  const pending = live
    .filter((r) => !r.done && !effectiveDue(r).startsWith('9999-') && dayOf(effectiveDue(r)) <= today)
    .sort((a, b) => effectiveDue(a).localeCompare(effectiveDue(b)));
  const done = live.filter(
    (r) => (r.done && dayOf(r.completed_at ?? '') === today) || (isRepeating(r.repeat) && dayOf(r.last_done_at ?? '') === today),
  );
  return { pending, done };
}

/** The summary line under the date (HTML: the count is bold). */
export function summaryHtml(reminders: readonly Reminder[], now: Date, mascot: boolean): string {
  const { pending, done } = todayLists(reminders, now);
  if (pending.length > 0) return `还有 <b>${pending.length} 件事</b>`;
  if (now.getHours() >= 22) {
    const tomorrow = dateKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1));
    const n = reminders.filter((r) => !r.deleted_at && !r.done && dayOf(effectiveDue(r)) === tomorrow).length;
    if (n > 0) return `明天还有 <b>${n} 件事</b>`;
  }
  if (done.length > 0) return mascot ? '今天的事做完啦' : '今天的事都做完了';
  return mascot ? '今天没事啦，我先眯一会儿' : '今天没有安排';
}

/** The peeking mascot's mood. */
export function widgetMood(reminders: readonly Reminder[], now: Date): 'sleep' | 'normal' | 'happy' {
  if (isNight(now)) return 'sleep';
  const { pending, done } = todayLists(reminders, now);
  if (pending.length > 0) return 'normal';
  return done.length > 0 ? 'happy' : 'sleep';
}

/** The next reminder: not done, with a time, not whole-day, not running, effective time after now; earliest first. */
export function nextReminder(reminders: readonly Reminder[], now: Date): Reminder | null {
  let best: Reminder | null = null;
  for (const r of reminders) {
    if (r.deleted_at || r.done || r.allday || r.started_at || effectiveDue(r) === NO_TIME || effectiveDue(r).startsWith('9999-')) continue;
    const at = parseDateTime(effectiveDue(r));
    if (!at || at <= now) continue;
    if (!best || effectiveDue(r) < effectiveDue(best)) best = r;
  }
  return best;
}

/** The next reminder's time text for today: "马上", "{n} 分钟后 · {time}", "{h} 小时 {m} 分钟后 · {time}"; null on another day. */
export function nextInText(due: string, now: Date): string | null {
  const at = parseDateTime(due);
  if (!at) return null;
  if (dateKey(at) !== dateKey(now)) return null;
  const ms = at.getTime() - now.getTime();
  if (ms < 60_000) return '马上';
  const minutes = Math.ceil(ms / 60_000);
  const time = timeOf(due);
  if (minutes < 60) return `${minutes} 分钟后 · ${time}`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m === 0 ? `${h} 小时后 · ${time}` : `${h} 小时 ${m} 分钟后 · ${time}`;
}

/** A pending row's time: "昨天" or "{month}/{day}" for an earlier day, else "全天" or the clock time. */
export function rowTime(reminder: Reminder, now: Date): string {
  const due = effectiveDue(reminder);
  const day = dayOf(due);
  const today = dateKey(now);
  if (day < today) {
    const yesterday = dateKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1));
    if (day === yesterday) return '昨天';
    return `${Number(day.slice(5, 7))}/${Number(day.slice(8, 10))}`;
  }
  return reminder.allday ? '全天' : timeOf(due);
}

/** The folded blocks stored under "widget-fold"; an unreadable value counts as none folded. */
export function foldedBlocks(stored: string | null): Set<string> {
  try {
    const value: unknown = JSON.parse(stored ?? '[]');
    return new Set(Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);
  } catch {
    return new Set();
  }
}

/** The glass tint: the surface colour (a six-digit hex, else 0xFFFCF8) with the alpha from the mode and the level. */
export function glassTint(surf: string, dark: boolean, level: number): [number, number, number, number] {
  const hex = /^#([0-9a-f]{6})$/i.exec(surf.trim())?.[1] ?? 'fffcf8';
  const n = Number.parseInt(hex, 16);
  const alpha = Math.round(Math.min(245, Math.max(64, (dark ? 192 : 176) + (level - 50) * 1.6)));
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255, alpha];
}

/** The last part of a path or address, used as a pin's name. */
export function lastPart(path: string): string {
  const parts = path.replace(/[\\/]+$/, '').split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

/** What pinning paths or addresses came to: the configuration to save and the line to show. */
export interface PinOutcome {
  config: LauncherConfig;
  /** Names pinned now, in order; empty when nothing changed. */
  added: string[];
  message: string;
}

/**
 * Pins paths or addresses (with their names) until MAX_PINS: a custom entry unless one has that target; the pin id
 * "url:{target}" for http and https addresses, else "path:{target}"; appended unless present.
 */
export function pinTargets(config: LauncherConfig, items: readonly { target: string; name: string }[]): PinOutcome {
  const next: LauncherConfig = { ...config, pins: [...config.pins], custom: [...config.custom] };
  const added: string[] = [];
  for (const { target, name } of items) {
    if (next.pins.length >= MAX_PINS) break;
    if (!next.custom.some((c) => c.target === target)) next.custom.push({ name, target, args: '' });
    const id = /^https?:\/\//i.test(target) ? `url:${target}` : `path:${target}`;
    if (next.pins.includes(id)) continue;
    next.pins.push(id);
    added.push(name);
  }
  const message = items.length > 1 && next.pins.length >= MAX_PINS ? `放满 ${MAX_PINS} 个了` : `「${added.join('、')}」放上来了`;
  return { config: next, added, message };
}

/** Clock time `HH:MM` of a local time text. */
export function clockOf(text: string | null | undefined): string {
  const at = parseDateTime(text ?? '');
  return at ? `${pad2(at.getHours())}:${pad2(at.getMinutes())}` : '';
}

/** Candidates the add pop-up offers: visible entries not pinned yet, ranked by the query or by use, at most 6. */
export function addCandidates(
  entries: readonly LauncherEntry[], config: LauncherConfig, stats: LauncherStats, query: string,
): LauncherEntry[] {
  const free = visibleEntries(entries, config).filter((e) => !config.pins.includes(e.id));
  if (query.trim()) return rankEntries(query, free, config, stats, 6).map((r) => r.entry);
  const use = (e: LauncherEntry): number => (stats.n[e.id] ?? 0) + e.runs / 4;
  return [...free].sort((a, b) => use(b) - use(a) || a.name.localeCompare(b.name)).slice(0, 6);
}

/**
 * The link form's address as a pin: "https://" put in front when it has no http or https scheme, the host without
 * "www." as the name when none is given; null when the address cannot be read.
 */
export function linkPin(address: string, name: string): { target: string; name: string } | null {
  const typed = address.trim();
  const target = /^https?:\/\//i.test(typed) ? typed : `https://${typed}`;
  let host: string;
  try {
    host = new URL(target).hostname;
  } catch {
    return null;
  }
  if (!typed || !host) return null;
  return { target, name: name.trim() || host.replace(/^www\./i, '') };
}

/**
 * The pins after dropping `dragged` before `target` (null: at the end); null when nothing changes (dropped on
 * itself, or the id is not pinned).
 */
export function movePin(pins: readonly string[], dragged: string, target: string | null): string[] | null {
  if (dragged === target || !pins.includes(dragged)) return null;
  const rest = pins.filter((p) => p !== dragged);
  const at = target === null ? -1 : rest.indexOf(target);
  const next = at < 0 ? [...rest, dragged] : [...rest.slice(0, at), dragged, ...rest.slice(at)];
  return next.every((p, i) => p === pins[i]) ? null : next;
}
