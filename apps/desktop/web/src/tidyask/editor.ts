// The note editor: a plain-text Markdown editor on CodeMirror that keeps exactly what was typed, with the
// keys, the slash menu, the formatting bubble, the table keys and panel, pasting web, Word and Excel content
// as Markdown, files dropped and pasted, "format", find, and reminder chips on checklist lines.
//
// Page thread only. One editor owns its view, its hidden file input and its pop-ups; `destroy` removes them all.
import { history, historyKeymap, defaultKeymap, indentLess, indentMore } from '@codemirror/commands';
import { HighlightStyle, Language, defineLanguageFacet, languageDataProp, syntaxHighlighting } from '@codemirror/language';
import { SearchQuery, openSearchPanel, search, searchKeymap, setSearchQuery } from '@codemirror/search';
import { EditorSelection, EditorState, Prec, RangeSetBuilder, StateEffect, StateField, type Extension, type Transaction, type TransactionSpec } from '@codemirror/state';
import {
  Decoration, EditorView, ViewPlugin, WidgetType, drawSelection, keymap, placeholder as placeholderText, showPanel,
  type DecorationSet, type Panel, type ViewUpdate,
} from '@codemirror/view';
import { Tag, tags, styleTags } from '@lezer/highlight';
import { GFM, parser as markdownParser } from '@lezer/markdown';
import { NOTE_TEXTS, type SlashEntry } from '../notes';
import { copyText, escapeHtml, iconSvg } from '../util';
import { continueList, insertDivider, insertLineSpec, lineCommand, linkSelections, smallestChange, toggleTodo, wrapSelections, type ToggledTodo } from './commands';
import { htmlToMarkdown } from './paste';
import { editTableInGrid, insertTable, tableAround, tableKey } from './tables';
import { TODO_LINE, flatText, lineKinds, slashMatches, slashQuery, tidyMarkdown, type CursorKind } from './text';

/** What the page gives the editor. Every member may be left out. */
export interface NoteEditorOptions {
  /** Shown in an empty editor; the note texts' placeholder by default. */
  placeholder?: string;
  /** Short messages for the user (the page shows them as a toast). */
  onMessage?: (message: string) => void;
  /** Files picked, pasted or dropped. */
  onFiles?: (files: File[], editor: NoteEditor) => void;
  /** After every change of the text. */
  onChange?: (editor: NoteEditor) => void;
  /** The cursor's context after every change of text or selection. */
  onCursor?: (context: ReadonlySet<CursorKind>) => void;
  /** Escape when nothing in the editor took it. */
  onEscape?: () => void;
  /** When given, the bubble offers "设成提醒" and hands over the selected text and the button. */
  onRemindText?: (text: string, anchor: HTMLElement) => void;
  /** Pixels kept free above the cursor when scrolling. */
  topMargin?: number;
  /** The short due text of the not-done reminder of a checklist line (by its text), for its chip; null for none. */
  todoDue?: (text: string) => string | null;
  /** Set or change the reminder of a checklist line (its chip or its "设提醒" button). */
  onTodoRemind?: (text: string, anchor: HTMLElement) => void;
  /** A checklist line's box was flipped in the editor. */
  onTodoToggle?: (text: string, done: boolean) => void;
}

/** A toolbar command of the editor. */
export type EditorCommand = 'heading' | 'bold' | 'strike' | 'code' | 'link' | 'list' | 'olist' | 'todo' | 'table' | 'image' | 'file';

