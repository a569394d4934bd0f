// Pieces the main page and the note window share around notes and categories: the inline input for a new
// category or folder, the remembered table views and their row edits, the picture viewer and the reminder-time
// pop-up. The parts live in catnew/.
import './notes';
import './tidyask';
export { CATEGORY_NAME_MAX, newCategoryItemHtml, openCategoryInput } from './catnew/category';
export {
  SUMMARY_MAX, deleteRow, duplicateRow, findTables, rowText, saveRow, setTableView, storedViews, tableView,
  tableViewGetter, toggleSummary, type MemoryView, type StoredView, type TableView,
} from './catnew/tables';
export { GRID_CANCEL_MS, GRID_MESSAGE_MS, openGridEditor, type GridEditorHandle } from './tidyask';
export { keepTableDrafts, openTableGrid, tableClick, tableFilterInput, tableFormKeys, type TableContext } from './catnew/tableclicks';
export { openPictureViewer } from './catnew/viewer';
export { askReminderTime, phraseTime, popupPlace, type TimeAnswer, type TimeAsk } from './catnew/timepop';
