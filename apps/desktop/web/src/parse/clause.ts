// One clause of typed Chinese (明天下午3点开会, 每月15号交房租, 提前一天提醒我准备材料) read into its time,
// date, repeat rule, urgency, advance notice and title, and the reminder items built from them.
//
// The clause is read in fixed steps over a working copy. Each step consumes the phrase it recognises by putting
// two markers (U+0001) in its place, so an earlier step always wins a word and later steps can test whether a
// consumed phrase stands right before or after them. Everything is worked out on the wall-clock fields of the
// given "now"; nothing here reads the browser's clock.
import {
  NO_TIME,
  addDays,
  dateTimeKey,
  daysInMonth,
  findTag,
  isoWeekday,
  localDayNumber,
  lunarText,
  monthdaysRule,
  newRepeat,
  nextOccurrence,
  pad2,
  repeatMatches,
  type Repeat,
  WEEKDAY_NAMES,
  weekdayText,
} from '../util';
import { guessCategory } from './guess';
import { MARK, MARKS, cleanTitle } from './title';

/** A reminder the parser proposes; the saving step turns it into a `Reminder`. */
export interface ReminderItem {
  type: 'reminder';
  title: string;
  /** Detail lines joined with "，". */
  detail: string;
  tag: string | null;
  /** "YYYY-MM-DD HH:MM", or `NO_TIME` for an undated to-do. */
  due: string;
  repeat: Repeat;
  urgent: boolean;
  /** Device uids the reminder is limited to; empty = every device. */
  only_on: string[];
  /** When the time was guessed, the sentence that says so; else empty. */
  guess: string;
  /** A date without a time, shown on its day without ringing. */
  allday: boolean;
}

/** A note the parser proposes. */
export interface NoteItem {
  type: 'note';
  title: string;
  body: string;
  /** Note-folder id or null. */
  tag: string | null;
  /** To be linked to the first reminder saved with it. */
  link: boolean;
}

export type CaptureItem = ReminderItem | NoteItem;

/** What one clause yields. */
export interface ClauseResult {
  items: ReminderItem[];
  /** The clause says when. */
  hasWhen: boolean;
  title: string;
  /** The calendar day the clause named (midnight), or null; carried to the next clause. */
  date: Date | null;
}

/** A time of day: hour 0-24 (24 = midnight at the end of the day), minute, day part (may be empty). */
export interface TimeOfDay {
  hour: number;
  minute: number;
  part: string;
  /** Written as 8:30 without a day part: kept as written, never moved to the evening. */
  colon: boolean;
}

// ---- Numbers and times -------------------------------------------------------------------------

const DIGITS: Readonly<Record<string, number>> = {
  零: 0, 〇: 0, 一: 1, 二: 2, 两: 2, 三: 3, 四: 4, 五: 5, 六: 6, 七: 7, 八: 8, 九: 9,
};

/**
 * The value of a number as the patterns write it: one or two ASCII digits, or a Chinese numeral of
 * up to three characters ([tens]十[units], or a single digit character). Null when it has none.
 */
export function numberValue(text: string): number | null {
  if (/^[0-9]{1,2}$/.test(text)) return Number(text);
  const tens = /^([一二两三四五六七八九]?)十([一二三四五六七八九]?)$/.exec(text);
  if (tens) {
    const high = tens[1] ? DIGITS[tens[1]]! : 1;
    const low = tens[2] ? DIGITS[tens[2]]! : 0;
    return high * 10 + low;
  }
  return text.length === 1 && text in DIGITS ? DIGITS[text]! : null;
}

/** The hour each day part stands for. */
const PART_HOURS: Readonly<Record<string, number>> = {
  凌晨: 6, 早上: 9, 早晨: 9, 清早: 9, 上午: 9, 中午: 12, 下午: 15, 傍晚: 18, 晚上: 20, 夜里: 22, 夜间: 22, 深夜: 23,
  半夜: 23,
};
const AFTERNOON_PARTS = new Set(['下午', '傍晚', '晚上', '夜里', '夜间', '深夜']);
const NIGHT_PARTS = new Set(['晚上', '夜里', '夜间', '深夜', '半夜']);

/** A time of day from a day part, hour and minute; nothing for an hour above 24 or a minute above 59. */
export function makeTime(part: string, hour: number, minute: number, colon: boolean): TimeOfDay | null {
  if (hour > 24 || minute > 59 || hour < 0 || minute < 0) return null;
  if (colon && part === '') return { hour, minute, part, colon: true };
  let h = hour;
  if ((AFTERNOON_PARTS.has(part) && h < 12) || (part === '中午' && h < 6)) h += 12;
  else if (NIGHT_PARTS.has(part) && h === 12) h = 24;
  else if ((part === '凌晨' || part === '半夜') && h === 12) h = 0;
  return { hour: h, minute, part, colon: false };
}

/** The days a text of month days names: 1-31, and 32 for the last day (1到5号, 1、15号和月底). */
export function monthdaysList(text: string): number[] {
  const days = new Set<number>();
  let previous: number | null = null;
  let range = false;
  for (const m of text.matchAll(/(月底|月末|最后一天)|(到|至|-|–|~)|(\d{1,2}|[零〇一二两三四五六七八九十]{1,3})/g)) {
    if (m[2]) {
      range = true;
      continue;
    }
    const value = m[1] ? 32 : numberValue(m[3]!);
    if (value === null) continue;
    if (range && previous !== null && value > previous) {
      for (let d = previous + 1; d < value && d <= 31; d++) days.add(d);
    }
    if ((value >= 1 && value <= 31) || value === 32) days.add(value);
    previous = value;
    range = false;
  }
  return [...days];
}

