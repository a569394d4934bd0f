// Note body rendering: Markdown text to the read-only markup every page shows, attachment pictures and file cards
// among it, the plain-text forms and the checklist helpers; the table views, the Markdown table text and the grid
// editor's model. The parts live in md/.
export {
  attachmentUrl,
  gridEditingOn,
  renderBody,
  setAttachmentDir,
  setAttachmentInfo,
  setGridEditing,
  setSaveAsMode,
  sizeText,
  tableCells,
  watchPictures,
  type AttachmentInfo,
  type ChecklistExtra,
  type TableState,
} from './md/body';
export {
  CLAMP_CHARS, FILTER_ROWS, MAX_SUM_COLS, cellMarkup, cellText, defaultSummary, defaultView, findTableAt, renderTable,
  rowsTaken, splitCells, tablesIn, type ColumnAlign, type FoundTable, type TableViewName, type TableViewState,
} from './md/tables';
export {
  cellToText, displayWidth, formatTable, gridFromClipboard, gridFromHtml, gridFromText, insertTableEdit, newTable, putTableBack, rawCells, readGrid,
  tableKeyEdit, tableLineCount, tableLinesAround, writeGrid, type Grid, type GridAlign, type TableKey, type TableKeyEdit,
} from './md/mdtable';
export { GridModel, type GridResult } from './md/gridmodel';
export { copyButton, highlightText, renderInline } from './md/inline';
export {
  checklistItems,
  detailLine,
  joinSubtasks,
  lostMuch,
  plainText,
  setChecked,
  snippet,
  splitSubtasks,
  subtaskProgress,
  type ChecklistItem,
  type Subtask,
} from './md/text';
