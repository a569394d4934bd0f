// Launcher ranking: the entries of the app index ranked against what the user types, by name, aliases, pinyin
// initials, full pinyin and what was opened before, with the matched letters marked in each name.
import { escapeHtml, iconSvg, type CommandAnswers, type LauncherConfig, type LauncherEntry } from '../util';

/** The launch statistics as `launcher_stats` answers them. */
export type LauncherStats = CommandAnswers['launcher_stats'];

/** Stands in for the statistics when they cannot be read. */
export const EMPTY_STATS: LauncherStats = Object.freeze({ n: Object.freeze({}), last: Object.freeze({}), q: Object.freeze({}) });

/** The configuration fields ranking reads. */
/** The launcher record before any was read: nothing of the user's own. */
export const NO_LAUNCHER: LauncherConfig = { pins: [], aliases: [], custom: [], hidden: [], off: [], dirs: [] };
/** Why a launcher change is refused while the settings were never read (saving it would drop the rest). */
export const LAUNCHER_UNREAD = '还没读到你的设置，关掉再打开试试';

export type RankConfig = Pick<LauncherConfig, 'hidden' | 'off' | 'pins' | 'aliases'>;

/** One ranked entry: its score and why it matched (empty, or "别名", "拼音", …). */
export interface Ranked {
  entry: LauncherEntry;
  score: number;
  reason: string;
}

/** The program's own entry, never offered in the home list. */
const OWN_NAME = '趣布';

const SOURCE_OF_KIND: Readonly<Record<string, string>> = { app: 'start', store: 'store', desk: 'desktop' };

/** The entries that are not junk, not hidden and not from a source that is turned off. */
export function visibleEntries(entries: readonly LauncherEntry[], config: Pick<LauncherConfig, 'hidden' | 'off'>): LauncherEntry[] {
  const hidden = new Set(config.hidden);
  const off = new Set(config.off);
  return entries.filter((e) => {
    const source = SOURCE_OF_KIND[e.kind];
    return !e.junk && !hidden.has(e.id) && !(source !== undefined && off.has(source));
  });
}

/** How much an entry is used: times opened here plus a quarter of the system's run count (at most 60). */
function usage(entry: LauncherEntry, stats: LauncherStats): number {
  return (stats.n[entry.id] ?? 0) + Math.min(entry.runs, 60) / 4;
}

/**
 * How many letters of `typed` each segment takes when it is read from segment `from` on (a reading started,
 * a whole reading, or its initial); null when it cannot be consumed. The first way that succeeds is taken.
 */
export function pinyinMatch(pys: readonly (readonly string[])[], typed: string, from: number): number[] | null {
  const walk = (i: number, rest: string): number[] | null => {
    if (rest === '') return [];
    const readings = pys[i];
    if (!readings) return null;
    for (const p of readings) {
      if (p === '') continue;
      if (p.startsWith(rest)) return [rest.length];
      if (p.length > 1 && rest.startsWith(p)) {
        const more = walk(i + 1, rest.slice(p.length));
        if (more) return [p.length, ...more];
      }
      if (p[0] === rest[0]) {
        const more = walk(i + 1, rest.slice(1));
        if (more) return [1, ...more];
      }
    }
    return null;
  };
  return typed === '' ? null : walk(from, typed);
}

function initialsMatch(pys: readonly (readonly string[])[], typed: string): boolean {
  if (typed.length < 2 || typed.length !== pys.length || !/^[a-z]+$/.test(typed)) return false;
  return pys.every((readings, i) => readings.some((p) => p[0] === typed[i]));
}

const CHINESE = /[\u3400-\u9fff]/;

/** The score and reason of one entry for the typed text, or nothing when no test passes. */
function scoreEntry(entry: LauncherEntry, q: string, t: string, aliases: readonly string[]): { score: number; reason: string } | null {
  const name = entry.name.toLowerCase();
  const chinese = CHINESE.test(entry.name);
  let score = 0;
  let reason = '';
  const offer = (s: number, r: string): void => {
    if (s > score) {
      score = s;
      reason = r;
    }
  };
  if (name === q) offer(100, '');
  if (aliases.includes(q)) offer(100, '别名');
  if (aliases.some((a) => a.startsWith(q))) offer(85, '别名');
  if (initialsMatch(entry.pys, t)) offer(96, chinese ? '拼音首字母' : '首字母');
  if (name.startsWith(q)) offer(88, '');
  if (pinyinMatch(entry.pys, t, 0)) offer(82, chinese && !name.startsWith(q) ? '拼音' : '');
  if (name.includes(q)) offer(62, '');
  if (score < 68) {
    for (let k = 1; k < entry.pys.length; k++) {
      if (pinyinMatch(entry.pys, t, k)) {
        offer(68, chinese && !name.includes(q) ? '拼音' : '');
        break;
      }
    }
  }
  return score > 0 ? { score, reason } : null;
}

