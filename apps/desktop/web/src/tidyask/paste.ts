// Pasted HTML (a web page, Word, Excel) as Markdown: headings, lists and to-dos, tables, quotes, rules, bold,
// struck and code text and web links. HTML without any of these gives nothing, so that plain text copied from
// other programs pastes as it is.
import { formatTable } from '../md';

const STRUCTURE = 'h1, h2, h3, h4, h5, h6, ul, ol, table, blockquote, hr, strong, del, s, strike';
const BLOCKS = new Set([
  'ADDRESS', 'ARTICLE', 'ASIDE', 'BLOCKQUOTE', 'DD', 'DETAILS', 'DIALOG', 'DIV', 'DL', 'DT', 'FIELDSET', 'FIGCAPTION', 'FIGURE',
  'FOOTER', 'FORM', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'HEADER', 'HR', 'LI', 'MAIN', 'NAV', 'OL', 'P', 'PRE', 'SECTION',
  'TABLE', 'UL', 'CENTER',
]);
const WEB = /^https?:\/\//i;

function isBold(el: Element): boolean {
  const weight = (el as HTMLElement).style?.fontWeight ?? '';
  if (el.tagName === 'STRONG') return true;
  if (el.tagName === 'B') return weight !== 'normal' && weight !== '400';
  return weight === 'bold' || weight === 'bolder' || (Number(weight) >= 600 && Number.isFinite(Number(weight)) && weight !== '');
}

function isStrike(el: Element): boolean {
  return el.tagName === 'DEL' || el.tagName === 'S' || el.tagName === 'STRIKE';
}

/** Whether the markup holds anything Markdown can say beyond plain text. */
function hasStructure(root: Element): boolean {
  if (root.querySelector(STRUCTURE)) return true;
  for (const a of root.querySelectorAll('a[href]')) if (WEB.test(a.getAttribute('href') ?? '')) return true;
  for (const el of root.querySelectorAll('b, [style]')) if (isBold(el)) return true;
  return false;
}

/** The mark put around the content, inside its leading and trailing blanks; nothing for empty content. */
function around(content: string, mark: string): string {
  const m = /^(\s*)([\s\S]*?)(\s*)$/.exec(content)!;
  return m[2] === '' ? content : `${m[1]}${mark}${m[2]}${mark}${m[3]}`;
}

interface Context {
  bold: boolean;
  strike: boolean;
}

/** The inline Markdown of a node. Line breaks come only from `br` elements (and blocks met inside inline text). */
function inline(node: Node, ctx: Context): string {
  if (node.nodeType === 3) return (node.textContent ?? '').replace(/[\s\u00a0]+/g, ' ');
  if (node.nodeType !== 1) return '';
  const el = node as Element;
  const tag = el.tagName;
  if (tag === 'BR') return '\n';
  if (tag === 'IMG') {
    const src = el.getAttribute('src') ?? '';
    return WEB.test(src) ? `[${(el.getAttribute('alt') ?? '').trim() || '图片'}](${src})` : '';
  }
  if (tag === 'CODE' || tag === 'KBD') {
    const text = (el.textContent ?? '').replace(/[\s\u00a0]+/g, ' ');
    return text.trim() === '' ? text : `\`${text}\``;
  }
  if (tag === 'INPUT') return '';
  if (BLOCKS.has(tag)) return `\n${blocks(el, 0).trim()}\n`;
  const bold = !ctx.bold && isBold(el);
  const strike = !ctx.strike && isStrike(el);
  let text = '';
  for (const child of el.childNodes) text += inline(child, { bold: ctx.bold || bold, strike: ctx.strike || strike });
  if (tag === 'A') {
    const href = el.getAttribute('href') ?? '';
    if (WEB.test(href)) {
      const label = text.replace(/[[\]]/g, '').replace(/\s+/g, ' ').trim();
      text = label === '' || label === href ? href : `[${label}](${href})`;
    }
  }
  if (strike) text = around(text, '~~');
  if (bold) text = around(text, '**');
  return text;
}

/** A run of inline text as block lines: blanks around line breaks dropped, runs of blanks made one. */
function paragraph(text: string): string {
  return text
    .split('\n')
    .map((line) => line.replace(/ {2,}/g, ' ').trim())
    .join('\n')
    .trim();
}

