// Markdown tables as text: the aligned form every table edit writes (columns padded to a common width, Chinese
// characters counting two columns), where a table lies among a text's lines, and the grid of cells a table is
// edited as, read from and written back to that text. Pure text in, text out, except the clipboard readers.

/** A column's alignment in the grid: left, centre, right, or none given. */
export type GridAlign = 'l' | 'c' | 'r' | '';

/** A table as the grid editor holds it: `cells[0]` is the header; every row has one text per column. */
export interface Grid {
  cells: string[][];
  /** One per column. */
  align: GridAlign[];
}

const SEPARATOR = /^\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?$/;

/** The columns one character takes when a table is padded. */
function charWidth(code: number): number {
  if (code < 128) return 1;
  if (code === 0x200b || code === 0x200c || code === 0x200d || code === 0xfe0f) return 0;
  if (code >= 0xff61 && code <= 0xffdc) return 1;
  if (code >= 0x2000) return 2;
  if ([0xa7, 0xa8, 0xb0, 0xb1, 0xb7, 0xd7, 0xf7].includes(code)) return 2;
  if ((code >= 0x391 && code <= 0x3c9) || (code >= 0x401 && code <= 0x451)) return 2;
  return 1;
}

/** The columns a text takes in a monospaced table. */
export function displayWidth(text: string): number {
  let width = 0;
  for (const ch of text) width += charWidth(ch.codePointAt(0)!);
  return width;
}

/** A table line's cells as written: outer bars dropped, split at unescaped bars, each trimmed ("\|" stays). */
export function rawCells(line: string): string[] {
  let row = line.trim();
  if (row.startsWith('|')) row = row.slice(1);
  if (row.endsWith('|') && !row.endsWith('\\|')) row = row.slice(0, -1);
  return row.split(/(?<!\\)\|/).map((cell) => cell.trim());
}

function alignOf(cell: string): GridAlign {
  if (cell.length > 1 && cell.startsWith(':') && cell.endsWith(':')) return 'c';
  if (cell.endsWith(':')) return 'r';
  if (cell.startsWith(':')) return 'l';
  return '';
}

function pad(text: string, width: number, align: GridAlign): string {
  const room = Math.max(0, width - displayWidth(text));
  if (align === 'r') return ' '.repeat(room) + text;
  if (align === 'c') {
    const left = Math.floor(room / 2);
    return ' '.repeat(left) + text + ' '.repeat(room - left);
  }
  return text + ' '.repeat(room);
}

function separatorCell(width: number, align: GridAlign): string {
  if (align === 'c') return `:${'-'.repeat(width - 2)}:`;
  if (align === 'r') return `${'-'.repeat(width - 1)}:`;
  if (align === 'l') return `:${'-'.repeat(width - 1)}`;
  return '-'.repeat(width);
}

/**
 * A table's lines (header, separator, rows) in the aligned form: every line as long as the longest, short lines
 * padded with empty cells, each column padded to its widest cell (at least 3) on the side its alignment says.
 */
export function formatTable(lines: readonly string[]): string[] {
  const rows = lines.map(rawCells);
  const columns = Math.max(...rows.map((r) => r.length));
  for (const row of rows) while (row.length < columns) row.push('');
  const seps = rows[1] ?? [];
  const align = seps.map(alignOf);
  const widths = Array.from({ length: columns }, (_, c) =>
    Math.max(3, ...rows.filter((_, i) => i !== 1).map((row) => displayWidth(row[c]!))),
  );
  return rows.map((row, i) => {
    const cells = i === 1 ? widths.map((w, c) => separatorCell(w, align[c]!)) : row.map((cell, c) => pad(cell, widths[c]!, align[c]!));
    return `| ${cells.join(' | ')} |`;
  });
}

function isTableStart(lines: readonly string[], index: number): boolean {
  const head = lines[index];
  const sep = lines[index + 1];
  return head !== undefined && sep !== undefined && head.includes('|') && sep.includes('|') && SEPARATOR.test(sep.trim());
}

/** The lines of the table starting at `index` (header, separator and rows), or 0 when none starts there. */
export function tableLineCount(lines: readonly string[], index: number): number {
  if (!isTableStart(lines, index)) return 0;
  let end = index + 2;
  while (end < lines.length && lines[end]!.includes('|')) end++;
  return end - index;
}

/** How far the search for the table around a line looks up and down. */
const AROUND_REACH = 500;