/** The best entries for the typed text, best first; equal scores put the shorter name first. */
export function rankEntries(
  typed: string, entries: readonly LauncherEntry[], config: Pick<LauncherConfig, 'aliases'>, stats: LauncherStats, limit = 6,
): Ranked[] {
  const q = typed.trim().toLowerCase();
  const t = q.replace(/\s+/g, '');
  if (t === '') return [];
  const aliasesOf = new Map<string, string[]>();
  for (const { id, alias } of config.aliases) {
    const list = aliasesOf.get(id) ?? [];
    list.push(alias.toLowerCase());
    aliasesOf.set(id, list);
  }
  const lastWith = stats.q[q]?.[0];
  const ranked: Ranked[] = [];
  for (const entry of entries) {
    const found = scoreEntry(entry, q, t, aliasesOf.get(entry.id) ?? []);
    if (!found) continue;
    let { score, reason } = found;
    score += Math.min(14, 2 * Math.log2(usage(entry, stats) + 1));
    if (lastWith === entry.id) {
      score += 40;
      reason = reason === '' ? '上次打开的' : `${reason} · 上次打开的`;
    }
    ranked.push({ entry, score, reason });
  }
  ranked.sort((a, b) => b.score - a.score || [...a.entry.name].length - [...b.entry.name].length);
  return ranked.slice(0, limit);
}

/** The entries with a last-opened time, latest first. */
export function recentEntries(entries: readonly LauncherEntry[], stats: LauncherStats, limit = 8): LauncherEntry[] {
  return entries
    .filter((e) => typeof stats.last[e.id] === 'number')
    .sort((a, b) => stats.last[b.id]! - stats.last[a.id]!)
    .slice(0, limit);
}

/**
 * The folders that hold only the system's own programs (administration tools and the desktop's helpers), which come
 * after the programs a user starts by choice.
 */
const SYSTEM_PROGRAM_FOLDERS = ['/usr/sbin/', '/sbin/', '/usr/libexec/'];
/**
 * A folder that holds ordinary programs too (a browser, an office suite) beside the desktop's own tools: its
 * programs are judged by their desktop entry.
 */
const MIXED_PROGRAM_FOLDER = '/usr/lib/';

/** Whether an entry is one of the system's own programs rather than one a user starts by choice. */
function isSystemProgram(entry: LauncherEntry): boolean {
  if (entry.kind === 'store') return false;
  if (SYSTEM_PROGRAM_FOLDERS.some((folder) => entry.path.startsWith(folder))) return true;
  return entry.path.startsWith(MIXED_PROGRAM_FOLDER) && entry.system;
}

/** Desktop shortcuts first, then the user's own entries, then other programs, then the system's own. */
function sourceRank(entry: LauncherEntry): number {
  if (entry.kind === 'desk') return 0;
  if (entry.kind === 'link' || entry.kind === 'folder' || entry.kind === 'file') return 1;
  return isSystemProgram(entry) ? 3 : 2;
}

// Made on the first ranking, not while the page starts (building a Chinese collator loads its tables).
let collator: Intl.Collator | null = null;
const nameCollator = (): Intl.Collator => (collator ??= new Intl.Collator('zh-CN'));

/** The home list: the pinned entries, and up to `limit` recent, then frequently used, others. */
export function homeEntries(
  entries: readonly LauncherEntry[], config: Pick<LauncherConfig, 'pins'>, stats: LauncherStats, limit = 8,
): { pins: LauncherEntry[]; list: LauncherEntry[] } {
  const byId = new Map(entries.map((e) => [e.id, e]));
  const pins: LauncherEntry[] = [];
  for (const id of new Set(config.pins)) {
    const entry = byId.get(id);
    if (entry && !entry.missing) pins.push(entry);
  }
  const taken = new Set(pins.map((e) => e.id));
  const list: LauncherEntry[] = [];
  const add = (entry: LauncherEntry): void => {
    if (list.length >= limit || entry.missing || taken.has(entry.id) || entry.name === OWN_NAME) return;
    taken.add(entry.id);
    list.push(entry);
  };
  for (const entry of recentEntries(entries, stats, limit + pins.length)) add(entry);
  const rest = [...entries].sort(
    (a, b) => usage(b, stats) - usage(a, stats) || sourceRank(a) - sourceRank(b) || nameCollator().compare(a.name, b.name),
  );
  for (const entry of rest) add(entry);
  return { pins, list };
}

