import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type LookStart = typeof import('./lookstart');

// The host as the look start-up meets it: `get_settings`, the `settings-changed` event and the zoom.
const host = vi.hoisted(() => ({
  invoke: vi.fn<(cmd: string, args?: object) => Promise<unknown>>(),
  listen: vi.fn<(event: string, handler: (payload: unknown) => void) => () => void>(),
  setZoom: vi.fn<(factor: number) => Promise<void>>(),
}));

vi.mock('../shell', () => ({
  invoke: host.invoke,
  invokeRaw: vi.fn(),
  listen: host.listen,
  webview: { setZoom: host.setZoom },
}));

/** The document's root element, as far as the look uses it. */
class FakeRoot {
  readonly attributes = new Map<string, string>();
  setAttribute(name: string, value: string): void {
    this.attributes.set(name, value);
  }
  removeAttribute(name: string): void {
    this.attributes.delete(name);
  }
  getAttribute(name: string): string | null {
    return this.attributes.get(name) ?? null;
  }
  get look(): Record<string, string> {
    return Object.fromEntries([...this.attributes].sort(([a], [b]) => a.localeCompare(b)));
  }
}

/** The system's colour-scheme query; `set` switches the system between light and dark. */
class FakeSchemeQuery {
  readonly listeners: (() => void)[] = [];
  constructor(public matches: boolean) {}
  addEventListener(_type: 'change', listener: () => void): void {
    this.listeners.push(listener);
  }
  set(dark: boolean): void {
    this.matches = dark;
    for (const listener of this.listeners) listener();
  }
}

class FakeStorage {
  readonly items = new Map<string, string>();
  broken = false;
  getItem(key: string): string | null {
    if (this.broken) throw new Error('storage is off');
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.broken) throw new Error('storage is off');
    this.items.set(key, value);
  }
}

let root: FakeRoot;
let scheme: FakeSchemeQuery;
let storage: FakeStorage;
let handlers: Map<string, (payload: unknown) => void>;
let answerSettings: (value: unknown) => void;
let failSettings: (reason: unknown) => void;

const LOOK_KEY = 'quibra-look';

/** Loads util's look start-up afresh, as a page starting with the given stored look and system scheme. */
async function startPage(stored: string | null = null, systemDark = false): Promise<LookStart> {
  vi.resetModules();
  root = new FakeRoot();
  scheme = new FakeSchemeQuery(systemDark);
  storage = new FakeStorage();
  if (stored !== null) storage.items.set(LOOK_KEY, stored);
  vi.stubGlobal('document', { documentElement: root });
  vi.stubGlobal('localStorage', storage);
  vi.stubGlobal('matchMedia', (query: string) => {
    expect(query).toBe('(prefers-color-scheme: dark)');
    return scheme;
  });
  return import('./lookstart');
}

async function settle(): Promise<void> {
  await new Promise((resolve) => setTimeout(resolve, 0));
}

function settingsChanged(settings: unknown): void {
  const handler = handlers.get('settings-changed');
  if (!handler) throw new Error('settings-changed is not followed');
  handler(settings);
}

const DEFAULT_ATTRIBUTES = { 'data-mascot': 'on', 'data-mode': 'light', 'data-motion': 'on' };