function cellText(cell: Element): string {
  return blocks(cell, 0)
    .trim()
    .split(/\n+/)
    .map((l) => l.trim())
    .filter((l) => l !== '')
    .join('<br>')
    .replace(/\|/g, '\\|');
}

function table(el: Element): string {
  const rows = [...el.querySelectorAll('tr')]
    .filter((tr) => tr.closest('table') === el)
    .map((tr) => [...tr.children].filter((c) => c.tagName === 'TD' || c.tagName === 'TH').map(cellText))
    .filter((r) => r.length > 0);
  if (rows.length === 0) return '';
  const columns = Math.max(...rows.map((r) => r.length));
  const line = (cells: readonly string[]): string => `| ${cells.join(' | ')} |`;
  return `${formatTable([line(rows[0]!), line(Array.from({ length: columns }, () => '---')), ...rows.slice(1).map(line)]).join('\n')}\n\n`;
}

function list(el: Element, depth: number): string {
  const ordered = el.tagName === 'OL';
  let n = Number.parseInt(el.getAttribute('start') ?? '1', 10);
  if (!Number.isFinite(n)) n = 1;
  const indent = '  '.repeat(depth);
  let out = '';
  for (const li of el.children) {
    if (li.tagName !== 'LI') {
      if (li.tagName === 'UL' || li.tagName === 'OL') out += list(li, depth + 1);
      continue;
    }
    const box = li.querySelector(':scope > input[type="checkbox"], :scope > p > input[type="checkbox"], :scope > label > input[type="checkbox"]');
    let text = '';
    let nested = '';
    for (const child of li.childNodes) {
      if (child.nodeType === 1 && ((child as Element).tagName === 'UL' || (child as Element).tagName === 'OL')) nested += list(child as Element, depth + 1);
      else text += child.nodeType === 1 && BLOCKS.has((child as Element).tagName) ? ` ${blocks(child as Element, 0)} ` : inline(child, { bold: false, strike: false });
    }
    const body = paragraph(text).replace(/\n+/g, ' ');
    const mark = box ? `- [${(box as HTMLInputElement).checked || box.hasAttribute('checked') ? 'x' : ' '}] ` : ordered ? `${n++}. ` : '- ';
    out += `${indent}${mark}${body}\n${nested}`;
  }
  return out;
}

/** The block Markdown of an element's children. */
function blocks(el: Element, depth: number): string {
  let out = '';
  let run = '';
  const flush = (): void => {
    const text = paragraph(run);
    if (text !== '') out += `${text}\n`;
    run = '';
  };
  for (const child of el.childNodes) {
    if (child.nodeType !== 1 || !BLOCKS.has((child as Element).tagName)) {
      run += inline(child, { bold: false, strike: false });
      continue;
    }
    flush();
    const c = child as Element;
    const tag = c.tagName;
    if (/^H[1-6]$/.test(tag)) {
      const text = paragraph(inline(c, { bold: true, strike: false })).replace(/\s*\n\s*/g, ' ');
      if (text !== '') out += `\n${'#'.repeat(Math.min(3, Number(tag[1])))} ${text}\n\n`;
    } else if (tag === 'UL' || tag === 'OL') out += `${list(c, depth)}\n`;
    else if (tag === 'TABLE') out += table(c);
    else if (tag === 'BLOCKQUOTE') {
      const inner = blocks(c, 0).trim();
      if (inner !== '') out += `${inner.split('\n').map((l) => (l === '' ? '>' : `> ${l}`)).join('\n')}\n\n`;
    } else if (tag === 'PRE') out += `${(c.textContent ?? '').replace(/\r\n?/g, '\n').replace(/\n$/, '')}\n\n`;
    else if (tag === 'HR') out += '---\n\n';
    else if (tag === 'DIV') out += blocks(c, depth);
    else out += `${blocks(c, depth)}\n`;
  }
  flush();
  return out;
}

/** Pasted HTML as Markdown, or null when it holds nothing beyond plain text. */
export function htmlToMarkdown(html: string): string | null {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  for (const el of doc.querySelectorAll('script, style, head, meta, link, title, template, noscript, xml')) el.remove();
  const body = doc.body;
  if (!body || !hasStructure(body)) return null;
  const text = blocks(body, 0)
    .split('\n')
    .map((l) => l.replace(/[ \t]+$/, ''))
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
  return text === '' ? null : text;
}
