// A window of the program, not of a browser: the browser's own keys and menus are held back on every page.
//
// - Keys that the browser would act on itself (reload, print, new windows and tabs, page source, developer tools,
//   find, zoom, history, back and forward, closing the browser) do nothing: their default action is prevented once
//   the page's own handlers (and the editor's, which leaves a prevented key alone) have heard the key. App windows
//   reserve no key, so a prevented key never reaches the browser's accelerators.
// - The browser's context menu never shows. Editable places get the program's own edit menu (剪切, 复制, 粘贴,
//   全选, drawn as the page's menus are); where a page has a menu of its own it shows that one (its handler
//   prevented the default), and elsewhere no menu shows.
// - The mouse's back and forward buttons never navigate away from the page.
// - Alt+Space (with any of Ctrl, Shift and Super) is taken as the window's `alt-space`: the keyboard menu it would
//   open is the desktop's, and where the desktop lets the page see the key the page hears it as that event.

import { openMenu } from './popups';

/** The keys and modifiers of one key press, as a KeyboardEvent has them. */
export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

// Keys the browser acts on with Ctrl held (the key's lower-case letter or its name), with or without Shift.
const CTRL_KEYS = new Set([
  'r', // reload
  'p', // print
  'n', // new window
  't', // new tab
  'u', // page source
  's', // save page
  'o', // open a file
  'h', // history
  'j', // downloads
  'd', // bookmark
  'f', // find
  'g', // find next
  'l', // address bar
  'k', // search
  'e', // search
  'w', // close the tab
  'q', // quit the browser
  '+', // zoom: the program sets the page's zoom itself
  '=',
  '-',
  '_',
  '0',
  'f4',
  'f5',
]);

// Keys the browser acts on with Ctrl and Shift only: without Shift they are the editing keys of text fields (bold,
// italic, copy, select all, delete a word).
const CTRL_SHIFT_KEYS = new Set(['b', 'i', 'c', 'a', 'm', 'delete']);

// Keys the browser acts on alone (or with Shift).
const PLAIN_KEYS = new Set(['F3', 'F5', 'F6', 'F7', 'F10', 'F11', 'F12', 'BrowserBack', 'BrowserForward', 'BrowserRefresh', 'BrowserHome', 'BrowserSearch', 'BrowserFavorites', 'BrowserStop']);

// Keys the browser acts on with Alt: back, forward, home page, the app menu.
const ALT_KEYS = new Set(['arrowleft', 'arrowright', 'home', 'f', 'e', 'd']);

/** The letter or key name of a press, lower case; the physical key for letters typed under another layout. */
function keyName(press: KeyPress): string {
  if (/^Key[A-Z]$/.test(press.code)) return press.code.slice(3).toLowerCase();
  if (/^Digit[0-9]$/.test(press.code)) return press.code.slice(5);
  if (press.code === 'Equal') return '=';
  if (press.code === 'Minus') return '-';
  if (press.code === 'NumpadAdd') return '+';
  if (press.code === 'NumpadSubtract') return '-';
  return press.key.toLowerCase();
}

/** Whether the browser would act on this key press itself (it must do nothing in the program's windows). */
export function isBrowserKey(press: KeyPress): boolean {
  const name = keyName(press);
  if (press.ctrlKey && !press.altKey && !press.metaKey) {
    return CTRL_KEYS.has(name) || (press.shiftKey && CTRL_SHIFT_KEYS.has(name));
  }
  if (press.altKey && !press.ctrlKey && !press.metaKey && !press.shiftKey) return ALT_KEYS.has(name);
  if (!press.ctrlKey && !press.altKey && !press.metaKey) {
    // Shift+Escape: the browser's task manager.
    if (press.shiftKey && press.key === 'Escape') return true;
    return PLAIN_KEYS.has(press.key);
  }
  return false;
}

/** "Ctrl+Alt+Shift+Super+Space" (only the held modifiers) for an Alt+Space press; null for any other press. */
export function altSpaceCombo(press: KeyPress): string | null {
  if (!press.altKey || (press.code !== 'Space' && press.key !== ' ')) return null;
  const parts: string[] = [];
  if (press.ctrlKey) parts.push('Ctrl');
  parts.push('Alt');
  if (press.shiftKey) parts.push('Shift');
  if (press.metaKey) parts.push('Super');
  parts.push('Space');
  return parts.join('+');
}

// Input types whose field takes typed text (and so has the edit menu).
const TEXT_INPUTS = new Set(['', 'text', 'search', 'email', 'url', 'tel', 'password', 'number']);

/** Whether the element is an editable place: a text field, a text area or editable content, not read-only. */
export function isEditable(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).closest !== 'function') return false;
  const element = target as Element;
  const field = element.closest('input, textarea');
  if (field instanceof HTMLTextAreaElement) return !field.disabled && !field.readOnly;
  if (field instanceof HTMLInputElement) {
    return TEXT_INPUTS.has(field.type.toLowerCase()) && !field.disabled && !field.readOnly;
  }
  const editable = element.closest('[contenteditable]');
  return editable !== null && editable.getAttribute('contenteditable') !== 'false';
}

