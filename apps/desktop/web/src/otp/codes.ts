// Helpers of the two-factor code lists of the quick box and the main page: which words open the list,
// its order and filter, the grouped code, the countdown ring and the coloured letter badge.
import { escapeHtml, TAG_COLORS, tagStyle } from '../util';

/** The fields of a listed code that the lists use. */
export interface OtpListEntry {
  name: string;
  acct: string;
  pinned: boolean;
  /** Local time text of the last copy; later times compare larger. Null when never used. */
  used_at: string | null;
  /** The user's own order. */
  pos: number;
}

/** With at most this many milliseconds left, the ring and the code warn that the code is about to change. */
export const SOON_MS = 5000;

const OTP_WORDS: ReadonlySet<string> = new Set(['2fa', 'otp', '验证码', 'yzm']);

/** Whether the text asks for the two-factor list. */
export function isOtpWord(text: string): boolean {
  return OTP_WORDS.has(text.trim().toLowerCase());
}

/** A code grouped for reading: 8 characters as 4 + 4, 6 as 3 + 3, others unchanged. */
export function groupCode(code: string): string {
  if (code.length === 8) return `${code.slice(0, 4)} ${code.slice(4)}`;
  if (code.length === 6) return `${code.slice(0, 3)} ${code.slice(3)}`;
  return code;
}

/** Whether the code's name or account holds the query, without case; an empty query matches nothing. */
export function otpMatches(entry: Pick<OtpListEntry, 'name' | 'acct'>, query: string): boolean {
  const q = query.trim().toLowerCase();
  return q !== '' && (entry.name.toLowerCase().includes(q) || entry.acct.toLowerCase().includes(q));
}

/** A sorted copy: pinned first, then the most recently used, then the user's own order. */
export function sortOtps<T extends OtpListEntry>(entries: readonly T[]): T[] {
  return [...entries].sort((a, b) => {
    if (a.pinned !== b.pinned) return a.pinned ? -1 : 1;
    const ua = a.used_at ?? '';
    const ub = b.used_at ?? '';
    if (ua !== ub) return ua > ub ? -1 : 1;
    return a.pos - b.pos;
  });
}

const BADGE_COLORS: readonly string[] = TAG_COLORS.filter((c) => c !== 'gray');

/** The badge colour of a name: a hash over its code points picks one of the eight bright category colours. */
export function badgeColor(name: string): string {
  let hash = 0;
  for (const ch of name) hash = (Math.imul(hash, 31) + ch.codePointAt(0)!) >>> 0;
  return BADGE_COLORS[hash % BADGE_COLORS.length]!;
}

/** The coloured tile with the first letter of the name ("?" for an empty name). */
export function letterBadge(name: string, extraClass = ''): string {
  const first = Array.from(name.trim())[0]?.toUpperCase() ?? '?';
  const cls = extraClass ? `lt ${extraClass}` : 'lt';
  return `<span class="${escapeHtml(cls)}" aria-hidden="true" style="${tagStyle(badgeColor(name))}">${escapeHtml(first)}</span>`;
}

const RADIUS = 9;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;

/** The ring that empties as the code's period runs out; "soon" in its last five seconds. */
export function countdownRing(msLeft: number, periodS: number, size = 22): string {
  const fraction = periodS > 0 ? Math.min(1, Math.max(0, msLeft / (periodS * 1000))) : 0;
  const offset = (CIRCUMFERENCE * (1 - fraction)).toFixed(2);
  const cls = msLeft <= SOON_MS ? 'ring soon' : 'ring';
  return (
    `<svg class="${cls}" width="${size}" height="${size}" viewBox="0 0 22 22" aria-hidden="true">` +
    `<circle class="bg" cx="11" cy="11" r="${RADIUS}"></circle>` +
    `<circle class="fg" cx="11" cy="11" r="${RADIUS}" stroke-dasharray="${CIRCUMFERENCE.toFixed(2)}" stroke-dashoffset="${offset}"></circle>` +
    '</svg>'
  );
}
