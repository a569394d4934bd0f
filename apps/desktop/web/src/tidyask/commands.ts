// The editor's text commands as transactions of an editor state: wrapping selections in a mark, links, the
// line commands (headings, lists, to-dos) and the divider. Each gives the transaction to dispatch; none
// needs a view, so they are tested on bare states.
import { EditorSelection, type ChangeSpec, type EditorState, type Line, type TransactionSpec } from '@codemirror/state';
import { TODO_LINE, lineParts } from './text';

/**
 * Each selection wrapped in `mark`: when the mark stands right before and after it, both go; else when the
 * selection itself begins and ends with the mark (and is at least twice as long), they go inside; else the mark
 * goes on both sides.
 */
export function wrapSelections(state: EditorState, mark: string): TransactionSpec {
  const m = mark.length;
  return {
    ...state.changeByRange((range) => {
      if (range.from >= m && state.sliceDoc(range.from - m, range.from) === mark && state.sliceDoc(range.to, range.to + m) === mark) {
        return {
          changes: [{ from: range.from - m, to: range.from }, { from: range.to, to: range.to + m }],
          range: EditorSelection.range(range.from - m, range.to - m),
        };
      }
      const text = state.sliceDoc(range.from, range.to);
      if (text.length >= 2 * m && text.startsWith(mark) && text.endsWith(mark)) {
        return { changes: { from: range.from, to: range.to, insert: text.slice(m, -m) }, range: EditorSelection.range(range.from, range.to - 2 * m) };
      }
      return {
        changes: [{ from: range.from, insert: mark }, { from: range.to, insert: mark }],
        range: EditorSelection.range(range.from + m, range.to + m),
      };
    }),
    scrollIntoView: true,
    userEvent: 'input.format',
  };
}

/**
 * Each selection made a link: one web address becomes "[](address)" with the cursor between the brackets, any
 * other text "[text]()" with the cursor between the parentheses.
 */
export function linkSelections(state: EditorState): TransactionSpec {
  return {
    ...state.changeByRange((range) => {
      const text = state.sliceDoc(range.from, range.to);
      const address = /^https?:\/\/\S+$/i.test(text);
      const insert = address ? `[](${text})` : `[${text}]()`;
      const cursor = range.from + (address ? 1 : text.length + 3);
      return { changes: { from: range.from, to: range.to, insert }, range: EditorSelection.cursor(cursor) };
    }),
    scrollIntoView: true,
    userEvent: 'input.format',
  };
}

/** Every line touched by a selection, each once, in text order. A selection ending at a line's start leaves that line out. */
export function touchedLines(state: EditorState): Line[] {
  const seen = new Set<number>();
  const lines: Line[] = [];
  for (const range of state.selection.ranges) {
    const first = state.doc.lineAt(range.from).number;
    let last = state.doc.lineAt(range.to).number;
    if (!range.empty && last > first && state.doc.line(last).from === range.to) last--;
    for (let n = first; n <= last; n++) {
      if (seen.has(n)) continue;
      seen.add(n);
      lines.push(state.doc.line(n));
    }
  }
  return lines.sort((a, b) => a.number - b.number);
}

/** A line command: which mark a line counts as having, and the mark to give it (by its place among the lines). */
export type LineCommand = 'h1' | 'h2' | 'h3' | 'bullet' | 'number' | 'todo';

function hasMark(command: LineCommand, mark: string): boolean {
  switch (command) {
    case 'h1':
    case 'h2':
    case 'h3':
      return new RegExp(`^#{${command[1]}}(?:[ \\t]|$)`).test(mark);
    case 'bullet':
      return /^[-*+][ \t]/.test(mark) && !/\[[ xX]\]/.test(mark);
    case 'number':
      return /^\d/.test(mark);
    case 'todo':
      return /\[[ xX]\]/.test(mark);
  }
}

function newMark(command: LineCommand, index: number): string {
  switch (command) {
    case 'h1':
    case 'h2':
    case 'h3':
      return `${'#'.repeat(Number(command[1]))} `;
    case 'bullet':
      return '- ';
    case 'number':
      return `${index + 1}. `;
    case 'todo':
      return '- [ ] ';
  }
}

/** The lines a command gives marks to: the non-blank ones, or the only line. */
function markedLines(lines: readonly Line[]): Line[] {
  const filled = lines.filter((l) => l.text.trim() !== '');
  return filled.length > 0 || lines.length !== 1 ? filled : [...lines];
}

/**
 * A line command on every touched line: when every (non-blank) touched line already has the command's mark the
 * marks are removed; otherwise each non-blank line (or the only line) gets its mark replaced by the command's.
 */
export function lineCommand(state: EditorState, command: LineCommand): TransactionSpec {
  const lines = markedLines(touchedLines(state));
  const parts = lines.map((l) => ({ line: l, ...lineParts(l.text) }));
  const remove = parts.length > 0 && parts.every((p) => hasMark(command, p.mark));
  const changes: ChangeSpec[] = parts.map((p, i) => ({
    from: p.line.from + p.indent.length,
    to: p.line.from + p.indent.length + p.mark.length,
    insert: remove ? '' : newMark(command, i),
  }));
  const set = state.changes(changes);
  // Cursors at a line's start move after the mark put there.
  return { changes: set, selection: state.selection.map(set, 1), scrollIntoView: true, userEvent: 'input.format' };
}

