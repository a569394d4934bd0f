// The records the pages exchange with the back end, with the back end's field names, and the small questions the
// pages ask of a reminder (when is it due, is it late, is its timer running).
//
// An `id` of 0 and an empty `uid` mark a record the back end has not stored yet; the back end assigns both on save.
// Times are local-time texts "YYYY-MM-DD HH:MM" (see dates.ts).
import type { TagDef } from './categories';
import { dateKey, parseDateTime } from './dates';

/** The due time of a reminder without a time (an undated to-do). */
export const NO_TIME = '9999-12-31 23:59';

/** A recurrence rule, as stored in a reminder's `repeat` (see recur.ts for what each kind means). */
export interface Repeat {
  /**
   * "none", "daily", "weekdays", "weekly", "monthly", "interval", "yearly", "month_last", "month_nth" or
   * "lunar_yearly"; "" and "none" repeat nothing, any other text never rings.
   */
  kind: string;
  /** Weekdays 1 (Monday) … 7 (Sunday): the days of "weekly"; for "month_nth" the first element is the weekday. */
  days: number[];
  /** Day of the month 1-31 ("monthly", "yearly") or lunar day 1-30 ("lunar_yearly"); 0 = the start date's. */
  monthday: number;
  /** Week step of "weekly", day step of "interval"; values below 1 count as 1. */
  every: number;
  /** Month 1-12 ("yearly") or lunar month 1-12 ("lunar_yearly"); 0 = the start date's. */
  month: number;
  /** "month_nth": week of the month 1-5, or -1 for the last; 0 = the start date's. */
  nth: number;
  /** "monthly": several days of the month, each 1-31, or 32 for the last day. Absent reads as empty. */
  monthdays?: number[];
}

/** One reminder or to-do. */
export interface Reminder {
  id: number;
  uid: string;
  title: string;
  detail: string;
  /** Id of the reminder category; null = none. */
  tag: string | null;
  urgent: boolean;
  /** Local time text; `NO_TIME` (any text beginning "9999-") when the reminder has no time. */
  due_at: string;
  repeat: Repeat;
  /** Local time text the reminder was put off to; null when it is not snoozed. */
  snoozed_until: string | null;
  done: boolean;
  /** 0 waiting, 1 in the ringing queue, 2 held while quiet, 3 a one-time reminder whose time passed while away. */
  state: number;
  snooze_count: number;
  last_done_at: string | null;
  completed_at: string | null;
  /** Ids of the devices the reminder rings on; empty = all. */
  only_on: string[];
  created_at: string;
  updated_at: string;
  deleted_at: string | null;
  note_uid: string | null;
  todo: string | null;
  vague: boolean;
  /** The reminder is for a whole day: it is late only from the next day on. */
  allday: boolean;
  /** Local time text (seconds optional) the timer was started at; null when it is not running. */
  started_at: string | null;
  /** Seconds the timer has counted; null when it never ran. */
  used_sec: number | null;
  /** File names of the reminder's pictures, as the back end lists them; absent on a new reminder. */
  pics?: string[];
}

/** `save_note`'s answer when the note it wrote cannot be read back alive: deleted (in the trash) or purged. */
export const NOTE_GONE = '保存失败';
/**
 * `save_note`'s answer when it was given the body an editing started from and the stored body is another one by
 * now: it wrote nothing.
 */
export const NOTE_CHANGED = '这条笔记在别处改过了';

/** One note. */
export interface Note {
  id: number;
  uid: string;
  title: string;
  body: string;
  /** Id of the note folder; null = none. */
  tag: string | null;
  reminder_id: number | null;
  created_at: string;
  updated_at: string;
  deleted_at: string | null;
  /** Set while the note is pinned. */
  pinned_at: string | null;
}

/** One web-search keyword of the quick box. */
export interface WebKey {
  /** The site's name shown in the quick box. */
  name: string;
  /** Typed before the search words. */
  key: string;
  /** The address to open; "{q}" stands for the typed words. */
  url: string;
}

/** The launcher's machine-local record (the `launcher` field of the settings, `launcher_save`'s argument). */
export interface LauncherConfig {
  /** Entry ids pinned to the frequently used set. */
  pins: string[];
  aliases: { alias: string; id: string }[];
  /** The user's own entries; `args` empty = none. */
  custom: { name: string; target: string; args: string }[];
  /** Entry ids that are not shown. */
  hidden: string[];
  /** Sources switched off: "start", "store", "desktop". */
  off: string[];
  /** Folders searched for portable programs. */
  dirs: string[];
}

/**
 * The user's settings: the 45 fields in the order of the stored text. Every field always has a value; counts are
 * whole numbers. The back end keeps any text in the choice fields: each reader falls back on its own default.
 */