// ---- Patterns ----------------------------------------------------------------------------------

const NUM = '(?:\\d{1,2}|[零〇一二两三四五六七八九十]{1,3})';
const WEEK = '(?:周|星期|礼拜)';
/** A weekday's character (天 says 日 too), as a character class. */
const WEEKDAY_CHAR = `[${WEEKDAY_NAMES.join('')}天]`;
const WEEKDAY = `(?:${WEEKDAY_CHAR}|[1-7](?!\\s*[\\d:：.点时]))`;
const WEEKDAY_LIST = `${WEEK}${WEEKDAY}(?:[、，,和及与]?${WEEK}?${WEEKDAY})*`;
const PART = '(凌晨|早上|早晨|清早|上午|中午|下午|傍晚|晚上|夜里|夜间|深夜|半夜)';
const MINUTE_WORD = `(半|一刻|三刻|${NUM})`;
/** Day part, hour, then the colon form or 点/时 with an optional minute. Groups: part, hour, colon minute, 点, minute. */
const CLOCK = `${PART}?\\s*(${NUM})\\s*(?:[:：]\\s*(\\d{2})|([点时])(?:钟|整)?(?:\\s*${MINUTE_WORD}\\s*分?)?)`;
/** As CLOCK, but 点/时 may be missing (for the ends of a time range). */
const LOOSE_CLOCK = `${PART}?\\s*(${NUM})\\s*(?:[:：]\\s*(\\d{2})|([点时])(?:钟|整)?(?:\\s*${MINUTE_WORD}\\s*分?)?)?`;
/** The ISO weekday (Monday 1 … Sunday 7) of a weekday character or digit. */
function weekdayValue(ch: string): number {
  const at = (WEEKDAY_NAMES as readonly string[]).indexOf(ch === '天' ? '日' : ch);
  return at < 0 ? Number(ch) : at === 0 ? 7 : at;
}

/** The distinct weekdays of a weekday list, in rising order. */
function weekdaysOf(list: string): number[] {
  const body = list.replace(new RegExp(WEEK, 'g'), ' ');
  const found = [...body.matchAll(new RegExp(WEEKDAY, 'g'))].map((m) => weekdayValue(m[0]));
  return [...new Set(found)].sort((a, b) => a - b);
}

function minuteValue(word: string | undefined): number | null {
  if (word === undefined) return 0;
  if (word === '半') return 30;
  if (word === '一刻') return 15;
  if (word === '三刻') return 45;
  return numberValue(word);
}

/** The time of a CLOCK (or LOOSE_CLOCK) match's groups from `at`; nothing when it names none. */
function clockTime(m: RegExpExecArray, at: number, fallbackPart = ''): TimeOfDay | null {
  const part = m[at] ?? fallbackPart;
  const hour = numberValue(m[at + 1]!);
  if (hour === null) return null;
  if (m[at + 2] !== undefined) return makeTime(part, hour, Number(m[at + 2]), true);
  const minute = minuteValue(m[at + 4]);
  return minute === null ? null : makeTime(part, hour, minute, false);
}

// ---- Dates -------------------------------------------------------------------------------------

function dayOf(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate());
}

function atTime(day: Date, hour: number, minute: number): Date {
  return new Date(day.getFullYear(), day.getMonth(), day.getDate(), hour, minute);
}

/** The date `months` calendar months on, its day capped at the target month's length; time kept. */
function addMonths(date: Date, months: number): Date {
  const first = new Date(date.getFullYear(), date.getMonth() + months, 1, date.getHours(), date.getMinutes());
  first.setDate(Math.min(date.getDate(), daysInMonth(first)));
  return first;
}

function lastDayOfMonth(date: Date, monthsOn = 0): Date {
  const first = new Date(date.getFullYear(), date.getMonth() + monthsOn, 1);
  return new Date(first.getFullYear(), first.getMonth(), daysInMonth(first));
}

/** A real calendar day, or nothing (month 13, 30 February). */
function calendarDay(year: number, month: number, day: number): Date | null {
  if (month < 1 || month > 12 || day < 1) return null;
  const first = new Date(year, month - 1, 1);
  return day <= daysInMonth(first) ? new Date(year, month - 1, day) : null;
}

/** Now plus minutes, rounded up to the next multiple of `step` minutes. */
function roundedUp(now: Date, minutes: number, step = 5): Date {
  const t = new Date(now.getTime() + minutes * 60_000);
  t.setSeconds(0, 0);
  const extra = (step - (t.getMinutes() % step)) % step;
  return new Date(t.getTime() + extra * 60_000);
}

/** 3月6日（周五） */
export function dateWeekdayText(date: Date): string {
  return `${date.getMonth() + 1}月${date.getDate()}日（${weekdayText(date)}）`;
}

function hm(date: Date): string {
  return `${pad2(date.getHours())}:${pad2(date.getMinutes())}`;
}

