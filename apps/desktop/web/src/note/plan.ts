// The note window's decisions without the page: the stored layout, what a save or a refresh does with the note
// as stored, the outline's headings, and the reminder of a checklist line.
import type { Reminder } from '../util';

export const LAYOUT_KEY = 'note-window';

/** The window's layout: outline and preview shown, and its size in logical pixels. */
export interface Layout {
  outline: boolean;
  preview: boolean;
  w: number;
  h: number;
}

export const DEFAULT_LAYOUT: Layout = { outline: true, preview: false, w: 980, h: 680 };

/** The stored layout over the defaults; unreadable text or fields count as the defaults. */
export function readLayout(text: string | null): Layout {
  let raw: unknown = null;
  try {
    raw = text ? JSON.parse(text) : null;
  } catch {
    raw = null;
  }
  const d = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  const size = (v: unknown, fallback: number): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.round(v) : fallback);
  return {
    outline: typeof d['outline'] === 'boolean' ? d['outline'] : DEFAULT_LAYOUT.outline,
    preview: typeof d['preview'] === 'boolean' ? d['preview'] : DEFAULT_LAYOUT.preview,
    w: size(d['w'], DEFAULT_LAYOUT.w),
    h: size(d['h'], DEFAULT_LAYOUT.h),
  };
}

/** The stored text after merging a change into what is stored (other members kept). */
export function mergeLayout(text: string | null, change: Partial<Layout>): string {
  let raw: unknown = null;
  try {
    raw = text ? JSON.parse(text) : null;
  } catch {
    raw = null;
  }
  const kept = raw && typeof raw === 'object' && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  return JSON.stringify({ ...kept, ...change });
}

/** What the page edits of a note. */
export interface Edit {
  title: string;
  body: string;
  tag: string | null;
}

/** The first steps of a save: nothing (gone), "pick first" while a conflict waits, "saved" when unchanged, else go on. */
export function saveStart(o: { gone: boolean; theirs: boolean; forced: boolean; now: Edit; saved: Edit }): 'gone' | 'pick' | 'same' | 'go' {
  if (o.gone) return 'gone';
  if (o.theirs && !o.forced) return 'pick';
  if (o.now.title === o.saved.title && o.now.body === o.saved.body && o.now.tag === o.saved.tag) return 'same';
  return 'go';
}

/** Before an unforced save, the note as stored: gone, changed elsewhere (a conflict), or safe to overwrite. */
export function beforeSave(stored: { body: string } | null, savedBody: string): 'gone' | 'conflict' | 'save' {
  if (!stored) return 'gone';
  return stored.body === savedBody ? 'save' : 'conflict';
}

/**
 * A refresh with the note as stored: nothing new; only the title changed elsewhere (taken when the title input
 * still holds the last saved title); everything taken when nothing was edited here; else a conflict.
 */
export function refreshStep(o: {
  stored: { title: string; body: string };
  savedBody: string;
  savedTitle: string;
  heldTitle: string;
  editorBody: string;
  titleInput: string;
}): 'none' | 'title' | 'keep-title' | 'take' | 'conflict' {
  if (o.stored.body === o.savedBody && o.stored.title === o.heldTitle) return 'none';
  if (o.stored.body === o.savedBody) return o.titleInput === o.savedTitle ? 'title' : 'keep-title';
  if (o.editorBody === o.savedBody && o.titleInput === o.savedTitle) return 'take';
  return 'conflict';
}

/** One heading of the outline: its 0-based line, level (1 to 3) and text (closing "#" marks dropped). */
export interface Heading {
  line: number;
  level: number;
  text: string;
}

/** The headings of a body: lines of one to three "#" and a blank, outside fenced code blocks. */
export function headings(body: string): Heading[] {
  const out: Heading[] = [];
  let fenced = false;
  body.split('\n').forEach((line, i) => {
    if (line.startsWith('```')) {
      fenced = !fenced;
      return;
    }
    if (fenced) return;
    const m = /^(#{1,3})[ \t]+(.*?)[ \t]*#*[ \t]*$/.exec(line);
    if (m && m[2]!.trim() !== '') out.push({ line: i, level: m[1]!.length, text: m[2]!.trim() });
  });
  return out;
}

/** The title of the copy kept when the window closes with a conflict undecided. */
export function conflictCopyTitle(titleInput: string, noteTitle: string): string {
  return `${titleInput.trim() || noteTitle}（冲突副本）`;
}

/** The reminder of a checklist line: of this note, with the line's text as its to-do, not done unless asked. */
export function lineReminder(reminders: readonly Reminder[], noteUid: string, text: string, withDone = false): Reminder | null {
  return reminders.find((r) => r.note_uid === noteUid && r.todo === text && (withDone || !r.done) && !r.deleted_at) ?? null;
}

/** The line an added file gets in the body. */
export function fileLine(file: string, name: string, image: boolean): string {
  return image ? `![](att:${file})` : `[${name.replace(/[[\]]/g, '_') || '文件'}](att:${file})`;
}

/**
 * Text typed in a note window and not yet stored, kept at the back end (in the data folder's database, never in the
 * browser's profile) under this draft name per note id (the draft names its note's uid, as ids are local and may
 * name another note later), at most a few times a second while typing, so that a window closed without its close
 * handler, a killed browser or a crash loses nothing.
 */
export const draftName = (id: number): string => `note:${id}`;

/** The longest wait before what was typed is kept as the draft: at most a few writes a second. */
export const DRAFT_MS = 300;

/** The unsaved text of a note: its uid (ids are local and may name another note later), the text, and the body it started from. */
export interface Unsaved {
  uid: string;
  title: string;
  body: string;
  /** The body the back end held as far as the window knew; a stored body other than this one is a conflict. */
  base: string;
}

/** The stored text (what to keep), or null when the edit equals what is saved and nothing needs keeping. */
export function unsavedText(uid: string, now: { title: string; body: string }, saved: { title: string; body: string }): string | null {
  if (now.title === saved.title && now.body === saved.body) return null;
  return JSON.stringify({ uid, title: now.title, body: now.body, base: saved.body } satisfies Unsaved);
}

/** The kept text of the note `uid` to offer back, or null: unreadable, another note's, or the same as stored. */
export function readUnsaved(text: string | null, note: { uid: string; title: string; body: string }): Unsaved | null {
  let raw: unknown = null;
  try {
    raw = text ? JSON.parse(text) : null;
  } catch {
    return null;
  }
  if (!raw || typeof raw !== 'object') return null;
  const d = raw as Record<string, unknown>;
  const { uid, title, body, base } = d;
  if (typeof uid !== 'string' || typeof title !== 'string' || typeof body !== 'string' || typeof base !== 'string') return null;
  if (uid !== note.uid || (title === note.title && body === note.body)) return null;
  return { uid, title, body, base };
}
