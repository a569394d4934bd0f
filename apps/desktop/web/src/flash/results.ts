// The quick box's result kinds beyond capture and search, decided without the page: the calculator, file rows
// and the two-factor rows' texts.
import { escapeHtml, type FileHit, type OtpItem } from '../util';
import { SOON_MS } from '../otp';

/** File search waits this long after the last keystroke. */
export const FILE_WAIT_MS = 150;
/** Two-factor rows in the capture mode. */
export const OTP_ROWS = 3;

/** The query of the file mode: the text after "f" and white space, trimmed; null outside the file mode. */
export function fileQuery(raw: string): string | null {
  const m = /^[fF]\s([\s\S]*)$/.exec(raw);
  return m ? m[1]!.trim() : null;
}

const FULL_WIDTH: Readonly<Record<string, string>> = {
  '＋': '+', '－': '-', '＊': '*', '／': '/', '（': '(', '）': ')', '％': '%', '＾': '^', '＝': '=', '．': '.', '。': '.',
};

type Token = { kind: 'num'; text: string; value: number } | { kind: 'op'; text: string };

function tokens(text: string): Token[] | null {
  const out: Token[] = [];
  const re = /\s+|(\d+(?:\.\d*)?|\.\d+)|([-+*/×÷xX^%()])/gy;
  let m: RegExpExecArray | null;
  let at = 0;
  while (at < text.length) {
    re.lastIndex = at;
    m = re.exec(text);
    if (!m) return null;
    at = re.lastIndex;
    if (m[1] !== undefined) out.push({ kind: 'num', text: m[1], value: Number(m[1]) });
    else if (m[2] !== undefined) {
      const op = m[2] === '×' || m[2] === 'x' || m[2] === 'X' ? '*' : m[2] === '÷' ? '/' : m[2];
      out.push({ kind: 'op', text: op });
    }
  }
  return out;
}

/** Evaluates sums, products, signs, right-to-left powers, postfix percent and brackets; null on any slip. */
function evaluate(list: readonly Token[]): number | null {
  let i = 0;
  const peek = (): string | null => {
    const t = list[i];
    return t && t.kind === 'op' ? t.text : null;
  };
  const fail = Symbol('fail');
  const sum = (): number => {
    let v = product();
    for (let op = peek(); op === '+' || op === '-'; op = peek()) {
      i++;
      const r = product();
      v = op === '+' ? v + r : v - r;
    }
    return v;
  };
  const product = (): number => {
    let v = signed();
    for (let op = peek(); op === '*' || op === '/'; op = peek()) {
      i++;
      const r = signed();
      v = op === '*' ? v * r : v / r;
    }
    return v;
  };
  const signed = (): number => {
    const op = peek();
    if (op === '-' || op === '+') {
      i++;
      const v = signed();
      return op === '-' ? -v : v;
    }
    return power();
  };
  const power = (): number => {
    const base = percent();
    if (peek() === '^') {
      i++;
      return base ** signed();
    }
    return base;
  };
  const percent = (): number => {
    let v = primary();
    while (peek() === '%') {
      i++;
      v /= 100;
    }
    return v;
  };
  const primary = (): number => {
    const t = list[i];
    if (!t) throw fail;
    if (t.kind === 'num') {
      i++;
      return t.value;
    }
    if (t.text !== '(') throw fail;
    i++;
    const v = sum();
    if (peek() !== ')') throw fail;
    i++;
    return v;
  };
  try {
    const v = sum();
    return i === list.length ? v : null;
  } catch (e) {
    if (e === fail) return null;
    throw e;
  }
}

function shownExpression(list: readonly Token[]): string {
  let out = '';
  let prev: Token | null = null;
  for (const t of list) {
    if (t.kind === 'num') out += t.text;
    else if (t.text === '*') out += ' × ';
    else if (t.text === '/') out += ' ÷ ';
    else if (t.text === '+' || t.text === '^') out += ` ${t.text} `;
    else if (t.text === '-') out += prev && (prev.kind === 'num' || prev.text === ')' || prev.text === '%') ? ' - ' : '-';
    else out += t.text;
    prev = t;
  }
  return out;
}

/** The integer part of a plain decimal with "," every three digits; a value with an exponent stays as it is. */
export function withThousands(value: string): string {
  if (/e/i.test(value)) return value;
  const [whole, fraction] = value.split('.');
  const sign = whole!.startsWith('-') ? '-' : '';
  const digits = whole!.replace('-', '').replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  return `${sign}${digits}${fraction !== undefined ? `.${fraction}` : ''}`;
}

