// Sizing a small window to its content.
import { layoutHeight } from '../shell';
import { appApi } from './api';

/**
 * Asks the back end to size the calling window to the element's height (rounded up, in the page's own pixels before
 * its font-size zoom), once the page's fonts are ready so that the text has its final size. A refusal changes
 * nothing: the window keeps its size.
 */
export async function fitToElement(element: HTMLElement): Promise<void> {
  try {
    await document.fonts.ready;
  } catch {
    // The fonts' readiness only delays the fit.
  }
  await appApi.fitWindow(Math.ceil(layoutHeight(element))).catch(() => {});
}

/**
 * The element's height with its vertical margins (the window around a card holds them too), rounded up, in the
 * page's own pixels before its font-size zoom.
 */
export function outerHeight(element: HTMLElement): number {
  const style = getComputedStyle(element);
  const margins = (parseFloat(style.marginTop) || 0) + (parseFloat(style.marginBottom) || 0);
  return Math.ceil(layoutHeight(element) + margins);
}
