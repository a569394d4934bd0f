// The quick note's draft, decided without the page: reading and writing the stored draft, the body a saved note
// gets, the stored files bound to it, and what a save still owes after a failure part-way.

/** The draft's name at the back end, which keeps it in the data folder's database (never in the browser's profile). */
export const QNOTE_DRAFT = 'qnote';
/** The longest wait before a change is written to the draft: at most a few writes a second. */
export const DRAFT_MS = 300;
/** The largest file the card takes: 50 MiB. */
export const MAX_FILE_BYTES = 52_428_800;

/** An attachment already stored, shown in the card's strip. */
export interface DraftAttachment {
  /** The stored file name. */
  file: string;
  /** The name shown ("[" and "]" replaced by "_"; "文件" for none). */
  name: string;
  image: boolean;
}

/**
 * The draft as the back end keeps it. `note` is the note this draft was already saved as when binding its files
 * failed afterwards (a retry updates that note instead of making a second one); `dropped` are stored files taken
 * out of the card whose removal has not reached the back end yet.
 */
export interface Draft {
  title: string;
  body: string;
  tag: string | null;
  atts: DraftAttachment[];
  files: string[];
  note: { id: number; uid: string } | null;
  dropped: string[];
}

export function emptyDraft(): Draft {
  return { title: '', body: '', tag: null, atts: [], files: [], note: null, dropped: [] };
}

const isText = (v: unknown): v is string => typeof v === 'string';

/** The stored draft, or an empty one when there is none or it cannot be read. */
export function readDraft(text: string | null): Draft {
  if (!text) return emptyDraft();
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return emptyDraft();
  }
  if (!raw || typeof raw !== 'object') return emptyDraft();
  const d = raw as Record<string, unknown>;
  const atts = Array.isArray(d['atts'])
    ? d['atts'].filter(
        (a): a is DraftAttachment => !!a && typeof a === 'object' && isText((a as DraftAttachment).file) && isText((a as DraftAttachment).name),
      ).map((a) => ({ file: a.file, name: a.name, image: a.image === true }))
    : [];
  const note = d['note'] as { id?: unknown; uid?: unknown } | null | undefined;
  return {
    title: isText(d['title']) ? d['title'] : '',
    body: isText(d['body']) ? d['body'] : '',
    tag: isText(d['tag']) ? d['tag'] : null,
    atts,
    files: Array.isArray(d['files']) ? d['files'].filter(isText) : [],
    note: note && typeof note.id === 'number' && note.id > 0 && isText(note.uid) ? { id: note.id, uid: note.uid } : null,
    dropped: Array.isArray(d['dropped']) ? d['dropped'].filter(isText) : [],
  };
}

/** Whether the draft holds nothing the user wrote or added (then it is removed, not stored). */
export function draftEmpty(d: Draft): boolean {
  return d.title === '' && d.body === '' && d.atts.length === 0 && d.dropped.length === 0;
}

/** The draft as stored, or null when it should be removed. */
export function draftText(d: Draft): string | null {
  return draftEmpty(d) ? null : JSON.stringify(d);
}

/** The name an added file is shown with and linked by. */
export function shownName(name: string): string {
  return name.replace(/[[\]]/g, '_') || '文件';
}

/** The line that puts an attachment into a body. */
export function attachmentLine(a: DraftAttachment): string {
  return a.image ? `![](att:${a.file})` : `[${a.name}](att:${a.file})`;
}

/** The saved note's body: the text without trailing white space, then after a blank line one line per attachment. */
export function noteBody(text: string, atts: readonly DraftAttachment[]): string {
  const body = text.replace(/\s+$/, '');
  if (atts.length === 0) return body;
  const lines = atts.map(attachmentLine).join('\n');
  return body ? `${body}\n\n${lines}` : lines;
}

/** The stored files to bind: the attachments' files, and those of `files` that the body refers to. */
export function filesToBind(d: Pick<Draft, 'atts' | 'files'>, body: string): string[] {
  const out = d.atts.map((a) => a.file);
  for (const f of d.files) if (!out.includes(f) && body.includes(`(att:${f})`)) out.push(f);
  return out;
}

/** Whether the card holds nothing to save. */
export function nothingToSave(title: string, body: string, atts: readonly DraftAttachment[]): boolean {
  return title.trim() === '' && body.trim() === '' && atts.length === 0;
}
