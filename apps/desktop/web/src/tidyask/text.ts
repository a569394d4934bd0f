// The editor's pure text rules: the marks a line may begin with, the whole-text tidy ("format"), the slash
// menu's matching and the remembered AI asks. Text in, text out; nothing here touches the page.
import { formatTable, tableLineCount } from '../md';
import { NOTE_TEXTS, type SlashEntry } from '../notes';

/** A line's leading mark after its indentation: a heading run, a quote, a to-do box, a bullet or a number. */
export const LINE_MARK = /^(#{1,6}(?:[ \t]+|$)|>[ \t]?|[-*+][ \t]+\[[ xX]\](?:[ \t]+|$)|[-*+][ \t]+|\d+[.)][ \t]+|\d+、[ \t]*)/;
export const TODO_LINE = /^(\s*)[-*+][ \t]+\[([ xX])\](?:[ \t]+|$)(.*)$/;
export const BULLET_LINE = /^(\s*)[-*+][ \t]+(?!\[[ xX]\](?:[ \t]|$))(.*)$/;
export const NUMBER_LINE = /^(\s*)(\d+)([.)][ \t]+|、[ \t]*)(.*)$/;
export const HEADING_LINE = /^(\s*)(#{1,6})[ \t]+(.*)$/;

/** A line split into its indentation, its leading mark (possibly empty) and the rest. */
export interface LineParts {
  indent: string;
  mark: string;
  rest: string;
}

export function lineParts(line: string): LineParts {
  const indent = /^[ \t]*/.exec(line)![0];
  const after = line.slice(indent.length);
  const mark = LINE_MARK.exec(after)?.[0] ?? '';
  return { indent, mark, rest: after.slice(mark.length) };
}

/** What kind of line the cursor stands on, for the toolbar's pressed buttons. */
export type CursorKind = 'heading' | 'todo' | 'list' | 'table';

/** The kinds of one line (the table kind is decided by the caller, which sees the lines around it). */
export function lineKinds(line: string): CursorKind[] {
  if (HEADING_LINE.test(line)) return ['heading'];
  if (TODO_LINE.test(line)) return ['todo'];
  if (BULLET_LINE.test(line) || NUMBER_LINE.test(line)) return ['list'];
  return [];
}

const FENCE = /^\s*```/;

/**
 * The whole text tidied: tables aligned with an empty line around them, one empty line at most between blocks
 * and none at the ends, no trailing blanks, to-do lines and bullets written "- [ ] " / "- [x] " / "- ", one blank
 * after a heading's "#"s and an empty line before it, quotes "> ", and runs of numbered lines counted on from
 * their first number. Text inside a fenced code block stays as it is.
 */
export function tidyMarkdown(text: string): string {
  const lines = text.replace(/\r\n?/g, '\n').split('\n');
  const out: string[] = [];
  const blankBefore = (): void => {
    if (out.length > 0 && out[out.length - 1] !== '') out.push('');
  };
  /** The run of numbered lines being counted: the next number per indentation. */
  let run = new Map<string, number>();
  let fenced = false;
  for (let i = 0; i < lines.length; i++) {
    const raw = lines[i]!;
    if (fenced || FENCE.test(raw)) {
      if (FENCE.test(raw)) fenced = !fenced;
      out.push(raw);
      run = new Map();
      continue;
    }
    const tableLines = tableLineCount(lines, i);
    if (tableLines > 0) {
      blankBefore();
      out.push(...formatTable(lines.slice(i, i + tableLines)));
      out.push('');
      i += tableLines - 1;
      run = new Map();
      continue;
    }
    const line = raw.replace(/[ \t]+$/, '');
    if (line === '') {
      if (out.length > 0 && out[out.length - 1] !== '') out.push('');
      run = new Map();
      continue;
    }
    const indent = /^[ \t]*/.exec(line)![0].replace(/\t/g, '  ');
    const todo = TODO_LINE.exec(line);
    const number = NUMBER_LINE.exec(line);
    const bullet = BULLET_LINE.exec(line);
    const heading = HEADING_LINE.exec(line);
    const quote = /^\s*>[ \t]*(.*)$/.exec(line);
    if (!number) run = new Map();
    if (todo) out.push(`${indent}- [${todo[2] === ' ' ? ' ' : 'x'}] ${todo[3]!.trim()}`.replace(/[ \t]+$/, ''));
    else if (number) {
      const next = run.get(indent) ?? Number(number[2]);
      run = new Map([...run].filter(([key]) => key.length <= indent.length));
      run.set(indent, next + 1);
      const sep = number[3]!.startsWith('、') ? '、' : `${number[3]![0]} `;
      out.push(`${indent}${next}${sep}${number[4]!.trim()}`.replace(/[ \t]+$/, ''));
    } else if (bullet) out.push(`${indent}- ${bullet[2]!.trim()}`.replace(/[ \t]+$/, ''));
    else if (heading) {
      blankBefore();
      out.push(`${heading[2]} ${heading[3]!.trim()}`);
    } else if (quote) out.push(`> ${quote[1]!.trim()}`.replace(/[ \t]+$/, ''));
    else out.push(line);
  }
  while (out.length > 0 && out[out.length - 1] === '') out.pop();
  while (out.length > 0 && out[0] === '') out.shift();
  return out.join('\n');
}

/**
 * The query of the slash menu in the text from the start of a line to the cursor: the characters after the "/"
 * (or "、") when only blanks stand before it and at most 8 characters that are neither blanks nor "/" or "、"
 * follow; null when the text is no slash command.
 */
export function slashQuery(beforeCursor: string): string | null {
  const m = /^[ \t]*[/、]([^\s/、]{0,8})$/.exec(beforeCursor);
  return m ? m[1]! : null;
}

/** The slash entries a query finds: by the start of the name, of the shown Markdown, or of a search key. */
export function slashMatches(query: string, entries: readonly SlashEntry[] = NOTE_TEXTS.slash): SlashEntry[] {
  const q = query.toLowerCase();
  return entries.filter(
    (e) => e.name.startsWith(query) || (e.md !== '' && e.md.toLowerCase().startsWith(q)) || e.keys.some((k) => k.toLowerCase().startsWith(q)),
  );
}

/** The local-storage key of the recent AI asks. */
export const RECENT_ASKS_KEY = 'tidy-asks';
/** How many recent asks are kept. */
export const RECENT_ASKS_MAX = 3;

/** The recent asks as stored (latest first); an unreadable value counts as none. */
export function readRecentAsks(stored: string | null): string[] {
  try {
    const list: unknown = JSON.parse(stored ?? '[]');
    return Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string').slice(0, RECENT_ASKS_MAX) : [];
  } catch {
    return [];
  }
}

/** The recent asks after using `ask`: it goes first (once); a preset or a blank ask changes nothing. */
export function rememberAsk(recent: readonly string[], ask: string): string[] {
  const text = ask.trim();
  if (text === '' || (NOTE_TEXTS.aiPresets as readonly string[]).includes(text)) return [...recent];
  return [text, ...recent.filter((r) => r !== text)].slice(0, RECENT_ASKS_MAX);
}

/** A text with its runs of blanks made one blank, as the bubble hands it on. */
export function flatText(text: string): string {
  return text.replace(/\s+/g, ' ').trim();
}
