// Reminder categories and note folders, as the settings hold them (`tags` and `note_cats`), with their colour
// chips, and the note-folder tree: folders nest through `parent`, at most three names deep.
//
// Each page keeps one copy of both lists: it hands them to `setTags` and `setFolders` whenever it receives the
// settings, and every other function here reads that copy.
import { escapeHtml } from './html';

/** One reminder category or note folder. */
export interface TagDef {
  /** The key that reminders' and notes' `tag` holds; unique within its list. */
  id: string;
  name: string;
  /** One of `TAG_COLORS`; any other name is shown as "gray". */
  color: string;
  /** Ring sound of the category's reminders; absent or empty = the general one. */
  sound?: string;
  /** Id of the enclosing note folder; absent or null = top level. */
  parent?: string | null;
}

/** The colours a category or folder can take; each names a style variable `--tc-<colour>`. */
export const TAG_COLORS: readonly string[] = [
  'blue', 'orange', 'pink', 'purple', 'green', 'teal', 'red', 'amber', 'gray',
];

/** A folder path is at most this many names long; a folder's depth is counted up to this number. */
export const MAX_FOLDER_DEPTH = 3;

/** The most note folders the main page lets the user create. */
export const MAX_FOLDERS = 60;

// ---- Reminder categories -----------------------------------------------------------------------

let tags: readonly TagDef[] = [];

/** Keeps the reminder categories (nothing = none). */
export function setTags(list: readonly TagDef[] | null | undefined): void {
  tags = Array.isArray(list) ? [...list] : [];
}

/** The kept reminder categories. */
export function getTags(): readonly TagDef[] {
  return tags;
}

/**
 * `list` with `added` at its end, unless a record with its id is in it already: the settings' change event that
 * a new category or folder causes may reach the page before the command's answer, or the name may have been
 * there already.
 */
export function withAdded(list: readonly TagDef[], added: TagDef): TagDef[] {
  return list.some((t) => t.id === added.id) ? [...list] : [...list, added];
}

/** The category with that id; nothing for an empty or unknown id. */
export function findTag(id: string | null | undefined): TagDef | null {
  if (!id) return null;
  return tags.find((tag) => tag.id === id) ?? null;
}

/** The inline style that gives a chip its colour: "--c:var(--tc-blue)", gray for an unknown colour. */
export function tagStyle(color: string | null | undefined): string {
  const known = typeof color === 'string' && TAG_COLORS.includes(color) ? color : 'gray';
  return `--c:var(--tc-${known})`;
}

function chip(color: string, text: string): string {
  return `<span class="tag" style="${tagStyle(color)}">${escapeHtml(text)}</span>`;
}

/** The markup of a category's chip; empty without a category. */
export function tagChip(tag: TagDef | null | undefined): string {
  return tag ? chip(tag.color, tag.name) : '';
}

/** The chip of the category with that id; empty for an unknown id. */
export function tagChipById(id: string | null | undefined): string {
  return tagChip(findTag(id));
}

// ---- Note folders ------------------------------------------------------------------------------

/**
 * The kept folders in tree order, and lookups over them. Invariant: `byId` maps each id to its first folder in
 * the list (ids are unique in the settings; the first one wins otherwise); `children` maps a parent id to the
 * folders naming it, in tree order.
 */
let folders: readonly TagDef[] = [];
let byId = new Map<string, TagDef>();
let children = new Map<string, TagDef[]>();

function parentIdOf(folder: TagDef): string | null {
  return typeof folder.parent === 'string' && folder.parent !== '' ? folder.parent : null;
}

/** A folder is top-level when it names no parent, or one that is not in the list. */
function isTopLevel(folder: TagDef, ids: ReadonlyMap<string, TagDef>): boolean {
  const parent = parentIdOf(folder);
  return parent === null || !ids.has(parent);
}

/**
 * Keeps the note folders in tree order: each top-level folder in list order, right after it all its descendants
 * depth first (children in list order); folders that this walk never reaches (caught in a cycle of parents)
 * follow at the end, in list order.
 */
export function setFolders(list: readonly TagDef[] | null | undefined): void {
  const given = Array.isArray(list) ? list : [];
  const ids = new Map<string, TagDef>();
  for (const folder of given) if (!ids.has(folder.id)) ids.set(folder.id, folder);
  // Siblings keep their list order in the tree order too, so these lists serve both the walk and the lookups.
  const childrenOf = new Map<string, TagDef[]>();
  for (const folder of given) {
    const parent = parentIdOf(folder);
    if (parent === null || isTopLevel(folder, ids)) continue;
    const siblings = childrenOf.get(parent) ?? [];
    siblings.push(folder);
    childrenOf.set(parent, siblings);
  }

  const ordered: TagDef[] = [];
  const placed = new Set<TagDef>();
  const visit = (folder: TagDef): void => {
    if (placed.has(folder)) return;
    placed.add(folder);
    ordered.push(folder);
    for (const child of childrenOf.get(folder.id) ?? []) visit(child);
  };
  for (const folder of given) if (isTopLevel(folder, ids)) visit(folder);
  for (const folder of given) if (!placed.has(folder)) ordered.push(folder);

  folders = ordered;
  byId = ids;
  children = childrenOf;
}

/** The kept folders in tree order. */
export function getFolders(): readonly TagDef[] {
  return folders;
}

/** The folder with that id; nothing for an empty or unknown id. */
export function folderById(id: string | null | undefined): TagDef | null {
  if (!id) return null;
  return byId.get(id) ?? null;
}

/** The folder's parent folder; nothing when it has none or its parent is missing. */
export function parentFolder(id: string | null | undefined): TagDef | null {
  const folder = folderById(id);
  return folder ? folderById(parentIdOf(folder)) : null;
}

/** The number of the folder's ancestors, counted up to 3. */
export function folderDepth(id: string | null | undefined): number {
  let depth = 0;
  for (let up = parentFolder(id); up && depth < MAX_FOLDER_DEPTH; up = parentFolder(up.id)) depth++;
  return depth;
}

/** With an id, the folders whose parent it is; without, the top-level folders; both in tree order. */
export function childFolders(id?: string | null): TagDef[] {
  if (!id) return folders.filter((folder) => isTopLevel(folder, byId));
  return [...(children.get(id) ?? [])];
}

/** The id followed by the ids of every folder below it, down to three levels below, depth first in tree order. */
export function subtreeIds(id: string): string[] {
  const ids = [id];
  const seen = new Set<string>([id]);
  const walk = (parent: string, level: number): void => {
    if (level > MAX_FOLDER_DEPTH) return;
    for (const child of children.get(parent) ?? []) {
      if (seen.has(child.id)) continue;
      seen.add(child.id);
      ids.push(child.id);
      walk(child.id, level + 1);
    }
  };
  walk(id, 1);
  return ids;
}

/** The folder's names from the top down (at most the three nearest, top first), joined with the separator. */
export function folderPath(id: string | null | undefined, separator = ' / '): string {
  const names: string[] = [];
  const seen = new Set<TagDef>();
  for (let folder = folderById(id); folder && names.length < MAX_FOLDER_DEPTH; folder = parentFolder(folder.id)) {
    if (seen.has(folder)) break;
    seen.add(folder);
    names.unshift(folder.name);
  }
  return names.join(separator);
}

/** The markup of a folder's chip, in its own colour, showing its path; empty for an unknown folder. */
export function folderChip(id: string | null | undefined): string {
  const folder = folderById(id);
  return folder ? chip(folder.color, folderPath(id)) : '';
}