/** An editor made by `createNoteEditor`. */
export interface NoteEditor {
  readonly view: EditorView;
  /** The current text. */
  readonly value: string;
  /** Replaces the text with the smallest change (the common start and end stay). */
  setValue(text: string): void;
  /** Replaces the selection with the text and a line break (after one when the cursor is not at a line's start). */
  insertLine(text: string): void;
  /** Tidies the whole text and focuses. */
  format(): void;
  /** Makes the text the find query (its matches highlighted) and selects its first occurrence, centred. */
  find(text: string): void;
  /** The cursor at the start of line n (0-based; the last line when beyond), scrolled to the top, focused. */
  gotoLine(n: number): void;
  /** The cursor at the first occurrence of the text in line n (0-based), or at its end, centred, focused. */
  placeAt(n: number, text: string): void;
  focus(): void;
  destroy(): void;
  /** Draws the checklist chips again (after the reminders changed). */
  refresh(): void;
  run(command: EditorCommand): void;
  /** Opens the file picker (pictures only when asked); the chosen files go to `onFiles`. */
  pickFiles(imagesOnly: boolean): void;
}

const PHRASES: Readonly<Record<string, string>> = {
  Find: '查找', Replace: '替换为', next: '下一个', previous: '上一个', all: '全部', 'match case': '区分大小写',
  regexp: '正则', 'by word': '整词', replace: '替换', 'replace all': '全部替换', close: '关闭', 'current match': '当前',
  'on line': '在第几行', 'replaced match on line $': '替换了第 $ 行的一处', 'replaced $ matches': '替换了 $ 处',
  'Go to line': '跳到第几行', go: '跳转',
};

// ---- Language and look ----------------------------------------------------------------------------------

/** The list and to-do marks ("-", "1.", "[ ]"), coloured apart from the other Markdown marks. */
const listMark = Tag.define();
const markdownData = defineLanguageFacet({ commentTokens: { block: { open: '<!--', close: '-->' } } });
/** Markdown with tables, struck text and task lists; list marks get a tag of their own for their colour. */
const noteMarkdown = new Language(
  markdownData,
  markdownParser.configure([GFM, { props: [styleTags({ ListMark: listMark, TaskMarker: listMark }), languageDataProp.add({ Document: markdownData })] }]),
  [],
  'markdown',
);

const noteHighlight = HighlightStyle.define([
  { tag: tags.heading1, fontWeight: '700', fontSize: '1.3em' },
  { tag: tags.heading2, fontWeight: '700', fontSize: '1.15em' },
  { tag: [tags.heading3, tags.heading4, tags.heading5, tags.heading6], fontWeight: '700' },
  { tag: tags.strong, fontWeight: '700' },
  { tag: tags.emphasis, fontStyle: 'italic' },
  { tag: tags.strikethrough, textDecoration: 'line-through', color: 'var(--ink-3)' },
  { tag: [tags.processingInstruction, tags.meta, tags.contentSeparator], color: 'var(--ink-3)' },
  { tag: [tags.link, tags.url], color: 'var(--accent-ink)' },
  { tag: listMark, color: 'var(--accent-ink)' },
  { tag: tags.monospace, fontFamily: 'var(--f-mono)', color: 'var(--tc-purple)' },
  { tag: tags.quote, color: 'var(--ink-2)' },
]);

// ---- Find highlighting --------------------------------------------------------------------------------

const setFind = StateEffect.define<string>();
/** The text `find` marks in the text (lower case); empty for none. */
const findText = StateField.define<string>({
  create: () => '',
  update: (value, tr) => tr.effects.reduce((v, e) => (e.is(setFind) ? e.value.toLowerCase() : v), value),
});

const findMark = Decoration.mark({ class: 'cm-searchMatch' });
const findHighlighter = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = this.build(view);
    }
    update(u: ViewUpdate): void {
      if (u.docChanged || u.viewportChanged || u.state.field(findText) !== u.startState.field(findText)) this.decorations = this.build(u.view);
    }
    build(view: EditorView): DecorationSet {
      const needle = view.state.field(findText);
      if (needle === '') return Decoration.none;
      const builder = new RangeSetBuilder<Decoration>();
      for (const { from, to } of view.visibleRanges) {
        const text = view.state.sliceDoc(from, to).toLowerCase();
        for (let at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + needle.length)) {
          builder.add(from + at, from + at + needle.length, findMark);
        }
      }
      return builder.finish();
    }
  },
  { decorations: (p) => p.decorations },
);

// ---- Checklist boxes and reminder chips -----------------------------------------------------------------

