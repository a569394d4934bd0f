// The remembered view of the tables in a note and the edits a table's row forms make to the note's body. The
// stored part of a table's view (view, group, summary columns) lives in local storage under "tview:{uid}"; the
// rest (open menu, unfolded rows, the open form and its draft, filter) lives for the page's life.
import { tableCells } from '../md';

/** The most columns a folded row shows in the list view. */
export const SUMMARY_MAX = 3;

/** What is kept of a table's view across openings. */
/** A table view's name. */
export type ViewName = 'list' | 'cards' | 'table';

export interface StoredView {
  view?: ViewName;
  group?: number | null;
  sum?: number[];
}

/** What a table's view holds while the page lives. */
export interface MemoryView {
  menu: 'group' | 'sum' | null;
  open: number[];
  editing: number | null;
  draft: string[] | null;
  delArm: boolean;
  closed: string[];
  more: string[];
  q: string;
}

export type TableView = StoredView & MemoryView;

const memory = new Map<string, MemoryView>();

const storageKey = (uid: string): string => `tview:${uid}`;

/** The stored views of a note's tables; an older bare text counts as {view: text}, anything unreadable as none. */
export function storedViews(uid: string): Record<string, StoredView> {
  let raw: string | null = null;
  try {
    raw = localStorage.getItem(storageKey(uid));
  } catch {
    return {};
  }
  if (raw === null) return {};
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return {};
  }
  if (typeof value === 'string') return { 0: { view: value as ViewName } };
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return {};
  const out: Record<string, StoredView> = {};
  for (const [key, entry] of Object.entries(value as Record<string, unknown>)) {
    out[key] = typeof entry === 'string' ? { view: entry as ViewName } : typeof entry === 'object' && entry !== null ? (entry as StoredView) : {};
  }
  return out;
}

function emptyMemory(): MemoryView {
  return { menu: null, open: [], editing: null, draft: null, delArm: false, closed: [], more: [], q: '' };
}

/** A table's view: the stored part merged with the page's memory. */
export function tableView(uid: string, index: number): TableView {
  return { ...(storedViews(uid)[String(index)] ?? {}), ...(memory.get(`${uid}:${index}`) ?? emptyMemory()) };
}

/** Changes a table's view: `view`, `group` and `sum` are stored, everything else kept in memory. */
export function setTableView(uid: string, index: number, patch: Partial<TableView>): void {
  const { view, group, sum, ...rest } = patch;
  const stored: StoredView = {};
  if (view !== undefined) stored.view = view;
  if (group !== undefined) stored.group = group;
  if (sum !== undefined) stored.sum = sum;
  if (Object.keys(stored).length > 0) {
    const all = storedViews(uid);
    all[String(index)] = { ...(all[String(index)] ?? {}), ...stored };
    try {
      localStorage.setItem(storageKey(uid), JSON.stringify(all));
    } catch {
      // A full or refused storage only forgets the view.
    }
  }
  if (Object.keys(rest).length > 0) {
    const key = `${uid}:${index}`;
    memory.set(key, { ...(memory.get(key) ?? emptyMemory()), ...rest });
  }
}

/** The getter the renderer's table views read a note's table states through. */
export function tableViewGetter(uid: string): (index: number) => TableView {
  return (index) => tableView(uid, index);
}

/**
 * A summary column chosen or dropped (starting from the default columns when none were chosen). Adding past the
 * maximum changes nothing and says so; added columns keep ascending order; dropping the last leaves [0].
 */
export function toggleSummary(sum: readonly number[] | undefined, column: number, defaults: readonly number[]): { sum: number[]; full: boolean } {
  const now = [...(sum && sum.length ? sum : defaults)];
  if (now.includes(column)) {
    const left = now.filter((c) => c !== column);
    return { sum: left.length ? left : [0], full: false };
  }
  if (now.length >= SUMMARY_MAX) return { sum: now, full: true };
  return { sum: [...now, column].sort((a, b) => a - b), full: false };
}

/** A row's text in the body: "| a | b |", each cell trimmed, line breaks as "<br>" and bars as "\|". */
export function rowText(cells: readonly string[], columns: number): string {
  const out: string[] = [];
  for (let c = 0; c < columns; c++) {
    out.push((cells[c] ?? '').trim().replace(/\r?\n/g, '<br>').replace(/\|/g, '\\|'));
  }
  return `| ${out.join(' | ')} |`;
}

const SEPARATOR = /^\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?$/;

/** Where a body's tables lie: their first line, their column count and their row count. */
export function findTables(body: string): Array<{ line: number; columns: number; rows: number }> {
  const lines = body.split(/\r?\n/);
  const found: Array<{ line: number; columns: number; rows: number }> = [];
  for (let i = 0; i < lines.length; i++) {
    const next = lines[i + 1];
    if (!lines[i]!.includes('|') || next === undefined || !next.includes('|') || !SEPARATOR.test(next.trim())) continue;
    let j = i + 2;
    while (j < lines.length && lines[j]!.includes('|')) j++;
    found.push({ line: i, columns: tableCells(lines[i]!).length, rows: j - i - 2 });
    i = j - 1;
  }
  return found;
}

/** The body with row `row` of table `table` replaced by `cells` (appended when `row` is the row count). */
export function saveRow(body: string, table: number, row: number, cells: readonly string[]): string {
  const t = findTables(body)[table];
  if (!t) return body;
  const lines = body.split(/\r?\n/);
  const text = rowText(cells, t.columns);
  if (row >= t.rows) lines.splice(t.line + 2 + t.rows, 0, text);
  else lines[t.line + 2 + row] = text;
  return lines.join('\n');
}

/** The body with a copy of row `row` right after it, its first cell followed by "（副本）"; and the copy's cells. */
export function duplicateRow(body: string, table: number, row: number): { body: string; cells: string[] } {
  const t = findTables(body)[table];
  if (!t || row >= t.rows) return { body, cells: [] };
  const lines = body.split(/\r?\n/);
  const cells = tableCells(lines[t.line + 2 + row]!).map((c) => c.replace(/<br\s*\/?>/gi, '\n'));
  cells[0] = `${cells[0] ?? ''}（副本）`;
  lines.splice(t.line + 3 + row, 0, rowText(cells, t.columns));
  return { body: lines.join('\n'), cells };
}

/** The body without row `row` of table `table`. */
export function deleteRow(body: string, table: number, row: number): string {
  const t = findTables(body)[table];
  if (!t || row >= t.rows) return body;
  const lines = body.split(/\r?\n/);
  lines.splice(t.line + 2 + row, 1);
  return lines.join('\n');
}
