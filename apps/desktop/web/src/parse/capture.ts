// The outer layer of the parser: a whole typed text becomes a note, a to-do or timed reminders. The text is
// split into clauses for the clause parser, limited to one of the user's computers when it says where, and
// optionally read by the AI (`ai_parse`), whose answer is checked field by field against the local rules.
import {
  NO_TIME,
  appApi,
  dateTimeKey,
  errorText,
  findTag,
  folderById,
  isoWeekday,
  lunarOf,
  monthdaysRule,
  newNote,
  newReminder,
  newRepeat,
  nextOccurrence,
  parseDateTime,
  type Note,
  type Reminder,
  type Repeat,
} from '../util';
import { dayTimeText, parseClause, type CaptureItem, type NoteItem, type ReminderItem } from './clause';
import { guessCategory, guessFolder, isWebAddress } from './guess';
import { cleanTitle } from './title';

/** One of the user's synced computers. */
export interface Device {
  uid: string;
  name: string;
}

/** What `smartParse` gives: the items, who read them, and why the local reading was used when AI was asked. */
export interface SmartResult {
  items: CaptureItem[];
  source: 'ai' | 'local';
  error?: string;
}

/** What `saveCaptured` stored. */
export interface SavedCapture {
  reminders: Reminder[];
  notes: Note[];
}

/** The AI's time limit of the main page's capture. */
export const AI_LIMIT_MS = 20_000;

export const AI_TOO_SLOW = 'AI 响应太慢，先用本地规则';
export const AI_UNDERSTOOD_NOTHING = 'AI 没理解出内容';

function chars(text: string): string[] {
  return [...text];
}

/** The text cut to `length` characters, with "…" when it was longer. */
function cut(text: string, length: number, ellipsis = '…'): string {
  const all = chars(text);
  return all.length > length ? all.slice(0, length).join('') + ellipsis : text;
}

const NOTE_HEAD = /^笔记(?:\s+|[：:，,])/;

/** Whether a text reads as a note: "head" (笔记 …), "link" (one web address), "long", or "" when it does not. */
export function noteKind(text: string): '' | 'head' | 'long' | 'link' {
  if (text.startsWith('待办')) return '';
  if (NOTE_HEAD.test(text)) return 'head';
  if (isWebAddress(text) && text.trim() === text) return 'link';
  if (/[\r\n]/.test(text.trim()) || chars(text).length > 40) return 'long';
  return '';
}

/** A to-do item with an empty detail, its category guessed from the title. */
export function todoItem(title: string, onlyOn: readonly string[] = []): ReminderItem {
  return {
    type: 'reminder', title, detail: '', tag: guessCategory(title), due: NO_TIME, repeat: newRepeat(), urgent: false,
    only_on: [...onlyOn], guess: '', allday: false,
  };
}

/** A note item of a text: its first line (20 characters at most) as title, the folder guessed. */
export function noteItem(text: string): NoteItem {
  const firstLine = text.split(/\r?\n/)[0] ?? '';
  return { type: 'note', title: cut(firstLine, 20), body: text, tag: guessFolder(text), link: false };
}

/** One undated to-do for a long text: its first line (40 characters at most) as title, the rest as detail. */
export function longToTodo(text: string): ReminderItem {
  const body = text.trim().replace(NOTE_HEAD, '').trim();
  const title = cut((body.split(/\r?\n/)[0] ?? '').trim(), 40);
  const item = todoItem(title);
  item.detail = title === body ? '' : body;
  return item;
}

/** A reminder item with a time (not an undated to-do). */
export function isTimedReminder(item: CaptureItem): item is ReminderItem {
  return item.type === 'reminder' && item.due !== NO_TIME;
}

// ---- Devices -----------------------------------------------------------------------------------