/** 今天 9:00, 明天 15:00, 3月9日（周一）9:00: the day as people say it near `now`, then the time as H:MM. */
export function dayTimeText(date: Date, now: Date): string {
  const near = ['今天', '明天', '后天'][localDayNumber(date) - localDayNumber(now)];
  const day = near ?? dateWeekdayText(date);
  return `${day}${day.endsWith('）') ? '' : ' '}${date.getHours()}:${pad2(date.getMinutes())}`;
}

// ---- The working copy --------------------------------------------------------------------------

/** The clause being read: the text with consumed phrases marked. */
class Working {
  constructor(public text: string) {}

  /**
   * The first match of `re` (searched over the whole current text) that passes `test`, consumed: replaced by two
   * markers, with `keep` between them when given. Nothing when no match passes.
   */
  take(re: RegExp, test: (m: RegExpExecArray) => boolean = () => true, keep?: (m: RegExpExecArray) => string): RegExpExecArray | null {
    const global = new RegExp(re.source, re.flags.includes('g') ? re.flags : `${re.flags}g`);
    for (const m of this.text.matchAll(global)) {
      if (m[0] === '' || !test(m)) continue;
      const at = m.index;
      const kept = keep ? keep(m) : '';
      this.text = `${this.text.slice(0, at)}${MARK}${kept}${MARK}${this.text.slice(at + m[0].length)}`;
      return m;
    }
    return null;
  }

  before(m: RegExpExecArray): string {
    return this.text.slice(0, m.index);
  }
}

type Vague = '' | 'tomorrow' | 'days' | 'month' | 'week';

/** What the steps found in a clause. */
interface Found {
  urgent: boolean;
  vague: Vague;
  repeat: Repeat | null;
  lunarLine: string;
  date: Date | null;
  fallback: Date | null;
  weekdayOnly: boolean;
  lead: number;
  moment: Date | null;
  loose: boolean;
  offset: Date | null;
  times: TimeOfDay[];
  hint: string;
  /** Minutes of a time range, 0 without one. */
  range: number;
  deadline: boolean;
}

// ---- Steps 1-3 ---------------------------------------------------------------------------------

function readUrgency(w: Working, f: Found): void {
  const re = /(?<!不)(?:有?急事|紧急|加急(?!件)|很急|非常重要|特别重要|很重要|千万|务必)/;
  while (w.take(re)) f.urgent = true;
}

function readSomeday(w: Working, f: Found): void {
  if (w.take(/改天|回头|抽空|有空(?:的时候|时|了|再)?|有时间(?:的时候|时|了)?|找时间|找个时间|找点时间/)) f.vague = 'tomorrow';
  else if (w.take(/过几天|过些天/)) f.vague = 'days';
}

const LUNAR_MONTHS: Readonly<Record<string, number>> = { 十一: 11, 十二: 12, 正: 1, 冬: 11, 腊: 12 };
const LUNAR_RE = new RegExp(
  '(每年的?)?(?:阴历|农历)(生日|忌日|纪念日)?是?闰?(十一|十二|正|冬|腊|[一二三四五六七八九十]|\\d{1,2})月' +
    '(初[一二三四五六七八九十]|廿[一二三四五六七八九]|二十[一二三四五六七八九]|三十|二十|十[一二三四五六七八九]|十|\\d{1,2}|[一二三四五六七八九])[日号]?',
);

function lunarMonthDay(m: RegExpExecArray): [number, number] | null {
  const month = LUNAR_MONTHS[m[3]!] ?? numberValue(m[3]!);
  const day = numberValue(m[4]!.replace(/^初/, '').replace(/^廿/, '二十'));
  if (month === null || day === null || month < 1 || month > 12 || day < 1 || day > 30) return null;
  return [month, day];
}

function weeklyStep(m: RegExpExecArray): number {
  if (m[0].startsWith('隔周')) return 2;
  if (m[1] !== undefined) return (numberValue(m[1]) ?? 1) + 1;
  return numberValue(m[2]!) ?? 1;
}

