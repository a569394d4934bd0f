// Recurrence rules of reminders: on which days a rule rings, when a reminder rings next, and the rule in words
// (每两周的周五, 每月 1–3 号、15 号, 每年农历八月十五 · 10月6日).
//
// The back end moves a repeating reminder on with the same rules and the same lunar table, so both sides agree day
// for day (tests/fixtures/recurrence_cases.json holds the cases both are checked against). Days are counted on
// the calendar, by the wall-clock fields of local times, never by elapsed milliseconds.
import {
  MS_PER_DAY,
  MS_PER_MINUTE,
  civilDate,
  isValidDate,
  localDate,
  localDayNumber,
  monthLength,
  wallClockMs,
  weekOfDay,
  weekdayOfDay,
} from './calendar';
import { parseDateTime, WEEKDAY_NAMES } from './dates';
import { lunarMonthDays, lunarOf, lunarOfDay, lunarText } from './lunar';
import type { Repeat } from './records';

/** The entry of `monthdays` that stands for the last day of the month. */
export const LAST_DAY = 32;

/** How far the search for the next ring time looks: this many calendar days from the day it starts on. */
const SEARCH_DAYS = 800;

/** A rule as it may arrive: any field missing or of the wrong type reads as its default. */
export type RepeatInput = Readonly<Partial<Repeat>> | null | undefined;

/** A date as it may arrive; nothing or an invalid Date is read as no date. */
type DateInput = Date | null | undefined;

/** The fields of a rule for several days of the month. */
export type MonthdaysFields = Pick<Repeat, 'kind' | 'monthday' | 'monthdays'>;

const KINDS = new Set([
  'daily', 'weekdays', 'weekly', 'monthly', 'interval', 'yearly', 'month_last', 'month_nth', 'lunar_yearly',
]);

function intOf(value: unknown): number {
  return typeof value === 'number' && Number.isInteger(value) ? value : 0;
}

function intsOf(value: unknown): number[] {
  return Array.isArray(value) ? value.filter((v): v is number => typeof v === 'number' && Number.isInteger(v)) : [];
}

function kindOf(rule: RepeatInput): string {
  return typeof rule?.kind === 'string' ? rule.kind : '';
}

/** Whether the rule repeats: its kind is set and is not "none". */
export function isRepeating(rule: RepeatInput): boolean {
  const kind = kindOf(rule);
  return kind !== '' && kind !== 'none';
}

/** Monday of the week a day number lies in. */
function mondayOf(n: number): number {
  return n - (weekdayOfDay(n) - 1);
}

/**
 * The day test of a rule for one start day: everything that depends only on the rule and the start is worked out
 * once, so that each day of a search costs a few comparisons. Answers false for every day of a rule that does not
 * ring.
 */
function dayTest(rule: RepeatInput, startDay: number): (day: number) => boolean {
  const kind = kindOf(rule);
  if (!KINDS.has(kind)) return () => false;
  const start = civilDate(startDay);
  const days = intsOf(rule?.days);
  const monthday = intOf(rule?.monthday);
  const every = Math.max(1, intOf(rule?.every));
  const month = intOf(rule?.month);

  switch (kind) {
    case 'daily':
      return () => true;
    case 'weekdays':
      return (day) => weekdayOfDay(day) <= 5;
    case 'weekly': {
      const weekdays = new Set(days.length > 0 ? days : [weekdayOfDay(startDay)]);
      // The step counts weeks from the week of the first day the rule rings on at or after the start.
      let anchor = startDay;
      for (let i = 0; i < 7; i++) {
        if (weekdays.has(weekdayOfDay(startDay + i))) {
          anchor = startDay + i;
          break;
        }
      }
      const anchorMonday = mondayOf(anchor);
      return (day) => {
        if (!weekdays.has(weekdayOfDay(day))) return false;
        if (every === 1) return true;
        const weeks = (mondayOf(day) - anchorMonday) / 7;
        return ((weeks % every) + every) % every === 0;
      };
    }
    case 'monthly': {
      const listed = intsOf(rule?.monthdays).filter((d) => d >= 1);
      const hasList = Array.isArray(rule?.monthdays) && rule.monthdays.length > 0;
      const target = monthday !== 0 ? monthday : start.day;
      return (day) => {
        const date = civilDate(day);
        const length = monthLength(date.year, date.month);
        if (hasList) return listed.some((d) => date.day === Math.min(d, length));
        return date.day === Math.min(target, length);
      };
    }
    case 'interval':
      return (day) => day >= startDay && (day - startDay) % every === 0;
    case 'yearly': {
      const targetMonth = month !== 0 ? month : start.month;
      const targetDay = monthday !== 0 ? monthday : start.day;
      return (day) => {
        const date = civilDate(day);
        return date.month === targetMonth && date.day === Math.min(targetDay, monthLength(date.year, date.month));
      };
    }
    case 'month_last':
      return (day) => {
        const date = civilDate(day);
        return date.day === monthLength(date.year, date.month);
      };
    case 'month_nth': {
      const weekday = days.length > 0 ? days[0]! : weekdayOfDay(startDay);
      const nth = intOf(rule?.nth) !== 0 ? intOf(rule?.nth) : weekOfDay(start.day);
      return (day) => {
        if (weekdayOfDay(day) !== weekday) return false;
        const date = civilDate(day);
        if (nth === -1) return date.day + 7 > monthLength(date.year, date.month);
        return weekOfDay(date.day) === nth;
      };
    }
    case 'lunar_yearly': {
      const startLunar = lunarOfDay(startDay);
      const targetMonth = month !== 0 ? month : (startLunar?.month ?? 1);
      const targetDay = monthday !== 0 ? monthday : (startLunar?.day ?? 1);
      return (day) => {
        const lunar = lunarOfDay(day);
        if (!lunar || lunar.leap || lunar.month !== targetMonth) return false;
        return lunar.day === Math.min(targetDay, lunarMonthDays(lunar.year, targetMonth));
      };
    }
    default:
      return () => false;
  }
}

