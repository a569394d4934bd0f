// Dates and times as the pages read and write them. Every time travels as a local-time text "YYYY-MM-DD HH:MM"
// (a "T" in place of the blank is read too); a Date here is that local time. The texts are the short Chinese ones
// the cards, lists and the quick box show: 明天 09:00, 3月8日 周五 14:30, 5 分钟前.
//
// "Today" and "now" are the browser's clock at the call (tests set it with a fake clock). Every function takes
// absent or unreadable input without failing: nothing for a date, the empty text for a text.
import { localDate, localDayNumber, monthLength } from './calendar';

const TIME_TEXT = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})/;

/** The weekday characters by a Date's day of the week: 日 for Sunday (0), 一 for Monday … 六 for Saturday. */
export const WEEKDAY_NAMES = ['日', '一', '二', '三', '四', '五', '六'] as const;

const NEAR_DAYS: Readonly<Record<number, string>> = { [-1]: '昨天', 0: '今天', 1: '明天', 2: '后天' };

/** A number of at most two digits as two: 9 reads "09". */
export function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

function pad4(n: number): string {
  return n < 0 ? `-${String(-n).padStart(4, '0')}` : String(n).padStart(4, '0');
}

/**
 * The local date and time of a time text that begins "YYYY-MM-DD HH:MM" (or with "T" for the blank); anything may
 * follow (seconds, for example). Nothing when the text does not begin so, or names no real date and time
 * (month 13, 30 February, 24:00).
 */
export function parseDateTime(text: string | null | undefined): Date | null {
  if (typeof text !== 'string') return null;
  const m = TIME_TEXT.exec(text);
  if (!m) return null;
  const [year, month, day, hour, minute] = m.slice(1, 6).map(Number) as [number, number, number, number, number];
  if (month < 1 || month > 12 || day < 1 || day > monthLength(year, month)) return null;
  if (hour > 23 || minute > 59) return null;
  return localDate(year, month, day, hour, minute);
}

/** "YYYY-MM-DD" of the date's local day. */
export function dateKey(date: Date): string {
  return `${pad4(date.getFullYear())}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

/** "YYYY-MM-DD HH:MM" of the date's local time: the form every time is stored in. */
export function dateTimeKey(date: Date): string {
  return `${dateKey(date)} ${pad2(date.getHours())}:${pad2(date.getMinutes())}`;
}

/** The same hour and minute n calendar days later (n may be negative). */
export function addDays(date: Date, n: number): Date {
  const moved = new Date(date.getTime());
  moved.setDate(moved.getDate() + n);
  return moved;
}

/** Days of the date's month, 28-31. */
export function daysInMonth(date: Date): number {
  return monthLength(date.getFullYear(), date.getMonth() + 1);
}

/** 1 (Monday) … 7 (Sunday). */
export function isoWeekday(date: Date): number {
  return date.getDay() === 0 ? 7 : date.getDay();
}

/** Which week of its month the date lies in: the day of the month divided by 7, rounded up (1-5). */
export function weekOfMonth(date: Date): number {
  return Math.ceil(date.getDate() / 7);
}

/** The "HH:MM" part of a time text (its characters 12-16); empty when the text is shorter. */
export function timeOf(text: string | null | undefined): string {
  return typeof text === 'string' ? text.slice(11, 16) : '';
}

/**
 * A length of time in minutes and hours: 1 分钟 … 59 分钟, then 1 小时, 1 小时 5 分. Counts whole minutes,
 * at least one.
 */
export function durationText(seconds: number): string {
  const total = Number.isFinite(seconds) ? Math.floor(seconds / 60) : 0;
  const minutes = Math.max(1, total);
  if (minutes < 60) return `${minutes} 分钟`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? `${hours} 小时` : `${hours} 小时 ${rest} 分`;
}

/** A stopwatch text: 1:05 under an hour, 1:02:05 from an hour on. Negative times read as 0:00. */
export function clockText(ms: number): string {
  const total = Number.isFinite(ms) ? Math.max(0, Math.floor(ms / 1000)) : 0;
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  if (hours === 0) return `${minutes}:${pad2(seconds)}`;
  return `${hours}:${pad2(minutes)}:${pad2(seconds)}`;
}

/** "周一" … "周日". */
export function weekdayText(date: Date): string {
  return `周${WEEKDAY_NAMES[date.getDay()] ?? ''}`;
}

/** Calendar days from today to the date's day (negative before today). */
function daysFromToday(date: Date, now: Date): number {
  return localDayNumber(date) - localDayNumber(now);
}

/** 3月8日, with the year in front (2027年1月5日) when it is not the year of `now`. */
function monthDayText(date: Date, now: Date): string {
  const monthDay = `${date.getMonth() + 1}月${date.getDate()}日`;
  return date.getFullYear() === now.getFullYear() ? monthDay : `${date.getFullYear()}年${monthDay}`;
}

/**
 * The day of a time text as people say it: 昨天, 今天, 明天, 后天 near today; otherwise 3月8日 (with the year
 * when it is another year), followed by the weekday (3月8日 周五) unless `withWeekday` is false.
 */
export function dayText(text: string | null | undefined, withWeekday = true): string {
  const date = parseDateTime(text);
  if (!date) return '';
  const now = new Date();
  const near = NEAR_DAYS[daysFromToday(date, now)];
  if (near !== undefined) return near;
  const day = monthDayText(date, now);
  return withWeekday ? `${day} ${weekdayText(date)}` : day;
}

/** The day and time of a due text: 明天 09:00, 3月8日 周五 14:30. */
export function dueText(text: string | null | undefined): string {
  const day = dayText(text);
  return day === '' ? '' : `${day} ${timeOf(text)}`;
}

/** How long ago a time was: 刚刚, 5 分钟前, 今天 08:15, 昨天, 3月8日 (2025年3月8日 in another year). */
export function relativeTime(text: string | null | undefined): string {
  const date = parseDateTime(text);
  if (!date) return '';
  const now = new Date();
  const ago = now.getTime() - date.getTime();
  if (ago < 60_000) return '刚刚';
  if (ago < 3_600_000) return `${Math.floor(ago / 60_000)} 分钟前`;
  const days = daysFromToday(date, now);
  if (days === 0) return `今天 ${timeOf(text)}`;
  if (days === -1) return '昨天';
  return monthDayText(date, now);
}

/** The greeting for an hour of the day (the current one when not given). */
export function greeting(hour: number = new Date().getHours()): string {
  if (hour < 5) return '夜深了';
  if (hour < 11) return '早上好';
  if (hour < 13) return '中午好';
  if (hour < 18) return '下午好';
  return '晚上好';
}

