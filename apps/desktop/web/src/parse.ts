// The Chinese time-expression parser: free text such as 明天下午3点开会 becomes reminders and notes,
// with no network call. Dates and recurrence come from util. The parts live in parse/.
export {
  dateWeekdayText,
  dayTimeText,
  makeTime,
  monthdaysList,
  numberValue,
  parseClause,
  type CaptureItem,
  type ClauseResult,
  type NoteItem,
  type ReminderItem,
  type TimeOfDay,
} from './parse/clause';
export { cleanTitle } from './parse/title';
export { guessCategory, guessFolder } from './parse/guess';
export {
  AI_LIMIT_MS,
  AI_TOO_SLOW,
  AI_UNDERSTOOD_NOTHING,
  alignStart,
  fromAiItems,
  isTimedReminder,
  longToTodo,
  noteItem,
  noteKind,
  parseCapture,
  saveCaptured,
  smartParse,
  todoItem,
  type Device,
  type SavedCapture,
  type SmartResult,
} from './parse/capture';
