// The notebook's decisions without the page: which notes a filter and a search keep, the count line, an
// item's badges and picture thumbnails, folder counts, new folders' ids and colours, and whether a folder
// may be moved where it is dropped.
import {
  MAX_FOLDER_DEPTH, TAG_COLORS, childFolders, folderById, folderDepth, folderPath, getFolders, subtreeIds, type Note,
  type Reminder, type TagDef,
} from '../util';

/** The folder filter: every note, the notes without an existing folder, or a folder's subtree. */
export type NoteFilter = 'all' | 'none' | string;

/** Whether the note's folder exists (a tag naming no folder counts as none). */
export function hasFolder(note: Pick<Note, 'tag'>): boolean {
  return folderById(note.tag) !== null;
}

/** The notes the filter and the search keep, in the given order. The search compares in lower case. */
export function filterNotes(notes: readonly Note[], filter: NoteFilter, search: string): Note[] {
  const q = search.trim().toLowerCase();
  const inFilter =
    filter === 'all'
      ? () => true
      : filter === 'none'
        ? (n: Note) => !hasFolder(n)
        : ((ids: Set<string>) => (n: Note) => n.tag !== null && ids.has(n.tag))(new Set(subtreeIds(filter)));
  return notes.filter((n) => inFilter(n) && (q === '' || n.title.toLowerCase().includes(q) || n.body.toLowerCase().includes(q)));
}

/** A filter naming a folder that no longer exists becomes "all". */
export function liveFilter(filter: NoteFilter): NoteFilter {
  return filter === 'all' || filter === 'none' || folderById(filter) ? filter : 'all';
}

/** `#nb-count`: "找到 {n} 条" while searching, else "{n} 条" of all notes, or nothing without notes. */
export function countText(all: number, found: number, searching: boolean): string {
  if (searching) return `找到 ${found} 条`;
  return all > 0 ? `${all} 条` : '';
}

const PICTURE = /!\[[^\]]*\]\(att:([A-Za-z0-9._-]+)\)/g;

/** The picture files of a body that holds nothing but picture links and blanks (at most 3); else none. */
export function pictureThumbs(body: string): string[] {
  if (body.trim() === '' || body.replace(PICTURE, '').trim() !== '') return [];
  return [...body.matchAll(PICTURE)].slice(0, 3).map((m) => m[1]!);
}

/** An item's badges, in order: a linked to-do, pictures, tables, files. */
export type NoteBadge = 'todo' | 'image' | 'table' | 'file';

export function noteBadges(note: Note, reminders: readonly Reminder[]): NoteBadge[] {
  const badges: NoteBadge[] = [];
  if (note.reminder_id !== null || reminders.some((r) => !r.done && r.note_uid === note.uid)) badges.push('todo');
  if (/!\[[^\]]*\]\(att:[A-Za-z0-9._-]+\)/.test(note.body)) badges.push('image');
  if (note.body.split('\n').some((l) => /^\s*\|.*\|\s*$/.test(l))) badges.push('table');
  if (/(?<!!)\[[^\]]*\]\(att:[A-Za-z0-9._-]+\)/.test(note.body)) badges.push('file');
  return badges;
}

/** The number of notes in a folder's subtree. */
export function folderCount(notes: readonly Note[], id: string): number {
  const ids = new Set(subtreeIds(id));
  return notes.filter((n) => n.tag !== null && ids.has(n.tag)).length;
}

/** A new folder's id: "t", the time in milliseconds in base 36 and 3 random base-36 characters. */
export function newFolderId(nowMs: number, random: () => number = Math.random): string {
  let tail = '';
  for (let i = 0; i < 3; i++) tail += Math.floor(random() * 36).toString(36);
  return `t${nowMs.toString(36)}${tail}`;
}

/** A new folder's colour: its parent's, or for a top-level folder the first colour no folder uses (else gray). */
export function newFolderColor(parent: string | null, folders: readonly TagDef[] = getFolders()): string {
  const up = parent ? folders.find((f) => f.id === parent) : undefined;
  if (up) return up.color;
  return TAG_COLORS.find((c) => c !== 'gray' && !folders.some((f) => f.color === c)) ?? 'gray';
}

/** Levels of a folder's subtree: 1 for a folder without children. */
export function subtreeHeight(id: string, level = 1): number {
  if (level > MAX_FOLDER_DEPTH) return 0;
  return 1 + Math.max(0, ...childFolders(id).map((c) => subtreeHeight(c.id, level + 1)));
}

/** What dropping folder `dragged` on a tree row gives: nothing to do, a refusal, or the move. */
export type FolderDrop = { kind: 'none' } | { kind: 'refuse'; message: string } | { kind: 'move'; parent: string | null; toast: string };

/** Dropping a folder onto a folder row (`target`), or onto "全部" or "没分类" (null: the top level). */
export function folderDrop(dragged: string, target: string | null): FolderDrop {
  const folder = folderById(dragged);
  if (!folder) return { kind: 'none' };
  const parent = folder.parent && folderById(folder.parent) ? folder.parent : null;
  if (target === dragged || target === parent) return { kind: 'none' };
  if (target !== null && subtreeIds(dragged).includes(target)) return { kind: 'refuse', message: '不能放进自己里面' };
  const depth = target === null ? -1 : folderDepth(target);
  if (depth + 1 + subtreeHeight(dragged) > MAX_FOLDER_DEPTH) return { kind: 'refuse', message: '最多 3 层，放不下' };
  const toast = target === null ? `「${folder.name}」挪到了最外层` : `「${folder.name}」挪到了「${folderPath(target)}」里`;
  return { kind: 'move', parent: target, toast };
}

/** The folders with one folder given a new parent (null: top level), the rest unchanged. */
export function reparent(folders: readonly TagDef[], id: string, parent: string | null): TagDef[] {
  return folders.map((f) => (f.id === id ? { ...f, parent } : f));
}

/** The toast of a move of notes into a folder (null: none). */
export function moveToast(titles: readonly string[], folder: string | null): string {
  const where = folder ? folderPath(folder) : '没分类';
  return titles.length === 1 ? `「${titles[0] || '空白笔记'}」放进了「${where}」` : `${titles.length} 篇放进了「${where}」`;
}
