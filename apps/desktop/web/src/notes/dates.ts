// The note date format: how the note lists and the editor say when a note was changed.
import { isoWeekday, localDayNumber, pad2, parseDateTime, weekdayText } from '../util';

/**
 * When a note was changed, as its lists show it: "14:30" today, "明天 14:30", "昨天 14:30", "周一 14:30"
 * for another day of this week (Monday to Sunday), else the date without a time ("3 月 5 日", with the
 * year before it in another year). An unreadable text comes back unchanged.
 */
export function noteTimeText(text: string, now: Date): string {
  const date = parseDateTime(text);
  if (!date) return text;
  const time = `${pad2(date.getHours())}:${pad2(date.getMinutes())}`;
  const day = localDayNumber(date);
  const today = localDayNumber(now);
  if (day === today) return time;
  if (day === today + 1) return `明天 ${time}`;
  if (day === today - 1) return `昨天 ${time}`;
  const monday = today - (isoWeekday(now) - 1);
  if (day >= monday && day < monday + 7) return `${weekdayText(date)} ${time}`;
  const md = `${date.getMonth() + 1} 月 ${date.getDate()} 日`;
  return date.getFullYear() === now.getFullYear() ? md : `${date.getFullYear()} 年 ${md}`;
}
