// The capture helpers of the quick box, widget and main page: a one-line preview of what a text becomes,
// capture-and-save with pictures, and undo of a capture.
import {
  longToTodo,
  noteItem,
  parseCapture,
  saveCaptured,
  smartParse,
  type CaptureItem,
  type Device,
  type ReminderItem,
  type SavedCapture,
} from '../parse';
import { NO_TIME, appApi, dayText, dueText, isRepeating, newNote, repeatText, type RawBody } from '../util';

/** How long the capture-and-save routine waits for the AI. */
export const CAPTURE_AI_LIMIT_MS = 12_000;

/** What a text will become, in one line. */
export interface CapturePreview {
  /** 待办, the day of an all-day item, or its day and time; then the rule and 紧急. */
  when: string;
  title: string;
  guess: string;
  /** How many reminders the text gives. */
  reminders: number;
  hasNote: boolean;
  /** The name of the device the first reminder is limited to; empty when none. */
  device: string;
}

/** A picture to attach: its bytes and MIME type. */
export interface CapturePicture {
  bytes: RawBody;
  mime: string;
}

/** What `captureAndSave` did. */
export interface CaptureResult extends SavedCapture {
  items: CaptureItem[];
  /** AI was asked, no mode was given, and its reading failed. */
  aiFailed: boolean;
}

/** The preview of the text's first reminder; nothing when it gives no reminder. */
export function capturePreview(text: string, devices: readonly Device[] = []): CapturePreview | null {
  const items = parseCapture(text, new Date(), devices);
  const reminders = items.filter((i): i is ReminderItem => i.type === 'reminder');
  const first = reminders[0];
  if (!first) return null;
  let when = first.due === NO_TIME ? '待办' : first.allday ? dayText(first.due) : dueText(first.due);
  if (isRepeating(first.repeat)) when += ` · ${repeatText(first.repeat, first.due)}`;
  if (first.urgent) when += ' · 紧急';
  const deviceUid = first.only_on[0];
  return {
    when,
    title: first.title,
    guess: first.guess,
    reminders: reminders.length,
    hasNote: items.some((i) => i.type === 'note'),
    device: deviceUid === undefined ? '' : (devices.find((d) => d.uid === deviceUid)?.name ?? ''),
  };
}

/** The text's first line, cut to 20 characters (no ellipsis): the title of a note made for pictures alone. */
function pictureNoteTitle(text: string): string {
  return [...(text.trim().split(/\r?\n/)[0] ?? '')].slice(0, 20).join('');
}

/**
 * How far one capture got. A page keeps it while the user may retry the same text and pictures: a retry goes on
 * from here, so nothing that was stored before a failure is stored again. Invariant: `saved` and `files` hold
 * exactly what the back end has stored for this capture so far.
 */
export interface CaptureProgress {
  /** The items read from the text; null until the reading is done. */
  items: CaptureItem[] | null;
  aiFailed: boolean;
  saved: SavedCapture;
  /** Pictures already stored: their file names, in picture order. */
  files: string[];
  /** The pictures' note (when they went into a note) has its picture lines. */
  noteDone: boolean;
}

export function newCaptureProgress(): CaptureProgress {
  return { items: null, aiFailed: false, saved: { reminders: [], notes: [] }, files: [], noteDone: false };
}

/**
 * Attaches the pictures: to the first saved reminder, else to the first saved note (or a new one made for them),
 * whose body then ends with one picture line per stored file. The saved record is updated in place; `progress`
 * skips what an earlier attempt stored.
 */
export async function attachCapturePics(
  saved: SavedCapture, text: string, pictures: readonly CapturePicture[], progress: CaptureProgress = newCaptureProgress(),
): Promise<void> {
  if (pictures.length === 0) return;
  const reminder = saved.reminders[0];
  if (reminder) {
    for (const pic of pictures.slice(progress.files.length)) {
      progress.files.push(await appApi.addReminderPic(pic.bytes, pic.mime, reminder.uid));
    }
    return;
  }
  if (progress.noteDone) return;
  let note = saved.notes[0];
  if (!note) {
    note = await appApi.saveNote(newNote({ title: pictureNoteTitle(text), body: text }));
    saved.notes.push(note);
  }
  for (const pic of pictures.slice(progress.files.length)) {
    progress.files.push(await appApi.saveAttachment(pic.bytes, pic.mime, note.uid));
  }
  const lines = progress.files.map((file) => `![](att:${file})`);
  const body = [note.body.trim(), lines.join('\n')].filter((part) => part !== '').join('\n\n');
  const updated = await appApi.saveNote({ ...note, body });
  saved.notes[saved.notes.indexOf(note)] = updated;
  progress.noteDone = true;
}

