// Calendar arithmetic on plain day numbers, for the recurrence walk and the lunar calendar. A local date and
// time is read off a Date by its wall-clock fields and counted without any time zone, as the back end counts its
// reminder times: a daylight-saving change never moves a day or an occurrence. Used inside util; util offers
// `localDayNumber` to the other modules for counting calendar days.

export const MS_PER_MINUTE = 60_000;
export const MS_PER_DAY = 86_400_000;

/** Days from 1970-01-01 to the given day of the proleptic Gregorian calendar (month 1-12; negative before). */
export function dayNumber(year: number, month: number, day: number): number {
  const y = month <= 2 ? year - 1 : year;
  const era = Math.floor(y / 400);
  const yearOfEra = y - era * 400;
  const dayOfYear = Math.floor((153 * (month + (month > 2 ? -3 : 9)) + 2) / 5) + day - 1;
  const dayOfEra = yearOfEra * 365 + Math.floor(yearOfEra / 4) - Math.floor(yearOfEra / 100) + dayOfYear;
  return era * 146_097 + dayOfEra - 719_468;
}

/** A calendar date: month 1-12, day 1-31. */
export interface CivilDate {
  year: number;
  month: number;
  day: number;
}

/** The calendar date of a day number (the inverse of `dayNumber`). */
export function civilDate(n: number): CivilDate {
  const z = n + 719_468;
  const era = Math.floor(z / 146_097);
  const dayOfEra = z - era * 146_097;
  const yearOfEra = Math.floor(
    (dayOfEra - Math.floor(dayOfEra / 1460) + Math.floor(dayOfEra / 36_524) - Math.floor(dayOfEra / 146_096)) / 365,
  );
  const dayOfYear = dayOfEra - (365 * yearOfEra + Math.floor(yearOfEra / 4) - Math.floor(yearOfEra / 100));
  const mp = Math.floor((5 * dayOfYear + 2) / 153);
  const day = dayOfYear - Math.floor((153 * mp + 2) / 5) + 1;
  const month = mp < 10 ? mp + 3 : mp - 9;
  return { year: yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day };
}

/** Days of a month (1-12) of a year: 28-31. */
export function monthLength(year: number, month: number): number {
  if (month === 2) {
    const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
    return leap ? 29 : 28;
  }
  return month === 4 || month === 6 || month === 9 || month === 11 ? 30 : 31;
}

/** 1 (Monday) … 7 (Sunday) of a day number; 1970-01-01 was a Thursday. */
export function weekdayOfDay(n: number): number {
  return (((n + 3) % 7) + 7) % 7 + 1;
}

/** Which week of its month a day of the month lies in: days 1-7 give 1, 29-31 give 5. */
export function weekOfDay(day: number): number {
  return Math.ceil(day / 7);
}

/** Whether the value is a Date that holds a time (not an Invalid Date). */
export function isValidDate(value: unknown): value is Date {
  return value instanceof Date && !Number.isNaN(value.getTime());
}

/** The day number of a Date's local calendar day. */
export function localDayNumber(date: Date): number {
  return dayNumber(date.getFullYear(), date.getMonth() + 1, date.getDate());
}

/** A Date's local wall-clock time as milliseconds on the zone-free count of `dayNumber`. */
export function wallClockMs(date: Date): number {
  const ofDay =
    ((date.getHours() * 60 + date.getMinutes()) * 60 + date.getSeconds()) * 1000 + date.getMilliseconds();
  return localDayNumber(date) * MS_PER_DAY + ofDay;
}

/** The local Date of a calendar date and time; years 0-99 are kept as written (not read as 1900-1999). */
export function localDate(year: number, month: number, day: number, hour = 0, minute = 0): Date {
  const date = new Date(year, month - 1, day, hour, minute);
  if (year >= 0 && year < 100) date.setFullYear(year, month - 1, day);
  return date;
}
