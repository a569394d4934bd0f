// What the quick box shows for a text, decided without the page: the rows of the capture and search modes, the
// capture preview, the next reminder of the home view, the saved card's lines and the footer hints.
import {
  NO_TIME, dayText, effectiveDue, findTag, isRepeating, parseDateTime, relativeTime, repeatText, timeOf,
  type Note, type Reminder,
} from '../util';
import { noteKind, type CaptureItem, type Device, type ReminderItem } from '../parse';
import { cardPastText, cardWhenText } from '../cards';
import { snippet } from '../md';

/** The kinds of rows; `rec`, `only` and `astodo` capture, the others open what they show. */
export type RowKind = 'rec' | 'only' | 'astodo' | 'note' | 'rem';

export type Row =
  | { kind: 'rec' | 'only' | 'astodo' }
  | { kind: 'rem'; reminder: Reminder }
  | { kind: 'note'; note: Note };

/** Title matches of the capture mode. */
export const TITLE_MATCHES = 3;
/** Rows of the search mode. */
export const SEARCH_ROWS = 20;
/** Grabbed or kept text is cut to this many characters. */
export const TEXT_LIMIT = 500;
/** Pictures a capture takes along. */
export const PICTURE_LIMIT = 4;

const chars = (text: string): number => [...text].length;

/** Every line break with the blanks around it becomes one space; then the first 500 characters. */
export function cleanText(text: string): string {
  return [...text.replace(/[ \t\u3000]*\r?\n[ \t\u3000\r\n]*/g, ' ')].slice(0, TEXT_LIMIT).join('');
}

export function isTodo(item: { due: string }): boolean {
  return item.due.startsWith('9999-');
}

/** Reminders not done whose title contains the text, then notes whose title does: at most 3 in all. */
export function titleMatches(text: string, reminders: readonly Reminder[], notes: readonly Note[]): Row[] {
  if (chars(text) < 2) return [];
  const rows: Row[] = [];
  for (const r of reminders) if (!r.done && !r.deleted_at && r.title.includes(text)) rows.push({ kind: 'rem', reminder: r });
  for (const n of notes) if (!n.deleted_at && n.title.includes(text)) rows.push({ kind: 'note', note: n });
  return rows.slice(0, TITLE_MATCHES);
}

/** The capture mode's rows for a parsed text (no program rows: the launcher is not part of this box yet). */
export function captureRows(text: string, items: readonly CaptureItem[], matches: readonly Row[]): { rows: Row[]; vague: boolean } {
  const reminders = items.filter((i): i is ReminderItem => i.type === 'reminder');
  const timed = reminders.some((r) => !isTodo(r));
  const sentenceLike = timed || chars(text) >= 12 || /\s/.test(text);
  const alternatives: Row[] = [];
  if (reminders.length > 0) {
    if (sentenceLike) alternatives.push({ kind: 'only' });
  } else if (noteKind(text) !== '') {
    alternatives.push({ kind: 'astodo' });
  }
  const rows: Row[] =
    !sentenceLike && matches.length > 0
      ? [...matches, { kind: 'rec' }, ...alternatives]
      : [{ kind: 'rec' }, ...alternatives, ...matches];
  return { rows, vague: (reminders[0]?.guess ?? '') !== '' };
}

/** Search mode: reminders not done whose title or detail holds the query, notes, then done reminders. */
export function searchRows(query: string, reminders: readonly Reminder[], notes: readonly Note[]): Row[] {
  const q = query.toLowerCase();
  const has = (...texts: string[]): boolean => texts.some((t) => t.toLowerCase().includes(q));
  const live = reminders.filter((r) => !r.deleted_at && has(r.title, r.detail));
  return [
    ...live.filter((r) => !r.done).map((reminder): Row => ({ kind: 'rem', reminder })),
    ...notes.filter((n) => !n.deleted_at && has(n.title, n.body)).map((note): Row => ({ kind: 'note', note })),
    ...live.filter((r) => r.done).map((reminder): Row => ({ kind: 'rem', reminder })),
  ].slice(0, SEARCH_ROWS);
}

