// The note date format: how the note lists and the editor say when a note was changed.
import { parseDateTime } from '../util';

const WEEKDAYS = ['日', '一', '二', '三', '四', '五', '六'] as const;

function two(n: number): string {
  return String(n).padStart(2, '0');
}

/** Days since 1970-01-01 of the local calendar date, so that differences count calendar days. */
function dayNumber(date: Date): number {
  return Math.round(Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()) / 86_400_000);
}

/**
 * When a note was changed, as its lists show it: "14:30" today, "明天 14:30", "昨天 14:30", "周一 14:30"
 * for another day of this week (Monday to Sunday), else the date without a time ("3 月 5 日", with the
 * year before it in another year). An unreadable text comes back unchanged.
 */
export function noteTimeText(text: string, now: Date): string {
  const date = parseDateTime(text);
  if (!date) return text;
  const time = `${two(date.getHours())}:${two(date.getMinutes())}`;
  const diff = dayNumber(date) - dayNumber(now);
  if (diff === 0) return time;
  if (diff === 1) return `明天 ${time}`;
  if (diff === -1) return `昨天 ${time}`;
  const monday = dayNumber(now) - ((now.getDay() + 6) % 7);
  const day = dayNumber(date);
  if (day >= monday && day < monday + 7) return `周${WEEKDAYS[date.getDay()]} ${time}`;
  const md = `${date.getMonth() + 1} 月 ${date.getDate()} 日`;
  return date.getFullYear() === now.getFullYear() ? md : `${date.getFullYear()} 年 ${md}`;
}