function readRepeat(w: Working, f: Found, now: Date): void {
  const today = dayOf(now);
  const set = (fields: Partial<Repeat>): void => {
    f.repeat = newRepeat(fields);
  };
  const whole = w.text;
  // 1. Lunar dates, yearly or one-time.
  const lunar = w.take(LUNAR_RE, (m) => lunarMonthDay(m) !== null, (m) => m[2] ?? '');
  if (lunar) {
    const [month, day] = lunarMonthDay(lunar)!;
    if (lunar[1] || lunar[2] || /生日|忌日|纪念日/.test(whole)) {
      set({ kind: 'lunar_yearly', month, monthday: day });
    } else {
      const rule = newRepeat({ kind: 'lunar_yearly', month, monthday: day });
      for (let i = 0; i < 400; i++) {
        const day0 = addDays(today, i);
        if (repeatMatches(rule, today, day0)) {
          f.date = day0;
          break;
        }
      }
      f.lunarLine = `农历${lunarText(month, day)}`;
    }
    return;
  }
  // 2-3. Yearly.
  if (w.take(/每年的?今天/)) return set({ kind: 'yearly', month: now.getMonth() + 1, monthday: now.getDate() });
  const yearly = w.take(new RegExp(`每年的?(${NUM})月(${NUM})[日号]?`), (m) => {
    const month = numberValue(m[1]!);
    const day = numberValue(m[2]!);
    return month !== null && day !== null && month >= 1 && month <= 12 && day >= 1 && day <= 31;
  });
  if (yearly) return set({ kind: 'yearly', month: numberValue(yearly[1]!)!, monthday: numberValue(yearly[2]!)! });
  // 4-5. Month ends and the nth weekday of the month.
  if (w.take(/(?:每月|每个月)的?(?:最后一天|月底|月末|底)/)) return set({ kind: 'month_last' });
  const nth = w.take(new RegExp(`(?:每月|每个月)的?(?:第([一二三四五1-5])个|最后一?个)${WEEK}(${WEEKDAY_CHAR})`));
  if (nth) {
    const n = nth[1] === undefined ? -1 : (numberValue(nth[1]) ?? 1);
    return set({ kind: 'month_nth', nth: n, days: [weekdayValue(nth[2]!)] });
  }
  // 6. Week steps.
  const step = w.take(new RegExp(`(?:隔周|每隔(${NUM})个?${WEEK}|每(${NUM})个?${WEEK})的?(${WEEKDAY_LIST})?`));
  if (step) {
    const every = weeklyStep(step);
    const days = step[3] ? weekdaysOf(step[3]) : [isoWeekday(now)];
    return set({ kind: 'weekly', every: every > 1 ? every : 0, days });
  }
  // 7. Every N days.
  const interval = w.take(new RegExp(`每(${NUM})天`)) ?? w.take(new RegExp(`每隔(${NUM})天`));
  if (interval) {
    const n = numberValue(interval[1]!) ?? 1;
    return set({ kind: 'interval', every: interval[0].startsWith('每隔') ? n + 1 : n });
  }
  // 8. Weekdays.
  const weekly = w.take(new RegExp(`每个?(${WEEKDAY_LIST})`));
  if (weekly) return set({ kind: 'weekly', days: weekdaysOf(weekly[1]!) });
  // 9. Days of the month.
  const item = `(?:${NUM}[号日]?|月底|月末|最后一天)`;
  const monthly = w.take(new RegExp(`(?:每月|每个月)的?(${item}(?:[和、，,跟及到至\\-–~]${item})*)(?<=[号日底末天])`));
  if (monthly) {
    const rule = monthdaysRule(monthdaysList(monthly[1]!));
    if (rule) return set(rule);
  }
  // 10-12. Working days, every day, every week.
  if (w.take(/(?:每个?)?工作日(?!志)(?:每天)?|周一[到至]周五(?:每天)?/)) return set({ kind: 'weekdays' });
  const daily = w.take(/(每天|每日|每晚|每早)的?/);
  if (daily) {
    if (daily[1] === '每晚') f.hint = '晚上';
    if (daily[1] === '每早') f.hint = '早上';
    return set({ kind: 'daily' });
  }
  if (w.take(new RegExp(`每${WEEK}`))) set({ kind: 'weekly', days: [isoWeekday(now)] });
}

// ---- Steps 4-7 ---------------------------------------------------------------------------------

const LEAD_UNITS: Readonly<Record<string, number>> = { 分钟: 1, 小时: 60, 钟头: 60, 天: 1440 };

function readLead(w: Working, f: Found): void {
  const re = new RegExp(
    `提前(${NUM}|半)个?(分钟|小时|钟头|天|${WEEK})` +
      '(?:(?:提醒我|提醒|叫我|告诉我|通知我|做好准备|做准备|准备)(?:一下)?(?=$|[\\s\\p{P}\\u0001]))?',
    'u',
  );
  const m = w.take(re, (m) => m[1] === '半' || numberValue(m[1]!) !== null);
  if (!m) return;
  const amount = m[1] === '半' ? 0.5 : numberValue(m[1]!)!;
  f.lead = amount * (LEAD_UNITS[m[2]!] ?? 10_080);
}

function readYearDate(w: Working, f: Found, now: Date): void {
  if (f.date) return;
  const full = (m: RegExpExecArray): Date | null => {
    const month = numberValue(m[2]!);
    const day = numberValue(m[3]!);
    return month === null || day === null ? null : calendarDay(Number(m[1]), month, day);
  };
  const m =
    w.take(new RegExp(`(\\d{4})年(${NUM})月(${NUM})[日号]?`), (m) => full(m) !== null) ??
    w.take(/(?<!\d)(\d{4})[-/.](\d{1,2})[-/.](\d{1,2})(?!\d)/, (m) => full(m) !== null);
  if (m) {
    f.date = full(m);
    return;
  }
  const next = (m: RegExpExecArray): Date | null => {
    const month = numberValue(m[1]!);
    const day = numberValue(m[2]!);
    return month === null || day === null ? null : calendarDay(now.getFullYear() + 1, month, day);
  };
  const nextYear = w.take(new RegExp(`明年(${NUM})月(${NUM})[日号]?`), (m) => next(m) !== null);
  if (nextYear) f.date = next(nextYear);
}

