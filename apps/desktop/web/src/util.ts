// The shared base of every page: the app shell's page interface and the small helpers all pages use. The parts
// live in util/ and import one another directly; this index only gathers what they offer.
export {
  appVersion,
  appWindow,
  currentLabel,
  fileUrl,
  invoke,
  invokeRaw,
  layoutHeight,
  listen,
  webview,
  type Position,
  type RawBody,
  type RawHeaders,
  type Size,
  type Unlisten,
} from './shell';
export { appApi, type AppApi, type NavTarget } from './util/api';
export { debounce } from './util/debounce';
export { newestAnswers } from './util/newest';
export { fitToElement, outerHeight } from './util/fit';
export { holdLayoutUntilFontLoaded, pageFontLoaded } from './util/pagefont';
export { painted } from './util/drawn';
export { copyText, errorText, showToast, TOAST_MS } from './util/feedback';
export { escapeHtml, queryAll, queryOne } from './util/html';
export { hotkeyFromEvent, hotkeyLabel, type HotkeyEvent, type RecordedHotkey } from './util/hotkey';
export { ICON_NAMES, iconSvg, isIconName, type IconName } from './util/icons';
export { applyLookToDocument, fontZoomFactor, lookAttributes, styleHasMascot, type Look, type LookAttributes, type LookFontSize, type LookMotion, type LookStyle, type LookTheme } from './util/look';
export { NOTE_CHANGED, NOTE_GONE, NO_TIME, effectiveDue, isOverdue, isTimerRunning, isUndated, newNote, newReminder, newRepeat, timerElapsed, type ArgRecords, type LauncherConfig, type NewOtp, type Note, type Reminder, type Repeat, type Settings, type WebKey } from './util/records';
export type * from './util/command-answers';
export type { CommandArgs, RawCommand } from './util/command-table';
export { addDays, clockText, dateKey, dateTimeKey, dayText, daysInMonth, dueText, durationText, greeting, isoWeekday, pad2, parseDateTime, relativeTime, timeOf, WEEKDAY_NAMES, weekOfMonth, weekdayText } from './util/dates';
export { localDayNumber } from './util/calendar';
export { LAST_DAY, isRepeating, monthdaysRule, monthdaysText, nextAfter, nextOccurrence, repeatMatches, repeatText, type MonthdaysFields, type RepeatInput } from './util/recur';
export { FIRST_LUNAR_YEAR, LUNAR_YEARS, lunarMonthDays, lunarOf, lunarText, type LunarDate } from './util/lunar';
export { MAX_FOLDERS, MAX_FOLDER_DEPTH, TAG_COLORS, childFolders, findTag, folderById, folderChip, folderDepth, folderPath, getFolders, getTags, parentFolder, setFolders, setTags, subtreeIds, tagChip, tagChipById, tagStyle, withAdded, type TagDef } from './util/categories';
export { LOOK_STORAGE_KEY, applyLookFromSettings, currentLook, enableFontZoom, isDark, mascotOn, onDarkChange } from './util/lookstart';
export * from './util/components';
export * from './util/controls';
export * from './util/popups';
