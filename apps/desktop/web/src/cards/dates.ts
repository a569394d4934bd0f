// Date texts of the pop-up cards. Days are counted by calendar date in local time, never by elapsed
// hours, so 23:59 today and 00:01 tomorrow are one day apart.

// The cards module imports nothing (the card pages load it beside util, never through it), so it keeps its own
// weekday table and day count; util's WEEKDAY_NAMES is the same table.
const WEEKDAYS = ['日', '一', '二', '三', '四', '五', '六'] as const;

function two(n: number): string {
  return String(n).padStart(2, '0');
}

/** "HH:MM" of the date. */
function clock(date: Date): string {
  return `${two(date.getHours())}:${two(date.getMinutes())}`;
}

/** The weekday character: 日 for Sunday, 一 for Monday … 六 for Saturday. */
function weekdayChar(date: Date): string {
  return WEEKDAYS[date.getDay()]!;
}

/** Calendar days from `now`'s date to `date`'s date (negative for earlier days). */
function dayDiff(date: Date, now: Date): number {
  const a = Date.UTC(date.getFullYear(), date.getMonth(), date.getDate());
  const b = Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
  return Math.round((a - b) / 86_400_000);
}

/** How long ago: "59 分钟前", "1 小时前", "1 天前". */
export function minutesAgoText(minutes: number): string {
  const m = Math.max(0, Math.floor(minutes));
  if (m < 60) return `${m} 分钟前`;
  if (m < 1440) return `${Math.floor(m / 60)} 小时前`;
  return `${Math.floor(m / 1440)} 天前`;
}

/** A card's date: "3 月 8 日", with "2027 年 " before it when the year is not this year. */
export function cardDateText(date: Date, now: Date): string {
  const day = `${date.getMonth() + 1} 月 ${date.getDate()} 日`;
  return date.getFullYear() === now.getFullYear() ? day : `${date.getFullYear()} 年 ${day}`;
}

/** When something will ring: "今天 09:00", "明天 09:00", "周五 09:00" within the week ahead, else the date and time. */
export function cardWhenText(date: Date, now: Date): string {
  const days = dayDiff(date, now);
  if (days === 0) return `今天 ${clock(date)}`;
  if (days === 1) return `明天 ${clock(date)}`;
  if (days >= 2 && days <= 6) return `周${weekdayChar(date)} ${clock(date)}`;
  return `${cardDateText(date, now)} ${clock(date)}`;
}

/** When something was due: "09:00" today, "昨天 09:00", else the date and time. */
export function cardPastText(date: Date, now: Date): string {
  const days = dayDiff(date, now);
  if (days === 0) return clock(date);
  if (days === -1) return `昨天 ${clock(date)}`;
  return `${cardDateText(date, now)} ${clock(date)}`;
}

/** The date line of the morning card: "3 月 8 日 周日". */
export function cardDayText(date: Date): string {
  return `${date.getMonth() + 1} 月 ${date.getDate()} 日 周${weekdayChar(date)}`;
}

/** The date, weekday and time: "3 月 8 日 周日 21:30". */
export function cardFullText(date: Date, now: Date): string {
  return `${cardDateText(date, now)} 周${weekdayChar(date)} ${clock(date)}`;
}
