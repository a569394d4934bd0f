// What makes writing notes quick: the note editor (on CodeMirror) with its keys, slash menu, formatting
// bubble, table keys and the grid editor, pasting as Markdown, files and "format", its tool bar, and the AI
// tidy request. The parts live in tidyask/.
import './md';
import './notes';
import './util';
import { NOTE_TEXTS } from './notes';

export { createNoteEditor, type EditorCommand, type NoteEditor, type NoteEditorOptions } from './tidyask/editor';
export { createEditorToolbar } from './tidyask/toolbar';
export { askAiTidy } from './tidyask/askai';
export { editTableInGrid, insertTable, tableAround, tableKey, type TableDirection } from './tidyask/tables';
export { GRID_CANCEL_MS, GRID_MESSAGE_MS, openGridEditor, type GridEditorHandle } from './tidyask/griddialog';
export { htmlToMarkdown } from './tidyask/paste';
export {
  insertDivider, insertLineSpec, lineCommand, linkSelections, smallestChange, toggleTodo, touchedLines, wrapSelections,
  type LineCommand, type ToggledTodo,
} from './tidyask/commands';
export {
  RECENT_ASKS_KEY, flatText, lineKinds, readRecentAsks, rememberAsk, slashMatches, slashQuery, tidyMarkdown, type CursorKind,
} from './tidyask/text';

/** The editor's key help, one line per group of keys. */
export const EDITOR_KEYS_HELP: string = NOTE_TEXTS.editKeys.join('\n');
