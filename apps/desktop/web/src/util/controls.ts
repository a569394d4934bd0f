// Behaviour of the small controls: switches and check boxes keep their state in `aria-checked` (and the
// class "on"), segmented controls move with the arrow keys, destructive buttons act only on a second
// click, and a busy button shows that its work runs.
import { spinnerHtml } from './components';
import { errorText } from './feedback';

/** Whether a switch, check box, task circle or radio is on. */
export function isOn(el: Element): boolean {
  return el.getAttribute('aria-checked') === 'true';
}

/** Sets a switch, check box, task circle or radio on or off. */
export function setOn(el: Element, on: boolean): void {
  el.setAttribute('aria-checked', String(on));
  // A switch shows its state through aria-checked alone; the others also carry "on".
  if (!el.classList.contains('tog')) el.classList.toggle('on', on);
}

/**
 * Makes a switch, check box or task circle flip on click (a button, so Space and Enter click it too)
 * and reports the new state. Gives the function that removes the behaviour.
 */
export function bindToggle(el: HTMLElement, onChange: (on: boolean) => void): () => void {
  const click = (): void => {
    if ((el as HTMLButtonElement).disabled) return;
    const on = !isOn(el);
    setOn(el, on);
    onChange(on);
  };
  el.addEventListener('click', click);
  return () => el.removeEventListener('click', click);
}

function segButtons(seg: Element): HTMLButtonElement[] {
  return Array.from(seg.querySelectorAll<HTMLButtonElement>(':scope > button'));
}

/** The value of the pressed button of a segmented control, or null. */
export function segValue(seg: Element): string | null {
  return segButtons(seg).find((b) => b.getAttribute('aria-pressed') === 'true')?.dataset['value'] ?? null;
}

/** Presses the button of that value; only the pressed button is in the Tab order. */
export function setSegValue(seg: Element, value: string): void {
  for (const b of segButtons(seg)) {
    const on = b.dataset['value'] === value;
    b.setAttribute('aria-pressed', String(on));
    b.classList.toggle('on', on);
    b.tabIndex = on ? 0 : -1;
  }
}

/**
 * A segmented control chooses by click and by keys: Left and Right (and Up and Down) move to the
 * neighbouring choice, wrapping, Home and End to the first and last; the new choice is pressed,
 * focused and reported. Choosing the pressed one again reports nothing.
 */
export function bindSegmented(seg: HTMLElement, onChange: (value: string) => void): () => void {
  const choose = (b: HTMLButtonElement | undefined, focus: boolean): void => {
    if (!b || b.disabled) return;
    const value = b.dataset['value'] ?? '';
    if (focus) b.focus();
    if (segValue(seg) === value) return;
    setSegValue(seg, value);
    onChange(value);
  };
  const click = (event: MouseEvent): void => {
    const b = (event.target as Element).closest<HTMLButtonElement>('button');
    if (b && b.parentElement === seg) choose(b, false);
  };
  const keydown = (event: KeyboardEvent): void => {
    const buttons = segButtons(seg).filter((b) => !b.disabled);
    if (buttons.length === 0) return;
    const current = Math.max(0, buttons.findIndex((b) => b === document.activeElement));
    let next: number;
    switch (event.key) {
      case 'ArrowRight':
      case 'ArrowDown':
        next = (current + 1) % buttons.length;
        break;
      case 'ArrowLeft':
      case 'ArrowUp':
        next = (current - 1 + buttons.length) % buttons.length;
        break;
      case 'Home':
        next = 0;
        break;
      case 'End':
        next = buttons.length - 1;
        break;
      default:
        return;
    }
    event.preventDefault();
    choose(buttons[next], true);
  };
  seg.addEventListener('click', click);
  seg.addEventListener('keydown', keydown);
  return () => {
    seg.removeEventListener('click', click);
    seg.removeEventListener('keydown', keydown);
  };
}

/** How long a destructive button waits for its second click. */
export const SURE_MS = 3000;

/** The armed buttons: the content to put back and the pending disarm. */
const armed = new WeakMap<HTMLElement, { html: string; timer: ReturnType<typeof setTimeout> }>();

/**
 * Confirm by a second click. Call it from a destructive button's click handler: the first click gives
 * the button the class "sure" and the confirmation text for 3 s and answers false; a click while it is
 * armed puts the old content back and answers true, and only then should the action run.
 */
export function secondClick(button: HTMLElement, confirmText: string): boolean {
  const state = armed.get(button);
  if (state) {
    clearTimeout(state.timer);
    disarm(button, state.html);
    return true;
  }
  const html = button.innerHTML;
  button.classList.add('sure');
  button.textContent = confirmText;
  armed.set(button, { html, timer: setTimeout(() => disarm(button, html), SURE_MS) });
  return false;
}

function disarm(button: HTMLElement, html: string): void {
  armed.delete(button);
  button.classList.remove('sure');
  button.innerHTML = html;
}

/**
 * Runs a command from a button: the button is disabled and shows a spinner and the busy text while the
 * work runs, then gets its content back if it is still in the page. Answers the failure's text, or
 * null when the work succeeded.
 */
export async function busyButton(button: HTMLButtonElement, busyText: string, work: () => Promise<unknown>): Promise<string | null> {
  const html = button.innerHTML;
  const wasDisabled = button.disabled;
  button.disabled = true;
  button.setAttribute('aria-busy', 'true');
  button.innerHTML = spinnerHtml();
  button.append(busyText);
  try {
    await work();
    return null;
  } catch (failure) {
    return errorText(failure);
  } finally {
    if (button.isConnected) {
      button.innerHTML = html;
      button.disabled = wasDisabled;
      button.removeAttribute('aria-busy');
    }
  }
}