function readRange(w: Working, f: Found): void {
  const re = new RegExp(`从?${LOOSE_CLOCK}\\s*(?:到|至|-|~|～|—|–|－)\\s*${LOOSE_CLOCK}`);
  let start: TimeOfDay | null = null;
  const m = w.take(re, (m) => {
    const firstColon = m[3] !== undefined;
    const secondWritten = m[8] !== undefined || m[9] !== undefined;
    if (!firstColon && !secondWritten) return false;
    start = clockTime(m, 1);
    const end = clockTime(m, 6, m[1] ?? '');
    if (!start || !end) return false;
    let minutes = end.hour * 60 + end.minute - (start.hour * 60 + start.minute);
    if (minutes <= 0 && end.hour < 12) minutes += 720;
    if (minutes <= 0) return false;
    f.range = minutes;
    return true;
  });
  if (m && start) f.times = [start];
}

function readOffsets(w: Working, f: Found, now: Date): void {
  const amount = `(\\d+\\.\\d+|${NUM}|半)个?(半)?个?`;
  const exact =
    w.take(new RegExp(`${amount}(分钟|小时|钟头|刻钟)(?:以后|之后|后)`)) ??
    w.take(new RegExp(`过${amount}(分钟|小时|钟头|刻钟)`));
  if (exact) {
    const n = exact[1] === '半' ? 0.5 : /\./.test(exact[1]!) ? Number(exact[1]) : (numberValue(exact[1]!) ?? 1);
    const unit = { 分钟: 1, 刻钟: 15, 小时: 60, 钟头: 60 }[exact[3]!] ?? 1;
    f.moment = new Date(now.getTime() + (n + (exact[2] ? 0.5 : 0)) * unit * 60_000);
    f.moment.setSeconds(0, 0);
    return;
  }
  const days = w.take(new RegExp(`(${NUM}|半)个?(天|日|${WEEK}|月|年)(?:以后|之后|后)`), (m) => m[1] === '半' || numberValue(m[1]!) !== null);
  if (days) {
    const n = days[1] === '半' ? 0.5 : numberValue(days[1]!)!;
    const unit = days[2]!;
    if (unit === '月' || unit === '年') {
      f.offset = n === 0.5 && unit === '月' ? addDays(now, 15) : addMonths(now, Math.trunc(n * (unit === '年' ? 12 : 1)));
    } else {
      f.offset = addDays(now, Math.trunc(n * (unit === '天' || unit === '日' ? 1 : 7)));
    }
    f.offset.setSeconds(0, 0);
    return;
  }
  const after = w.take(new RegExp(`过(${NUM})?天`));
  if (after) {
    f.date = addDays(dayOf(now), (after[1] && numberValue(after[1])) || 2);
    return;
  }
  if (w.take(/[过等待]?一会儿?(?!议)|(?:等会|待会)儿?(?!议)/)) {
    f.moment = roundedUp(now, 30, 1);
    f.loose = true;
    return;
  }
  if (w.take(/(?<![今明昨每傍])晚点儿?(?!名)/)) {
    f.moment = roundedUp(now, 120);
    f.loose = true;
  }
}

// ---- Step 8: days ------------------------------------------------------------------------------

const PREFIX = '(下下|下个|下|这个|这|本)?';

function prefixWeeks(prefix: string | undefined): number {
  if (prefix === '下' || prefix === '下个') return 7;
  if (prefix === '下下') return 14;
  return 0;
}

/** The day of this year (or next year when it lies before today), or nothing for no real date. */
function thisOrNextYear(month: number | null, day: number | null, today: Date): Date | null {
  if (month === null || day === null || month > 12 || day > 31) return null;
  const date = calendarDay(today.getFullYear(), month, day);
  if (!date) return null;
  return date < today ? calendarDay(today.getFullYear() + 1, month, day) : date;
}

/** A day of the month 1-31 written as a number, or nothing. */
function monthDayValue(text: string): number | null {
  const n = numberValue(text);
  return n !== null && n >= 1 && n <= 31 ? n : null;
}

/** Day `n` (capped at the month's length) of the month `months` on from today's; next month's when that is past. */
function monthDayFrom(today: Date, n: number, months: number): Date {
  const inMonth = (on: number): Date => {
    const first = new Date(today.getFullYear(), today.getMonth() + on, 1);
    return new Date(first.getFullYear(), first.getMonth(), Math.min(n, daysInMonth(first)));
  };
  const d = inMonth(months);
  return d < today ? inMonth(months + 1) : d;
}

