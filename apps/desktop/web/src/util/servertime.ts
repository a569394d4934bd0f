// Times that come from the sync server. The server writes every time (when a pairing code or a phone's number
// expires, when a computer or phone was paired and last seen) in UTC as "YYYY-MM-DD HH:MM" or
// "YYYY-MM-DD HH:MM:SS". The pages read every other time as local, so these are turned into the local text of
// the same moment here, once, where the back end's answers arrive (api.ts); everything after that (relative
// times, "{M} 月 {D} 日 {HH:MM} 前有效", the phone wait's expiry) reads them like any local time, against the
// same clock.
import { dateTimeKey, pad2 } from './dates';

const SERVER_TIME = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?$/;

/**
 * The local "YYYY-MM-DD HH:MM" text (with ":SS" when the server gave seconds) of the server's UTC text; a text
 * that is not such a time (empty, or a real date and time it cannot be) comes back unchanged.
 */
export function serverTimeToLocal(text: string): string {
  const m = SERVER_TIME.exec(text.trim());
  if (!m) return text;
  const [year, month, day, hour, minute] = m.slice(1, 6).map(Number) as [number, number, number, number, number];
  const second = m[6] === undefined ? 0 : Number(m[6]);
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return text;
  const ms = Date.UTC(year, month - 1, day, hour, minute, second);
  const date = new Date(ms);
  // Date.UTC rolls 30 February over into March: such a text names no moment.
  if (date.getUTCDate() !== day) return text;
  const local = dateTimeKey(date);
  return m[6] === undefined ? local : `${local}:${pad2(date.getSeconds())}`;
}

/** The same for a time that may be absent (a device never seen): null stays null. */
function optionalToLocal(text: string | null | undefined): string | null {
  return typeof text === 'string' ? serverTimeToLocal(text) : null;
}

/** A code that expires, with its expiry in local time; any other answer unchanged. */
export function localExpiry<T extends { expires_at: string }>(answer: T): T {
  return answer && typeof answer.expires_at === 'string' ? { ...answer, expires_at: serverTimeToLocal(answer.expires_at) } : answer;
}

/** The space's computers or phones with when each was paired and last seen in local time; any other answer unchanged. */
export function localDeviceTimes<T extends { created_at: string; last_seen: string | null }>(list: T[]): T[] {
  if (!Array.isArray(list)) return list;
  return list.map((d) => ({
    ...d,
    created_at: typeof d.created_at === 'string' ? serverTimeToLocal(d.created_at) : d.created_at,
    last_seen: optionalToLocal(d.last_seen),
  }));
}
