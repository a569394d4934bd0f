import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Shell = typeof import('./shell');

interface Call {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

/** A stand-in for the browser's EventSource: records listeners, lets a test deliver messages. */
class FakeEventSource {
  static instances: FakeEventSource[] = [];
  readonly listeners = new Map<string, Set<(event: Event) => void>>();
  constructor(readonly url: string) {
    FakeEventSource.instances.push(this);
  }
  addEventListener(type: string, listener: (event: Event) => void): void {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)!.add(listener);
  }
  removeEventListener(type: string, listener: (event: Event) => void): void {
    this.listeners.get(type)?.delete(listener);
  }
  /** Delivers one message as the host sends it: `event: <type>`, `data: <data>`. */
  emit(type: string, data: string): void {
    const event = new MessageEvent(type, { data });
    for (const listener of [...(this.listeners.get(type) ?? [])]) listener(event);
  }
  listenerCount(type: string): number {
    return this.listeners.get(type)?.size ?? 0;
  }
}

let calls: Call[];
let answer: (call: Call) => Response | Promise<Response>;

/** Loads a fresh copy of the module as a page at the given address would. */
async function loadShell(search: string): Promise<Shell> {
  vi.resetModules();
  vi.stubGlobal('location', { search, hash: '' });
  return import('./shell');
}

function json(status: number, value: unknown): Response {
  return new Response(JSON.stringify(value), { status, headers: { 'content-type': 'application/json' } });
}