/** The text with the first case-insensitive occurrence of the typed text in a `mark`; all of it escaped. */
export function highlightPlain(text: string, typed: string): string {
  const needle = typed.trim().toLowerCase();
  const at = needle === '' ? -1 : text.toLowerCase().indexOf(needle);
  if (at < 0 || text.toLowerCase().length !== text.length) return escapeHtml(text);
  const end = at + needle.length;
  return `${escapeHtml(text.slice(0, at))}<mark>${escapeHtml(text.slice(at, end))}</mark>${escapeHtml(text.slice(end))}`;
}

/** The name cut into its segments: ASCII words (WeChat is We, Chat) and single Chinese characters, as positions. */
function nameSegments(name: string): { start: number; end: number; chinese: boolean }[] {
  const segments: { start: number; end: number; chinese: boolean }[] = [];
  const chars = [...name];
  let pos = 0;
  let i = 0;
  while (i < chars.length) {
    const ch = chars[i]!;
    if (/[A-Za-z0-9]/.test(ch)) {
      const start = pos;
      pos += ch.length;
      i++;
      while (i < chars.length && /[A-Za-z0-9]/.test(chars[i]!) && !(/[a-z]/.test(chars[i - 1]!) && /[A-Z]/.test(chars[i]!))) {
        pos += chars[i]!.length;
        i++;
      }
      segments.push({ start, end: pos, chinese: false });
      continue;
    }
    if (CHINESE.test(ch)) segments.push({ start: pos, end: pos + ch.length, chinese: true });
    pos += ch.length;
    i++;
  }
  return segments;
}

/** The name as markup with the letters the typed text matched (plainly or by pinyin) inside `mark` elements. */
export function highlightName(entry: Pick<LauncherEntry, 'name' | 'pys'>, typed: string): string {
  const name = entry.name;
  const q = typed.trim().toLowerCase();
  if (q === '' || name.toLowerCase().includes(q)) return highlightPlain(name, q);
  const segments = nameSegments(name);
  if (segments.length !== entry.pys.length) return escapeHtml(name);
  const t = q.replace(/\s+/g, '');
  const marked = new Array<boolean>(name.length).fill(false);
  for (let k = 0; k < segments.length; k++) {
    const taken = pinyinMatch(entry.pys, t, k);
    if (!taken) continue;
    taken.forEach((letters, j) => {
      const seg = segments[k + j]!;
      const end = seg.chinese ? seg.end : Math.min(seg.end, seg.start + letters);
      for (let p = seg.start; p < end; p++) marked[p] = true;
    });
    break;
  }
  let out = '';
  let run = '';
  let inMark = false;
  const flush = (): void => {
    if (run !== '') out += inMark ? `<mark>${escapeHtml(run)}</mark>` : escapeHtml(run);
    run = '';
  };
  for (let p = 0; p < name.length; p++) {
    if (marked[p] !== inMark) {
      flush();
      inMark = marked[p]!;
    }
    run += name[p];
  }
  flush();
  return out;
}

const OWN_KIND_ICONS = { link: 'globe', folder: 'folder', file: 'file-text' } as const;

/** The entry's icon: its picture, an icon for the user's own entries, else the first letter of its name. */
export function entryIcon(entry: Pick<LauncherEntry, 'name' | 'kind' | 'icon'>, cls = 'lic'): string {
  const klass = escapeHtml(cls);
  if (entry.icon) return `<img class="${klass}" src="${escapeHtml(entry.icon)}" alt="" draggable="false">`;
  const icon = OWN_KIND_ICONS[entry.kind as keyof typeof OWN_KIND_ICONS];
  if (icon) return `<span class="${klass} ${entry.kind}">${iconSvg(icon)}</span>`;
  const first = [...entry.name.trim()][0] ?? '';
  return `<span class="${klass} txt">${escapeHtml(first.toUpperCase())}</span>`;
}

/** The line under an entry's name. */
export function entrySubtitle(entry: Pick<LauncherEntry, 'kind' | 'path' | 'missing'>): string {
  if (entry.missing) return `已经不在了：${entry.path}`;
  if (entry.kind === 'store') return 'Flatpak / Snap 应用';
  if (entry.kind === 'link') return entry.path.replace(/^https?:\/\//i, '');
  if (entry.kind === 'desk') return '桌面上的快捷方式';
  if (entry.path === '' || entry.path.startsWith('::')) return '应用程序菜单里的程序';
  return entry.path;
}

/** A program's name without a leading "Microsoft " or "Google " and without a trailing blank and number. */
export function shortName(name: string): string {
  return name.replace(/^(?:Microsoft|Google) /, '').replace(/ \d+$/, '');
}

/** What an entry is: 文件夹, 文件, 网址, or 程序. */
export function kindLabel(entry: Pick<LauncherEntry, 'kind'>): string {
  return { folder: '文件夹', file: '文件', link: '网址' }[entry.kind] ?? '程序';
}