/** The first and last line of the table holding line `line`, or null when the line is in no table. */
export function tableLinesAround(lines: readonly string[], line: number): { first: number; last: number } | null {
  if (!(lines[line] ?? '').includes('|')) return null;
  let top = line;
  while (top > 0 && line - top < AROUND_REACH && lines[top - 1]!.includes('|')) top--;
  for (let start = top; start <= line; start++) {
    const count = tableLineCount(lines.slice(start, line + AROUND_REACH + 1), 0);
    if (count > 0 && start + count - 1 >= line) return { first: start, last: start + count - 1 };
  }
  return null;
}

/** A table's lines read into a grid: "\|" as "|", "<br>" as a line break, every row as wide as the widest. */
export function readGrid(lines: readonly string[]): Grid {
  const read = (line: string): string[] => rawCells(line).map((cell) => cell.replace(/\\\|/g, '|').replace(/<br\s*\/?>/gi, '\n'));
  const rows = [read(lines[0] ?? ''), ...lines.slice(2).map(read)];
  const columns = Math.max(...rows.map((r) => r.length));
  for (const row of rows) while (row.length < columns) row.push('');
  const seps = rawCells(lines[1] ?? '');
  return { cells: rows, align: Array.from({ length: columns }, (_, c) => alignOf(seps[c] ?? '')) };
}

/** One grid cell as table text: lines trimmed and joined with "<br>", none at either end, bars escaped. */
export function cellToText(cell: string): string {
  const joined = cell
    .replace(/\r/g, '')
    .split('\n')
    .map((l) => l.trim())
    .join('<br>');
  return joined.replace(/^(<br>)+/, '').replace(/(<br>)+$/, '').replace(/\|/g, '\\|');
}

const SEPARATOR_CELL: Record<GridAlign, string> = { c: ':-:', r: '-:', l: ':-', '': '---' };

/** The grid written back as aligned table lines. */
export function writeGrid(grid: Grid): string[] {
  const line = (cells: readonly string[]): string => `| ${cells.join(' | ')} |`;
  const [head = [], ...rows] = grid.cells;
  return formatTable([
    line(head.map(cellToText)),
    line(grid.align.map((a) => SEPARATOR_CELL[a])),
    ...rows.map((row) => line(row.map(cellToText))),
  ]);
}

/** The lines of a new table: three numbered columns and one empty row. */
export function newTable(): string[] {
  return writeGrid({ cells: [['列 1', '列 2', '列 3'], ['', '', '']], align: ['', '', ''] });
}

/** Tab-separated text as rows of cells, with Excel's quoting; null when it holds no tab. */
export function gridFromText(text: string): string[][] | null {
  let t = text.replace(/\r\n?/g, '\n');
  if (t.endsWith('\n')) t = t.slice(0, -1);
  if (!t.includes('\t')) return null;
  const rows: string[][] = [];
  let row: string[] = [];
  let cell = '';
  let i = 0;
  while (i <= t.length) {
    if (cell === '' && t[i] === '"') {
      i++;
      while (i < t.length) {
        if (t[i] === '"' && t[i + 1] === '"') {
          cell += '"';
          i += 2;
        } else if (t[i] === '"') {
          i++;
          break;
        } else cell += t[i++];
      }
      continue;
    }
    const ch = t[i];
    if (ch === undefined || ch === '\n' || ch === '\t') {
      row.push(cell);
      cell = '';
      if (ch !== '\t') {
        rows.push(row);
        row = [];
      }
    } else cell += ch;
    i++;
  }
  return rows;
}

/** The cells of the first HTML table in some markup, or null when it has none or only one cell. */
export function gridFromHtml(html: string): string[][] | null {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const table = doc.querySelector('table');
  if (!table) return null;
  const rows = [...table.querySelectorAll('tr')].map((tr) =>
    [...tr.querySelectorAll('th, td')].map((cell) => (cell.textContent ?? '').replace(/\u00a0/g, ' ').trim()),
  );
  const filled = rows.filter((r) => r.length > 0);
  if (filled.length === 0 || (filled.length === 1 && filled[0]!.length === 1)) return null;
  return filled;
}

/** A pasted block of cells: an HTML table first, else tab-separated text; null when the paste is neither. */
export function gridFromClipboard(event: ClipboardEvent): string[][] | null {
  const data = event.clipboardData;
  if (!data) return null;
  const html = data.getData('text/html');
  const fromHtml = html.includes('<table') || html.includes('<TABLE') ? gridFromHtml(html) : null;
  return fromHtml ?? gridFromText(data.getData('text/plain'));
}

/**
 * A body with a table's old lines replaced by new ones: at `line` when the old lines are still there, else at the
 * first place they occur. When they occur nowhere the table was changed elsewhere, and nothing is written.
 */