/** The words by which a text may name a device: its name without 电脑 and the like, 家, 公司. */
function deviceWords(name: string): string[] {
  const words: string[] = [];
  const bare = name.replace(/的|电脑|笔记本|台式机|台式|主机|机器|pc|laptop/gi, '').replace(/^[\s_-]+|[\s_-]+$/g, '');
  if (bare !== '') words.push(bare);
  if (name.includes('家')) words.push('家');
  if (/公司|单位|办公/.test(name)) words.push('公司', '单位', '办公室');
  return words;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** The device phrase of a text (到公司再提醒我): the device and where the phrase stands; nothing without one. */
function findDevicePhrase(text: string, devices: readonly Device[]): { device: Device; index: number; length: number } | null {
  if (devices.length < 2) return null;
  let best: { device: Device; index: number; length: number; word: number } | null = null;
  for (const device of devices) {
    for (const word of deviceWords(device.name)) {
      const re = new RegExp(
        `[在到回去]\\s*${escapeRegExp(word)}(?:里面|里)?(?:的电脑上|的电脑|电脑上|电脑)?(?:以后|之后|后|的时候|时)?\\s*(?:再|就)?(?=提醒|叫我|告诉我|记得)`,
        'i',
      );
      const m = re.exec(text);
      if (m && (!best || chars(word).length > best.word)) {
        best = { device, index: m.index, length: m[0].length, word: chars(word).length };
      }
    }
  }
  return best;
}

// ---- Clauses -----------------------------------------------------------------------------------

function clauseItems(text: string, now: Date): ReminderItem[] {
  const pieces = text.split(/[，,；;。！!？?\r\n]+/).map((p) => p.trim()).filter((p) => p !== '');
  if (pieces.length <= 1) return parseClause(text, now).items;
  const groups: string[] = [];
  const full = (group: string): boolean => {
    const r = parseClause(group, now);
    return r.hasWhen && r.title !== '';
  };
  for (const piece of pieces) {
    const last = groups[groups.length - 1];
    if (last === undefined || (full(piece) && full(last))) groups.push(piece);
    else groups[groups.length - 1] = `${last}，${piece}`;
  }
  if (groups.filter((g) => parseClause(g, now).hasWhen).length < 2) return parseClause(text, now).items;
  const items: ReminderItem[] = [];
  let carried: Date | null = null;
  for (const group of groups) {
    const r = parseClause(group, now, carried);
    items.push(...r.items);
    if (r.date) carried = r.date;
  }
  return items;
}

const NOTE_PART = /^([\s\S]+?)[，,。；;\s]*(?:顺便|另外|还有)?(?:帮我)?(?:记一下|记下|记住)[：:，,]?([\s\S]+)$/;

/** The items a typed text becomes, read at `now`, limited to the device the text names. */
export function parseCapture(text: string, now: Date, devices: readonly Device[] = []): CaptureItem[] {
  const whole = text.trim();
  if (whole === '') return [];
  if (noteKind(whole) !== '') return [noteItem(whole.replace(NOTE_HEAD, '').trim() || whole)];
  let rest = whole;
  const phrase = findDevicePhrase(rest, devices);
  const onlyOn = phrase ? [phrase.device.uid] : [];
  if (phrase) rest = `${rest.slice(0, phrase.index)} ${rest.slice(phrase.index + phrase.length)}`.trim();
  let notePart = '';
  const note = NOTE_PART.exec(rest);
  if (note && note[2]!.trim() !== '') {
    rest = note[1]!.trim();
    notePart = note[2]!.trim();
  }
  const todo = /^待办[：:，,]?/.exec(rest);
  if (todo) rest = rest.slice(todo[0].length).trim();
  const items: CaptureItem[] = rest === '' ? [] : clauseItems(rest, now);
  for (const item of items) if (item.type === 'reminder') item.only_on = [...onlyOn];
  if (items.length === 0 && rest !== '') {
    const title = todo ? cleanTitle(rest) : rest.replace(/[。.！!～~]+$/, '');
    items.push(todoItem(title || rest, onlyOn));
  }
  if (notePart !== '' || items.length === 0) {
    const item = noteItem(notePart || whole);
    item.link = items.some((i) => i.type === 'reminder');
    items.push(item);
  }
  return items;
}

// ---- The AI answer -----------------------------------------------------------------------------

const KNOWN_KINDS = new Set([
  'none', 'daily', 'weekdays', 'weekly', 'monthly', 'interval', 'yearly', 'month_last', 'month_nth', 'lunar_yearly',
]);

function wholeIn(value: unknown, low: number, high: number): number {
  return typeof value === 'number' && Number.isInteger(value) && value >= low && value <= high ? value : 0;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** A rule from the AI, field by field; anything malformed takes its default. */
function aiRule(raw: unknown): Repeat {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const kind = typeof r.kind === 'string' && KNOWN_KINDS.has(r.kind) ? r.kind : 'none';
  const days = Array.isArray(r.days) ? r.days.filter((d): d is number => Number.isInteger(d) && d >= 1 && d <= 7) : [];
  const nth = r.nth === -1 ? -1 : wholeIn(r.nth, 0, 5);
  const rule = newRepeat({
    kind, days, monthday: wholeIn(r.monthday, 0, 31), every: wholeIn(r.every, 0, 3650), month: wholeIn(r.month, 0, 12), nth,
  });
  if (kind === 'monthly' && Array.isArray(r.monthdays)) {
    const fields = monthdaysRule(r.monthdays.filter((d): d is number => typeof d === 'number'));
    if (fields) Object.assign(rule, fields);
  }
  return rule;
}

const ALIGNED = new Set(['weekly', 'monthly', 'yearly', 'month_last', 'month_nth', 'lunar_yearly']);

/** The first ring time of a rule the AI gave with a start: missing fields from the start, no early day skipped. */
export function alignStart(rule: Repeat, start: Date, now: Date): Date {
  if (rule.kind === 'yearly') {
    rule.month ||= start.getMonth() + 1;
    rule.monthday ||= start.getDate();
  }
  if (rule.kind === 'monthly' && !rule.monthday && !(rule.monthdays ?? []).length) rule.monthday = start.getDate();
  if (rule.kind === 'weekly' && rule.days.length === 0) rule.days = [isoWeekday(start)];
  if (rule.kind === 'lunar_yearly') {
    const lunar = lunarOf(start);
    rule.month ||= lunar?.month ?? 0;
    rule.monthday ||= lunar?.day ?? 0;
  }
  if (!ALIGNED.has(rule.kind)) return nextOccurrence(rule, start, now);
  let from = start;
  if (from > now) from = new Date(now.getFullYear(), now.getMonth(), now.getDate(), start.getHours(), start.getMinutes());
  if (rule.kind === 'weekly' && rule.every > 1) {
    from = nextOccurrence({ ...rule, every: 0 }, from, new Date(from.getTime() - 60_000));
  }
  return nextOccurrence(rule, from, now);
}

/** The AI's answer as items, each field checked; entries that make no item are dropped. */
export function fromAiItems(answer: unknown, devices: readonly Device[], now: Date): CaptureItem[] {
  const list = answer && typeof answer === 'object' ? (answer as { items?: unknown }).items : undefined;
  if (!Array.isArray(list)) return [];
  const items: CaptureItem[] = [];
  for (const raw of list) {
    if (!raw || typeof raw !== 'object') continue;
    const e = raw as Record<string, unknown>;
    const tag = typeof e.tag === 'string' && findTag(e.tag) ? e.tag : null;
    const title = text(e.title).trim();
    if (e.type === 'reminder' && title !== '') {
      const urgent = e.urgent === true;
      const dueText = text(e.due).trim();
      if (dueText === '') {
        const item = todoItem(title);
        item.detail = text(e.detail);
        item.tag = tag;
        item.urgent = urgent;
        items.push(item);
        continue;
      }
      const due = parseDateTime(dueText);
      if (!due) continue;
      const rule = aiRule(e.repeat);
      const at = rule.kind === 'none' ? due : alignStart(rule, due, now);
      const names = Array.isArray(e.on) ? e.on.filter((n): n is string => typeof n === 'string').map((n) => n.trim()) : [];
      const vague = e.vague === true;
      items.push({
        type: 'reminder', title, detail: text(e.detail), tag, due: dateTimeKey(at), repeat: rule, urgent,
        only_on: devices.filter((d) => names.includes(d.name)).map((d) => d.uid),
        guess: vague ? `没听清具体时间，先定在${dayTimeText(at, now)}` : '',
        allday: e.allday === true && rule.kind === 'none' && !vague && !urgent,
      });
    } else if (e.type === 'note' && (title !== '' || text(e.body) !== '')) {
      const body = text(e.body) || title;
      const folder = typeof e.tag === 'string' && folderById(e.tag) ? e.tag : guessFolder(body);
      items.push({ type: 'note', title, body, tag: folder, link: e.link === true });
    }
  }
  return items;
}

/** The text with the AI's reading, checked; the local reading when AI is off, slow, failing or empty. */
export async function smartParse(
  text: string, useAi: boolean, limitMs = AI_LIMIT_MS, devices: readonly Device[] = [],
): Promise<SmartResult> {
  const local = (error?: string): SmartResult => {
    const result: SmartResult = { items: parseCapture(text, new Date(), devices), source: 'local' };
    if (error !== undefined) result.error = error;
    return result;
  };
  if (!useAi || noteKind(text.trim()) !== '') return local();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const slow = new Promise<'slow'>((resolve) => {
    timer = setTimeout(() => resolve('slow'), limitMs);
  });
  let answer: unknown;
  try {
    answer = await Promise.race([appApi.aiParse(text, devices.map((d) => d.name)), slow]);
  } catch (failure) {
    return local(errorText(failure));
  } finally {
    clearTimeout(timer);
  }
  if (answer === 'slow') return local(AI_TOO_SLOW);
  const now = new Date();
  const items = fromAiItems(answer, devices, now);
  if (/农历|阴历/.test(text)) {
    const localReminders = parseCapture(text, now, devices).filter((i): i is ReminderItem => i.type === 'reminder');
    const aiReminders = items.filter((i): i is ReminderItem => i.type === 'reminder');
    if (localReminders.length === aiReminders.length) {
      aiReminders.forEach((item, i) => {
        item.due = localReminders[i]!.due;
        item.repeat = { ...localReminders[i]!.repeat };
      });
    }
  }
  const phrase = findDevicePhrase(text, devices);
  if (phrase) {
    for (const item of items) if (item.type === 'reminder' && item.only_on.length === 0) item.only_on = [phrase.device.uid];
  }
  if (items.length === 0) return local(AI_UNDERSTOOD_NOTHING);
  return { items, source: 'ai' };
}

/** Saves the reminder items, then the note items (a linked note to the first reminder); a failed save rejects. */
/**
 * Saves the reminders, then the notes (a linked note points at the first reminder). `into` holds what an earlier
 * attempt with the same items already stored: those items are skipped, and every save is recorded in it as soon
 * as it is done, so that a retry after a failure half-way stores nothing twice.
 */
export async function saveCaptured(
  items: readonly CaptureItem[], into: SavedCapture = { reminders: [], notes: [] },
): Promise<SavedCapture> {
  const reminders = items.filter((i): i is ReminderItem => i.type === 'reminder');
  for (const item of reminders.slice(into.reminders.length)) into.reminders.push(await appApi.saveReminder(reminderOf(item)));
  const notes = items.filter((i): i is NoteItem => i.type === 'note');
  for (const item of notes.slice(into.notes.length)) {
    const reminderId = item.link ? (into.reminders[0]?.id ?? null) : null;
    into.notes.push(await appApi.saveNote(newNote({ title: item.title, body: item.body, tag: item.tag, reminder_id: reminderId })));
  }
  return into;
}

function reminderOf(item: ReminderItem): Reminder {
  return newReminder({
    title: item.title, detail: item.detail, tag: item.tag, due_at: item.due, repeat: { ...item.repeat },
    urgent: item.urgent, only_on: [...item.only_on], vague: item.guess !== '', allday: item.allday,
  });
}
