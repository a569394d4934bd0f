// The pages' own font ("Quibra Rounded"), which every page preloads. Text laid out before the font has loaded is
// laid out with the families after it in the font stack, each looked up in the system through the browser's own
// process (tens of milliseconds while the browser is starting), and laid out again once the font arrives. Loading
// starts as soon as util loads, so a page that waits for it before its first drawing lays its text out once.

const PAGE_FONT = '1em "Quibra Rounded"';

/** The page's one load of the font; it settles whether the font loads or fails. Null until the first ask. */
let loading: Promise<void> | null = null;

/** The class of the root element that keeps the body undisplayed until the font has loaded. */
const FONT_WAIT = 'font-wait';

/**
 * Resolves once the page's font has loaded or failed, or `limitMs` after the call at the latest: a font that cannot
 * be had never holds a window back. The body held undisplayed for the font is displayed again before it resolves, so
 * that whoever waited for it lays the text out in it. Without a font API (outside a browser) it resolves at once.
 */
export function pageFontLoaded(limitMs = 1000): Promise<void> {
  if (typeof document === 'undefined' || !document.fonts) return Promise.resolve();
  loading ??= document.fonts.load(PAGE_FONT).then(
    () => undefined,
    () => undefined,
  );
  return Promise.race([loading, new Promise<void>((resolve) => setTimeout(resolve, limitMs))]).then(() => {
    document.documentElement.classList.remove(FONT_WAIT);
  });
}

/**
 * Keeps the page's text out of layout until its font has loaded (or `pageFontLoaded`'s limit has passed): the body
 * is not displayed meanwhile. The browser lays the document out once it is parsed, right after the page's scripts
 * have run; the text laid out then, before the font has come, would be laid out in the families after it, each
 * looked up in the system, only to be laid out again in the font. For the pages that wait for the font before they
 * draw and show their window (main, onboarding); called while their script is evaluated.
 */
export function holdLayoutUntilFontLoaded(): void {
  if (typeof document === 'undefined' || !document.fonts) return;
  document.documentElement.classList.add(FONT_WAIT);
  void pageFontLoaded();
}

void pageFontLoaded();
