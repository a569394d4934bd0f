// Note bodies to the read-only markup every page shows: paragraphs, headings, quotes, lists, checklists with
// clickable boxes, attachment pictures and file cards, and tables. Pure text to markup; the pages handle clicks
// through the data attributes written here. Every text of the body is escaped before it enters the markup.
import { escapeHtml, fileUrl } from '../util';
import { highlightText, renderInline } from './inline';
import { findTableAt, renderTable, splitCells, type TableViewState } from './tables';

/** What the page knows of a stored attachment file. */
export interface AttachmentInfo {
  size: number;
  /** The file is on this computer. */
  local: boolean;
  /** When the file lives only on another computer, the wording that names it. */
  away?: string;
}

/** The page's settings of this module, set once. */
let attachmentFolder = '';
let gridEditing = false;
let attachmentInfo: (file: string) => AttachmentInfo | null = () => null;
let saveAsMode = false;

/** The attachments folder, handed over by the page once it has asked the back end for it. */
export function setAttachmentDir(folder: string): void {
  attachmentFolder = folder;
}

/** Whether each table offers the grid editor. */
export function setGridEditing(on: boolean): void {
  gridEditing = on;
}

/** Whether grid editing is on. */
export function gridEditingOn(): boolean {
  return gridEditing;
}

/** The lookup of attachment files' sizes and whereabouts. */
export function setAttachmentInfo(lookup: (file: string) => AttachmentInfo | null): void {
  attachmentInfo = lookup;
}

/** Whether file cards offer "另存为…". */
export function setSaveAsMode(on: boolean): void {
  saveAsMode = on;
}

/** The URL of an attachment by its stored file name: the attachments folder, "\" and the name; empty until set. */
export function attachmentUrl(fileName: string): string {
  return attachmentFolder === '' ? '' : fileUrl(`${attachmentFolder}\\${fileName}`);
}

/** A file size for people: "1023 B", "2 KB", "5.0 MB", "12 MB". */
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  const mb = bytes / (1024 * 1024);
  return `${mb < 10 ? mb.toFixed(1) : Math.round(mb)} MB`;
}

const FILE_NAME = '[A-Za-z0-9._-]+';
const CHECK_LINE = /^[-*]\s+\[([ xX])\]\s?(.*)$/;
const BULLET_LINE = /^[-*]\s+(.*)$/;
const NUMBERED_LINE = /^\d+[.、)]\s*(.*)$/;
const FILE_LINE = new RegExp(`^\\[([^\\]]*)\\]\\(att:(${FILE_NAME})\\)$`);
const PICTURE_LINE = new RegExp(`^!\\[([^\\]]*)\\]\\(att:(${FILE_NAME})\\)$`);
const HEADING_LINE = /^#{1,3}\s+(.*)$/;
const QUOTE_LINE = /^>\s?(.*)$/;

/** The extra markup a page appends inside a checklist item. */
export type ChecklistExtra = (line: number, text: string, done: boolean) => string;
/** A table's view state by its index; read by the table views. */
export type TableState = (index: number) => TableViewState | null | undefined;

/** The cells of a table row: outer bars dropped, split at unescaped bars, "\|" read as "|". */
export const tableCells = splitCells;

function pictureMarkup(alt: string, file: string, line: number): string {
  const away = attachmentInfo(file)?.away;
  const url = attachmentUrl(file);
  const src = url === '' ? '' : ` src="${escapeHtml(url)}"`;
  const awayAttr = away ? ` data-away="${escapeHtml(away)}"` : '';
  return `<p class="att" data-ln="${line}"${awayAttr}><img data-att="${escapeHtml(file)}"${src} alt="${escapeHtml(alt)}" loading="lazy" title="点一下看原图"></p>`;
}

const OPEN_TIP = '点一下打开';
const SAVE_AS_TIP = '点一下打开。打开的是一份副本，改了不会存回笔记；要留着改，用旁边的「另存为…」';