/**
 * Reads the text (a to-do with the mode "todo", a note with any other mode, else `smartParse`), saves it,
 * and attaches the pictures. With the progress of a failed attempt at the same capture it goes on from there.
 */
export async function captureAndSave(
  text: string, useAi: boolean, devices: readonly Device[] = [], mode: string | null = null,
  pictures: readonly CapturePicture[] = [], progress: CaptureProgress = newCaptureProgress(),
): Promise<CaptureResult> {
  if (progress.items === null) {
    if (mode === 'todo') progress.items = [longToTodo(text)];
    else if (mode) progress.items = [noteItem(text)];
    else {
      const parsed = await smartParse(text, useAi, CAPTURE_AI_LIMIT_MS, devices);
      progress.aiFailed = useAi && parsed.error !== undefined;
      progress.items = parsed.items;
    }
  }
  const saved = await saveCaptured(progress.items, progress.saved);
  await attachCapturePics(saved, text, pictures, progress);
  return { items: progress.items, reminders: [...saved.reminders], notes: [...saved.notes], aiFailed: progress.aiFailed };
}

/** Deletes and purges every note and reminder of a capture, so that none is left in the trash. */
export async function undoCapture(saved: SavedCapture): Promise<void> {
  for (const note of saved.notes) {
    await appApi.deleteNote(note.id);
    await appApi.trashAction('note', note.id, 'purge');
  }
  for (const reminder of saved.reminders) {
    await appApi.deleteReminder(reminder.id);
    await appApi.trashAction('reminder', reminder.id, 'purge');
  }
}

/** The byte count, ":" and the 32-bit FNV-1a hash in lower-case hex: spots the same picture pasted twice. */
export function bytesKey(bytes: Uint8Array): string {
  let hash = 2166136261;
  for (const byte of bytes) hash = Math.imul(hash ^ byte, 16777619) >>> 0;
  return `${bytes.length}:${hash.toString(16)}`;
}

/** Bytes a picture's kind is told by (pictureType reads no more). */
export const PICTURE_HEAD_BYTES = 12;

/**
 * The picture type of a chosen file: the type the browser gave when it is a picture's, else the one its first
 * bytes show (PNG, JPEG, GIF, WebP, BMP); null for anything else. A chooser may hand over a picture with no type or
 * another one (a path typed into it past the picture filter, a name without a known ending).
 */
export function pictureType(head: Uint8Array, declared: string): string | null {
  if (declared.startsWith('image/')) return declared;
  const starts = (...bytes: number[]): boolean => bytes.every((b, i) => head[i] === b);
  const ascii = (at: number, text: string): boolean => [...text].every((c, i) => head[at + i] === c.charCodeAt(0));
  if (starts(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)) return 'image/png';
  if (starts(0xff, 0xd8, 0xff)) return 'image/jpeg';
  if (ascii(0, 'GIF87a') || ascii(0, 'GIF89a')) return 'image/gif';
  if (ascii(0, 'RIFF') && ascii(8, 'WEBP')) return 'image/webp';
  if (ascii(0, 'BM')) return 'image/bmp';
  return null;
}

/**
 * The pictures of a paste that holds no plain text, the paste then taken over from the input; an empty list when
 * the paste is left as normal typing.
 */
export function pastedPictures(e: ClipboardEvent): File[] {
  const data = e.clipboardData;
  if (!data) return [];
  const images = Array.from(data.files).filter((f) => f.type.startsWith('image/'));
  if (images.length === 0 || (data.getData('text/plain') ?? '').trim() !== '') return [];
  e.preventDefault();
  return images;
}