/** The capture preview row: its title, icon, sub-line parts and the guess hint. */
export interface Preview {
  title: string;
  icon: 'notebook-pen' | 'circle-check' | 'repeat' | 'bell';
  /** Parts joined by " · "; the part at `bold` is shown in bold (-1: none). */
  parts: string[];
  bold: number;
  guess: string;
}

const NOTE_REASONS: Readonly<Record<string, string>> = { head: '「笔记」开头', long: '好几行或者超过 40 个字', link: '只有一个链接' };

export function previewOf(
  text: string, items: readonly CaptureItem[], devices: readonly Device[], aiOn: boolean, now: Date,
): Preview {
  const reminders = items.filter((i): i is ReminderItem => i.type === 'reminder');
  const first = reminders[0];
  if (!first) {
    const reason = NOTE_REASONS[noteKind(text)];
    return { title: `记下来：${text}`, icon: 'notebook-pen', parts: reason ? ['笔记', reason] : ['笔记'], bold: -1, guess: '' };
  }
  const todo = isTodo(first);
  const repeating = isRepeating(first.repeat);
  const at = parseDateTime(first.due);
  const parts = [todo ? '待办' : '提醒'];
  parts.push(todo ? '没定时间，有空再做' : first.allday ? dayText(first.due) : at ? cardWhenText(at, now) : '');
  if (first.allday) parts.push('那天不弹窗');
  if (first.detail) parts.push(first.detail);
  if (repeating) parts.push(repeatText(first.repeat, first.due));
  if (first.urgent) parts.push('紧急');
  const tag = findTag(first.tag);
  if (tag) parts.push(tag.name);
  if (first.only_on.length > 0) parts.push(`只在 ${devices.find((d) => d.uid === first.only_on[0])?.name ?? ''}`);
  if (reminders.length > 1) parts.push(`一共 ${reminders.length} 条`);
  if (items.some((i) => i.type === 'note')) parts.push('也记一条笔记');
  if (aiOn) parts.push('回车后 AI 再确认一遍');
  return {
    title: `记下来：${first.title}`,
    icon: todo ? 'circle-check' : repeating ? 'repeat' : 'bell',
    parts,
    bold: 1,
    guess: first.guess,
  };
}

/** A reminder row's sub-line. */
export function reminderSub(r: Reminder, now: Date): string {
  const todo = r.due_at.startsWith('9999-');
  let when: string;
  if (r.done) when = '做完了';
  else if (todo) when = '没定时间，有空再做';
  else if (r.allday) when = dayText(r.due_at);
  else if (isRepeating(r.repeat)) when = `${repeatText(r.repeat, r.due_at)} ${timeOf(effectiveDue(r))}`;
  else {
    const at = parseDateTime(effectiveDue(r));
    when = at ? (at.getTime() < now.getTime() ? cardPastText(at, now) : cardWhenText(at, now)) : '';
  }
  return `${todo ? '待办' : '提醒'} · ${when}`;
}

/** A note row's sub-line: a snippet around the query in search mode, else when it last changed. */
export function noteSub(n: Note, query: string | null): string {
  return `笔记 · ${query !== null ? snippet(n.body, query) : relativeTime(n.updated_at)}`;
}

/**
 * The next reminder of the home view: effective time from now to the start of the day after tomorrow, earliest
 * first; done, deleted, whole-day, untimed reminders and those bound to other devices are skipped.
 */
export function nextReminder(reminders: readonly Reminder[], me: string | null, now: Date): Reminder | null {
  const end = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 2);
  let best: { r: Reminder; at: number } | null = null;
  for (const r of reminders) {
    if (r.done || r.deleted_at || r.allday || r.due_at === NO_TIME || r.due_at.startsWith('9999-')) continue;
    if (r.only_on.length > 0 && (me === null || !r.only_on.includes(me))) continue;
    const at = parseDateTime(effectiveDue(r))?.getTime();
    if (at === undefined || at < now.getTime() || at >= end.getTime()) continue;
    if (!best || at < best.at) best = { r, at };
  }
  return best?.r ?? null;
}