function readDays(w: Working, f: Found, now: Date): void {
  if (f.date || f.offset || (f.moment && !f.loose)) return;
  const today = dayOf(now);
  const monday = addDays(today, 1 - isoWeekday(today));
  const date = (d: Date | null): boolean => {
    f.date = d;
    return d !== null;
  };
  if (w.take(/大后天/)) return void date(addDays(today, 3));
  if (w.take(/后天/)) return void date(addDays(today, 2));
  for (const [word, days] of [['明', 1], ['今', 0]] as const) {
    const m = w.take(new RegExp(`${word}([天早晚儿日夜])`));
    if (m) {
      if (m[1] === '晚' || m[1] === '夜') f.hint = '晚上';
      if (m[1] === '早') f.hint = '早上';
      return void date(addDays(today, days));
    }
  }
  const weekend = w.take(new RegExp(`${PREFIX}周末`));
  if (weekend) {
    const saturday = isoWeekday(today) === 7 ? today : addDays(monday, 5);
    return void date(addDays(saturday, prefixWeeks(weekend[1])));
  }
  const weekday = w.take(new RegExp(`${PREFIX}${WEEK}(${WEEKDAY_CHAR})`));
  if (weekday) {
    let d = addDays(monday, weekdayValue(weekday[2]!) - 1 + prefixWeeks(weekday[1]));
    if (weekday[1] === undefined) {
      f.weekdayOnly = true;
      if (d < today) d = addDays(d, 7);
    }
    return void date(d);
  }
  if (w.take(/下个?月的?[底末]/)) return void date(lastDayOfMonth(today, 1));
  const dayOfMonth = w.take(new RegExp(`(下|这|本)个?月的?(${NUM})[号日]`), (m) => monthDayValue(m[2]!) !== null);
  if (dayOfMonth) return void date(monthDayFrom(today, monthDayValue(dayOfMonth[2]!)!, dayOfMonth[1] === '下' ? 1 : 0));
  const nextMonth = w.take(/下个?月(初)?/);
  if (nextMonth) {
    if (!/月初/.test(nextMonth.input) && !nextMonth[1]) f.vague = f.vague || 'month';
    return void date(new Date(today.getFullYear(), today.getMonth() + 1, 1));
  }
  if (w.take(new RegExp(`下个?${WEEK}(?!${WEEKDAY_CHAR}|末)`))) {
    f.vague = f.vague || 'week';
    return void date(addDays(monday, 7));
  }
  if (w.take(/(?:这个|这|本)?(?:月底|月末)/)) {
    f.fallback = lastDayOfMonth(today, 1);
    return void date(lastDayOfMonth(today));
  }
  if (w.take(/(?:这个|这|本)?月初/)) return void date(new Date(today.getFullYear(), today.getMonth() + 1, 1));
  if (w.take(/(?:今年)?(?:年底|年末)/)) {
    f.fallback = new Date(today.getFullYear() + 1, 11, 31);
    return void date(new Date(today.getFullYear(), 11, 31));
  }
  const pair = (re: RegExp): boolean => {
    const m = w.take(re, (m) => thisOrNextYear(numberValue(m[1]!), numberValue(m[2]!), today) !== null);
    return m !== null && date(thisOrNextYear(numberValue(m[1]!), numberValue(m[2]!), today));
  };
  if (pair(new RegExp(`(${NUM})月(${NUM})[日号]?`))) return;
  if (pair(/(?<![\d/.:：-])(\d{1,2})\/(\d{1,2})(?![\d/.])/)) return;
  if (pair(/(?<![\d/.:：-])(\d{1,2})-(\d{1,2})(?![\d/.:：\-点时])/)) return;
  if (pair(new RegExp(`(?<![\\d/.:：-])(\\d{1,2})\\.(\\d{1,2})(?:[号日]|(?=${PART}|\\s*${NUM}\\s*[点时:：]))`))) return;
  const single = w.take(new RegExp(`(?<![月\\d./])(${NUM})[号日](?![子线楼门床位机桌房厅柜元])`), (m) => monthDayValue(m[1]!) !== null);
  if (single) date(monthDayFrom(today, monthDayValue(single[1]!)!, 0));
}

// ---- Step 9: times of day ----------------------------------------------------------------------

const JOIN = '(?:以及|还有|和|跟|与|及|、|，|,)';
const ENTRY = `(?:${CLOCK}|${PART})`;

function readTimes(w: Working, f: Found): void {
  if (f.range > 0) return;
  let several = false;
  if (w.take(/早中晚(?=各)/)) {
    f.times = [makeTime('早上', 9, 0, false)!, makeTime('中午', 12, 0, false)!, makeTime('晚上', 8, 0, false)!];
    several = true;
  } else if (w.take(/早晚(?=各)/)) {
    f.times = [makeTime('早上', 9, 0, false)!, makeTime('晚上', 8, 0, false)!];
    several = true;
  } else {
    const list = w.take(new RegExp(`${ENTRY}(?:\\s*${JOIN}\\s*${ENTRY})+`), (m) => listTimes(m[0], f.hint) !== null);
    if (list) {
      f.times = listTimes(list[0], f.hint)!;
      several = true;
    }
  }
  if (several) {
    w.take(/各(.{0,4}?)(?:一次|一遍|1次)/u, () => true, (m) => m[1]!);
    return;
  }
  const clock = new RegExp(CLOCK);
  const one = w.take(clock, (m) => {
    if (m[1] === undefined && (m[2] === '一' || m[2] === '两')) {
      const before = w.text.slice(0, m.index);
      const after = w.text.slice(m.index + m[0].length);
      if (/[早晚快慢多少差好有这那些点]$/.test(before) || /^[点儿心]/.test(after)) return false;
    }
    return clockTime(m, 1) !== null;
  });
  if (one) {
    let part = one[1] ?? '';
    if (part === '') {
      const elsewhere = w.take(new RegExp(PART));
      if (elsewhere) part = elsewhere[1]!;
      else {
        part = bareMorningOrEvening(w, one.index) || f.hint;
      }
    }
    const time = clockTime(one, 1, part);
    if (time) f.times = [time];
    return;
  }
  const alone = w.take(new RegExp(PART));
  const part = alone ? alone[1]! : f.hint;
  if (part !== '') f.times = [makeTime(part, PART_HOURS[part]!, 0, false)!];
}

