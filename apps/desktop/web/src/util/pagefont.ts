// The pages' own font ("Quibra Rounded"), which every page preloads. Text laid out before the font has loaded is
// laid out with the families after it in the font stack, each looked up in the system through the browser's own
// process (tens of milliseconds while the browser is starting), and laid out again once the font arrives. Loading
// starts as soon as util loads, so a page that waits for it before its first drawing lays its text out once.

const PAGE_FONT = '1em "Quibra Rounded"';

/** The page's one load of the font; it settles whether the font loads or fails. Null until the first ask. */
let loading: Promise<void> | null = null;

/**
 * Resolves once the page's font has loaded or failed, or `limitMs` after the call at the latest: a font that cannot
 * be had never holds a window back. Without a font API (outside a browser) it resolves at once.
 */
export function pageFontLoaded(limitMs = 1000): Promise<void> {
  if (typeof document === 'undefined' || !document.fonts) return Promise.resolve();
  loading ??= document.fonts.load(PAGE_FONT).then(
    () => undefined,
    () => undefined,
  );
  return Promise.race([loading, new Promise<void>((resolve) => setTimeout(resolve, limitMs))]);
}

void pageFontLoaded();