/** How far away on the same day: "马上", "{n} 分钟后", "{h} 小时 {m} 分钟后". */
export function distanceText(at: Date, now: Date): string {
  const minutes = Math.round((at.getTime() - now.getTime()) / 60_000);
  if (minutes < 1) return '马上';
  if (minutes < 60) return `${minutes} 分钟后`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m === 0 ? `${h} 小时后` : `${h} 小时 ${m} 分钟后`;
}

/** The saved card's bold line and sub-line after a capture. */
export function savedLines(
  text: string, saved: { items: readonly CaptureItem[]; reminders: readonly Reminder[]; notes: readonly Note[]; aiFailed: boolean },
  playful: boolean, now: Date,
): { bold: string; sub: string } {
  const first = saved.items.find((i): i is ReminderItem => i.type === 'reminder');
  let bold: string;
  const sub: string[] = [];
  if (!first) bold = playful ? '搞定！记进笔记本了' : '已存进笔记本';
  else if (isTodo(first)) bold = playful ? '搞定！放进待办了' : '已放进待办';
  else if (first.allday) {
    const day = dayText(first.due, false);
    bold = playful ? `搞定！${day}那天放在「今天」里` : `已记好：${day}那天放在「今天」里`;
  } else {
    const at = parseDateTime(first.due);
    const time = at ? cardWhenText(at, now) : '';
    bold = playful ? `搞定！${time} 叫你` : `已设好提醒：${time}`;
  }
  if (first) {
    sub.push(first.title);
    if (first.detail) sub.push(first.detail);
    if (saved.reminders.length > 1) sub.push(`一共 ${saved.reminders.length} 条`);
    if (first.guess) sub.push('时间是先定的，在待办列表里能改');
    if (saved.notes.length > 0) sub.push('也记了一条笔记');
  } else {
    sub.push(saved.notes[0]?.title || text);
  }
  if (saved.aiFailed) sub.push('AI 这次没回话，按本地规则记的');
  return { bold, sub: sub.join(' · ') };
}

/** One footer hint: key caps, then a label; `accent` marks the cap drawn in the accent colour. */
export interface Hint {
  keys: string[];
  label: string;
}

const PICK: Hint = { keys: ['↑', '↓'], label: '选' };
const ESC: Hint = { keys: ['Esc'], label: '关掉' };

/** The footer for the selected row, or for the mode when there are no rows. */
export function footerHints(
  mode: 'home' | 'search' | 'file' | 'capture' | 'pictures', rows: readonly Row[], selected: number, vague: boolean,
): Hint[] {
  const pick = rows.length > 1 ? [PICK] : [];
  const row = rows[selected];
  if (mode === 'home') return [{ keys: ['?'], label: '开头搜索' }, { keys: ['f', '空格'], label: '开头搜文件' }, ESC];
  if (mode === 'search') return rows.length ? [{ keys: ['↵'], label: '在主窗口里打开' }, ...pick, ESC] : [ESC];
  if (!row) return [ESC];
  if (row.kind === 'rec') {
    if (vague) return [{ keys: ['↵'], label: '先这样记下' }, { keys: [], label: '接着打「周三」之类的，预览马上变' }];
    const alt = rows.find((r) => r.kind === 'only' || r.kind === 'astodo');
    const tab: Hint[] = alt ? [{ keys: ['Tab'], label: alt.kind === 'only' ? '只记成笔记' : '记成待办' }] : [];
    return [{ keys: ['↵'], label: '记下来' }, ...tab, ...pick];
  }
  if (row.kind === 'only' || row.kind === 'astodo') {
    return [{ keys: ['↵'], label: row.kind === 'only' ? '只记成笔记' : '记成待办' }, { keys: ['Tab'], label: '记下来' }, ...pick];
  }
  return [{ keys: ['↵'], label: '在主窗口里打开' }, ...pick, ESC];
}