/** Whether the rule rings on `day`'s calendar day for a reminder whose first occurrence is `start`. */
export function repeatMatches(rule: RepeatInput, start: DateInput, day: DateInput): boolean {
  if (!isValidDate(start) || !isValidDate(day)) return false;
  return dayTest(rule, localDayNumber(start))(localDayNumber(day));
}

/** The search itself, on wall-clock milliseconds: the first matching time strictly after `afterMs`. */
function searchAfter(rule: RepeatInput, start: Date, afterMs: number): Date | null {
  if (!isRepeating(rule)) return null;
  const test = dayTest(rule, localDayNumber(start));
  const timeOfDay = (start.getHours() * 60 + start.getMinutes()) * MS_PER_MINUTE;
  const firstDay = Math.floor(afterMs / MS_PER_DAY);
  for (let day = firstDay; day < firstDay + SEARCH_DAYS; day++) {
    if (day * MS_PER_DAY + timeOfDay > afterMs && test(day)) {
      const date = civilDate(day);
      return localDate(date.year, date.month, date.day, start.getHours(), start.getMinutes());
    }
  }
  return null;
}

/**
 * The first time strictly later than `after`, at the start's hour and minute, on a day the rule rings on, looking
 * at the 800 calendar days that begin with the day of `after`. Nothing when there is none or the rule does not
 * repeat.
 */
export function nextAfter(rule: RepeatInput, start: DateInput, after: DateInput): Date | null {
  if (!isValidDate(start) || !isValidDate(after)) return null;
  return searchAfter(rule, start, wallClockMs(after));
}

/**
 * When a reminder starting at `start` rings next, seen at `now`: a rule that does not repeat keeps the start; a
 * future start that the rule rings on stays, one it does not ring on moves to the first day after it that it
 * does; a past start moves to the first ring time after now. When the search finds nothing the start stays.
 */
export function nextOccurrence(rule: RepeatInput, start: Date, now: Date = new Date()): Date {
  if (!isRepeating(rule) || !isValidDate(start) || !isValidDate(now)) return start;
  const startMs = wallClockMs(start);
  const nowMs = wallClockMs(now);
  const from = startMs > nowMs ? startMs - MS_PER_MINUTE : nowMs;
  return searchAfter(rule, start, from) ?? start;
}

/** Several days of the month as rule fields, or nothing for an empty list (see `monthdays` of `Repeat`). */
export function monthdaysRule(list: readonly number[] | null | undefined): MonthdaysFields | null {
  const days = [...new Set(intsOf(list).filter((d) => d >= 1 && d <= LAST_DAY))].sort((a, b) => a - b);
  if (days.length === 0) return null;
  if (days.length === 1 && days[0] === LAST_DAY) return { kind: 'month_last', monthday: 0, monthdays: [] };
  if (days.length === 1) return { kind: 'monthly', monthday: days[0]!, monthdays: [] };
  return { kind: 'monthly', monthday: Math.min(days[0]!, 31), monthdays: days };
}