/** A calculation: the expression as shown and its value (null: "算不了"); null when the text is no calculation. */
export function calcOf(text: string): { expr: string; value: string | null } | null {
  let t = text.trim();
  t = t.replace(/[＋－＊／（）％＾＝．。]/g, (c) => FULL_WIDTH[c]!).replace(/[０-９]/g, (c) => String.fromCharCode(c.charCodeAt(0) - 0xfee0));
  t = t.replace(/\s*=\s*$/, '');
  if (t === '' || !/^[\d\s.+\-*/×÷xX^%()]+$/.test(t) || !/\d/.test(t)) return null;
  if (!/%/.test(t) && !/[\d)%]\s*[+\-*/×÷xX^]/.test(t)) return null;
  const list = tokens(t);
  if (!list) return null;
  const v = evaluate(list);
  if (v === null) return null;
  const expr = shownExpression(list);
  if (!Number.isFinite(v)) return { expr, value: null };
  return { expr, value: String(Number(v.toPrecision(10))) };
}

/** A file's size as the row shows it: bytes, whole kilobytes, or megabytes with one decimal. */
export function fileSizeText(size: number): string {
  if (size < 1024) return `${size} B`;
  if (size < 1_048_576) return `${Math.round(size / 1024)} KB`;
  return `${(size / 1_048_576).toFixed(1)} MB`;
}

/** A file row's sub-line: its folder, "文件夹" or the size, and the modified time. */
export function fileSub(hit: FileHit): string {
  const parts = [hit.dir];
  if (hit.folder) parts.push('文件夹');
  else if (hit.size !== null) parts.push(fileSizeText(hit.size));
  if (hit.modified) parts.push(hit.modified);
  return parts.filter((p) => p !== '').join(' · ');
}

/** The icon of a file row. */
export function fileIconName(hit: Pick<FileHit, 'name' | 'folder'>): 'folder' | 'image' | 'file-text' {
  if (hit.folder) return 'folder';
  return /\.(png|jpe?g|gif|webp|bmp|svg|heic)$/i.test(hit.name) ? 'image' : 'file-text';
}

/** A link of the file search's information line: "theirs" builds the system's database, "mine" turns on the private index here. */
export interface FileLineLink {
  link: string;
  act: 'theirs' | 'mine';
}

/**
 * The information line above the file rows; none when a full-disk index answered. The private index needs no
 * administrator and is always offered; the system's database only where the back end can build it (`idle`).
 */
export function fileEngineLine(engine: string, idle: string | null): { text: string; links: FileLineLink[] } | null {
  if (engine === 'everything' || engine === 'mine') return null;
  if (idle) {
    return {
      text: '系统的 plocate 文件库还没建',
      links: [
        { link: '建一次（要管理员确认）', act: 'theirs' },
        { link: '只建趣布自己的（不用管理员）', act: 'mine' },
      ],
    };
  }
  return {
    text: engine === 'index' ? '用的是桌面的文件索引，只搜用户文件夹里的' : '桌面的文件索引没开，搜不了文件',
    links: [{ link: '搜整台电脑：一键开启', act: 'mine' }],
  };
}

/** Milliseconds a listed code has left, `since` milliseconds after the list was fetched. */
export function otpLeft(item: Pick<OtpItem, 'left_ms'>, since: number): number {
  return item.left_ms - since;
}

/** A code row's sub-line and whether it warns that the code is about to change. */
export function otpSub(item: Pick<OtpItem, 'next'>, left: number): { text: string; soon: boolean } {
  const s = Math.max(1, Math.ceil(left / 1000));
  if (left <= SOON_MS) return { text: `还剩 ${s} 秒，下一个 ${item.next}`, soon: true };
  return { text: `2FA · ${s} 秒后换`, soon: false };
}

/** The name with every occurrence of each query word marked, case ignored; words with "*", ":" or "?" are not. */
export function markWords(name: string, words: readonly string[]): string {
  const lower = name.toLowerCase();
  const marked = new Array<boolean>(name.length).fill(false);
  for (const word of words) {
    const w = word.toLowerCase();
    if (w === '' || /[*:?]/.test(w) || w.length !== word.length || lower.length !== name.length) continue;
    for (let at = lower.indexOf(w); at >= 0; at = lower.indexOf(w, at + w.length)) marked.fill(true, at, at + w.length);
  }
  let out = '';
  let open = false;
  for (let i = 0; i < name.length; i++) {
    if (marked[i] !== open) {
      out += open ? '</mark>' : '<mark>';
      open = marked[i]!;
    }
    out += escapeHtml(name[i]!);
  }
  return open ? `${out}</mark>` : out;
}
