// Menus and dialogs: each lives in a layer element of the page (the main page's #menu, #dlg, #modal),
// takes the keyboard while it is open, and gives the focus back to where it was when it closes.
import { dialogHtml, menuItemsHtml, type DialogContent, type MenuItem } from './components';

/** Kept this far inside the window. */
const EDGE = 8;
/** Below its anchor by this much. */
const GAP = 4;

/** Where a menu opens: under an anchor (right edges aligned) or at a point (a right click). */
export type MenuPlace = { anchor: Element } | { x: number; y: number };

/** The layers with an open menu, each with its close. */
const openMenus = new WeakMap<HTMLElement, () => void>();

function menuItems(layer: HTMLElement): HTMLButtonElement[] {
  return Array.from(layer.querySelectorAll<HTMLButtonElement>('.mi:not(:disabled)'));
}

/** Puts the menu under its anchor or at its point, inside the window. */
function placeMenu(layer: HTMLElement, place: MenuPlace): void {
  const { width, height } = layer.getBoundingClientRect();
  let left: number;
  let top: number;
  if ('anchor' in place) {
    const r = place.anchor.getBoundingClientRect();
    left = r.right - width;
    top = r.bottom + GAP;
  } else {
    left = place.x;
    top = place.y;
  }
  left = Math.max(EDGE, Math.min(left, window.innerWidth - width - EDGE));
  top = Math.max(EDGE, Math.min(top, window.innerHeight - height - EDGE));
  layer.style.left = `${Math.round(left)}px`;
  layer.style.top = `${Math.round(top)}px`;
}

/**
 * Opens a menu of items in the layer. The first item takes the focus; Up and Down move (wrapping),
 * Home and End jump, Enter or Space (or a click) picks an item: the menu closes and `onPick` gets the
 * item's button. Escape closes it and gives the focus back; so do Tab and any press outside the menu.
 * Opening a menu in a layer closes the one open there. Gives the close function.
 */
export function openMenu(
  layer: HTMLElement,
  items: ReadonlyArray<MenuItem | 'sep'>,
  place: MenuPlace,
  onPick: (item: HTMLButtonElement) => void,
): () => void {
  openMenus.get(layer)?.();
  const returnTo = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  layer.classList.add('menu');
  layer.setAttribute('role', 'menu');
  layer.innerHTML = menuItemsHtml(items);
  layer.hidden = false;
  placeMenu(layer, place);

  const focusAt = (index: number): void => {
    const list = menuItems(layer);
    if (list.length === 0) return;
    const i = ((index % list.length) + list.length) % list.length;
    for (const b of list) b.classList.toggle('hov', b === list[i]);
    list[i]!.focus();
  };
  const current = (): number => menuItems(layer).findIndex((b) => b === document.activeElement);

  let closed = false;
  const close = (giveBack = true): void => {
    if (closed) return;
    closed = true;
    openMenus.delete(layer);
    layer.removeEventListener('keydown', keydown);
    layer.removeEventListener('click', click);
    document.removeEventListener('pointerdown', outside, true);
    layer.hidden = true;
    layer.innerHTML = '';
    if (giveBack && returnTo?.isConnected) returnTo.focus();
  };
  const keydown = (event: KeyboardEvent): void => {
    switch (event.key) {
      case 'ArrowDown':
        focusAt(current() + 1);
        break;
      case 'ArrowUp':
        focusAt(current() < 0 ? -1 : current() - 1);
        break;
      case 'Home':
        focusAt(0);
        break;
      case 'End':
        focusAt(-1);
        break;
      case 'Escape':
        close();
        break;
      case 'Tab':
        close(false);
        return;
      default:
        return;
    }
    event.preventDefault();
    event.stopPropagation();
  };
  const click = (event: MouseEvent): void => {
    const item = (event.target as Element).closest<HTMLButtonElement>('.mi');
    if (!item || item.disabled || !layer.contains(item)) return;
    close();
    onPick(item);
  };
  const outside = (event: Event): void => {
    if (!layer.contains(event.target as Node)) close(false);
  };
  layer.addEventListener('keydown', keydown);
  layer.addEventListener('click', click);
  document.addEventListener('pointerdown', outside, true);
  openMenus.set(layer, () => close(false));
  focusAt(0);
  return () => close();
}