/** Several days of the month in words: 1–3 号、15 号; 1、15 号; 5 号、最后一天. */
export function monthdaysText(list: readonly number[] | null | undefined): string {
  const all = intsOf(list);
  const days = [...new Set(all.filter((d) => d >= 1 && d <= 31))].sort((a, b) => a - b);
  const runs: [number, number][] = [];
  for (const d of days) {
    const last = runs[runs.length - 1];
    if (last && last[1] === d - 1) last[1] = d;
    else runs.push([d, d]);
  }
  const pieces: string[] = [];
  let longRun = false;
  for (const [first, last] of runs) {
    if (last - first >= 2) {
      longRun = true;
      pieces.push(`${first}–${last}`);
    } else {
      for (let d = first; d <= last; d++) pieces.push(String(d));
    }
  }
  const parts: string[] = [];
  if (pieces.length > 0) parts.push(longRun ? pieces.map((p) => `${p} 号`).join('、') : `${pieces.join('、')} 号`);
  if (all.includes(LAST_DAY)) parts.push('最后一天');
  return parts.join('、');
}

const NTH_WORDS = ['', '第一个', '第二个', '第三个', '第四个', '第五个'] as const;

/** The character of a weekday 1 (Monday) … 7 (Sunday); empty for anything else. */
function weekdayChar(weekday: number): string {
  return weekday >= 1 && weekday <= 7 ? (WEEKDAY_NAMES[weekday % 7] ?? '') : '';
}

function weeklyText(rule: RepeatInput, due: Date | null): string {
  const listed = intsOf(rule?.days).filter((d) => d >= 1 && d <= 7);
  const fromDue = due ? [weekdayOfDay(localDayNumber(due))] : [];
  const days = [...new Set(listed.length > 0 ? listed : fromDue)].sort((a, b) => a - b);
  const step = Math.max(1, intOf(rule?.every));
  if (step === 1 && days.length === 7) return '每天';
  const head = step === 1 ? '每周' : step === 2 ? '每两周的周' : `每 ${step} 周的周`;
  return head + days.map(weekdayChar).join('、');
}

function monthNthText(rule: RepeatInput, due: Date | null): string {
  const days = intsOf(rule?.days);
  const weekday = days.length > 0 ? days[0]! : due ? weekdayOfDay(localDayNumber(due)) : 1;
  const nthField = intOf(rule?.nth);
  const nth = nthField !== 0 ? nthField : due ? weekOfDay(due.getDate()) : 1;
  const which = nth === -1 ? '最后一个' : (NTH_WORDS[nth] ?? '');
  return `每月${which}周${weekdayChar(weekday)}`;
}

function lunarYearlyText(rule: RepeatInput, due: Date | null): string {
  const dueLunar = lunarOf(due);
  const month = intOf(rule?.month) || dueLunar?.month || 1;
  const day = intOf(rule?.monthday) || dueLunar?.day || 1;
  const text = `每年农历${lunarText(month, day)}`;
  return due ? `${text} · ${due.getMonth() + 1}月${due.getDate()}日` : text;
}

/** The rule in words, for a reminder due at `dueText` (which supplies what the rule leaves at 0). */
export function repeatText(rule: RepeatInput, dueText?: string | null): string {
  const due = parseDateTime(dueText);
  switch (kindOf(rule)) {
    case 'daily':
      return '每天';
    case 'weekdays':
      return '工作日';
    case 'weekly':
      return weeklyText(rule, due);
    case 'monthly': {
      if (Array.isArray(rule?.monthdays) && rule.monthdays.length > 0) return `每月 ${monthdaysText(rule.monthdays)}`;
      const day = intOf(rule?.monthday) || due?.getDate() || 1;
      return `每月 ${day} 号`;
    }
    case 'interval':
      return `每 ${Math.max(1, intOf(rule?.every))} 天`;
    case 'yearly': {
      const month = intOf(rule?.month) || (due ? due.getMonth() + 1 : 1);
      const day = intOf(rule?.monthday) || due?.getDate() || 1;
      return `每年 ${month} 月 ${day} 日`;
    }
    case 'month_last':
      return '每月最后一天';
    case 'month_nth':
      return monthNthText(rule, due);
    case 'lunar_yearly':
      return lunarYearlyText(rule, due);
    default:
      return '';
  }
}
