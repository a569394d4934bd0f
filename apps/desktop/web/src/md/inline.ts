// The inline markup of one line of a note (links, code, bold, struck text) and search highlighting.
//
// The raw line is cut into pieces first (links, then code, bold and struck runs) and each piece's text is escaped
// on its own as it is written out, so that no mark or stop character of the user's text can reach an attribute,
// and a link's address is never cut by an escaped character. Highlighting works on the text between tags and
// treats each character reference as one character, so it never splits one.
import { escapeHtml, iconSvg } from '../util';

/** A Markdown link to a web address, or a bare web address running up to a blank, quote or closing mark. */
const LINK = /\[([^\]\n]*)\]\((https?:\/\/[^\s()]+)\)|https?:\/\/[^\s"<>，。！？、；：」』）】)]+/gi;

/** The host of an address, or the address itself when it cannot be read as one. */
function hostOf(address: string): string {
  try {
    return new URL(address).host || address;
  } catch {
    return address;
  }
}

function linkMarkup(label: string | null, address: string, withCopy: boolean): string {
  const href = escapeHtml(address);
  const text = label !== null ? marksMarkup(label) : `${escapeHtml(hostOf(address))}${iconSvg('external-link', 'lnk-ic')}`;
  const a = `<a class="lnk" data-href="${href}" title="${href}">${text}</a>`;
  if (!withCopy) return a;
  return `<span class="lnkw">${a}${copyButton(address)}</span>`;
}

/** A button that copies `text` (given raw; escaped here). */
export function copyButton(text: string): string {
  return `<button class="cp" data-copy="${escapeHtml(text)}" title="复制" aria-label="复制">${iconSvg('copy')}</button>`;
}

/** Code, bold and struck runs of raw text, every piece escaped. */
function marksMarkup(text: string): string {
  let out = '';
  let last = 0;
  for (const m of text.matchAll(/`([^`]+)`|\*\*(.+?)\*\*|~~(.+?)~~/g)) {
    out += escapeHtml(text.slice(last, m.index));
    if (m[1] !== undefined) out += `<code>${escapeHtml(m[1])}</code>`;
    else if (m[2] !== undefined) out += `<b>${marksMarkup(m[2])}</b>`;
    else out += `<s>${marksMarkup(m[3]!)}</s>`;
    last = m.index + m[0].length;
  }
  return out + escapeHtml(text.slice(last));
}

/** The inline markup of one line of raw text: links (with copy buttons when asked), code, bold and struck text. */
export function renderInline(text: string, withCopy = true): string {
  let out = '';
  let last = 0;
  for (const m of text.matchAll(LINK)) {
    out += marksMarkup(text.slice(last, m.index));
    out += m[2] !== undefined ? linkMarkup(m[1]!, m[2], withCopy) : linkMarkup(null, m[0], withCopy);
    last = m.index + m[0].length;
  }
  return out + marksMarkup(text.slice(last));
}

const ENTITY_CHARS: Readonly<Record<string, string>> = { amp: '&', lt: '<', gt: '>', quot: '"', '#39': "'", apos: "'", nbsp: '\u00a0' };

/** The character a reference stands for (&amp; → &, &#39; → '), or the text itself. */
function decodeToken(token: string): string {
  if (!token.startsWith('&')) return token;
  const name = token.slice(1, -1);
  if (name in ENTITY_CHARS) return ENTITY_CHARS[name]!;
  const code = /^#x([0-9a-f]+)$/i.exec(name) ? parseInt(name.slice(2), 16) : /^#(\d+)$/.exec(name) ? Number(name.slice(1)) : NaN;
  return Number.isFinite(code) && code <= 0x10ffff ? String.fromCodePoint(code) : token;
}

/** One run of text between tags with every case-insensitive occurrence of `needle` wrapped in `mark`. */
function markText(text: string, needle: string[]): string {
  const tokens = text.match(/&(?:#\d+|#x[0-9a-f]+|[a-z]+\d*);|[\s\S]/giu) ?? [];
  const lowered = tokens.map((t) => decodeToken(t).toLowerCase());
  let out = '';
  let i = 0;
  while (i < tokens.length) {
    let hit = i + needle.length <= tokens.length;
    for (let j = 0; hit && j < needle.length; j++) hit = lowered[i + j] === needle[j];
    if (hit) {
      out += `<mark>${tokens.slice(i, i + needle.length).join('')}</mark>`;
      i += needle.length;
    } else {
      out += tokens[i];
      i++;
    }
  }
  return out;
}

/** The markup with every case-insensitive occurrence of the search text outside tags wrapped in `mark`. */
export function highlightText(markup: string, search: string): string {
  const needle = [...search.trim()].map((ch) => ch.toLowerCase());
  if (needle.length === 0) return markup;
  return markup.replace(/([^<]+)|(<[^>]*>)/g, (_all, text: string | undefined, tag: string | undefined) =>
    text !== undefined ? markText(text, needle) : tag!,
  );
}