/** The edit menu's items, in order: the action (`data-edit`), its label and its key. */
export const EDIT_ITEMS = [
  { act: 'cut', label: '剪切', kbd: 'Ctrl+X' },
  { act: 'copy', label: '复制', kbd: 'Ctrl+C' },
  { act: 'paste', label: '粘贴', kbd: 'Ctrl+V' },
  { act: 'selectAll', label: '全选', kbd: 'Ctrl+A' },
] as const;

export type EditAction = (typeof EDIT_ITEMS)[number]['act'];

/** Whether the editable place has text selected (a field's selection, or the document's inside editable content). */
function hasSelection(place: Element): boolean {
  if (place instanceof HTMLInputElement || place instanceof HTMLTextAreaElement) {
    try {
      return place.selectionStart !== null && place.selectionStart !== place.selectionEnd;
    } catch {
      return false;
    }
  }
  const selection = place.ownerDocument.getSelection();
  return selection !== null && !selection.isCollapsed;
}

/** Carries out an edit action on the place that has the focus (the editable place the menu was opened on). */
export async function runEdit(act: EditAction, place: Element): Promise<void> {
  const doc = place.ownerDocument;
  if (act === 'selectAll') {
    if (place instanceof HTMLInputElement || place instanceof HTMLTextAreaElement) place.select();
    else doc.execCommand('selectAll');
    return;
  }
  if (act === 'paste') {
    // The program's pages may read the clipboard (the profile grants it to their origin).
    const text = await navigator.clipboard.readText().catch(() => '');
    if (text !== '') doc.execCommand('insertText', false, text);
    return;
  }
  doc.execCommand(act);
}

/** The layer of the edit menu: one per page, made on first use, drawn as the page's floating menus. */
function editLayer(doc: Document): HTMLElement {
  const found = doc.getElementById('edit-menu');
  if (found) return found;
  const layer = doc.createElement('div');
  layer.id = 'edit-menu';
  layer.className = 'menu pop';
  layer.hidden = true;
  doc.body.append(layer);
  return layer;
}

/** Opens the edit menu for the editable place at the point of a right click. */
function openEditMenu(event: MouseEvent): void {
  const target = event.target as Element;
  const place = target.closest('input, textarea, [contenteditable]') ?? target;
  const selected = hasSelection(place);
  const layer = editLayer(place.ownerDocument);
  openMenu(
    layer,
    EDIT_ITEMS.map((item) => ({
      label: item.label,
      kbd: item.kbd,
      disabled: (item.act === 'cut' || item.act === 'copy') && !selected,
      data: { edit: item.act },
    })),
    { x: event.clientX, y: event.clientY },
    (button) => {
      // The menu has given the focus back to the place (its selection with it): the action works there.
      void runEdit(button.dataset.edit as EditAction, place);
    },
  );
}

/**
 * Installs the hooks on the page's window, once. `onAltSpace` hears the combination text of every Alt+Space press.
 * Answers the function that removes them (for tests).
 */
export function installWindowHooks(target: Window, onAltSpace: (combo: string) => void): () => void {
  // Before the page's handlers (capturing): Alt+Space means only this, no page handler takes it as another key.
  const keydown = (event: KeyboardEvent): void => {
    const combo = altSpaceCombo(event);
    if (combo === null) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    onAltSpace(combo);
  };
  // After the page's own handlers (bubbling, on the window).
  const browserKey = (event: KeyboardEvent): void => {
    if (isBrowserKey(event)) event.preventDefault();
  };
  // After the page's own handlers (bubbling, on the window): a menu of the page's own has prevented the default.
  const contextmenu = (event: MouseEvent): void => {
    if (event.defaultPrevented) return;
    event.preventDefault();
    if (isEditable(event.target)) openEditMenu(event);
  };
  // Buttons 3 and 4 are the mouse's back and forward buttons.
  const navigationButton = (event: MouseEvent): void => {
    if (event.button === 3 || event.button === 4) event.preventDefault();
  };
  target.addEventListener('keydown', keydown, true);
  target.addEventListener('keydown', browserKey);
  target.addEventListener('contextmenu', contextmenu);
  target.addEventListener('mousedown', navigationButton, true);
  target.addEventListener('mouseup', navigationButton, true);
  target.addEventListener('auxclick', navigationButton, true);
  return () => {
    target.removeEventListener('keydown', keydown, true);
    target.removeEventListener('keydown', browserKey);
    target.removeEventListener('contextmenu', contextmenu);
    target.removeEventListener('mousedown', navigationButton, true);
    target.removeEventListener('mouseup', navigationButton, true);
    target.removeEventListener('auxclick', navigationButton, true);
  };
}
