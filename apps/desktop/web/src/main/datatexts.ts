// The time and size texts of the data section and the trash view. Pure: "now" is given.
import { pad2, parseDateTime } from '../util';

const DAY_MS = 86_400_000;
/** Days an entry stays in the trash before it is purged. */
export const KEEP_DAYS = 30;

function dateOf(text: string): Date | null {
  return parseDateTime(text.replace('T', ' ').slice(0, 16));
}

/** "今天 HH:MM", "昨天 HH:MM", else "{M} 月 {D} 日 HH:MM"; an unreadable text as it is. */
export function backupTime(text: string, now: Date): string {
  const d = dateOf(text);
  if (!d) return text;
  const hm = `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
  const day = (x: Date): number => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
  const diff = Math.round((day(now) - day(d)) / DAY_MS);
  if (diff === 0) return `今天 ${hm}`;
  if (diff === 1) return `昨天 ${hm}`;
  return `${d.getMonth() + 1} 月 ${d.getDate()} 日 ${hm}`;
}

/** Size text of a folder move: "不到 1 MB" below 1 MiB, else whole MB. */
export function moveSize(bytes: number): string {
  return bytes < 1024 * 1024 ? '不到 1 MB' : `${Math.floor(bytes / (1024 * 1024))} MB`;
}

/** "还剩 {n} 天" with n = 30 minus the whole days since the deletion, else "马上会彻底删除". */
export function daysLeftText(deletedAt: string, now: Date): string {
  const d = dateOf(deletedAt);
  if (!d) return '';
  const left = KEEP_DAYS - Math.max(0, Math.floor((now.getTime() - d.getTime()) / DAY_MS));
  return left > 0 ? `还剩 ${left} 天` : '马上会彻底删除';
}