/** An open dialog. */
export interface DialogHandle {
  /** The dialog element (`.dialog`); pages read its fields and handle its other buttons through it. */
  readonly root: HTMLElement;
  /** Answers the act of the button that closed the dialog, or null when it was dismissed. */
  readonly closed: Promise<string | null>;
  /** Closes the dialog with an answer. */
  close(answer?: string | null): void;
  /** While sticky (for instance while its command runs), neither Escape nor a press on the scrim closes it. */
  sticky: boolean;
}

/** The layers with an open dialog. */
const openDialogs = new WeakMap<HTMLElement, DialogHandle>();

const FOCUSABLE =
  'button:not(:disabled), input:not(:disabled):not([type="hidden"]), textarea:not(:disabled), select:not(:disabled), [href], [tabindex]:not([tabindex="-1"])';

/** How long after opening the first field gets the focus (the dialog's entry animation has begun by then). */
export const DIALOG_FOCUS_MS = 30;

/**
 * Shows a modal dialog in the layer. The first field (or the button marked `focus`, or the dialog)
 * takes the focus 30 ms later, unless the focus is inside the dialog by then; Tab and Shift+Tab stay inside the dialog; buttons marked `close` close
 * it with their act; Escape and a press on the scrim dismiss it unless it is `sticky`. On closing the
 * layer is emptied and the focus goes back where it was. Opening a dialog in a layer dismisses the one
 * open there.
 */
export function openDialog(layer: HTMLElement, content: DialogContent & { sticky?: boolean }): DialogHandle {
  openDialogs.get(layer)?.close(null);
  const returnTo = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  layer.innerHTML = dialogHtml(content);
  layer.hidden = false;
  const scrim = layer.querySelector<HTMLElement>('.scrim')!;
  const root = scrim.querySelector<HTMLElement>('.dialog')!;

  let settle: (answer: string | null) => void = () => {};
  const closed = new Promise<string | null>((resolve) => {
    settle = resolve;
  });
  let done = false;
  const focusTimer = setTimeout(() => {
    // A field the user has already gone to keeps the focus.
    if (root.contains(document.activeElement)) return;
    const first =
      root.querySelector<HTMLElement>('input:not(:disabled):not([type="hidden"]), textarea:not(:disabled)') ??
      root.querySelector<HTMLElement>('[data-focus]') ??
      root;
    first.focus();
  }, DIALOG_FOCUS_MS);

  const handle: DialogHandle = {
    root,
    closed,
    sticky: content.sticky ?? false,
    close(answer = null) {
      if (done) return;
      done = true;
      clearTimeout(focusTimer);
      openDialogs.delete(layer);
      layer.removeEventListener('keydown', keydown);
      scrim.removeEventListener('pointerdown', press);
      root.removeEventListener('click', click);
      layer.hidden = true;
      layer.innerHTML = '';
      if (returnTo?.isConnected) returnTo.focus();
      settle(answer);
    },
  };

  const keydown = (event: KeyboardEvent): void => {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      if (!handle.sticky) handle.close(null);
      return;
    }
    if (event.key !== 'Tab') return;
    const stops = Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE));
    if (stops.length === 0) {
      event.preventDefault();
      return;
    }
    const first = stops[0]!;
    const last = stops[stops.length - 1]!;
    const at = document.activeElement;
    if (event.shiftKey && (at === first || !root.contains(at))) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (at === last || !root.contains(at))) {
      event.preventDefault();
      first.focus();
    }
  };
  const press = (event: PointerEvent): void => {
    if (event.target === scrim && !handle.sticky) handle.close(null);
  };
  const click = (event: MouseEvent): void => {
    const button = (event.target as Element).closest<HTMLButtonElement>('button[data-close]');
    if (button && !button.disabled && root.contains(button)) handle.close(button.dataset['act'] ?? null);
  };
  layer.addEventListener('keydown', keydown);
  scrim.addEventListener('pointerdown', press);
  root.addEventListener('click', click);
  openDialogs.set(layer, handle);
  return handle;
}

/**
 * Asks before something that cannot be undone: an alert with "取消" (focused) and a red action button.
 * Either button, Escape or a press beside the dialog closes it; only the action answers true.
 */
export async function confirmDialog(layer: HTMLElement, title: string, text: string, action: string): Promise<boolean> {
  const handle = openDialog(layer, {
    title,
    text,
    alert: true,
    actions: [
      { label: '取消', act: 'cancel', close: true, focus: true },
      { label: action, act: 'ok', kind: 'danger', solid: true, close: true },
    ],
  });
  return (await handle.closed) === 'ok';
}
