// Waiting until what the page has drawn is on the window's pixels. A page that asks for its window to be shown right
// after it has laid out its content (in an animation frame) is shown while the browser still paints that frame's
// tiles, which on a slow machine or at a high scale takes a second or more: the window comes up blank or half drawn.
// A one-character marker, too small and too faint to be seen, goes into the page with the content; the browser
// reports an element's first paint (Element Timing) only once the frame that holds it has been presented, so that
// frame, with everything laid out before it, has been painted whole.

/** How long a page waits for the report at most: a browser that does not report never holds a window back. */
export const DRAWN_LIMIT_MS = 1500;

let markers = 0;

/**
 * Resolves once a frame holding everything the page has laid out so far has been painted, or `limitMs` after the
 * call at the latest. Outside a browser with Element Timing it resolves after one animation frame.
 */
export function painted(limitMs = DRAWN_LIMIT_MS): Promise<void> {
  if (typeof document === 'undefined' || typeof PerformanceObserver === 'undefined') return Promise.resolve();
  if (!PerformanceObserver.supportedEntryTypes?.includes('element')) {
    if (typeof requestAnimationFrame !== 'function') return Promise.resolve();
    return new Promise((resolve) => requestAnimationFrame(() => resolve()));
  }
  const id = `quibra-painted-${++markers}`;
  const marker = document.createElement('span');
  marker.setAttribute('elementtiming', id);
  marker.setAttribute('aria-hidden', 'true');
  marker.textContent = '.';
  // Painted (a transparent or hidden text is never reported), yet nothing a user can see or reach.
  marker.style.cssText =
    'position:fixed;right:0;bottom:0;font-size:1px;line-height:1px;color:rgba(0,0,0,0.01);pointer-events:none;user-select:none';
  return new Promise<void>((resolve) => {
    let done = false;
    const observer = new PerformanceObserver((list) => {
      if (list.getEntries().some((e) => (e as PerformanceEntry & { identifier?: string }).identifier === id)) finish();
    });
    const timer = setTimeout(finish, limitMs);
    function finish(): void {
      if (done) return;
      done = true;
      observer.disconnect();
      clearTimeout(timer);
      marker.remove();
      resolve();
    }
    observer.observe({ type: 'element', buffered: false });
    document.body.append(marker);
  });
}