beforeEach(() => {
  calls = [];
  answer = () => json(200, null);
  FakeEventSource.instances = [];
  vi.stubGlobal('EventSource', FakeEventSource);
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const headers = Object.fromEntries(Object.entries((init.headers ?? {}) as Record<string, string>));
    const call: Call = { url, method: init.method ?? 'GET', headers, body: init.body };
    calls.push(call);
    return answer(call);
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('token', () => {
  it('is read from t and sent with every call, other query parameters untouched', async () => {
    const shell = await loadShell('?id=7&t=tok%2Babc');
    await shell.invoke('get_note', { id: 7 });
    await shell.appWindow.show();
    expect(calls.map((c) => c.headers['x-quibra-token'])).toEqual(['tok+abc', 'tok+abc']);
  });

  it('is empty when the address has none', async () => {
    const shell = await loadShell('?id=7');
    await shell.invoke('list_notes');
    expect(calls[0]!.headers['x-quibra-token']).toBe('');
  });

  // A page opened at its launch address has the token inside it; loaded there again, it has none, and takes the one
  // it kept in the window's session storage.
  it.each<[string, string | null, string, Record<string, string>, string]>([
    ['the page itself, over the address', 'tok-page', '?id=7&t=tok-query', {}, 'tok-page'],
    ['the page itself, kept for the window', 'tok-page', '?id=7', {}, 'tok-page'],
    ['the one kept for the window, when neither has one', null, '?id=7', { 'quibra-token': 'tok-kept' }, 'tok-kept'],
    ['the address, over the one kept', null, '?t=tok-query', { 'quibra-token': 'tok-kept' }, 'tok-query'],
  ])('is taken from %s', async (_what, inPage, search, kept, sent) => {
    const storage = new Map(Object.entries(kept));
    vi.stubGlobal('sessionStorage', {
      getItem: (key: string) => storage.get(key) ?? null,
      setItem: (key: string, value: string) => void storage.set(key, value),
    });
    vi.stubGlobal('document', {
      querySelector: (selector: string) =>
        selector === 'meta[name="quibra-token"]' && inPage !== null ? { getAttribute: () => inPage } : null,
    });
    const shell = await loadShell(search);
    await shell.invoke('list_notes');
    expect(calls[0]!.headers['x-quibra-token']).toBe(sent);
    expect(storage.get('quibra-token')).toBe(sent);
  });
});

describe('invoke', () => {
  it('posts the arguments as JSON to /ipc/<command>', async () => {
    const shell = await loadShell('?t=k');
    await shell.invoke('reminder_action', { id: 3, action: 'snooze_to', until: '2026-03-08 14:30' });
    await shell.invoke('list_reminders');
    expect(calls[0]).toEqual({
      url: '/ipc/reminder_action',
      method: 'POST',
      headers: { 'content-type': 'application/json', 'x-quibra-token': 'k' },
      body: '{"id":3,"action":"snooze_to","until":"2026-03-08 14:30"}',
    });
    expect(calls[1]!.body).toBe('{}');
  });

  it.each([
    ['a record', { id: 1, title: '开会' }],
    ['a list', [1, 2, 3]],
    ['a text', '趣布'],
    ['a number', 0],
    ['false', false],
    ['null', null],
  ])('resolves with the result: %s', async (_name, value) => {
    const shell = await loadShell('?t=k');
    answer = () => json(200, value);
    await expect(shell.invoke('x')).resolves.toEqual(value);
  });

  it('takes a long answer whole before decoding it, and resolves with the same result', async () => {
    const shell = await loadShell('?t=k');
    const value = Array.from({ length: 5000 }, (_, i) => ({ id: i, title: `提醒 ${i} · 开会要带的东西很多很多`, pics: [] }));
    const text = JSON.stringify(value);
    const bytes = new TextEncoder().encode(text).length;
    const read: string[] = [];
    const textOf = Response.prototype.text;
    const blobOf = Response.prototype.blob;
    vi.spyOn(Response.prototype, 'text').mockImplementation(function (this: Response) {
      read.push('text');
      return textOf.call(this);
    });
    vi.spyOn(Response.prototype, 'blob').mockImplementation(function (this: Response) {
      read.push('blob');
      return blobOf.call(this);
    });
    try {
      for (const [length, way] of [[bytes, 'blob'], [100, 'text']] as const) {
        read.length = 0;
        const body = length === bytes ? text : JSON.stringify(value.slice(0, 1));
        answer = () => new Response(body, { status: 200, headers: { 'content-length': String(new TextEncoder().encode(body).length) } });
        await expect(shell.invoke('list_reminders')).resolves.toEqual(length === bytes ? value : value.slice(0, 1));
        expect(read).toEqual([way]);
      }
    } finally {
      vi.restoreAllMocks();
    }
    expect(bytes).toBeGreaterThan(256 * 1024);
  });

  it('rejects with the sentence of a 400 answer', async () => {
    const shell = await loadShell('?t=k');
    answer = () => json(400, '这条提醒已经删掉了');
    await expect(shell.invoke('delete_reminder', { id: 9 })).rejects.toBe('这条提醒已经删掉了');
  });

  it.each([403, 404, 500, 503])('rejects with a Chinese sentence for status %i', async (status) => {
    const shell = await loadShell('?t=k');
    answer = () => new Response('Forbidden', { status });
    const failure: unknown = await shell.invoke('list_notes').catch((e: unknown) => e);
    expect(typeof failure).toBe('string');
    expect(failure as string).toMatch(/[\u4e00-\u9fff]/);
    expect(failure as string).not.toContain('Forbidden');
  });

  it('rejects with a Chinese sentence when the host cannot be reached', async () => {
    const shell = await loadShell('?t=k');
    answer = () => Promise.reject(new TypeError('Failed to fetch'));
    const failure: unknown = await shell.invoke('list_notes').catch((e: unknown) => e);
    expect(failure).toMatch(/^[^a-zA-Z]*[\u4e00-\u9fff]/);
  });

  it('rejects with a sentence, not a parse error, when a 200 or 400 body is not JSON', async () => {
    const shell = await loadShell('?t=k');
    for (const status of [200, 400]) {
      answer = () => new Response('<html>', { status });
      const failure: unknown = await shell.invoke('list_notes').catch((e: unknown) => e);
      expect(typeof failure).toBe('string');
      expect(failure as string).toMatch(/[\u4e00-\u9fff]/);
    }
  });
});

describe('invokeRaw', () => {
  it('posts the bytes with the octet-stream type, the x- headers and the token', async () => {
    const shell = await loadShell('?t=k');
    answer = () => json(200, 'a1b2.png');
    const bytes = new Uint8Array([0x89, 0x50, 0x4e, 0x47]);
    const saved = await shell.invokeRaw<string>('save_attachment', bytes, {
      'x-mime': 'image/png',
      'x-note': 'n-1',
      'x-name': encodeURIComponent('截图 1.png'),
    });
    expect(saved).toBe('a1b2.png');
    expect(calls[0]).toEqual({
      url: '/ipc/save_attachment',
      method: 'POST',
      headers: {
        'x-mime': 'image/png',
        'x-note': 'n-1',
        'x-name': '%E6%88%AA%E5%9B%BE%201.png',
        'content-type': 'application/octet-stream',
        'x-quibra-token': 'k',
      },
      body: bytes,
    });
  });

  it('cannot be made to send another token', async () => {
    const shell = await loadShell('?t=mine');
    await shell.invokeRaw('otp_scan', new Uint8Array([1]), { 'x-quibra-token': 'theirs' });
    expect(calls[0]!.headers['x-quibra-token']).toBe('mine');
  });
});

describe('listen', () => {
  it('opens one event stream for the page, with the token in its address', async () => {
    const shell = await loadShell('?id=7&t=a%20b');
    shell.listen('data-changed', () => {});
    shell.listen('settings-changed', () => {});
    expect(FakeEventSource.instances.map((s) => s.url)).toEqual(['/events?t=a%20b']);
  });

  it('hands each handler the payload of its own event only', async () => {
    const shell = await loadShell('?t=k');
    const changed: unknown[] = [];
    const focus: unknown[] = [];
    shell.listen('data-changed', (p) => changed.push(p));
    shell.listen('focus-changed', (p) => focus.push(p));
    const stream = FakeEventSource.instances[0]!;
    stream.emit('data-changed', '{"kind":"notes"}');
    stream.emit('focus-changed', 'true');
    stream.emit('nav', '"today"');
    expect(changed).toEqual([{ kind: 'notes' }]);
    expect(focus).toEqual([true]);
  });

  it('ends only the subscription whose unlisten is called', async () => {
    const shell = await loadShell('?t=k');
    const seen: string[] = [];
    const handler = (p: string) => seen.push(`a:${p}`);
    const stopA = shell.listen('nav', handler);
    shell.listen('nav', handler);
    shell.listen('nav', (p: string) => seen.push(`b:${p}`));
    const stream = FakeEventSource.instances[0]!;
    stopA();
    stopA();
    stream.emit('nav', '"notes"');
    expect(seen).toEqual(['a:notes', 'b:notes']);
  });

  it('stops listening to an event on the stream when its last subscription ends', async () => {
    const shell = await loadShell('?t=k');
    const stop1 = shell.listen('nav', () => {});
    const stop2 = shell.listen('nav', () => {});
    const stream = FakeEventSource.instances[0]!;
    expect(stream.listenerCount('nav')).toBe(1);
    stop1();
    expect(stream.listenerCount('nav')).toBe(1);
    stop2();
    expect(stream.listenerCount('nav')).toBe(0);
    const again: unknown[] = [];
    shell.listen('nav', (p) => again.push(p));
    stream.emit('nav', '1');
    expect(again).toEqual([1]);
    expect(FakeEventSource.instances).toHaveLength(1);
  });

  it('keeps delivering when a payload is not JSON or a handler throws', async () => {
    const shell = await loadShell('?t=k');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: unknown[] = [];
    shell.listen('nav', () => {
      throw new Error('page bug');
    });
    shell.listen('nav', (p) => seen.push(p));
    const stream = FakeEventSource.instances[0]!;
    stream.emit('nav', '{broken');
    stream.emit('nav', '"today"');
    stream.emit('nav', '');
    expect(seen).toEqual(['today', null]);
    expect(error).toHaveBeenCalled();
    error.mockRestore();
  });
});

describe('fileUrl', () => {
  it.each([
    ['C:\\Users\\me\\AppData\\Roaming\\app.quibra\\attachments\\a b.png', '/asset/C%3A%5CUsers%5Cme%5CAppData%5CRoaming%5Capp.quibra%5Cattachments%5Ca%20b.png?t=k%2F1'],
    ['/home/me/.local/share/app.quibra/sounds/铃声#1.mp3', '/asset/%2Fhome%2Fme%2F.local%2Fshare%2Fapp.quibra%2Fsounds%2F%E9%93%83%E5%A3%B0%231.mp3?t=k%2F1'],
    ['/tmp/x?y=1&z', '/asset/%2Ftmp%2Fx%3Fy%3D1%26z?t=k%2F1'],
  ])('%s', async (path, url) => {
    const shell = await loadShell('?t=k%2F1');
    expect(shell.fileUrl(path)).toBe(url);
  });
});

describe('window operations', () => {
  it.each<[string, (s: Shell) => Promise<unknown>, string, unknown]>([
    ['show', (s) => s.appWindow.show(), 'window.show', {}],
    ['hide', (s) => s.appWindow.hide(), 'window.hide', {}],
    ['close', (s) => s.appWindow.close(), 'window.close', {}],
    ['destroy', (s) => s.appWindow.destroy(), 'window.destroy', {}],
    ['setFocus', (s) => s.appWindow.setFocus(), 'window.set_focus', {}],
    ['minimize', (s) => s.appWindow.minimize(), 'window.minimize', {}],
    ['toggleMaximize', (s) => s.appWindow.toggleMaximize(), 'window.toggle_maximize', {}],
    ['startDragging', (s) => s.appWindow.startDragging(), 'window.start_dragging', {}],
    ['center', (s) => s.appWindow.center(), 'window.center', {}],
    ['setSize', (s) => s.appWindow.setSize(980, 680), 'window.set_size', { width: 980, height: 680 }],
    ['setTitle', (s) => s.appWindow.setTitle('周报'), 'window.set_title', { title: '周报' }],
    ['setFullscreen', (s) => s.appWindow.setFullscreen(true), 'window.set_fullscreen', { fullscreen: true }],
    ['isFullscreen', (s) => s.appWindow.isFullscreen(), 'window.is_fullscreen', {}],
    ['isMaximized', (s) => s.appWindow.isMaximized(), 'window.is_maximized', {}],
    ['isVisible', (s) => s.appWindow.isVisible(), 'window.is_visible', {}],
    ['innerSize', (s) => s.appWindow.innerSize(), 'window.inner_size', {}],
    ['scaleFactor', (s) => s.appWindow.scaleFactor(), 'window.scale_factor', {}],
    ['setZoom', (s) => s.webview.setZoom(1.25), 'webview.set_zoom', { factor: 1.25 }],
    ['appVersion', (s) => s.appVersion(), 'app.version', {}],
  ])('%s posts /shell/%s', async (_name, run, op, body) => {
    const shell = await loadShell('?t=k');
    await run(shell);
    expect(calls).toHaveLength(1);
    expect(calls[0]!.url).toBe(`/shell/${op}`);
    expect(calls[0]!.method).toBe('POST');
    expect(calls[0]!.headers['x-quibra-token']).toBe('k');
    expect(calls[0]!.headers['content-type']).toBe('application/json');
    expect(JSON.parse(calls[0]!.body as string)).toEqual(body);
  });

  it('zooms the page itself once the host has the zoom, and reckons sizes with it', async () => {
    const root = { style: { zoom: '' }, dataset: {} };
    vi.stubGlobal('document', { documentElement: root, querySelector: () => null });
    vi.stubGlobal('window', { devicePixelRatio: 1.5, addEventListener: () => {} });
    const shell = await loadShell('?t=k');
    // Refused by the host: the page stays as it is.
    answer = () => json(400, '缩放比例要是一个正数');
    await expect(shell.webview.setZoom(1.1)).rejects.toBe('缩放比例要是一个正数');
    expect(root.style.zoom).toBe('');
    expect(shell.pageDevicePixelRatio()).toBe(1.5);
    answer = () => json(200, null);
    await shell.webview.setZoom(1.1);
    expect(root.style.zoom).toBe('1.1');
    expect(shell.pageZoom()).toBe(1.1);
    expect(shell.pageDevicePixelRatio()).toBeCloseTo(1.65);
    // A box that measures 110 on the zoomed page is 100 CSS pixels of layout.
    const card = { getBoundingClientRect: () => ({ height: 110 }) } as unknown as Element;
    expect(shell.layoutHeight(card)).toBeCloseTo(100);
    await shell.webview.setZoom(1);
    expect(root.style.zoom).toBe('');
  });

  it('answers with the host results', async () => {
    const shell = await loadShell('?t=k');
    answer = (call) => {
      const results: Record<string, unknown> = {
        '/shell/window.inner_size': { width: 800, height: 600 },
        '/shell/window.scale_factor': 1.5,
        '/shell/window.is_maximized': true,
        '/shell/app.version': '1.0.15',
      };
      return json(200, results[call.url] ?? null);
    };
    await expect(shell.appWindow.innerSize()).resolves.toEqual({ width: 800, height: 600 });
    await expect(shell.appWindow.scaleFactor()).resolves.toBe(1.5);
    await expect(shell.appWindow.isMaximized()).resolves.toBe(true);
    await expect(shell.appVersion()).resolves.toBe('1.0.15');
  });

  it('rejects with the host sentence', async () => {
    const shell = await loadShell('?t=k');
    answer = () => json(400, 'Command window.set_title not allowed by ACL');
    await expect(shell.appWindow.setTitle('x')).rejects.toBe('Command window.set_title not allowed by ACL');
  });

  it('asks the host for the label once', async () => {
    const shell = await loadShell('?id=7&t=k');
    answer = () => json(200, 'note-7');
    await expect(shell.currentLabel()).resolves.toBe('note-7');
    await expect(shell.currentLabel()).resolves.toBe('note-7');
    expect(calls.map((c) => c.url)).toEqual(['/shell/window.label']);
  });

  it('asks again for the label after a failed attempt', async () => {
    const shell = await loadShell('?t=k');
    answer = () => Promise.reject(new TypeError('Failed to fetch'));
    await expect(shell.currentLabel()).rejects.toMatch(/[\u4e00-\u9fff]/);
    answer = () => json(200, 'main');
    await expect(shell.currentLabel()).resolves.toBe('main');
  });

  it.each<[string, (s: Shell, h: (p: unknown) => void) => void, string, string, unknown]>([
    ['onFocusChanged', (s, h) => s.appWindow.onFocusChanged(h), 'window:focus', 'false', false],
    ['onMoved', (s, h) => s.appWindow.onMoved(h), 'window:moved', '{"x":10,"y":20}', { x: 10, y: 20 }],
    ['onResized', (s, h) => s.appWindow.onResized(h), 'window:resized', '{"width":640,"height":120}', { width: 640, height: 120 }],
    [
      'onDragDropEvent',
      (s, h) => s.webview.onDragDropEvent(h),
      'webview:drag-drop',
      '{"type":"drop","paths":["/tmp/a"],"position":{"x":1,"y":2}}',
      { type: 'drop', paths: ['/tmp/a'], position: { x: 1, y: 2 } },
    ],
  ])('%s listens to %s', async (_name, subscribe, event, data, payload) => {
    const shell = await loadShell('?t=k');
    const seen: unknown[] = [];
    subscribe(shell, (p) => seen.push(p));
    FakeEventSource.instances[0]!.emit(event, data);
    FakeEventSource.instances[0]!.emit('window:other', data);
    expect(seen).toEqual([payload]);
  });

  it('holds close requests: the window closes unless the handler holds it back', async () => {
    const shell = await loadShell('?t=k');
    let hold = true;
    const off = shell.appWindow.onCloseRequested((request) => {
      if (hold) request.preventDefault();
    });
    await vi.waitFor(() => expect(calls.map((c) => c.url)).toEqual(['/shell/event.listen']));
    expect(calls[0]!.body).toBe('{"event":"window:close-requested"}');

    FakeEventSource.instances[0]!.emit('window:close-requested', 'null');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(calls.map((c) => c.url)).toEqual(['/shell/event.listen']);

    hold = false;
    FakeEventSource.instances[0]!.emit('window:close-requested', 'null');
    await vi.waitFor(() => expect(calls.map((c) => c.url)).toContain('/shell/window.destroy'));

    off();
    await vi.waitFor(() => expect(calls.map((c) => c.url)).toContain('/shell/event.unlisten'));
  });

  it('acts at once on a close from the desktop that waited for the page', async () => {
    const shell = await loadShell('?t=k');
    answer = (call) => json(200, call.url === '/shell/event.listen' ? true : null);
    const heard: unknown[] = [];
    shell.appWindow.onCloseRequested((request) => {
      heard.push(request);
    });
    await vi.waitFor(() => expect(calls.map((c) => c.url)).toEqual(['/shell/event.listen', '/shell/window.destroy']));
    expect(heard).toHaveLength(1);
  });
});
