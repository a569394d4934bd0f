// The sync section's decisions without the page: which screen the sync box shows, when a status change may redraw
// it, the password meter, the drive badges, folder comparison, the device-limit message, the phone's system and
// the lines of the recovery card. Pure: no page, no commands.
import type { SyncStatus } from '../util';

/** A step of the sync screens, or null for the status screens. */
export type SyncStep =
  | 'choose' | 'pick' | 'first' | 'join' | 'server'
  | 'ways' | 'ojoin' | 'phone' | 'phonepw' | 'pair' | 'recover' | 'setup';

/** The screen the sync box shows. */
export type SyncScreen = SyncStep | 'keys' | 'unlock' | 'folder' | 'hosted' | 'server-status';

/**
 * The screen for a status and an open step: an open step (or "choose" while off), the keys screen, the password
 * screen of a space without one, the unlock screen, then the status screen of the kind of sync.
 */
export function syncScreen(status: SyncStatus | null, step: SyncStep | null): SyncScreen {
  const state = status?.state ?? 'off';
  if (step) return step;
  if (state === 'off') return 'choose';
  if (state === 'keys_lost' || state === 'keys_retry') return 'keys';
  if (state === 'locked') return status?.need_setup ? 'setup' : 'unlock';
  if (status?.kind === 'folder') return 'folder';
  if (status?.official) return 'hosted';
  return 'server-status';
}

/**
 * Whether a `sync-status` may redraw the sync box: not while a step is open, and not when the state stayed "off"
 * or stayed "locked" (a half-typed password stays).
 */
export function statusRedraws(before: SyncStatus | null, after: SyncStatus, stepOpen: boolean): boolean {
  if (stepOpen) return false;
  const was = before?.state ?? 'off';
  if (was === after.state && (was === 'off' || was === 'locked')) return false;
  return true;
}

/** Whether the section list's sync dot shows: the sync needs the user. */
export function syncNeedsAttention(status: SyncStatus | null): boolean {
  if (!status) return false;
  const s = status.state;
  return s === 'locked' || s === 'outdated' || s === 'keys_lost' || (s === 'offline' && status.kind === 'folder');
}

/** The length meter of a new password: nothing while empty, "还差 {k} 位" below 8, "够长了" from 8. */
export function meterText(password: string): { text: string; ok: boolean } {
  const n = [...password].length;
  if (n === 0) return { text: '', ok: false };
  if (n < 8) return { text: `还差 ${8 - n} 位`, ok: false };
  return { text: '够长了', ok: true };
}

/** A drive's badge: its letter and colour by the candidate's label. */
export function driveBadge(label: string): { text: string; color: 'green' | 'blue' | 'teal' | 'gray' } {
  const lower = label.toLowerCase();
  if (label.includes('坚果')) return { text: '坚', color: 'green' };
  if (lower.includes('onedrive')) return { text: 'O', color: 'blue' };
  if (label.includes('百度')) return { text: '百', color: 'blue' };
  if (lower.includes('dropbox')) return { text: 'D', color: 'teal' };
  if (lower.includes('icloud')) return { text: 'i', color: 'gray' };
  return { text: [...label][0] ?? '?', color: 'gray' };
}

/** Two folder paths name the same folder: compared without letter case and without trailing separators. */
export function sameFolder(a: string, b: string): boolean {
  const norm = (p: string): string => p.trim().replace(/[\\/]+$/, '').toLowerCase();
  return !!a.trim() && norm(a) === norm(b);
}

/** The device count a refusal names ("已经有 {n} 台设备"), or null when it names none. */
export function deviceLimitIn(message: string): number | null {
  const m = /已经有\s*(\d+)\s*台设备/.exec(message);
  return m ? Number(m[1]) : null;
}

/** The hosted account is at its device maximum. */
export function atDeviceLimit(status: SyncStatus | null): number | null {
  const a = status?.official ? status.account : null;
  if (!a || !a.max_devices) return null;
  return a.devices >= a.max_devices ? a.devices : null;
}

/** The phone's system as its name suggests: Android for the names of Android makers, else iPhone. */
export function phoneSystem(name: string): 'android' | 'iphone' {
  return /安卓|android|华为|小米|oppo|vivo|荣耀|三星|pixel/i.test(name) ? 'android' : 'iphone';
}

/** The two code lines of the recovery card: "QBR-" and the first four groups, then four blanks and the rest. */
export function cardCodeLines(code: string): [string, string] {
  const body = code.startsWith('QBR-') ? code.slice(4) : code;
  const groups = body.split('-').filter(Boolean);
  return [`QBR-${groups.slice(0, 4).join('-')}`, `    ${groups.slice(4).join('-')}`];
}

/** The recovery card's file name: "趣布恢复码_{YYYY-MM-DD}.png" of the local day. */
export function cardFileName(now: Date): string {
  const p = (n: number): string => String(n).padStart(2, '0');
  return `趣布恢复码_${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())}.png`;
}

/** The eight digits of a phone join with a gap after the fourth. */
export function phoneDigits(code: string): string {
  return code.length === 8 ? `${code.slice(0, 4)} ${code.slice(4)}` : code;
}

/** A server address without its port ("sync.example.com:443" → "sync.example.com"). */
export function hostOnly(server: string): string {
  const m = /^(\[[^\]]+\]|[^:]+)(:\d+)?$/.exec(server.trim());
  return m ? m[1]! : server;
}

/** "HH:MM" of a local "YYYY-MM-DD HH:MM[:SS]" time, else the text. */
export function hhmm(text: string): string {
  const m = /(\d{2}):(\d{2})(?::\d{2})?$/.exec(text.trim());
  return m ? `${m[1]}:${m[2]}` : text;
}

/** "{M} 月 {D} 日 {HH:MM}" of a local time, else the text. */
export function monthDayTime(text: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})/.exec(text.trim());
  return m ? `${Number(m[2])} 月 ${Number(m[3])} 日 ${m[4]}:${m[5]}` : text;
}
