// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

/** How the test ends a font load: it loads or it fails. */
type FontSettle = { resolve: () => void; reject: (e: Error) => void };

/** A font load the test settles by hand. */
function controlledFontLoad() {
  let settle: FontSettle = { resolve: () => {}, reject: () => {} };
  const load = vi.fn(
    () =>
      new Promise<unknown>((resolve, reject) => {
        settle = { resolve: () => resolve([]), reject };
      }),
  );
  Object.defineProperty(document, 'fonts', { value: { load }, configurable: true });
  return { load, settle: () => settle };
}

/** The module as a page loads it: its load of the font starts when it is imported. */
async function freshPagefont() {
  vi.resetModules();
  return import('./pagefont');
}

const held = () => document.documentElement.classList.contains('font-wait');

describe('holdLayoutUntilFontLoaded', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    document.documentElement.className = '';
  });
  afterEach(() => {
    vi.useRealTimers();
    Reflect.deleteProperty(document, 'fonts');
  });

  it.each([
    ['the font loads', (s: FontSettle) => s.resolve()],
    ['the font fails', (s: FontSettle) => s.reject(new Error('bad'))],
  ])('keeps the body undisplayed until %s, and whoever waits for the font finds it displayed', async (_, end) => {
    const font = controlledFontLoad();
    const { holdLayoutUntilFontLoaded, pageFontLoaded } = await freshPagefont();
    holdLayoutUntilFontLoaded();
    expect(held()).toBe(true);
    let heldWhenWaited: boolean | null = null;
    const waited = pageFontLoaded().then(() => {
      heldWhenWaited = held();
    });
    await vi.advanceTimersByTimeAsync(500);
    expect(held()).toBe(true);
    end(font.settle());
    await waited;
    expect(heldWhenWaited).toBe(false);
    expect(held()).toBe(false);
    // One load of the font for the whole page.
    expect(font.load).toHaveBeenCalledTimes(1);
  });

  it('displays the body at the limit when the font never comes', async () => {
    controlledFontLoad();
    const { holdLayoutUntilFontLoaded, pageFontLoaded } = await freshPagefont();
    holdLayoutUntilFontLoaded();
    let heldWhenWaited: boolean | null = null;
    const waited = pageFontLoaded().then(() => {
      heldWhenWaited = held();
    });
    await vi.advanceTimersByTimeAsync(999);
    expect(held()).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await waited;
    expect(heldWhenWaited).toBe(false);
    expect(held()).toBe(false);
  });

  it('holds nothing where there is no font API', async () => {
    const { holdLayoutUntilFontLoaded, pageFontLoaded } = await freshPagefont();
    holdLayoutUntilFontLoaded();
    expect(held()).toBe(false);
    await expect(pageFontLoaded()).resolves.toBeUndefined();
  });
});
