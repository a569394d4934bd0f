// Plain-text forms of note bodies (for lists and search results) and the checklist functions with which
// reminders keep sub-tasks in their detail.
import { escapeHtml } from '../util';
import { highlightText } from './inline';

const CHECK = /^\s*[-*]\s+\[([ xX])\]\s?(.*)$/;

/** The text without Markdown, on one line. */
export function plainText(text: string): string {
  return text
    .replace(/<br\s*\/?>/gi, ' ')
    .replace(/^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$/gm, '')
    .replace(/[ \t]*\|[ \t]*/g, ' ')
    .replace(/!\[[^\]]*\]\(att:[A-Za-z0-9._-]+\)/g, '[图片]')
    .replace(/\[([^\]]*)\]\(att:[A-Za-z0-9._-]+\)/g, '[文件] $1')
    .replace(/\[([^\]]*)\]\(https?:\/\/[^\s)]+\)/gi, '$1')
    .replace(/^\s*(?:#{1,3}\s*|>\s?|[-*]\s+(?:\[[ xX]\]\s?)?|\d+[.、)]\s*)/gm, '')
    .replace(/[`*~]/g, '')
    .replace(/\s*\r?\n\s*/g, ' ')
    .trim();
}

/** A short escaped excerpt of the text: its start, or the place of the search text, highlighted. */
export function snippet(text: string, search = '', length = 40): string {
  const plain = plainText(text);
  const needle = search.trim();
  const at = needle === '' ? -1 : plain.toLowerCase().indexOf(needle.toLowerCase());
  if (at < 0) return escapeHtml([...plain].slice(0, length).join(''));
  const start = Math.max(0, at - 12);
  const part = plain.slice(start, at + needle.length + 30);
  return (start > 0 ? '…' : '') + highlightText(escapeHtml(part), needle);
}

/** Whether the new text lost much of the old: its plain form without blanks is under 0.6 of the old one's. */
export function lostMuch(oldText: string, newText: string): boolean {
  const size = (t: string): number => [...plainText(t).replace(/\s+/g, '')].length;
  return size(newText) < 0.6 * size(oldText);
}

/** A checklist line of a text. */
export interface ChecklistItem {
  line: number;
  text: string;
  done: boolean;
}

/** The checklist lines of a text, with their 0-based line index. */
export function checklistItems(text: string): ChecklistItem[] {
  const items: ChecklistItem[] = [];
  text.split('\n').forEach((line, i) => {
    const m = CHECK.exec(line);
    if (m) items.push({ line: i, text: m[2]!.trim(), done: m[1] !== ' ' });
  });
  return items;
}

/** The text with one line's box ticked ("x") or cleared (" "); other lines unchanged. */
export function setChecked(text: string, line: number, done: boolean): string {
  const lines = text.split('\n');
  const at = lines[line];
  if (at === undefined || !CHECK.test(at)) return text;
  lines[line] = at.replace(/\[[ xX]\]/, done ? '[x]' : '[ ]');
  return lines.join('\n');
}

/** A sub-task of a reminder. */
export interface Subtask {
  text: string;
  done: boolean;
}

/** The detail's own text (non-checklist lines) and its sub-tasks (checklist lines). */
export function splitSubtasks(text: string): { text: string; subs: Subtask[] } {
  const rest: string[] = [];
  const subs: Subtask[] = [];
  for (const line of text.split('\n')) {
    const m = CHECK.exec(line);
    if (m) subs.push({ text: m[2]!.trim(), done: m[1] !== ' ' });
    else rest.push(line);
  }
  return { text: rest.join('\n').trim(), subs };
}

/** The detail from its own text and sub-tasks (blank sub-tasks left out). */
export function joinSubtasks(text: string, subs: readonly Subtask[]): string {
  const lines = subs.filter((s) => s.text.trim() !== '').map((s) => `- [${s.done ? 'x' : ' '}] ${s.text.trim()}`);
  return [text.trim(), lines.join('\n')].filter((part) => part !== '').join('\n');
}

/** The non-checklist part of a detail on one line. */
export function detailLine(text: string): string {
  return splitSubtasks(text).text.replace(/\s*\r?\n\s*/g, ' ');
}

/** "1/3": checked items of all; empty without any checklist item. */
export function subtaskProgress(text: string): string {
  const { subs } = splitSubtasks(text);
  return subs.length === 0 ? '' : `${subs.filter((s) => s.done).length}/${subs.length}`;
}
