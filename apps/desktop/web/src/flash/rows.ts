// What the quick box shows for a text, decided without the page: the rows of the capture and search modes, the
// capture preview, the next reminder of the home view, the saved card's lines and the footer hints.
import {
  NO_TIME, dayText, effectiveDue, findTag, isRepeating, parseDateTime, relativeTime, repeatText, timeOf,
  type FileHit, type Note, type OtpFound, type OtpItem, type Reminder,
} from '../util';
import type { Ranked } from '../quick';
import type { WebKeyMatch } from '../otp';
import { noteKind, type CaptureItem, type Device, type ReminderItem } from '../parse';
import { cardPastText, cardWhenText } from '../cards';
import { snippet } from '../md';

/** The kinds of rows; `rec`, `only` and `astodo` capture, the others open, copy or search what they show. */
export type RowKind = 'rec' | 'only' | 'astodo' | 'note' | 'rem' | 'app' | 'file' | 'calc' | 'web' | 'otp' | 'otpadd';

export type Row =
  | { kind: 'rec' | 'only' | 'astodo' }
  | { kind: 'rem'; reminder: Reminder }
  | { kind: 'note'; note: Note }
  | { kind: 'app'; ranked: Ranked }
  | { kind: 'file'; hit: FileHit }
  | { kind: 'calc'; expr: string; value: string | null }
  | { kind: 'web'; match: WebKeyMatch }
  | { kind: 'otp'; item: OtpItem }
  | { kind: 'otpadd'; found: OtpFound };

/** A program row scoring at least this names the program with confidence. */
export const CONFIDENT_SCORE = 80;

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

/** How the capture mode read a text: its rows, and what the later rules of the box need to know. */
export interface CaptureRows {
  rows: Row[];
  vague: boolean;
  /** Some parsed item is a reminder with a set time. */
  timed: boolean;
  sentenceLike: boolean;
  /** The first program names the text with confidence, the text is no sentence, and the program comes first. */
  confidentTop: boolean;
}

/**
 * The capture mode's rows for a parsed text: the capture preview, its alternatives, the title matches and the
 * ranked programs, in the order that fits a program name, a title or a sentence.
 */
export function captureRows(
  text: string, items: readonly CaptureItem[], matches: readonly Row[], programs: readonly Ranked[] = [],
): CaptureRows {
  const reminders = items.filter((i): i is ReminderItem => i.type === 'reminder');
  const timed = reminders.some((r) => !isTodo(r));
  const confident = (programs[0]?.score ?? 0) >= CONFIDENT_SCORE;
  const sentenceLike = timed || chars(text) >= 12 || (/\s/.test(text) && !confident);
  const alternatives: Row[] = [];
  if (reminders.length > 0) {
    if (sentenceLike) alternatives.push({ kind: 'only' });
  } else if (noteKind(text) !== '') {
    alternatives.push({ kind: 'astodo' });
  }
  const apps = programs.map((ranked): Row => ({ kind: 'app', ranked }));
  let rows: Row[];
  if (confident && !sentenceLike) rows = [...apps, ...matches, { kind: 'rec' }, ...alternatives];
  else if (!sentenceLike && matches.length > 0) rows = [...matches, ...apps, { kind: 'rec' }, ...alternatives];
  else rows = [{ kind: 'rec' }, ...alternatives, ...matches, ...apps.slice(0, 2)];
  return {
    rows,
    vague: (reminders[0]?.guess ?? '') !== '',
    timed,
    sentenceLike,
    confidentTop: confident && !sentenceLike && rows[0]?.kind === 'app',
  };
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
/** Esc on text put in from a selection or kept from the last opening empties the input first. */
const ESC_CLEARS: Hint = { keys: ['Esc'], label: '清空' };

/** What the footer needs beyond the rows. */
export interface FooterFacts {
  /** Enter on a code also pastes it (two-factor mode with `otp_paste`). */
  otpPaste?: boolean;
  /** Entries in the home grid. */
  gridCount?: number;
  /** The file search ran on a full-disk index. */
  everything?: boolean;
  /** The input holds text put in for the user (a selection, or kept text) that Esc empties before it closes. */
  prefilled?: boolean;
}

/** Whether an entry can run elevated, and whether it has a place to show. */
export function canRunElevated(entry: { kind: string; path: string }): boolean {
  return entry.kind !== 'store' && entry.kind !== 'link' && entry.kind !== 'folder' && (entry.kind === 'desk' || entry.path !== '');
}
export function hasLocation(entry: { kind: string }): boolean {
  return entry.kind !== 'store' && entry.kind !== 'link';
}

/** The footer for the selected row, or for the mode when there are no rows. */
export function footerHints(
  mode: 'home' | 'search' | 'file' | 'capture' | 'pictures' | 'otp', rows: readonly Row[], selected: number, vague: boolean,
  facts: FooterFacts = {},
): Hint[] {
  const hints = hintsFor(mode, rows, selected, vague, facts);
  return facts.prefilled ? hints.map((h) => (h === ESC ? ESC_CLEARS : h)) : hints;
}

function hintsFor(
  mode: 'home' | 'search' | 'file' | 'capture' | 'pictures' | 'otp', rows: readonly Row[], selected: number, vague: boolean,
  facts: FooterFacts,
): Hint[] {
  const pick = rows.length > 1 ? [PICK] : [];
  const row = rows[selected];
  if (row?.kind === 'otp') return [{ keys: ['↵'], label: facts.otpPaste ? '复制并粘回去' : '复制验证码' }, ...pick, ESC];
  if (row?.kind === 'otpadd') return [{ keys: ['↵'], label: '添加' }, ...pick, ESC];
  if (mode === 'otp') return [ESC];
  if (mode === 'home') {
    const n = Math.min(9, facts.gridCount ?? 0);
    const grid: Hint[] = n > 0 ? [{ keys: ['Alt', `1–${n}`], label: '打开常用' }, { keys: ['←', '→'], label: '选' }] : [];
    return [...grid, { keys: ['?'], label: '开头搜索' }, { keys: ['f', '空格'], label: '开头搜文件' }, ESC];
  }
  if (mode === 'search') return rows.length ? [{ keys: ['↵'], label: '在主窗口里打开' }, ...pick, ESC] : [ESC];
  if (!row) return [ESC];
  if (row.kind === 'file') {
    const hints: Hint[] = [
      { keys: ['↵'], label: '打开' }, { keys: ['Shift', '↵'], label: '打开所在位置' }, { keys: ['Ctrl', 'C'], label: '复制路径' },
      { keys: ['右键'], label: '更多' },
    ];
    if (facts.everything) hints.push({ keys: [], label: '用的是 plocate' });
    return hints;
  }
  if (row.kind === 'app') {
    const entry = row.ranked.entry;
    const hints: Hint[] = [{ keys: ['↵'], label: '打开' }];
    if (canRunElevated(entry)) hints.push({ keys: ['Ctrl', '↵'], label: '以 root 运行' });
    if (hasLocation(entry)) hints.push({ keys: ['Shift', '↵'], label: '打开所在位置' });
    hints.push({ keys: ['右键'], label: '更多' });
    return hints;
  }
  if (row.kind === 'calc') return [...(row.value !== null ? [{ keys: ['↵'], label: '复制结果' }] : []), ...pick, ESC];
  if (row.kind === 'web') {
    return [{ keys: ['↵'], label: row.match.query ? '搜索' : '打开首页' }, { keys: [], label: '关键字在 设置 → 快捷框 里改' }];
  }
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