const refreshTodos = StateEffect.define<null>();

class TodoChip extends WidgetType {
  constructor(
    readonly text: string,
    readonly due: string | null,
  ) {
    super();
  }
  override eq(other: TodoChip): boolean {
    return other.text === this.text && other.due === this.due;
  }
  toDOM(): HTMLElement {
    const b = document.createElement('button');
    b.type = 'button';
    b.dataset['todo'] = this.text;
    if (this.due !== null) {
      b.className = 'ed-rchip';
      b.title = NOTE_TEXTS.remindTip;
      b.innerHTML = `${iconSvg('bell', 's12')}<span>${escapeHtml(this.due)}</span>`;
    } else {
      b.className = 'ed-rset';
      b.title = NOTE_TEXTS.setRemindTip;
      b.innerHTML = `${iconSvg('bell-plus', 's12')}<span>${escapeHtml(NOTE_TEXTS.setRemind)}</span>`;
    }
    return b;
  }
  override ignoreEvent(): boolean {
    return false;
  }
}

function todoDecorations(options: NoteEditorOptions): Extension {
  const box = (done: boolean): Decoration => Decoration.mark({ class: done ? 'cm-tbox done' : 'cm-tbox' });
  return ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(view: EditorView) {
        this.decorations = this.build(view);
      }
      update(u: ViewUpdate): void {
        if (u.docChanged || u.viewportChanged || u.transactions.some((t) => t.effects.some((e) => e.is(refreshTodos)))) this.decorations = this.build(u.view);
      }
      build(view: EditorView): DecorationSet {
        const builder = new RangeSetBuilder<Decoration>();
        const chips = options.todoDue !== undefined || options.onTodoRemind !== undefined;
        for (const { from, to } of view.visibleRanges) {
          for (let pos = from; pos <= to; ) {
            const line = view.state.doc.lineAt(pos);
            const m = TODO_LINE.exec(line.text);
            if (m) {
              const open = line.from + line.text.indexOf('[');
              builder.add(open, open + 3, box(m[2] !== ' '));
              const text = m[3]!.trim();
              if (chips && text !== '' && m[2] === ' ') {
                builder.add(line.to, line.to, Decoration.widget({ widget: new TodoChip(text, options.todoDue?.(text) ?? null), side: 1 }));
              }
            }
            pos = line.to + 1;
          }
        }
        return builder.finish();
      }
    },
    { decorations: (p) => p.decorations },
  );
}

// ---- The table panel -----------------------------------------------------------------------------------

/** Whether the cursor stands in a table. */
const inTable = StateField.define<boolean>({
  create: (state) => tableAround(state, state.doc.lineAt(state.selection.main.head).number - 1) !== null,
  update: (value, tr) =>
    tr.docChanged || tr.selection ? tableAround(tr.state, tr.state.doc.lineAt(tr.state.selection.main.head).number - 1) !== null : value,
});

function tablePanel(say: (m: string) => void): Extension {
  const make = (view: EditorView): Panel => {
    const dom = document.createElement('div');
    dom.className = 'ed-tpanel';
    dom.innerHTML =
      `<span>${escapeHtml(NOTE_TEXTS.tablePanel)}</span>` +
      `<button type="button" class="btn sm" data-tgridpanel>${iconSvg('sheet', 's14')}<span>${escapeHtml(NOTE_TEXTS.tableGrid)}</span></button>`;
    dom.addEventListener('mousedown', (e) => e.preventDefault());
    dom.querySelector('button')!.addEventListener('click', () => editTableInGrid(view, say));
    return { dom, top: false };
  };
  return showPanel.from(inTable, (on) => (on ? make : null));
}

// ---- The editor ------------------------------------------------------------------------------------------

