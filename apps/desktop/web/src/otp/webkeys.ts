// Web-search keys of the quick box: "bd 天气" opens the key's search page for 天气 at once.

import type { WebKey } from '../util';

export type { WebKey };

/** What a typed line asks for: the key, the query (may be empty) and the address to open. */
export interface WebKeyMatch {
  key: WebKey;
  query: string;
  url: string;
}

/** The site's home for a search address: its origin and "/", or the address itself when it cannot be read. */
function homeOf(url: string): string {
  const bare = url.split('{q}').join('');
  try {
    const origin = new URL(bare).origin;
    return origin === 'null' ? url : `${origin}/`;
  } catch {
    return url;
  }
}

/**
 * Reads "key" + blanks (plain or ideographic) + the rest. Leading blanks are ignored and the key is
 * compared without case; a key with nothing after it (no blank) is no match, so that typing a key
 * alone still finds programs of that name.
 */
export function matchWebKey(text: string, keys: readonly WebKey[]): WebKeyMatch | null {
  const m = /^[ \t\u3000]*([^\s]+)[ \t\u3000]+([\s\S]*)$/.exec(text);
  if (!m) return null;
  const word = m[1]!.toLowerCase();
  const key = keys.find((k) => k.key !== '' && k.key.toLowerCase() === word);
  if (!key) return null;
  const query = m[2]!.trim();
  if (query === '') return { key, query, url: homeOf(key.url) };
  const url = key.url.includes('{q}') ? key.url.split('{q}').join(encodeURIComponent(query)) : key.url;
  return { key, query, url };
}

/** Why a key cannot be saved: "name", "key", "space", "taken", "url", or "" when it is fine. */
export function webKeyProblem(entry: WebKey, others: readonly WebKey[]): '' | 'name' | 'key' | 'space' | 'taken' | 'url' {
  if (entry.name.trim() === '') return 'name';
  const key = entry.key.trim();
  if (key === '') return 'key';
  if (/\s/.test(key)) return 'space';
  const lower = key.toLowerCase();
  if (others.some((o) => o.key.trim().toLowerCase() === lower)) return 'taken';
  if (!/^https?:\/\/\S/i.test(entry.url.trim())) return 'url';
  return '';
}