beforeEach(() => {
  handlers = new Map();
  host.invoke.mockReset();
  host.invoke.mockImplementation(
    (cmd) =>
      new Promise((resolve, reject) => {
        expect(cmd).toBe('get_settings');
        answerSettings = resolve;
        failSettings = reject;
      }),
  );
  host.listen.mockReset();
  host.listen.mockImplementation((event, handler) => {
    handlers.set(event, handler);
    return () => undefined;
  });
  host.setZoom.mockReset();
  host.setZoom.mockResolvedValue(undefined);
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('start of a page', () => {
  it('without a stored look shows the defaults at once, asks for the settings and follows their changes', async () => {
    await startPage();
    expect(root.look).toEqual(DEFAULT_ATTRIBUTES);
    expect(host.invoke).toHaveBeenCalledWith('get_settings');
    expect(host.listen).toHaveBeenCalledWith('settings-changed', expect.any(Function));
  });

  it('shows the stored look before the settings arrive', async () => {
    await startPage('{"style":"simple","theme":"dark","font_size":"l","mascot":null,"motion":"reduce"}');
    expect(root.look).toEqual({
      'data-mascot': 'off', 'data-mode': 'dark', 'data-motion': 'reduce', 'data-style': 'simple',
    });
  });

  it.each<[string, string]>([
    ['unreadable text', '{"style":'],
    ['not a record', '"calm"'],
    ['null', 'null'],
  ])('falls back to the defaults for a stored look that is %s', async (_name, stored) => {
    await startPage(stored);
    expect(root.look).toEqual(DEFAULT_ATTRIBUTES);
  });

  it('overlays a partial or odd stored look on the defaults', async () => {
    await startPage('{"style":"calm","theme":"sepia","motion":7,"mascot":"yes"}');
    expect(root.look).toEqual({ ...DEFAULT_ATTRIBUTES, 'data-style': 'calm' });
  });

  it('applies the settings when they arrive and keeps exactly their five look fields', async () => {
    await startPage();
    answerSettings({
      hk_main: 'Ctrl+Alt+H', style: 'calm', theme: 'light', font_size: 's', mascot: false, motion: 'system', tags: [],
    });
    await settle();
    expect(root.look).toEqual({
      'data-mascot': 'off', 'data-mode': 'light', 'data-motion': 'system', 'data-style': 'calm',
    });
    expect(storage.items.get(LOOK_KEY)).toBe(
      '{"style":"calm","theme":"light","font_size":"s","mascot":false,"motion":"system"}',
    );
  });

  it('keeps the stored look when the settings cannot be read', async () => {
    await startPage('{"style":"calm","theme":"dark","font_size":"m","mascot":null,"motion":"on"}');
    failSettings('Command get_settings not found');
    await settle();
    expect(root.look).toEqual({
      'data-mascot': 'on', 'data-mode': 'dark', 'data-motion': 'on', 'data-style': 'calm',
    });
  });

  it('follows every settings-changed, and a change beats a slower get_settings answer', async () => {
    const page = await startPage();
    settingsChanged({ style: 'simple', theme: 'dark', font_size: 'm', mascot: true, motion: 'on' });
    expect(root.look).toEqual({
      'data-mascot': 'on', 'data-mode': 'dark', 'data-motion': 'on', 'data-style': 'simple',
    });
    answerSettings({ style: 'warm', theme: 'light', font_size: 'm', mascot: null, motion: 'on' });
    await settle();
    expect(root.getAttribute('data-style')).toBe('simple');
    settingsChanged({ style: 'warm', theme: 'light', font_size: 'm', mascot: null, motion: 'on' });
    expect(root.look).toEqual(DEFAULT_ATTRIBUTES);
    expect(page.currentLook()).toEqual({ style: 'warm', theme: 'light', font_size: 'm', mascot: null, motion: 'on' });
  });

  it('works without local storage, from the settings alone', async () => {
    await startPage();
    storage.broken = true;
    settingsChanged({ style: 'calm', theme: 'dark' });
    expect(root.look).toEqual({ ...DEFAULT_ATTRIBUTES, 'data-mode': 'dark', 'data-style': 'calm' });
  });

  it('ignores a settings value that is not a record', async () => {
    await startPage('{"style":"calm"}');
    settingsChanged(null);
    settingsChanged('warm');
    expect(root.getAttribute('data-style')).toBe('calm');
  });
});

describe('light and dark', () => {
  it('with theme "system" follows the system at once and tells the dark listeners', async () => {
    const page = await startPage();
    const seen: boolean[] = [];
    page.onDarkChange((dark) => seen.push(dark));
    scheme.set(true);
    expect(root.getAttribute('data-mode')).toBe('dark');
    expect(page.isDark()).toBe(true);
    scheme.set(false);
    expect(root.getAttribute('data-mode')).toBe('light');
    expect(seen).toEqual([true, false]);
  });

  it('with theme "light" ignores the system', async () => {
    const page = await startPage('{"theme":"light"}');
    const seen: boolean[] = [];
    page.onDarkChange((dark) => seen.push(dark));
    scheme.set(true);
    expect(root.getAttribute('data-mode')).toBe('light');
    expect(page.isDark()).toBe(false);
    expect(seen).toEqual([]);
  });

  it('tells the dark listeners only when the flag changes', async () => {
    const page = await startPage();
    const seen: boolean[] = [];
    const stop = page.onDarkChange((dark) => seen.push(dark));
    settingsChanged({ theme: 'dark' });
    settingsChanged({ theme: 'dark', style: 'calm' });
    settingsChanged({ theme: 'system' });
    stop();
    settingsChanged({ theme: 'dark' });
    expect(seen).toEqual([true, false]);
  });

  it('a failing dark listener does not stop the others', async () => {
    const page = await startPage();
    const seen: boolean[] = [];
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    page.onDarkChange(() => {
      throw new Error('broken listener');
    });
    page.onDarkChange((dark) => seen.push(dark));
    settingsChanged({ theme: 'dark' });
    expect(seen).toEqual([true]);
    quiet.mockRestore();
  });
});

describe('mascot', () => {
  it.each<[string, boolean | null, boolean]>([
    ['warm', null, true],
    ['calm', null, true],
    ['simple', null, false],
    ['simple', true, true],
    ['warm', false, false],
    ['calm', false, false],
  ])('style %s with mascot %j: shown %s', async (style, mascot, shown) => {
    const page = await startPage();
    expect(page.mascotOn({ style, mascot } as Parameters<LookStart['mascotOn']>[0])).toBe(shown);
    settingsChanged({ style, mascot });
    expect(root.getAttribute('data-mascot')).toBe(shown ? 'on' : 'off');
    expect(page.mascotOn()).toBe(shown);
  });
});

describe('font zoom', () => {
  it('stays off unless the page turns it on', async () => {
    await startPage('{"font_size":"l"}');
    settingsChanged({ font_size: 's' });
    expect(host.setZoom).not.toHaveBeenCalled();
  });

  it('once on, zooms by font size and follows changes; other sizes zoom 1', async () => {
    const page = await startPage('{"font_size":"l"}');
    page.enableFontZoom();
    expect(host.setZoom).toHaveBeenLastCalledWith(1.1);
    settingsChanged({ font_size: 's' });
    expect(host.setZoom).toHaveBeenLastCalledWith(0.92);
    settingsChanged({ font_size: 'xl' });
    expect(host.setZoom).toHaveBeenLastCalledWith(1);
  });

  it('asks the window again only for a new factor, never for a new style or light and dark', async () => {
    const page = await startPage('{"font_size":"l","theme":"light"}');
    page.enableFontZoom();
    expect(host.setZoom).toHaveBeenCalledTimes(1);
    settingsChanged({ font_size: 'l', theme: 'dark' });
    settingsChanged({ font_size: 'l', theme: 'dark', style: 'calm' });
    settingsChanged({ font_size: 'l', theme: 'system', motion: 'reduce' });
    expect(host.setZoom).toHaveBeenCalledTimes(1);
    settingsChanged({ font_size: 'm', theme: 'dark' });
    expect(host.setZoom).toHaveBeenCalledTimes(2);
    expect(host.setZoom).toHaveBeenLastCalledWith(1);
  });

  it('ignores a zoom that fails', async () => {
    const page = await startPage();
    host.setZoom.mockRejectedValue('这个窗口和趣布断开了，请关掉窗口重新打开');
    page.enableFontZoom();
    await settle();
    expect(root.look).toEqual(DEFAULT_ATTRIBUTES);
  });
});

describe('outside a page', () => {
  it('does not start without a document', async () => {
    vi.resetModules();
    await import('./lookstart');
    expect(host.invoke).not.toHaveBeenCalled();
    expect(host.listen).not.toHaveBeenCalled();
  });
});