/** 早 or 晚 standing right before the consumed time at `at` (not in 今早, 明晚, 每晚), consumed and read as a day part. */
function bareMorningOrEvening(w: Working, at: number): string {
  const ch = w.text[at - 1];
  if ((ch !== '早' && ch !== '晚') || /[今明每]/.test(w.text[at - 2] ?? '')) return '';
  w.text = `${w.text.slice(0, at - 1)}${MARKS}${w.text.slice(at)}`;
  return ch === '早' ? '早上' : '晚上';
}

/** The times of a list of clock times and day parts (8点和下午3点, 早上和晚上); nothing when one names none. */
function listTimes(text: string, hint: string): TimeOfDay[] | null {
  const times: TimeOfDay[] = [];
  let part = hint;
  for (const m of text.matchAll(new RegExp(ENTRY, 'g'))) {
    if (m[2] !== undefined) {
      const time = clockTime(m as RegExpExecArray, 1, part);
      if (!time) return null;
      part = m[1] ?? part;
      times.push(time);
    } else {
      const p = m[6]!;
      part = p;
      times.push(makeTime(p, PART_HOURS[p]!, 0, false)!);
    }
  }
  return times.length >= 2 ? times : null;
}

// ---- Step 10: deadlines ------------------------------------------------------------------------

function readDeadline(w: Working, f: Found): void {
  if (f.repeat || !(f.date || f.times.length > 0)) return;
  f.deadline =
    w.take(/(?<=\u0001)(?:之前|以前|前)(?![天台面后])/) !== null ||
    w.take(/截止(?:到|日期是?|时间是?)?(?=\u0001)/) !== null ||
    w.take(/(?<=\u0001)(?:截止|为止)/) !== null;
}

// ---- Steps 11-13 -------------------------------------------------------------------------------

const REMINDER_WORDS = /提醒|记得|别忘|叫我|闹钟|通知我/;

function timeOn(day: Date, time: TimeOfDay): Date {
  return atTime(day, time.hour, time.minute);
}

/** A time without a day part, not written with a colon, before noon: its evening twin may be meant. */
function mayBeEvening(time: TimeOfDay): boolean {
  return time.part === '' && !time.colon && time.hour < 12;
}

interface Ring {
  at: Date;
  deadlineLine: string;
}

function ringTimes(f: Found, now: Date, base: Date, explicit: boolean, hasReminderWord: boolean, guess: { text: string; allday: boolean }): Ring[] {
  const plain = (at: Date): Ring => ({ at, deadlineLine: '' });
  const today = dayOf(now);
  if (f.moment) return [plain(f.moment)];
  if (f.offset) {
    const offset = f.offset;
    return f.times.length > 0 ? f.times.map((t) => plain(timeOn(offset, t))) : [plain(offset)];
  }
  if (f.repeat) {
    const rule = f.repeat;
    const times = f.times.length > 0 ? f.times : [makeTime('', 9, 0, true)!];
    return times.map((t) => {
      let start = timeOn(base, t);
      if (rule.kind === 'weekly' && rule.every > 1) {
        start = nextOccurrence({ ...rule, every: 0 }, start, new Date(start.getTime() - 60_000));
      }
      return plain(nextOccurrence(rule, start, now));
    });
  }
  if (f.deadline) {
    const times: (TimeOfDay | null)[] = f.times.length > 0 ? f.times : [null];
    const rings = times.map((t) => {
      let due = t ? timeOn(base, t) : atTime(base, localDayNumber(base) === localDayNumber(now) ? 18 : 9, 0);
      if (t && mayBeEvening(t) && due <= now && new Date(due.getTime() + 12 * 3_600_000) > now) {
        due = new Date(due.getTime() + 12 * 3_600_000);
      }
      let at: Date;
      if (f.lead > 0) at = new Date((t ? due : atTime(base, 9, 0)).getTime() - f.lead * 60_000);
      else if (t || localDayNumber(base) === localDayNumber(today)) at = new Date(due.getTime() - 2 * 3_600_000);
      else at = atTime(addDays(base, -1), 15, 0);
      if (at <= now) at = roundedUp(now, 10);
      return { at, deadlineLine: `截止：${dateWeekdayText(due)}${t ? hm(due) : ''}` };
    });
    f.lead = 0;
    return rings;
  }
  if (f.times.length > 0) {
    return f.times.map((t) => {
      let at = timeOn(base, t);
      if (at <= now && localDayNumber(base) === localDayNumber(today)) {
        const twin = new Date(at.getTime() + 12 * 3_600_000);
        if (mayBeEvening(t) && twin > now) at = twin;
        else if (f.weekdayOnly) at = addDays(at, 7);
        else if (!explicit) at = addDays(at, 1);
      }
      return plain(at);
    });
  }
  if (f.date) {
    guess.allday = !f.vague && !hasReminderWord && f.lead === 0 && !f.urgent;
    return [plain(atTime(f.date, 9, 0))];
  }
  if (f.vague) return [plain(atTime(today, 9, 0))];
  const at = roundedUp(now, 60);
  guess.text = `没说什么时候，先定在 1 小时后（${at.getHours()}:${pad2(at.getMinutes())}）`;
  return [plain(at)];
}