export interface Settings {
  /** Shortcut texts: modifier names and one key joined by "+" ("Ctrl+Alt+N"); empty = no shortcut. */
  hk_flash: string;
  hk_qnote: string;
  hk_main: string;
  hk_focus: string;
  hk_otp: string;
  hk_otp_ready: boolean;
  otp_paste: boolean;
  ai_base: string;
  ai_model: string;
  /** Secret; the pages use AI only while it is not empty. */
  ai_key: string;
  morning: boolean;
  auto_focus: boolean;
  snooze_min: number;
  /** Minutes between repeated rings; 0 = no repeat. */
  ring_every_min: number;
  sound: boolean;
  /** "quibra", "bright", "marimba", "soft", "bell", "alarm" or "custom". */
  sound_kind: string;
  /** Sound of urgent reminders; empty = `sound_kind`, louder. */
  sound_urgent: string;
  /** 0 to 100. */
  sound_volume: number;
  sound_loop: boolean;
  /** Full path of the user's own ring sound; empty = none. */
  sound_file: string;
  autostart: boolean;
  wrap: boolean;
  /** "HH:MM" local time from which the wrap-up card may appear. */
  wrap_time: string;
  inbox_auto: boolean;
  sync_ai_key: boolean;
  flash_selection: boolean;
  /** Reminder categories. */
  tags: TagDef[];
  /** Note folders, nested through `parent`. */
  note_cats: TagDef[];
  note_cats_ready: boolean;
  auto_update: boolean;
  widget: boolean;
  /** Widget blocks not shown: "next", "today", "toread", "pins", "input". */
  widget_hide: string[];
  widget_glass: boolean;
  /** 0 to 100. */
  widget_glass_level: number;
  launcher: LauncherConfig;
  pin_rows: number;
  flash_space: boolean;
  /** "warm", "simple" or "calm". */
  style: string;
  /** "system", "light" or "dark". */
  theme: string;
  /** "s", "m" or "l". */
  font_size: string;
  /** null = shown unless `style` is "simple". */
  mascot: boolean | null;
  /** "on", "system" or "reduce". */
  motion: string;
  calc: boolean;
  web_keys: WebKey[];
  folder_beat_hours: number;
}

/** One two-factor code to add, as read from a link, a picture or typed fields. */
export interface NewOtp {
  name: string;
  acct: string;
  /** Base32. */
  secret: string;
  digits: number;
  /** Seconds. */
  period: number;
  /** The hash the code is computed with. */
  algo: string;
}

/** The records the commands take as one argument, by the names the back end's command table gives them. */
export interface ArgRecords {
  Reminder: Reminder;
  Note: Note;
  Settings: Settings;
  LauncherConfig: LauncherConfig;
  NewOtpList: readonly NewOtp[];
}

/** A rule that repeats nothing, with the given fields in place of the defaults. */
export function newRepeat(fields: Partial<Repeat> = {}): Repeat {
  return { kind: 'none', days: [], monthday: 0, every: 0, month: 0, nth: 0, ...fields };
}

/** A reminder the back end has not stored yet, with the given fields in place of the defaults. */
export function newReminder(fields: Partial<Reminder> = {}): Reminder {
  return {
    id: 0,
    uid: '',
    title: '',
    detail: '',
    tag: null,
    urgent: false,
    due_at: '',
    repeat: newRepeat(),
    snoozed_until: null,
    done: false,
    state: 0,
    snooze_count: 0,
    last_done_at: null,
    completed_at: null,
    only_on: [],
    created_at: '',
    updated_at: '',
    deleted_at: null,
    note_uid: null,
    todo: null,
    vague: false,
    allday: false,
    started_at: null,
    used_sec: null,
    ...fields,
  };
}

/** A note the back end has not stored yet, with the given fields in place of the defaults. */
export function newNote(fields: Partial<Note> = {}): Note {
  return {
    id: 0,
    uid: '',
    title: '',
    body: '',
    tag: null,
    reminder_id: null,
    created_at: '',
    updated_at: '',
    deleted_at: null,
    pinned_at: null,
    ...fields,
  };
}

type ReminderTimes = Partial<Pick<Reminder, 'due_at' | 'snoozed_until' | 'allday' | 'started_at' | 'done'>>;

/** When the reminder rings next: `snoozed_until` when it is snoozed, else `due_at`. */
export function effectiveDue(reminder: ReminderTimes | null | undefined): string {
  if (!reminder) return '';
  const snoozed = reminder.snoozed_until;
  if (typeof snoozed === 'string' && snoozed !== '') return snoozed;
  return typeof reminder.due_at === 'string' ? reminder.due_at : '';
}

/** Whether the reminder has no time (its `due_at` begins with "9999-"). */
export function isUndated(reminder: ReminderTimes | null | undefined): boolean {
  return typeof reminder?.due_at === 'string' && reminder.due_at.startsWith('9999-');
}

/**
 * Whether the reminder is late at `now`: never when undated or unreadable; an all-day reminder from the day after
 * its date; any other once its effective due time has passed.
 */
export function isOverdue(reminder: ReminderTimes | null | undefined, now: Date = new Date()): boolean {
  if (!reminder || isUndated(reminder)) return false;
  const due = parseDateTime(effectiveDue(reminder));
  if (!due) return false;
  if (reminder.allday) return dateKey(due) < dateKey(now);
  return due.getTime() < now.getTime();
}

/** Whether the reminder's timer runs: it was started and the reminder is not done. */
export function isTimerRunning(reminder: ReminderTimes | null | undefined): boolean {
  return !!reminder && typeof reminder.started_at === 'string' && reminder.started_at !== '' && !reminder.done;
}

const STARTED_SECONDS = /^.{16}:(\d{2})/;

/** Milliseconds the timer has run at `nowMs` (since `started_at`, its seconds optional); 0 without a start. */
export function timerElapsed(reminder: ReminderTimes | null | undefined, nowMs: number = Date.now()): number {
  const text = reminder?.started_at;
  const start = parseDateTime(text);
  if (!start || typeof text !== 'string') return 0;
  const seconds = STARTED_SECONDS.exec(text);
  const startMs = start.getTime() + (seconds ? Number(seconds[1]) * 1000 : 0);
  return Math.max(0, nowMs - startMs);
}
