// The editor's tool bar: one button per command, each with its icon and tip; pressing a button keeps the
// focus in the editor. The pressed state follows the cursor's context.
import { NOTE_TEXTS } from '../notes';
import { escapeHtml, iconSvg, type IconName } from '../util';
import type { EditorCommand, NoteEditor } from './editor';
import type { CursorKind } from './text';

const TOOLS: ReadonlyArray<[EditorCommand, IconName, keyof typeof NOTE_TEXTS.tool] | 'sep'> = [
  ['heading', 'heading', 'heading'],
  ['bold', 'bold', 'bold'],
  ['list', 'list', 'list'],
  ['todo', 'square-check', 'todo'],
  ['table', 'table', 'table'],
  'sep',
  ['image', 'image', 'image'],
  ['file', 'paperclip', 'file'],
  ['link', 'link', 'link'],
  ['code', 'code', 'code'],
];

/**
 * Puts the tool bar (`div.ed-tools`) at the start of the parent; a click runs its command on the editor the
 * function gives. Gives the function that marks the buttons of the cursor's context with the class "on".
 */
export function createEditorToolbar(parent: HTMLElement, currentEditor: () => NoteEditor | null): (context: ReadonlySet<CursorKind>) => void {
  const bar = document.createElement('div');
  bar.className = 'ed-tools';
  bar.innerHTML = TOOLS.map((t) => {
    if (t === 'sep') return '<i class="sep"></i>';
    const [command, icon, tip] = t;
    const text = escapeHtml(NOTE_TEXTS.tool[tip]);
    return `<button type="button" data-tool="${command}" title="${text}" aria-label="${text}">${iconSvg(icon, 's16')}</button>`;
  }).join('');
  bar.addEventListener('mousedown', (e) => e.preventDefault());
  bar.addEventListener('click', (e) => {
    const button = (e.target as Element).closest<HTMLElement>('[data-tool]');
    if (button) currentEditor()?.run(button.dataset['tool'] as EditorCommand);
  });
  parent.prepend(bar);
  const buttons = [...bar.querySelectorAll<HTMLElement>('[data-tool]')];
  let marked = '';
  return (context) => {
    const key = [...context].sort().join(' ');
    if (key === marked) return;
    marked = key;
    for (const button of buttons) button.classList.toggle('on', context.has(button.dataset['tool'] as CursorKind));
  };
}
