// Helpers of the hosted-sync screens: the account code as it is typed, the e-mail check, and the size,
// share and date texts of the storage panel.

/** Upper case, digits and ASCII letters only. */
function codeChars(text: string): string {
  return text.toUpperCase().replace(/[^0-9A-Z]/g, '');
}

function groupsOfFour(text: string): string[] {
  return text.match(/.{1,4}/g) ?? [];
}

/**
 * The account code as the user types it: upper case, digits and letters only, in groups of four
 * joined by "-", with a leading "QB" kept as a group of its own (qb12 34ab cd56 78ef gh reads
 * QB-1234-ABCD-5678-EFGH). At most 16 code characters follow the "QB".
 */
export function formatAccountCode(text: string): string {
  const chars = codeChars(text);
  if (chars.startsWith('QB')) return ['QB', ...groupsOfFour(chars.slice(2, 18))].join('-');
  return groupsOfFour(chars.slice(0, 16)).join('-');
}

/** Rewrites the input's value as an account code, the caret staying after the same number of code characters. */
export function formatCodeInput(input: HTMLInputElement): void {
  const old = input.value;
  const caret = input.selectionStart ?? old.length;
  const before = codeChars(old.slice(0, caret)).length;
  const value = formatAccountCode(old);
  if (value === old) return;
  input.value = value;
  let pos = 0;
  for (let seen = 0; pos < value.length && seen < before; pos++) {
    if (/[0-9A-Z]/.test(value[pos]!)) seen++;
  }
  input.setSelectionRange(pos, pos);
}

/** What is wrong with a typed account code: "empty", "short", "confusing", or null when it is fine. */
export function accountCodeProblem(text: string): 'empty' | 'short' | 'confusing' | null {
  let chars = codeChars(text);
  if (chars === '') return 'empty';
  if (chars.length === 18 && chars.startsWith('QB')) chars = chars.slice(2);
  if (chars.length !== 16) return 'short';
  // Codes are made without these, so a code holding one was read wrong (0 for O, 1 for I).
  if (/[01IO]/.test(chars)) return 'confusing';
  return null;
}

/** Whether the text will do as a contact e-mail address. */
export function isEmail(text: string): boolean {
  const t = text.trim();
  if (t === '' || t.length > 100) return false;
  if (/[\s"<>()[\],;:\\]/.test(t)) return false;
  const at = t.indexOf('@');
  if (at < 1 || t.indexOf('@', at + 1) !== -1) return false;
  const domain = t.slice(at + 1);
  // A "." with something on both sides, and no empty label anywhere.
  return /.\../.test(domain) && !domain.includes('..');
}

const KIB = 1024;
const MIB = 1024 * KIB;
const GIB = 1024 * MIB;

/** The number rounded to `places` decimals and written without trailing zeros (1.5, not 1.50). */
function rounded(value: number, places: number): string {
  const f = 10 ** places;
  return String(Math.round(value * f) / f);
}

/** A storage amount: "12.3 GB", "1.5 GB", "0.49 GB", "37 MB", "1 KB", "0 MB". */
export function quotaSizeText(bytes: number): string {
  if (bytes >= GIB) {
    const gib = bytes / GIB;
    return `${rounded(gib, gib >= 10 ? 1 : 2)} GB`;
  }
  if (bytes >= 100 * MIB) return `${rounded(bytes / GIB, 2)} GB`;
  if (bytes >= MIB) return `${Math.round(bytes / MIB)} MB`;
  if (bytes > 0) return `${Math.max(1, Math.round(bytes / KIB))} KB`;
  return '0 MB';
}

/** The share of the quota in use, 0-100; null without a quota. */
export function usedPercent(used: number, quota: number | null | undefined): number | null {
  if (!quota || quota <= 0) return null;
  return Math.min(100, Math.max(0, (used / quota) * 100));
}

/** "3 月 5 日" for "YYYY-MM-DD" of this year, "2025 年 3 月 5 日" for another year; other texts unchanged. */
export function shortDateText(text: string, now: Date = new Date()): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return text;
  const day = `${Number(m[2])} 月 ${Number(m[3])} 日`;
  return Number(m[1]) === now.getFullYear() ? day : `${Number(m[1])} 年 ${day}`;
}