function fileCardMarkup(name: string, file: string, line: number): string {
  const ext = /\.([A-Za-z0-9]{1,5})$/.exec(file)?.[1]?.toUpperCase() ?? 'FILE';
  const info = attachmentInfo(file);
  let meta = '';
  if (info) {
    meta = sizeText(info.size);
    if (info.away) meta += ` · ${info.away}`;
    else if (!info.local) meta += ' · 点开时下载';
  }
  const f = escapeHtml(file);
  const card =
    `<button class="file-card" data-file="${f}" title="${saveAsMode ? SAVE_AS_TIP : OPEN_TIP}">` +
    `<span class="fx">${escapeHtml(ext)}</span><span class="fn">${escapeHtml(name)}</span><span class="fm">${escapeHtml(meta)}</span></button>`;
  const saveAs = saveAsMode
    ? `<button class="file-save" data-saveas="${f}" title="用原来的名字存一份到你选的地方">另存为…</button>`
    : '';
  return `<p class="att-file" data-ln="${line}">${card}${saveAs}</p>`;
}

/**
 * The markup of a note body: one block per line (each with `data-ln`, its 0-based line index), lists and
 * checklists gathered, tables numbered in order, and the search text highlighted.
 */
export function renderBody(text: string, search = '', extra: ChecklistExtra = () => '', tableState: TableState = () => null): string {
  const lines = text.split(/\r?\n/);
  let out = '';
  let open: '' | 'ul' | 'ol' = '';
  let tables = 0;
  const close = (): void => {
    if (open !== '') out += `</${open}>`;
    open = '';
  };
  const openList = (tag: 'ul' | 'ol', line: number, todo: boolean): void => {
    if (open === tag) return;
    close();
    out += tag === 'ul' && todo ? `<ul class="todo" data-ln="${line}">` : `<${tag} data-ln="${line}">`;
    open = tag;
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!.trim();
    const table = findTableAt(lines, i);
    if (table) {
      close();
      const index = tables++;
      out += renderTable(table, index, tableState(index), gridEditing).replace('<div class="tblock"', `<div class="tblock" data-ln="${i}"`);
      i += table.count - 1;
      continue;
    }
    const check = CHECK_LINE.exec(line);
    if (check) {
      openList('ul', i, true);
      const done = check[1] !== ' ';
      const label = check[2]!;
      out +=
        `<li${done ? ' class="checked"' : ''} data-ln="${i}"><span class="box" data-box="${i}" title="${done ? '取消勾选' : '勾上'}"></span>` +
        `<span class="tt">${renderInline(label)}</span>${extra(i, label.trim(), done)}</li>`;
      continue;
    }
    const bullet = BULLET_LINE.exec(line);
    if (bullet) {
      openList('ul', i, false);
      out += `<li data-ln="${i}">${renderInline(bullet[1]!)}</li>`;
      continue;
    }
    const numbered = NUMBERED_LINE.exec(line);
    if (numbered) {
      openList('ol', i, false);
      out += `<li data-ln="${i}">${renderInline(numbered[1]!)}</li>`;
      continue;
    }
    close();
    const file = FILE_LINE.exec(line);
    const picture = PICTURE_LINE.exec(line);
    const heading = HEADING_LINE.exec(line);
    const quote = QUOTE_LINE.exec(line);
    if (file) out += fileCardMarkup(file[1]!, file[2]!, i);
    else if (picture) out += pictureMarkup(picture[1]!, picture[2]!, i);
    else if (heading) out += `<h5 data-ln="${i}">${renderInline(heading[1]!)}</h5>`;
    else if (quote) out += `<blockquote data-ln="${i}">${renderInline(quote[1]!)}</blockquote>`;
    else if (line !== '') out += `<p data-ln="${i}">${renderInline(line)}</p>`;
  }
  close();
  return highlightText(out, search);
}

/**
 * Gives a picture whose file is not on this computer yet its waiting look: its paragraph gets the class "wait"
 * when the picture fails to load. Listens once on the container for every picture in it.
 */
export function watchPictures(root: HTMLElement): void {
  root.addEventListener(
    'error',
    (event) => {
      const img = event.target;
      if (img instanceof HTMLImageElement && img.dataset.att !== undefined) img.closest('p.att')?.classList.add('wait');
    },
    true,
  );
}