function emptyFound(): Found {
  return {
    urgent: false, vague: '', repeat: null, lunarLine: '', date: null, fallback: null, weekdayOnly: false, lead: 0,
    moment: null, loose: false, offset: null, times: [], hint: '', range: 0, deadline: false,
  };
}

/** The category of a clause: bills that repeat go under "cycle" first. */
function clauseCategory(clause: string, repeats: boolean): string | null {
  if (repeats && findTag('cycle') && /还款|账单|缴费|续费|房租/.test(clause)) return 'cycle';
  return guessCategory(clause);
}

/** A time as HH:MM, the hour 24 read as the 00:00 it is. */
function rangeLine(at: Date, minutes: number): string {
  return `${hm(at)}–${hm(new Date(at.getTime() + minutes * 60_000))}`;
}

/** Reads one clause at `now`; `carried` is the day an earlier clause named, used when this one names only times. */
export function parseClause(clause: string, now: Date, carried: Date | null = null): ClauseResult {
  const w = new Working(clause);
  const f = emptyFound();
  readUrgency(w, f);
  readSomeday(w, f);
  readRepeat(w, f, now);
  readLead(w, f);
  readYearDate(w, f, now);
  readRange(w, f);
  readOffsets(w, f, now);
  readDays(w, f, now);
  if (f.date && f.loose) {
    f.moment = null;
    f.loose = false;
  }
  readTimes(w, f);
  readDeadline(w, f);

  const title = cleanTitle(w.text);
  const named = f.date;
  const hasWhen = !!(f.moment || f.offset || f.date || f.times.length > 0 || f.repeat || f.vague);
  const hasReminderWord = REMINDER_WORDS.test(clause);
  const result: ClauseResult = { items: [], hasWhen, title, date: named };
  if (!hasWhen && !hasReminderWord) return result;
  const tag = clauseCategory(clause, f.repeat !== null);
  const onlyTomorrow = f.vague === 'tomorrow' && !f.moment && !f.offset && !f.date && f.times.length === 0 && !f.repeat;
  if (onlyTomorrow) {
    result.items.push(reminderItem(title || '待办', '', guessCategory(title || clause), NO_TIME, newRepeat(), f.urgent, '', false));
    return result;
  }

  const useCarried = !f.date && f.times.length > 0 && carried !== null;
  const base = f.date ?? (useCarried ? carried! : dayOf(now));
  const explicit = f.date !== null || useCarried;
  const guess = { text: '', allday: false };
  const rings = ringTimes(f, now, base, explicit, hasReminderWord, guess);
  if (f.fallback && rings[0] && rings[0].at <= now) {
    const first = rings[0].at;
    rings[0].at = atTime(f.fallback, first.getHours(), first.getMinutes());
  }
  const vagueMoves = (f.vague === 'tomorrow' || f.vague === 'days') && !f.repeat && !f.date && !f.moment && !f.offset;
  if (vagueMoves) {
    const day = addDays(dayOf(now), f.vague === 'tomorrow' ? 1 : 3);
    for (const ring of rings) ring.at = f.times.length > 0 ? atTime(day, ring.at.getHours(), ring.at.getMinutes()) : atTime(day, 9, 0);
  }
  if (f.vague && rings[0]) guess.text = `没听清具体时间，先定在${dayTimeText(rings[0].at, now)}`;

  const rule = f.repeat ?? newRepeat();
  const givenTime = f.times.length > 0 || f.moment !== null;
  for (const ring of rings) {
    const range = f.range > 0 ? rangeLine(ring.at, f.range) : '';
    const lines = [f.lunarLine, ring.deadlineLine, range].filter((line) => line !== '');
    const detail = lines.join('，');
    if (f.lead <= 0) {
      result.items.push(reminderItem(title || '时间到了', detail, tag, dateTimeKey(ring.at), rule, f.urgent, guess.text, guess.allday));
      continue;
    }
    const thing = ring.at;
    const leadLine = `事情本身在 ${thing.getMonth() + 1}月${thing.getDate()}日${givenTime ? ` ${hm(thing)}` : ''}`;
    let at = new Date(thing.getTime() - f.lead * 60_000);
    const withLead = [...lines, leadLine].join('，');
    if (f.lead >= 1440 && !f.repeat) {
      if (at <= now) at = roundedUp(now, 10);
      const prep = title ? `准备：${title}` : '时间到了';
      result.items.push(reminderItem(prep, withLead, tag, dateTimeKey(at), rule, f.urgent, guess.text, false));
      const own = givenTime ? thing : atTime(thing, 9, 0);
      const allday = !givenTime && !f.urgent;
      result.items.push(reminderItem(title || '时间到了', detail, tag, dateTimeKey(own), rule, f.urgent, guess.text, allday));
    } else {
      result.items.push(reminderItem(title || '时间到了', withLead, tag, dateTimeKey(at), rule, f.urgent, guess.text, guess.allday));
    }
  }
  return result;
}

function reminderItem(
  title: string, detail: string, tag: string | null, due: string, repeat: Repeat, urgent: boolean, guess: string,
  allday: boolean,
): ReminderItem {
  return { type: 'reminder', title, detail, tag, due, repeat: { ...repeat }, urgent, only_on: [], guess, allday };
}