export function putTableBack(
  text: string,
  line: number,
  oldLines: readonly string[],
  newLines: readonly string[],
): { ok: true; text: string } | { ok: false; error: string } {
  const lines = text.split(/\r?\n/);
  const matchesAt = (at: number): boolean => oldLines.every((l, k) => lines[at + k] === l);
  let at = matchesAt(line) ? line : -1;
  for (let i = 0; at < 0 && i + oldLines.length <= lines.length; i++) if (matchesAt(i)) at = i;
  if (at < 0) return { ok: false, error: '这张表格在别处改过了，这次在格子里的修改没写回去' };
  lines.splice(at, oldLines.length, ...newLines);
  return { ok: true, text: lines.join('\n') };
}

/** Which key moves through a table: Enter, Tab or Shift+Tab. */
export type TableKey = 'enter' | 'tab' | 'shift-tab';

/** A table rewritten by a key: lines `first`…`last` become `lines`, and the selection is on `line` from `from` to `to`. */
export interface TableKeyEdit {
  first: number;
  last: number;
  lines: string[];
  /** Line index in the whole text after the change. */
  line: number;
  /** Offsets within that line. */
  from: number;
  to: number;
}

/** The number of unescaped bars before an offset of a line. */
function barsBefore(line: string, offset: number): number {
  let bars = 0;
  for (let i = 0; i < Math.min(offset, line.length); i++) if (line[i] === '|' && line[i - 1] !== '\\') bars++;
  return bars;
}

/** Where cell `column` of a formatted line holds its text (without the padding), or its start when empty. */
function cellSpan(line: string, column: number): { from: number; to: number } {
  let start = 2;
  const cells = line.slice(2, -2).split(/(?<!\\) \| /);
  for (let k = 0; k < column; k++) start += cells[k]!.length + 3;
  const cell = cells[column] ?? '';
  const lead = cell.length - cell.trimStart().length;
  const text = cell.trim();
  return text === '' ? { from: start, to: start } : { from: start + lead, to: start + lead + text.length };
}

/**
 * Enter, Tab or Shift+Tab with the cursor at (`line`, `offset`): moves through the table around it and rewrites
 * the table aligned. Null when the cursor is in no table, or for Enter while text is selected.
 */
export function tableKeyEdit(lines: readonly string[], line: number, offset: number, key: TableKey, selecting = false): TableKeyEdit | null {
  const around = tableLinesAround(lines, line);
  if (!around || (key === 'enter' && selecting)) return null;
  const { first, last } = around;
  const formatted = formatTable(lines.slice(first, last + 1));
  const columns = rawCells(formatted[0]!).length;
  const emptyRow = `| ${Array.from({ length: columns }, () => '').join(' | ')} |`;
  const here = lines[line]!;
  let row = line - first;
  let col = Math.max(0, Math.min(columns - 1, barsBefore(here, offset) - (here.trimStart().startsWith('|') ? 1 : 0)));
  const table = formatted.slice();

  if (key === 'enter') {
    const lastRow = row === table.length - 1 && row >= 2;
    if (lastRow && rawCells(table[row]!).every((c) => c === '')) {
      const kept = formatTable(table.slice(0, -1));
      return { first, last, lines: [...kept, ''], line: first + kept.length, from: 0, to: 0 };
    }
    const at = Math.max(2, row + 1);
    table.splice(at, 0, emptyRow);
    [row, col] = [at, 0];
  } else {
    const by = key === 'tab' ? 1 : -1;
    col += by;
    if (col >= columns) [row, col] = [row + 1, 0];
    if (col < 0) [row, col] = [row - 1, columns - 1];
    if (row === 1) row += by;
    if (row < 0) [row, col] = [0, 0];
    if (row >= table.length) {
      table.push(emptyRow);
      [row, col] = [table.length - 1, 0];
    }
  }
  const out = formatTable(table);
  const span = cellSpan(out[row]!, col);
  return { first, last, lines: out, line: first + row, from: span.from, to: span.to };
}

/**
 * A new table at line `line`: after it with one empty line between when it holds text, in its place when empty,
 * with a line break after when the table ends the text. Lines `first`…`last` become `lines`; "列 1" is selected.
 */
export function insertTableEdit(lines: readonly string[], line: number): TableKeyEdit {
  const table = newTable();
  const here = lines[line] ?? '';
  const before = here.trim() === '' ? [] : [here, ''];
  const after = line >= lines.length - 1 ? [''] : [];
  const at = line + before.length;
  const from = table[0]!.indexOf('列 1');
  return { first: line, last: line, lines: [...before, ...table, ...after], line: at, from, to: from + '列 1'.length };
}
