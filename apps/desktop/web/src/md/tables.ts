// The tables of a note body as small database views: a list of folding rows with summary columns, cards, or a
// wide table with clamped cells, with a row filter, grouping by a column and a per-row edit form. The views are
// drawn from a view state the page keeps per table (it also handles the clicks); this module only reads it.
import { escapeHtml, iconSvg } from '../util';
import { copyButton, highlightText, renderInline } from './inline';

/** A column's alignment as its separator cell gives it. */
export type ColumnAlign = 'left' | 'center' | 'right';

/** A table found in a body. Every row is as long as its line gives it (rows may be shorter than the titles). */
export interface FoundTable {
  /** Line index (0-based) of the header line. */
  line: number;
  /** Lines of the table: header, separator and rows. */
  count: number;
  titles: string[];
  /** One per title. */
  aligns: ColumnAlign[];
  /** The data rows' cells, trimmed, "\|" read as "|". */
  rows: string[][];
}

export type TableViewName = 'list' | 'cards' | 'table';

/** What the page keeps of a table's view; every field may be missing. */
export interface TableViewState {
  q?: string;
  view?: TableViewName;
  sum?: number[];
  group?: number | null;
  /** The row whose form is open; the row count stands for a new row. */
  editing?: number | null;
  /** The form's current values, one per column. */
  draft?: string[] | null;
  delArm?: boolean;
  open?: number[];
  /** Expanded long cells, as "{row}:{column}". */
  more?: string[];
  closed?: string[];
  menu?: 'group' | 'sum' | null;
}

/** A table-view cell whose text is longer than this is cut to two lines. */
export const CLAMP_CHARS = 40;
/** A table with more rows than this gets a row filter. */
export const FILTER_ROWS = 8;
/** The most summary columns a folded list row shows. */
export const MAX_SUM_COLS = 3;

const SEPARATOR = /^\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?$/;
const SUMMARY_WORDS = ['ip', '电话', '手机', '邮箱', '账号', '日期', '时间', '到期', '价格', '金额'];

/** The cells of a table line: outer bars dropped, split at unescaped bars, each trimmed, "\|" read as "|". */
export function splitCells(line: string): string[] {
  let row = line.trim();
  if (row.startsWith('|')) row = row.slice(1);
  if (row.endsWith('|') && !row.endsWith('\\|')) row = row.slice(0, -1);
  return row.split(/(?<!\\)\|/).map((cell) => cell.trim().replace(/\\\|/g, '|'));
}

function alignOf(cell: string): ColumnAlign {
  if (cell.length > 1 && cell.startsWith(':') && cell.endsWith(':')) return 'center';
  return cell.endsWith(':') ? 'right' : 'left';
}

/** The table whose header is line `index`, or null when no table starts there. */
export function findTableAt(lines: readonly string[], index: number): FoundTable | null {
  const head = lines[index];
  const sep = lines[index + 1];
  if (head === undefined || sep === undefined || !head.includes('|') || !sep.includes('|') || !SEPARATOR.test(sep.trim())) return null;
  const titles = splitCells(head);
  const seps = splitCells(sep);
  const rows: string[][] = [];
  let j = index + 2;
  while (j < lines.length && lines[j]!.includes('|')) rows.push(splitCells(lines[j++]!));
  return { line: index, count: j - index, titles, aligns: titles.map((_, c) => alignOf(seps[c] ?? '')), rows };
}

/** Every table of a body, in text order. */
export function tablesIn(text: string): FoundTable[] {
  const lines = text.split(/\r?\n/);
  const out: FoundTable[] = [];
  for (let i = 0; i < lines.length; i++) {
    const table = findTableAt(lines, i);
    if (!table) continue;
    out.push(table);
    i += table.count - 1;
  }
  return out;
}

/** Columns 0 and 1, then the first later column whose title names a contact, account, date or amount. */
export function defaultSummary(titles: readonly string[]): number[] {
  const out = [0, 1].filter((c) => c < titles.length);
  const extra = titles.findIndex((t, c) => c >= 2 && SUMMARY_WORDS.some((w) => t.toLowerCase().includes(w)));
  if (extra >= 0) out.push(extra);
  return out;
}

