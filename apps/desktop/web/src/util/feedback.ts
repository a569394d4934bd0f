// Short feedback every page gives: the text of a failure, the toast line and copying a text to the clipboard.

/** The text to show for a failure: a text value unchanged, an error's message, anything else as text. */
export function errorText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

/** How long a toast stays after the latest text was put into it. */
export const TOAST_MS = 2400;

/** The pending hide of each toast element; a new text restarts it. */
const toastTimers = new WeakMap<HTMLElement, ReturnType<typeof setTimeout>>();

/**
 * Shows a text in the page's toast element (the element with id "toast") and hides the element
 * `TOAST_MS` after the latest call. The text is set as text, never as markup.
 */
export function showToast(text: string, toast: HTMLElement | null): void {
  if (!toast) return;
  const pending = toastTimers.get(toast);
  if (pending !== undefined) clearTimeout(pending);
  toast.textContent = text;
  toast.hidden = false;
  toastTimers.set(
    toast,
    setTimeout(() => {
      toastTimers.delete(toast);
      toast.hidden = true;
    }, TOAST_MS),
  );
}

/**
 * Puts a text on the clipboard. The browser's clipboard interface comes first; where it is missing or
 * refuses (no focus, no permission), a hidden text area is selected and copied instead. Never fails
 * visibly: the promise always resolves.
 */
export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // Falls through to the text-area copy.
  }
  try {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.top = '0';
    area.style.left = '0';
    area.style.opacity = '0';
    document.body.append(area);
    area.select();
    try {
      document.execCommand('copy');
    } finally {
      area.remove();
    }
  } catch {
    // Nothing more to try; copying is best effort.
  }
}
