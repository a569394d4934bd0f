// The look start-up: a page's style, light or dark, font size, mascot and motion follow the settings. The look is
// applied as soon as util loads, first from the last look this browser saw (local storage "quibra-look", so the
// page never shows the wrong colours while the settings are on their way), then from the settings the back end
// gives, and again with every `settings-changed`. look.ts turns a look into the root element's attributes; this
// file decides which look and whether it is dark, remembers it and follows the changes. Pages that turn font zoom
// on also get the web view's zoom by font size.
import { listen, webview } from '../shell';
import { appApi } from './api';
import { applyLookToDocument, fontZoomFactor, mascotShown, type Look } from './look';

/** Where the last look seen is kept, as JSON text of exactly the five fields. */
export const LOOK_STORAGE_KEY = 'quibra-look';

const DEFAULT_LOOK: Readonly<Look> = { style: 'warm', theme: 'system', font_size: 'm', mascot: null, motion: 'on' };

const STYLES: readonly string[] = ['warm', 'simple', 'calm'];
const THEMES: readonly string[] = ['system', 'light', 'dark'];
const FONT_SIZES: readonly string[] = ['s', 'm', 'l'];
const MOTIONS: readonly string[] = ['on', 'system', 'reduce'];

const DARK_QUERY = '(prefers-color-scheme: dark)';

/**
 * The page's look state. Invariant: `current` is the look last applied (the defaults before the first);
 * `lastDark` is the dark flag last written to the document, null before the first write.
 */
let current: Look = { ...DEFAULT_LOOK };
let lastDark: boolean | null = null;
let fontZoom = false;
/** The zoom last asked of the web view; null before the first (and after a failed one, so that it is asked again). */
let zoomAsked: number | null = null;
const darkListeners = new Set<(dark: boolean) => void>();

function oneOf<T extends string>(value: unknown, allowed: readonly string[], fallback: T): T {
  return typeof value === 'string' && allowed.includes(value) ? (value as T) : fallback;
}

/**
 * A look from any value: the defaults overlaid with its five fields. A field that is missing or holds a value
 * outside its choices keeps its default, so a settings record from a newer version never breaks the page.
 */
function lookOf(value: unknown): Look {
  if (typeof value !== 'object' || value === null) return { ...DEFAULT_LOOK };
  const fields = value as Record<string, unknown>;
  return {
    style: oneOf(fields.style, STYLES, DEFAULT_LOOK.style),
    theme: oneOf(fields.theme, THEMES, DEFAULT_LOOK.theme),
    font_size: oneOf(fields.font_size, FONT_SIZES, DEFAULT_LOOK.font_size),
    mascot: typeof fields.mascot === 'boolean' ? fields.mascot : null,
    motion: oneOf(fields.motion, MOTIONS, DEFAULT_LOOK.motion),
  };
}

/** Whether the mascot shows with the given look, the current one unless another is given. */
export function mascotOn(look: Pick<Look, 'mascot' | 'style'> = current): boolean {
  return mascotShown(look);
}

function systemDarkQuery(): MediaQueryList | null {
  if (typeof matchMedia !== 'function') return null;
  try {
    return matchMedia(DARK_QUERY);
  } catch {
    return null;
  }
}

/** Whether the page is dark: with theme "system" whether the system prefers dark, else whether theme is "dark". */
export function isDark(): boolean {
  if (current.theme === 'system') return systemDarkQuery()?.matches ?? false;
  return current.theme === 'dark';
}

/** Calls the listener with the new flag whenever the page switches between light and dark. */
export function onDarkChange(listener: (dark: boolean) => void): () => void {
  const entry = (dark: boolean): void => listener(dark);
  darkListeners.add(entry);
  return () => {
    darkListeners.delete(entry);
  };
}

/** The look last applied. */
export function currentLook(): Look {
  return { ...current };
}

function rootElement(): Element | null {
  return typeof document === 'undefined' ? null : document.documentElement;
}

/** Calls the dark listeners when the flag differs from the one written before. */
function noteDark(dark: boolean): void {
  const changed = lastDark !== null && lastDark !== dark;
  lastDark = dark;
  if (!changed) return;
  for (const listener of [...darkListeners]) {
    try {
      listener(dark);
    } catch (error) {
      console.error('dark-mode listener failed', error);
    }
  }
}

/** Writes the current look to the document, dark or light as it is now. */
function paint(): void {
  const dark = isDark();
  const root = rootElement();
  if (root) applyLookToDocument(current, dark, root);
  noteDark(dark);
}

function applyLook(look: Look): void {
  current = look;
  // The zoom is the page's own concern: a failure leaves the page at its zoom and is not shown. Only a new factor
  // is asked for: asking the window again (with the style or light and dark) would have it laid out anew under
  // the pointer.
  const factor = fontZoomFactor(look.font_size);
  if (fontZoom && factor !== zoomAsked) {
    zoomAsked = factor;
    webview.setZoom(factor).catch(() => {
      if (zoomAsked === factor) zoomAsked = null;
    });
  }
  paint();
}

function storeLook(look: Look): void {
  try {
    localStorage.setItem(LOOK_STORAGE_KEY, JSON.stringify(look));
  } catch {
    // No storage: the next page start waits for the settings instead.
  }
}

function storedLook(): Look {
  try {
    const text = localStorage.getItem(LOOK_STORAGE_KEY);
    return text === null ? { ...DEFAULT_LOOK } : lookOf(JSON.parse(text));
  } catch {
    return { ...DEFAULT_LOOK };
  }
}

/**
 * Takes the five look fields of a settings record (each missing one at its default), keeps them as the last look
 * seen and applies them. A value that is not a record changes nothing.
 */
export function applyLookFromSettings(settings: object | null | undefined): void {
  if (typeof settings !== 'object' || settings === null) return;
  const look = lookOf(settings);
  storeLook(look);
  applyLook(look);
}

/** Turns zoom by font size on for this page and applies the current look (the main page and note windows). */
export function enableFontZoom(): void {
  fontZoom = true;
  applyLook(current);
}

/** Applies the look when the page starts, then follows the system colour scheme and the settings. */
function startLook(): void {
  applyLook(storedLook());

  // The system's colour scheme only matters to the "system" theme; the other attributes stay as they are.
  systemDarkQuery()?.addEventListener('change', () => {
    if (current.theme === 'system') paint();
  });

  // A `settings-changed` that arrives while the settings are being fetched is newer than their answer.
  let changedMeanwhile = false;
  listen('settings-changed', (settings) => {
    changedMeanwhile = true;
    applyLookFromSettings(settings as object | null);
  });
  appApi.getSettings().then(
    (settings) => {
      if (!changedMeanwhile) applyLookFromSettings(settings);
    },
    () => undefined,
  );
}

if (typeof document !== 'undefined') startLook();
