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
