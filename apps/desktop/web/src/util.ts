// The shared base of every page: the app shell's page interface and the small helpers all pages use.
export {
  appVersion,
  appWindow,
  currentLabel,
  fileUrl,
  invoke,
  invokeRaw,
  listen,
  webview,
  type Position,
  type RawBody,
  type RawHeaders,
  type Size,
  type Unlisten,
} from './shell';
export { appApi, type AppApi, type NavTarget } from './util/api';
export { copyText, showToast, TOAST_MS } from './util/feedback';
export { hotkeyFromEvent, hotkeyLabel, type HotkeyEvent, type RecordedHotkey } from './util/hotkey';
export { ICON_NAMES, iconSvg, isIconName, type IconName } from './util/icons';
export { applyLookToDocument, fontZoomFactor, lookAttributes, type Look, type LookAttributes, type LookFontSize, type LookMotion, type LookStyle, type LookTheme } from './util/look';

const HTML_ESCAPES: Readonly<Record<string, string>> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
};

/** The text made safe to put into markup; every page escapes user text with it. */
export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (ch) => HTML_ESCAPES[ch] ?? ch);
}

/** The text to show for a failure: a text value unchanged, an error's message, anything else as text. */
export function errorText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

/** The first element matching the selector, or null. */
export function queryOne<E extends Element = HTMLElement>(selector: string, root: ParentNode = document): E | null {
  return root.querySelector<E>(selector);
}

/** All elements matching the selector, as an array. */
export function queryAll<E extends Element = HTMLElement>(selector: string, root: ParentNode = document): E[] {
  return Array.from(root.querySelectorAll<E>(selector));
}

/** A function that runs `fn` with its latest arguments once `delayMs` has passed since the latest call. */
export function debounce<A extends unknown[]>(fn: (...args: A) => void, delayMs: number): (...args: A) => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return (...args: A) => {
    if (timer !== undefined) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = undefined;
      fn(...args);
    }, delayMs);
  };
}
export { NO_TIME, effectiveDue, isOverdue, isTimerRunning, isUndated, newNote, newReminder, newRepeat, timerElapsed, type Note, type Reminder, type Repeat } from './util/records';
export { addDays, clockText, dateKey, dateTimeKey, dayText, daysInMonth, dueText, durationText, greeting, isoWeekday, parseDateTime, relativeTime, timeOf, weekOfMonth, weekdayText } from './util/dates';
export { LAST_DAY, isRepeating, monthdaysRule, monthdaysText, nextAfter, nextOccurrence, repeatMatches, repeatText, type MonthdaysFields, type RepeatInput } from './util/recur';
export { FIRST_LUNAR_YEAR, LUNAR_YEARS, lunarMonthDays, lunarOf, lunarText, type LunarDate } from './util/lunar';
export { MAX_FOLDERS, MAX_FOLDER_DEPTH, TAG_COLORS, childFolders, findTag, folderById, folderChip, folderDepth, folderPath, getFolders, getTags, parentFolder, setFolders, setTags, subtreeIds, tagChip, tagChipById, tagStyle, type TagDef } from './util/categories';
export { LOOK_STORAGE_KEY, applyLookFromSettings, currentLook, enableFontZoom, isDark, mascotOn, onDarkChange, styleHasMascot } from './util/lookstart';
export * from './util/components';
export * from './util/controls';
export * from './util/popups';