/** One to-do line flipped by a toggle: its text and its new state. */
export interface ToggledTodo {
  line: number;
  text: string;
  done: boolean;
}

/**
 * Ctrl+Enter: every touched to-do line flips its box between " " and "x"; every other non-blank line (or the
 * only line) becomes a to-do. Gives the flipped lines too, for the reminders tied to them.
 */
export function toggleTodo(state: EditorState): { update: TransactionSpec; toggled: ToggledTodo[] } {
  const changes: ChangeSpec[] = [];
  const toggled: ToggledTodo[] = [];
  for (const line of markedLines(touchedLines(state))) {
    const todo = TODO_LINE.exec(line.text);
    if (todo) {
      const box = line.from + line.text.indexOf('[') + 1;
      const done = todo[2] === ' ';
      changes.push({ from: box, to: box + 1, insert: done ? 'x' : ' ' });
      toggled.push({ line: line.number - 1, text: todo[3]!.trim(), done });
      continue;
    }
    const p = lineParts(line.text);
    changes.push({ from: line.from + p.indent.length, to: line.from + p.indent.length + p.mark.length, insert: '- [ ] ' });
  }
  return { update: { changes, scrollIntoView: true, userEvent: 'input.format' }, toggled };
}

/** "---" on a new line after the cursor's line when it holds text, or in place of it when empty; the cursor after it. */
export function insertDivider(state: EditorState): TransactionSpec {
  const line = state.doc.lineAt(state.selection.main.head);
  if (line.text.trim() === '') {
    return { changes: { from: line.from, to: line.to, insert: '---' }, selection: EditorSelection.cursor(line.from + 3), scrollIntoView: true, userEvent: 'input' };
  }
  return { changes: { from: line.to, insert: '\n---' }, selection: EditorSelection.cursor(line.to + 4), scrollIntoView: true, userEvent: 'input' };
}

/** The selection replaced by the text and a line break, after a line break when the cursor is not at a line's start. */
export function insertLineSpec(state: EditorState, text: string): TransactionSpec {
  const range = state.selection.main;
  const atStart = state.doc.lineAt(range.from).from === range.from;
  const insert = `${atStart ? '' : '\n'}${text}\n`;
  return { changes: { from: range.from, to: range.to, insert }, selection: EditorSelection.cursor(range.from + insert.length), scrollIntoView: true, userEvent: 'input' };
}

/** The smallest change from the current text to `text`: the common start and end stay. */
export function smallestChange(current: string, text: string): { from: number; to: number; insert: string } | null {
  if (current === text) return null;
  let start = 0;
  const max = Math.min(current.length, text.length);
  while (start < max && current.charCodeAt(start) === text.charCodeAt(start)) start++;
  let end = 0;
  while (end < max - start && current.charCodeAt(current.length - 1 - end) === text.charCodeAt(text.length - 1 - end)) end++;
  return { from: start, to: current.length - end, insert: text.slice(start, text.length - end) };
}

/** A list item's mark at the start of a line: indent, then "-", "*" or "+" with a box "[ ]", or alone, or a number. */
const ITEM_MARK = /^([ \t]*)(?:([-*+])([ \t]+)(?:\[[ xX]\]([ \t]+|$))?|(\d{1,9})([.)][ \t]+|、[ \t]*))/;

/** Whether the line starts inside a fenced code block (an odd number of fence lines above it). */
function inFencedCode(state: EditorState, line: Line): boolean {
  let fences = 0;
  for (let n = 1; n < line.number; n++) if (/^\s*(```|~~~)/.test(state.doc.line(n).text)) fences++;
  return fences % 2 === 1;
}

/**
 * Enter in a list: on a to-do, bullet or numbered line, with the cursor after its mark, a new item of the same kind
 * (the box open, the next number) starts on the next line and takes the text after the cursor; on an item with
 * nothing written, the mark is taken away instead, which ends the list. Null (the plain line break) when a
 * selection is not empty or a cursor is not in such a place.
 */
export function continueList(state: EditorState): TransactionSpec | null {
  const marks: { line: Line; mark: string; next: string }[] = [];
  for (const range of state.selection.ranges) {
    if (!range.empty) return null;
    const line = state.doc.lineAt(range.head);
    const m = ITEM_MARK.exec(line.text);
    if (!m || range.head - line.from < m[0].length || inFencedCode(state, line)) return null;
    const [mark, indent = '', bullet, gap, boxGap, number, numberEnd] = m;
    const next =
      bullet !== undefined
        ? `${indent}${bullet}${gap}${boxGap !== undefined ? `[ ]${boxGap || ' '}` : ''}`
        : `${indent}${Number(number) + 1}${numberEnd}`;
    marks.push({ line, mark, next });
  }
  let at = 0;
  return state.changeByRange((range) => {
    const { line, mark, next } = marks[at++]!;
    if (line.text.slice(mark.length).trim() === '') {
      return { changes: { from: line.from, to: line.to }, range: EditorSelection.cursor(line.from) };
    }
    const insert = `\n${next}`;
    return { changes: { from: range.head, insert }, range: EditorSelection.cursor(range.head + insert.length) };
  });
}
