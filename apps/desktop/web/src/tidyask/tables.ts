// Tables in the editor: finding the table around a line, Tab and Enter moving through it as in a
// spreadsheet, inserting a new table, and editing the table around the cursor in the grid editor.
import { EditorSelection, type EditorState } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';
import { insertTableEdit, putTableBack, tableKeyEdit, tableLinesAround, type TableKeyEdit } from '../md';
import { smallestChange } from './commands';
import { openGridEditor } from './griddialog';

/** How far around a line the table search reads (as the text rules look: 500 lines up and down). */
const REACH = 501;

/** The lines around line `line` (0-based) of the state, with the index of that line among them. */
function linesNear(state: EditorState, line: number): { lines: string[]; offset: number } {
  const first = Math.max(0, line - REACH);
  const last = Math.min(state.doc.lines - 1, line + REACH);
  const lines: string[] = [];
  for (let n = first; n <= last; n++) lines.push(state.doc.line(n + 1).text);
  return { lines, offset: first };
}

/** The first and last line (0-based) of the table holding line `line` (0-based), or null. */
export function tableAround(state: EditorState, line: number): { first: number; last: number } | null {
  if (line < 0 || line >= state.doc.lines || !state.doc.line(line + 1).text.includes('|')) return null;
  const { lines, offset } = linesNear(state, line);
  const found = tableLinesAround(lines, line - offset);
  return found ? { first: found.first + offset, last: found.last + offset } : null;
}

/** Applies a table edit made on lines near `offset`: lines first…last are replaced and the selection set. */
function applyEdit(view: EditorView, edit: TableKeyEdit, offset: number, userEvent: string): void {
  const doc = view.state.doc;
  const from = doc.line(edit.first + offset + 1).from;
  const to = doc.line(edit.last + offset + 1).to;
  let at = from;
  for (let k = 0; k < edit.line - edit.first; k++) at += edit.lines[k]!.length + 1;
  view.dispatch({
    changes: { from, to, insert: edit.lines.join('\n') },
    selection: EditorSelection.range(at + edit.from, at + edit.to),
    scrollIntoView: true,
    userEvent,
  });
}

/** Which key moves in a table: 0 Enter, 1 Tab, −1 Shift+Tab. */
export type TableDirection = 0 | 1 | -1;

/**
 * Enter, Tab or Shift+Tab in the table around the cursor: the table is rewritten aligned and the target cell
 * selected. False when the cursor is in no table, or for Enter while text is selected.
 */
export function tableKey(view: EditorView, direction: TableDirection): boolean {
  const state = view.state;
  const range = state.selection.main;
  const line = state.doc.lineAt(range.head);
  if (!line.text.includes('|')) return false;
  const { lines, offset } = linesNear(state, line.number - 1);
  const key = direction === 0 ? 'enter' : direction === 1 ? 'tab' : 'shift-tab';
  const edit = tableKeyEdit(lines, line.number - 1 - offset, range.head - line.from, key, !range.empty);
  if (!edit) return false;
  applyEdit(view, edit, offset, 'input');
  return true;
}

/**
 * A new table at the cursor's line ("列 1" selected); with `openGrid` the grid editor opens on it at once.
 * `say` receives the editor's messages.
 */
export function insertTable(view: EditorView, say: (message: string) => void, openGrid = false): void {
  const state = view.state;
  const line = state.doc.lineAt(state.selection.main.head);
  const { lines, offset } = linesNear(state, line.number - 1);
  const edit = insertTableEdit(lines, line.number - 1 - offset);
  applyEdit(view, edit, offset, 'input');
  if (openGrid) editTableInGrid(view, say, edit.line + offset);
}

/**
 * Opens the grid editor on the table around line `line` (0-based; the cursor's by default) and writes the grid
 * back where the table stands, or where its old text is found again; when it is found nowhere nothing is
 * written and `say` tells why. False when no table is there.
 */
export function editTableInGrid(view: EditorView, say: (message: string) => void, line?: number): boolean {
  const at = line ?? view.state.doc.lineAt(view.state.selection.main.head).number - 1;
  const around = tableAround(view.state, at);
  if (!around) return false;
  const oldLines: string[] = [];
  for (let n = around.first; n <= around.last; n++) oldLines.push(view.state.doc.line(n + 1).text);
  openGridEditor(oldLines, (newLines) => {
    const text = view.state.doc.toString();
    const back = putTableBack(text, around.first, oldLines, newLines);
    if (!back.ok) {
      say(back.error);
      return;
    }
    // Only the changed part is replaced, so the rest of the text keeps its history and the cursor its place.
    const change = smallestChange(text, back.text);
    if (change) view.dispatch({ changes: change, scrollIntoView: true, userEvent: 'input.grid' });
    view.focus();
  });
  return true;
}