export function defaultView(table: FoundTable): TableViewName {
  if (table.titles.length <= 4) return 'table';
  return table.rows.length > 4 ? 'list' : 'cards';
}

/** A cell's markup: inline markup without copy buttons, an escaped <br> turned back into a line break. */
export function cellMarkup(cell: string): string {
  return renderInline(cell, false).replace(/&lt;br\s*\/?&gt;/gi, '<br>');
}

/** A cell's text: line breaks for <br>, links as their address, bold and code marks gone. */
export function cellText(cell: string): string {
  return cell
    .replace(/<br\s*\/?>/gi, '\n')
    .replace(/\[[^\]]*\]\((https?:\/\/[^)\s]+)\)/g, '$1')
    .replace(/\*\*/g, '')
    .replace(/`/g, '')
    .trim();
}

/** What the views share while drawing one table. */
interface Drawing {
  table: FoundTable;
  index: number;
  state: TableViewState;
  q: string;
}

function alignStyle(align: ColumnAlign | undefined): string {
  return align === undefined || align === 'left' ? '' : ` style="text-align:${align}"`;
}

function cellValue(cell: string, q: string): string {
  if (cell.trim() === '') return '';
  const markup = q === '' ? cellMarkup(cell) : highlightText(cellMarkup(cell), q);
  return `<span class="cv">${markup}</span>${copyButton(cellText(cell))}`;
}

function keyValue(d: Drawing, column: number, cell: string): string {
  return `<div class="kv"><span>${cellMarkup(d.table.titles[column] ?? '')}</span><span>${cellValue(cell, d.q)}</span></div>`;
}

function gridButton(index: number, on: boolean): string {
  return on
    ? `<button class="tgrid" data-tgrid="${index}" title="像电子表格一样改这张表格：增删行列、排序、从 Excel 粘贴">格子编辑</button>`
    : '';
}

function plainTable(table: FoundTable, grid: string): string {
  const th = table.titles.map((t, c) => `<th${alignStyle(table.aligns[c])}>${cellMarkup(t)}</th>`).join('');
  const body = table.rows
    .map((row) => `<tr>${table.titles.map((_, c) => `<td${alignStyle(table.aligns[c])}>${cellValue(row[c] ?? '', '')}</td>`).join('')}</tr>`)
    .join('');
  return `${grid}<div class="tbl"><table><thead><tr>${th}</tr></thead><tbody>${body}</tbody></table></div>`;
}

function bigCell(index: number, row: number, column: number, cell: string, q: string, more: readonly string[]): string {
  if (cell.trim() === '') return '';
  const key = `${row}:${column}`;
  const long = [...cellText(cell)].length > CLAMP_CHARS && !more.includes(key);
  const button = long ? `<button class="tmore" data-tmore="${index}" data-key="${key}">展开</button>` : '';
  return `<div${long ? ' class="clamp"' : ''}>${cellValue(cell, q)}</div>${button}`;
}

function bigTable(d: Drawing, rows: readonly number[]): string {
  const { table } = d;
  const th = table.titles.map((t, c) => `<th${alignStyle(table.aligns[c])}>${cellMarkup(t)}</th>`).join('');
  const body = rows
    .map((r) => {
      const row = table.rows[r]!;
      const tds = table.titles.map((_, c) => `<td${alignStyle(table.aligns[c])}>${bigCell(d.index, r, c, row[c] ?? '', d.q, d.state.more ?? [])}</td>`);
      return `<tr>${tds.join('')}</tr>`;
    })
    .join('');
  return `<div class="tbl tbl-big"><table><thead><tr>${th}</tr></thead><tbody>${body}</tbody></table></div>`;
}

function cardsView(d: Drawing, rows: readonly number[]): string {
  const cards = rows.map((r) => {
    const row = d.table.rows[r]!;
    const second = (row[1] ?? '').trim() === '' ? '' : ` <small>${cellMarkup(row[1]!)}</small>`;
    const head = `<div class="tchead"><b>${highlighted(row[0] ?? '', d.q)}</b>${second}</div>`;
    const kvs = row
      .map((cell, c) => (c >= 2 && c < d.table.titles.length && cell.trim() !== '' ? keyValue(d, c, cell) : ''))
      .join('');
    return `<div class="tcard">${head}${kvs}</div>`;
  });
  return `<div class="cards">${cards.join('')}</div>`;
}

function highlighted(cell: string, q: string): string {
  return q === '' ? cellMarkup(cell) : highlightText(cellMarkup(cell), q);
}

function formMarkup(d: Drawing, row: number): string {
  const cells = d.table.rows[row] ?? [];
  const fields = d.table.titles
    .map((title, c) => {
      const value = (d.state.draft?.[c] ?? cells[c] ?? '').replace(/<br\s*\/?>/gi, '\n');
      return `<label>${cellMarkup(title)}<textarea rows="1" data-tf="${c}">${escapeHtml(value)}</textarea></label>`;
    })
    .join('');
  const act = (name: string, label: string, cls = ''): string =>
    `<button class="btn sm${cls}" data-tact="${name}" data-t="${d.index}" data-i="${row}">${label}</button>`;
  const del = row < d.table.rows.length ? (d.state.delArm ? act('del', '再点一次删掉', ' sure') : act('del', '删掉这行')) : '';
  return `<div class="tform" data-tform="${d.index}" data-i="${row}">${fields}<div class="tfacts">${act('save', '保存')}${act('cancel', '取消')}${del}</div></div>`;
}

function listView(d: Drawing, rows: readonly number[], summary: readonly number[]): string {
  const columns = ['14px', ...summary.map((_, k) => (k === 0 ? 'minmax(80px, 1.1fr)' : 'minmax(0, 1.4fr)'))].join(' ');
  const open = new Set(d.state.open ?? []);
  const items = rows.map((r) => {
    const row = d.table.rows[r]!;
    const editing = d.state.editing === r;
    const isOpen = editing || open.has(r) || d.q !== '';
    const cells = summary
      .map((c, k) => {
        const cell = row[c] ?? '';
        if (k === 0) return `<b>${highlighted(cell, d.q)}</b>`;
        return `<span>${highlighted(cell.replace(/<br\s*\/?>/gi, ' '), d.q)}</span>`;
      })
      .join('');
    const head =
      `<button class="mrh" data-trow="${d.index}" data-i="${r}" style="grid-template-columns:${columns}">` +
      `${iconSvg(isOpen ? 'chevron-down' : 'chevron-right')}${cells}</button>`;
    let after = '';
    if (editing) after = formMarkup(d, r);
    else if (isOpen) {
      const kvs = row
        .map((cell, c) => (c < d.table.titles.length && cell.trim() !== '' && !summary.slice(0, 2).includes(c) ? keyValue(d, c, cell) : ''))
        .join('');
      const act = (name: string, label: string): string =>
        `<button class="btn sm ghost" data-tact="${name}" data-t="${d.index}" data-i="${r}">${label}</button>`;
      after = `<div class="tdetail">${kvs}<div class="tfacts">${act('edit', '改')}${act('dup', '复制一行')}</div></div>`;
    }
    return `<div class="mrow${isOpen ? ' open' : ''}">${head}${after}</div>`;
  });
  return `<div class="mrows">${items.join('')}</div>`;
}

function picker(d: Drawing, menu: 'group' | 'sum', label: string, summary: readonly number[], group: number | null): string {
  const open = d.state.menu === menu;
  const button = `<button class="tpickbtn" data-tmenu="${d.index}" data-m="${menu}" aria-expanded="${open}">${escapeHtml(label)} ▾</button>`;
  if (!open) return `<span class="tpick">${button}</span>`;
  const choice = (attr: string, key: string, text: string, checked: boolean): string =>
    `<button ${attr} data-k="${key}" aria-checked="${checked}">${text}</button>`;
  const titles = d.table.titles.map((t) => cellMarkup(t));
  const body =
    menu === 'group'
      ? `<div class="tmhead">按哪一列分组</div>${choice('data-tgroup', '', '不分组', group === null)}` +
        titles.map((t, c) => choice('data-tgroup', String(c), t, group === c)).join('')
      : `<div class="tmhead">收起时显示哪几列（最多 ${MAX_SUM_COLS} 列）</div>` +
        titles.map((t, c) => choice('data-tsum', String(c), t, summary.includes(c))).join('');
  return `<span class="tpick">${button}<div class="tmenu">${body}</div></span>`;
}

/** The rows whose cell texts hold the filter text (every row without one). */
export function rowsTaken(table: FoundTable, q: string): number[] {
  const needle = q.toLowerCase();
  return table.rows.flatMap((row, r) => (needle === '' || row.some((cell) => cellText(cell).toLowerCase().includes(needle)) ? [r] : []));
}

/** The markup of table `index` drawn from its view state; `grid` says whether the grid editor is offered. */
export function renderTable(table: FoundTable, index: number, state: TableViewState | null | undefined, grid: boolean): string {
  const gridMarkup = gridButton(index, grid);
  const columns = table.titles.length;
  if (columns <= 2) return `<div class="tblock" data-tblock="${index}">${plainTable(table, gridMarkup)}</div>`;
  const s = state ?? {};
  const q = (s.q ?? '').trim();
  const d: Drawing = { table, index, state: s, q };
  const view = s.view === 'list' || s.view === 'cards' || s.view === 'table' ? s.view : defaultView(table);
  const chosen = (s.sum ?? []).filter((c) => Number.isInteger(c) && c >= 0 && c < columns);
  const summary = chosen.length > 0 ? chosen : defaultSummary(table.titles);
  const group = typeof s.group === 'number' && s.group >= 0 && s.group < columns ? s.group : null;
  const taken = rowsTaken(table, q);
  const total = table.rows.length;

  let bar = '';
  if (total > FILTER_ROWS) {
    bar += `<label class="tfind">${iconSvg('search')}<input data-tq="${index}" placeholder="搜这张表" value="${escapeHtml(s.q ?? '')}" autocomplete="off"></label>`;
  }
  bar += `<span class="tcount">${q === '' ? `${total} 行` : `${taken.length} / ${total} 行`}</span><span class="tsp"></span>`;
  bar += picker(d, 'group', group === null ? '分组' : `分组：${cellText(table.titles[group] ?? '')}`, summary, group);
  if (view === 'list') bar += picker(d, 'sum', '摘要', summary, group);
  const views: Array<[TableViewName, string]> = [['list', '列表'], ['cards', '卡片'], ['table', '表格']];
  bar += `<span class="seg">${views.map(([v, label]) => `<button data-tview="${index}" data-v="${v}" aria-pressed="${v === view}">${label}</button>`).join('')}</span>`;
  bar += gridMarkup;

  const draw = (rows: readonly number[]): string =>
    view === 'list' ? listView(d, rows, summary) : view === 'cards' ? cardsView(d, rows) : bigTable(d, rows);
  let body = '';
  if (taken.length === 0 && q !== '') body = `<div class="tempty">没有含「${escapeHtml(q)}」的行</div>`;
  else if (group === null) body = draw(taken);
  else {
    const groups = new Map<string, number[]>();
    for (const r of taken) {
      const name = cellText(table.rows[r]![group] ?? '') || '（空）';
      groups.set(name, [...(groups.get(name) ?? []), r]);
    }
    const closed = new Set(s.closed ?? []);
    for (const [name, rows] of groups) {
      const folded = closed.has(name);
      body +=
        `<button class="tgh${folded ? ' closed' : ''}" data-tgh="${index}" data-g="${escapeHtml(name)}">` +
        `${iconSvg(folded ? 'chevron-right' : 'chevron-down')}${escapeHtml(name)}<small>${rows.length}</small></button>`;
      if (!folded) body += draw(rows);
    }
  }
  if (view === 'list' && q === '') {
    body +=
      s.editing === total
        ? `<div class="mrows tnew">${formMarkup(d, total)}</div>`
        : `<button class="btn sm ghost tadd" data-tact="add" data-t="${index}">＋ 加一行</button>`;
  }
  return `<div class="tblock" data-tblock="${index}"><div class="tbar">${bar}</div>${body}</div>`;
}