/** The tool bar's text commands as transactions of a state. */
const TEXT_COMMANDS: Partial<Record<EditorCommand, (s: EditorState) => TransactionSpec>> = {
  heading: (s) => lineCommand(s, 'h2'),
  bold: (s) => wrapSelections(s, '**'),
  strike: (s) => wrapSelections(s, '~~'),
  code: (s) => wrapSelections(s, '`'),
  link: linkSelections,
  list: (s) => lineCommand(s, 'bullet'),
  olist: (s) => lineCommand(s, 'number'),
  todo: (s) => lineCommand(s, 'todo'),
};

/** The cursor's context: the kinds of its line, and "table" inside a table. */
function cursorContext(state: EditorState): Set<CursorKind> {
  const line = state.doc.lineAt(state.selection.main.head);
  const kinds = new Set<CursorKind>(lineKinds(line.text));
  if (state.field(inTable)) kinds.add('table');
  return kinds;
}

/**
 * Makes the editor in `parent` with the text and the cursor at its end. Page thread only.
 */
export function createNoteEditor(parent: HTMLElement, text: string, options: NoteEditorOptions = {}): NoteEditor {
  const say = (message: string): void => options.onMessage?.(message);
  const fileInput = document.createElement('input');
  fileInput.type = 'file';
  fileInput.multiple = true;
  fileInput.hidden = true;
  fileInput.className = 'ed-files';
  parent.append(fileInput);

  let plainPaste = false;
  let plainTimer = 0;
  let slash: { at: number; chosen: number; entries: SlashEntry[]; el: HTMLElement } | null = null;
  let bubble: HTMLElement | null = null;
  let editor: NoteEditor;

  const closeSlash = (): void => {
    slash?.el.remove();
    slash = null;
  };
  const hideBubble = (): void => {
    bubble?.remove();
    bubble = null;
  };

  const lineEnd = (view: EditorView): void => {
    const line = view.state.doc.lineAt(view.state.selection.main.head);
    view.dispatch({ selection: EditorSelection.cursor(line.to), scrollIntoView: true });
  };

  const takeSlash = (view: EditorView, entry: SlashEntry): void => {
    const at = slash?.at ?? view.state.selection.main.head;
    closeSlash();
    view.dispatch({ changes: { from: at, to: view.state.selection.main.head }, selection: EditorSelection.cursor(at), userEvent: 'delete' });
    switch (entry.id) {
      case 'todo':
        view.dispatch(view.state.update(lineCommand(view.state, 'todo')));
        lineEnd(view);
        break;
      case 'list':
        view.dispatch(view.state.update(lineCommand(view.state, 'bullet')));
        lineEnd(view);
        break;
      case 'heading':
        view.dispatch(view.state.update(lineCommand(view.state, 'h2')));
        lineEnd(view);
        break;
      case 'hr':
        view.dispatch(view.state.update(insertDivider(view.state)));
        break;
      case 'table':
        insertTable(view, say);
        break;
      case 'image':
      case 'file':
        editor.pickFiles(entry.id === 'image');
        return;
    }
    view.focus();
  };

  const drawSlash = (view: EditorView): void => {
    if (!slash) return;
    const items = slash.entries
      .map(
        (e, i) =>
          `<button type="button" class="lp-item${i === slash!.chosen ? ' on' : ''}" data-slash="${i}">${iconSvg(e.icon as Parameters<typeof iconSvg>[0], 's16')}` +
          `<span>${escapeHtml(e.name)}</span><code>${escapeHtml(e.md)}</code></button>`,
      )
      .join('');
    slash.el.innerHTML = `<div class="lp-head">${escapeHtml(NOTE_TEXTS.slashHead)}</div>${items}`;
    const c = view.coordsAtPos(view.state.selection.main.head);
    if (c) {
      const h = slash.el.offsetHeight;
      const top = c.bottom + 4 + h > window.innerHeight ? c.top - 4 - h : c.bottom + 4;
      slash.el.style.left = `${Math.round(Math.min(c.left, window.innerWidth - slash.el.offsetWidth - 8))}px`;
      slash.el.style.top = `${Math.round(Math.max(4, top))}px`;
    }
  };

  const openSlash = (view: EditorView, at: number): void => {
    closeSlash();
    const el = document.createElement('div');
    el.className = 'lp-pop lp-menu';
    el.addEventListener('mousedown', (e) => {
      e.preventDefault();
      const b = (e.target as Element).closest<HTMLElement>('[data-slash]');
      const entry = b && slash ? slash.entries[Number(b.dataset['slash'])] : undefined;
      if (entry) takeSlash(view, entry);
    });
    document.body.append(el);
    slash = { at, chosen: 0, entries: [], el };
  };

  /** Keeps the slash menu with what is typed: open while the line holds a slash command with matches. */
  const followSlash = (u: ViewUpdate): void => {
    const state = u.state;
    const head = state.selection.main.head;
    const line = state.doc.lineAt(head);
    const before = state.sliceDoc(line.from, head);
    if (!slash && u.docChanged && u.transactions.some((t) => t.isUserEvent('input.type')) && /^[ \t]*[/、]$/.test(before)) {
      openSlash(u.view, head - 1);
    }
    if (!slash) return;
    const query = slashQuery(before);
    const entries = query === null || !u.view.hasFocus ? [] : slashMatches(query);
    if (entries.length === 0 || line.from + before.search(/[/、]/) !== slash.at) {
      closeSlash();
      return;
    }
    const same = entries.length === slash.entries.length && entries.every((e, i) => e === slash!.entries[i]);
    slash.entries = entries;
    if (!same) slash.chosen = 0;
    drawSlash(u.view);
  };

  const slashKey = (move: 'down' | 'up' | 'take' | 'close') => (view: EditorView): boolean => {
    if (!slash) return false;
    if (move === 'close') closeSlash();
    else if (move === 'take') takeSlash(view, slash.entries[slash.chosen]!);
    else {
      const n = slash.entries.length;
      slash.chosen = (slash.chosen + (move === 'down' ? 1 : -1) + n) % n;
      drawSlash(view);
    }
    return true;
  };

  /** Shows the bubble above the selection's start, whose place `c` was read from the view. */
  const showBubble = (view: EditorView, c: { left: number; top: number; bottom: number } | null): void => {
    if (!c) {
      hideBubble();
      return;
    }
    if (!bubble) {
      bubble = document.createElement('div');
      bubble.className = 'lp-pop lp-bubble';
      const b = (act: string, icon: Parameters<typeof iconSvg>[0], tip: string, cls = ''): string =>
        `<button type="button" class="${cls}" data-bub="${act}" title="${escapeHtml(tip)}" aria-label="${escapeHtml(tip)}">${iconSvg(icon, 's16')}${cls ? `<span>${escapeHtml(tip)}</span>` : ''}</button>`;
      bubble.innerHTML =
        b('bold', 'bold', NOTE_TEXTS.tool.bold) +
        b('heading', 'heading', NOTE_TEXTS.tool.heading) +
        b('todo', 'square-check', NOTE_TEXTS.tool.todo) +
        b('link', 'link', NOTE_TEXTS.tool.link) +
        b('code', 'code', NOTE_TEXTS.tool.code) +
        '<i class="sep"></i>' +
        (options.onRemindText ? b('remind', 'bell-plus', NOTE_TEXTS.tool.remind, 'hi') : '') +
        b('copy', 'copy', NOTE_TEXTS.tool.copy);
      bubble.addEventListener('mousedown', (e) => e.preventDefault());
      bubble.addEventListener('click', (e) => {
        const button = (e.target as Element).closest<HTMLElement>('[data-bub]');
        if (button) bubbleAction(view, button.dataset['bub'] ?? '', button);
      });
      document.body.append(bubble);
    }
    const top = c.top - bubble.offsetHeight - 6;
    bubble.style.left = `${Math.round(Math.max(4, Math.min(c.left, window.innerWidth - bubble.offsetWidth - 4)))}px`;
    bubble.style.top = `${Math.round(top < 4 ? c.bottom + 6 : top)}px`;
  };

  const bubbleAction = (view: EditorView, act: string, button: HTMLElement): void => {
    const selected = view.state.sliceDoc(view.state.selection.main.from, view.state.selection.main.to);
    switch (act) {
      case 'bold':
        view.dispatch(view.state.update(wrapSelections(view.state, '**')));
        break;
      case 'heading':
        view.dispatch(view.state.update(lineCommand(view.state, 'h2')));
        break;
      case 'todo':
        runToggle(view);
        break;
      case 'link':
        view.dispatch(view.state.update(linkSelections(view.state)));
        break;
      case 'code':
        view.dispatch(view.state.update(wrapSelections(view.state, '`')));
        break;
      case 'remind':
        options.onRemindText?.(flatText(selected), button);
        break;
      case 'copy':
        hideBubble();
        void copySelected(flatText(selected), selected);
        return;
    }
  };

  const copySelected = async (flat: string, raw: string): Promise<void> => {
    await copyText(raw);
    say(NOTE_TEXTS.copied(flat));
  };

  const runToggle = (view: EditorView): boolean => {
    const { update, toggled } = toggleTodo(view.state);
    view.dispatch(view.state.update(update));
    reportToggles(toggled);
    return true;
  };
  const reportToggles = (toggled: readonly ToggledTodo[]): void => {
    for (const t of toggled) if (t.text !== '') options.onTodoToggle?.(t.text, t.done);
  };

  const gridOrNewTable = (view: EditorView): boolean => {
    if (!editTableInGrid(view, say)) insertTable(view, say, true);
    return true;
  };

  const cmd = (make: (s: EditorState) => TransactionSpec) => (view: EditorView): boolean => {
    view.dispatch(view.state.update(make(view.state)));
    return true;
  };

  const keys = keymap.of([
    { key: 'Tab', run: (v) => tableKey(v, 1) || indentMore(v), shift: (v) => tableKey(v, -1) || indentLess(v) },
    // In a table: the next row; in a list: the next item (or the end of the list); else the plain line break.
    {
      key: 'Enter',
      run: (v) => {
        if (tableKey(v, 0)) return true;
        const next = continueList(v.state);
        if (next) v.dispatch(v.state.update(next, { scrollIntoView: true, userEvent: 'input' }));
        return next !== null;
      },
    },
    { key: 'Mod-b', run: cmd((s) => wrapSelections(s, '**')) },
    { key: 'Mod-Shift-x', run: cmd((s) => wrapSelections(s, '~~')) },
    { key: 'Mod-e', run: cmd((s) => wrapSelections(s, '`')) },
    { key: 'Mod-k', run: cmd(linkSelections) },
    { key: 'Mod-1', run: cmd((s) => lineCommand(s, 'h1')) },
    { key: 'Mod-2', run: cmd((s) => lineCommand(s, 'h2')) },
    { key: 'Mod-3', run: cmd((s) => lineCommand(s, 'h3')) },
    { key: 'Mod-Shift-7', run: cmd((s) => lineCommand(s, 'number')) },
    { key: 'Mod-Shift-8', run: cmd((s) => lineCommand(s, 'bullet')) },
    { key: 'Mod-Enter', run: runToggle },
    { key: 'Shift-Alt-f', run: () => (editor.format(), true) },
    {
      key: 'Mod-h',
      run: (v) => {
        openSearchPanel(v);
        const replace = v.dom.querySelector<HTMLInputElement>('.cm-search input[name="replace"]');
        const find = v.dom.querySelector<HTMLInputElement>('.cm-search input[name="search"]');
        (find && find.value !== '' ? replace : find)?.focus();
        return true;
      },
    },
    { key: 'Mod-Alt-t', run: gridOrNewTable },
    {
      key: 'Mod-Shift-v',
      run: () => {
        plainPaste = true;
        window.clearTimeout(plainTimer);
        plainTimer = window.setTimeout(() => (plainPaste = false), 1000);
        return false;
      },
    },
  ]);

  const slashKeys = Prec.highest(
    keymap.of([
      { key: 'ArrowDown', run: slashKey('down') },
      { key: 'ArrowUp', run: slashKey('up') },
      { key: 'Enter', run: slashKey('take') },
      { key: 'Tab', run: slashKey('take') },
      { key: 'Escape', run: slashKey('close') },
    ]),
  );

  const escapeKey = Prec.lowest(
    keymap.of([
      {
        key: 'Escape',
        run: () => {
          if (!options.onEscape) return false;
          options.onEscape();
          return true;
        },
      },
    ]),
  );

  const events = EditorView.domEventHandlers({
    paste: (event, view) => {
      const data = event.clipboardData;
      if (!data) return false;
      if (plainPaste) {
        plainPaste = false;
        return false;
      }
      const html = data.getData('text/html');
      const files = [...data.files];
      const markdown = html && (files.length === 0 || /<table/i.test(html)) ? htmlToMarkdown(html) : null;
      if (markdown === null && files.length > 0 && options.onFiles) {
        event.preventDefault();
        options.onFiles(files, editor);
        return true;
      }
      if (markdown === null) return false;
      event.preventDefault();
      const range = view.state.selection.main;
      const several = markdown.includes('\n');
      const lineFrom = view.state.doc.lineAt(range.from);
      const lineTo = view.state.doc.lineAt(range.to);
      const insert = `${several && range.from !== lineFrom.from ? '\n' : ''}${markdown}${several && range.to !== lineTo.to ? '\n' : ''}`;
      view.dispatch({
        changes: { from: range.from, to: range.to, insert },
        selection: EditorSelection.cursor(range.from + insert.length),
        scrollIntoView: true,
        userEvent: 'input.paste',
      });
      return true;
    },
    drop: (event, view) => {
      const files = [...(event.dataTransfer?.files ?? [])];
      if (files.length === 0 || !options.onFiles) return false;
      event.preventDefault();
      const pos = view.posAtCoords({ x: event.clientX, y: event.clientY });
      if (pos !== null) view.dispatch({ selection: EditorSelection.cursor(pos) });
      options.onFiles(files, editor);
      return true;
    },
    mousedown: (event, view) => {
      const target = event.target as Element;
      const chip = target.closest<HTMLElement>('.ed-rchip, .ed-rset');
      if (chip) {
        event.preventDefault();
        options.onTodoRemind?.(chip.dataset['todo'] ?? '', chip);
        return true;
      }
      const box = target.closest('.cm-tbox');
      if (!box || event.button !== 0) return false;
      event.preventDefault();
      const pos = view.posAtDOM(box);
      const line = view.state.doc.lineAt(pos);
      const m = TODO_LINE.exec(line.text);
      if (!m) return false;
      const at = line.from + line.text.indexOf('[') + 1;
      const done = m[2] === ' ';
      view.dispatch({ changes: { from: at, to: at + 1, insert: done ? 'x' : ' ' }, userEvent: 'input.toggle' });
      reportToggles([{ line: line.number - 1, text: m[3]!.trim(), done }]);
      return true;
    },
    blur: () => {
      hideBubble();
      closeSlash();
      return false;
    },
  });

  const listener = EditorView.updateListener.of((u) => {
    if (u.docChanged) options.onChange?.(editor);
    if (u.docChanged || u.selectionSet) {
      options.onCursor?.(cursorContext(u.state));
      followSlash(u);
    }
    if (u.selectionSet || u.docChanged || u.geometryChanged) {
      const range = u.state.selection.main;
      const selecting = u.transactions.some((t: Transaction) => t.isUserEvent('select'));
      if (range.empty || !u.view.hasFocus) hideBubble();
      else if (bubble || (selecting && u.selectionSet)) {
        u.view.requestMeasure({ read: (v) => v.coordsAtPos(v.state.selection.main.from, 1), write: (c, v) => showBubble(v, c) });
      }
    }
  });

  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: text,
      selection: EditorSelection.cursor(text.length),
      extensions: [
        EditorState.phrases.of(PHRASES),
        EditorState.allowMultipleSelections.of(true),
        EditorView.lineWrapping,
        EditorView.contentAttributes.of({ spellcheck: 'false', 'aria-label': '正文' }),
        EditorView.editorAttributes.of({ class: 'qb-ed' }),
        EditorView.scrollMargins.of(() => ({ top: options.topMargin ?? 0 })),
        history(),
        drawSelection(),
        noteMarkdown,
        syntaxHighlighting(noteHighlight),
        placeholderText(options.placeholder ?? NOTE_TEXTS.placeholder),
        search({ top: true }),
        findText,
        findHighlighter,
        inTable,
        tablePanel(say),
        todoDecorations(options),
        slashKeys,
        Prec.high(keys),
        keymap.of([...defaultKeymap, ...historyKeymap, ...searchKeymap]),
        escapeKey,
        events,
        listener,
      ],
    }),
  });

  fileInput.addEventListener('change', () => {
    const files = [...(fileInput.files ?? [])];
    fileInput.value = '';
    if (files.length > 0) options.onFiles?.(files, editor);
  });

  const scrollTo = (pos: number, y: 'start' | 'center', yMargin = 5): void => {
    view.dispatch({ selection: EditorSelection.cursor(pos), effects: EditorView.scrollIntoView(pos, { y, yMargin }) });
  };

  editor = {
    view,
    get value() {
      return view.state.doc.toString();
    },
    setValue(next) {
      const change = smallestChange(view.state.doc.toString(), next);
      if (change) view.dispatch({ changes: change, userEvent: 'set' });
    },
    insertLine(line) {
      view.dispatch(view.state.update(insertLineSpec(view.state, line)));
    },
    format() {
      const before = view.state.doc.toString();
      const after = tidyMarkdown(before);
      if (after !== before) {
        const head = view.state.selection.main.head;
        const line = view.state.doc.lineAt(head);
        const change = smallestChange(before, after)!;
        view.dispatch({ changes: change, userEvent: 'input.format' });
        const doc = view.state.doc;
        const target = doc.line(Math.min(line.number, doc.lines));
        view.dispatch({ selection: EditorSelection.cursor(Math.min(target.from + (head - line.from), target.to)), scrollIntoView: true });
      }
      view.focus();
    },
    find(needle) {
      const query = needle.trim();
      view.dispatch({ effects: [setFind.of(query), setSearchQuery.of(new SearchQuery({ search: query }))] });
      if (query === '') return;
      const at = view.state.doc.toString().toLowerCase().indexOf(query.toLowerCase());
      if (at < 0) return;
      view.dispatch({ selection: EditorSelection.range(at, at + query.length), effects: EditorView.scrollIntoView(at, { y: 'center' }) });
    },
    gotoLine(n) {
      const line = view.state.doc.line(Math.max(1, Math.min(n + 1, view.state.doc.lines)));
      scrollTo(line.from, 'start', 12);
      view.focus();
    },
    placeAt(n, word) {
      const line = view.state.doc.line(Math.max(1, Math.min(n + 1, view.state.doc.lines)));
      const at = word === '' ? -1 : line.text.indexOf(word);
      scrollTo(at < 0 ? line.to : line.from + at, 'center');
      view.focus();
    },
    focus() {
      view.focus();
    },
    destroy() {
      closeSlash();
      hideBubble();
      window.clearTimeout(plainTimer);
      fileInput.remove();
      view.destroy();
    },
    refresh() {
      view.dispatch({ effects: refreshTodos.of(null) });
    },
    run(command) {
      const text = TEXT_COMMANDS[command];
      if (text) cmd(text)(view);
      else if (command === 'table') {
        if (!editTableInGrid(view, say)) insertTable(view, say);
      } else {
        editor.pickFiles(command === 'image');
        return;
      }
      view.focus();
    },
    pickFiles(imagesOnly) {
      fileInput.accept = imagesOnly ? 'image/*' : '';
      fileInput.click();
    },
  };
  options.onCursor?.(cursorContext(view.state));
  return editor;
}
