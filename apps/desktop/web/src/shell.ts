// The page side of the app shell: every page reaches the back end and its own window through the
// program's loopback host, with the window's token, and through nothing else.
//
// The program's own browser opens each window at a launch address that carries no token (a window's name
// shows its address until the page has its title); the host answers it, once, with the page and the window's
// token inside it (`<meta name="quibra-token">`). Any other browser is given the page's address with the
// token in the query parameter `t`. Other parameters such as `id=7` and the fragment stay as they are for the
// page. The token is read once when the module loads, kept in memory and in the window's session storage (a
// page loaded again at its launch address finds it there); it goes with every request as the header
// `x-quibra-token`, or as `t` where the browser cannot set headers (the event stream, file URLs).
//
//   POST /ipc/<command>    a back-end command: JSON arguments (or raw bytes) in, 200 with the JSON
//                          result or 400 with the failure sentence (a JSON string) out
//   POST /shell/<name>     an operation on the calling window or the app, same answers
//   GET  /events?t=…       Server-Sent Events: `event: <name>`, `data: <JSON payload>`
//   GET  /asset/<path>?t=… a local file inside the asset scope (attachments, sounds)
//
// Every failure a promise of this module rejects with is one Chinese sentence (a string), the same
// kind of value the back end sends, so pages show any failure the same way.

import { showAppIcon } from './util/appicon';
import { installWindowHooks } from './util/windowhooks';

const TOKEN_HEADER = 'x-quibra-token';

/** Where the page keeps its window's token for a load of the same window again. */
const TOKEN_KEY = 'quibra-token';

/** The window's token; empty when the page was opened without one (every request is then refused). */
const token: string = readToken();

function readToken(): string {
  if (typeof location === 'undefined') return '';
  const given =
    (typeof document === 'undefined' ? null : document.querySelector('meta[name="quibra-token"]')?.getAttribute('content')) ||
    new URLSearchParams(location.search).get('t') ||
    '';
  try {
    if (!given) return sessionStorage.getItem(TOKEN_KEY) ?? '';
    sessionStorage.setItem(TOKEN_KEY, given);
  } catch {
    // Without session storage the token is kept in memory only.
  }
  return given;
}

/** What a page gets back from `listen`: calling it ends that one subscription. */
export type Unlisten = () => void;

/** A request header for the raw-body commands (`x-mime`, `x-note`, `x-reminder`, `x-name`). */
export type RawHeaders = Readonly<Record<`x-${string}`, string>>;

/** Bytes a raw-body command sends: a file or pasted picture, as the browser hands it over. */
export type RawBody = Blob | ArrayBuffer | Uint8Array<ArrayBuffer>;

const UNREACHABLE = '连不上趣布，请确认趣布还在运行';
const UNREADABLE = '趣布的回答读不懂，请再试一次';
const REFUSED = '这个窗口和趣布断开了，请关掉窗口重新打开';

function statusSentence(status: number): string {
  if (status === 403) return REFUSED;
  return `趣布没能处理这个请求（错误 ${status}），请再试一次`;
}

/**
 * From this length on an answer is taken whole before it is decoded: Chromium then hands the body over in one piece,
 * where reading it as text decodes it on the page's thread a piece at a time as it comes (the 5 MB list of 10,000
 * reminders came in half the time). The back end writes such an answer, when it is mostly ASCII, in ASCII alone
 * (other characters as escapes), which the browser decodes into a one-byte string, several times faster.
 */
const LONG_ANSWER_BYTES = 256 * 1024;

function answerText(response: Response): Promise<string> {
  const length = Number(response.headers.get('content-length') ?? '');
  if (length >= LONG_ANSWER_BYTES) return response.blob().then((whole) => whole.text());
  return response.text();
}

async function post(path: string, body: BodyInit, headers: Record<string, string>): Promise<unknown> {
  let response: Response;
  try {
    response = await fetch(path, { method: 'POST', body, headers: { ...headers, [TOKEN_HEADER]: token } });
  } catch {
    throw UNREACHABLE;
  }
  let text: string;
  try {
    text = await answerText(response);
  } catch {
    throw UNREACHABLE;
  }
  if (response.status === 200) {
    if (text === '') return null;
    try {
      return JSON.parse(text) as unknown;
    } catch {
      throw UNREADABLE;
    }
  }
  if (response.status === 400) {
    let sentence: unknown;
    try {
      sentence = JSON.parse(text);
    } catch {
      throw UNREADABLE;
    }
    throw typeof sentence === 'string' ? sentence : UNREADABLE;
  }
  throw statusSentence(response.status);
}

function postJson(path: string, args: object): Promise<unknown> {
  return post(path, JSON.stringify(args), { 'content-type': 'application/json' });
}

/**
 * Calls a back-end command with its argument object. Resolves with the command's JSON result;
 * rejects with the sentence to show the user.
 */
export function invoke<T = unknown>(cmd: string, args: object = {}): Promise<T> {
  return postJson(`/ipc/${encodeURIComponent(cmd)}`, args) as Promise<T>;
}

/**
 * Calls one of the commands that take raw bytes as their body (attachments, pictures, QR images),
 * with its `x-…` headers. Answers as `invoke`.
 */
export function invokeRaw<T = unknown>(cmd: string, bytes: RawBody, headers: RawHeaders = {}): Promise<T> {
  return post(`/ipc/${encodeURIComponent(cmd)}`, bytes, {
    ...headers,
    'content-type': 'application/octet-stream',
  }) as Promise<T>;
}

// ---- Events ----------------------------------------------------------------------------------

/** One subscription; its own object, so that the same function can be subscribed twice. */
interface Subscription {
  handler: (payload: unknown) => void;
}

/** The one event stream of the page, opened on the first subscription; reconnects by itself. */
let source: EventSource | null = null;
/** Subscriptions by event name; a name is listened to on the stream while its set is not empty. */
const subscriptions = new Map<string, Set<Subscription>>();

function deliver(event: Event): void {
  if (!subscriptions.has(event.type)) return;
  const data = (event as MessageEvent<string>).data;
  let payload: unknown;
  try {
    payload = data === '' ? null : JSON.parse(data);
  } catch {
    console.error(`event ${event.type}: payload is not JSON`);
    return;
  }
  deliverPayload(event.type, payload);
}

/** Hands one event's payload to this page's subscriptions of that name. */
function deliverPayload(name: string, payload: unknown): void {
  for (const sub of [...(subscriptions.get(name) ?? [])]) {
    try {
      sub.handler(payload);
    } catch (error) {
      console.error(`event ${name}: handler failed`, error);
    }
  }
}

// The window of the program, not of a browser (util/windowhooks): an Alt+Space the page sees is this window's
// `alt-space` event; the window carries the program's icon (util/appicon).
if (typeof window !== 'undefined') {
  installWindowHooks(window, (combo) => deliverPayload('alt-space', combo));
  if (document.head) showAppIcon(document);
  // The browser's app windows are opaque on every desktop: the small pages fit their cards to the window (styles).
  document.documentElement.dataset.window = 'opaque';
}

/**
 * Subscribes to a named event sent to all windows or to this window. The handler gets each event's
 * payload. Returns the function that ends this subscription.
 */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Unlisten {
  source ??= new EventSource(`/events?t=${encodeURIComponent(token)}`);
  let subs = subscriptions.get(event);
  if (!subs) {
    subs = new Set();
    subscriptions.set(event, subs);
    source.addEventListener(event, deliver);
  }
  const sub: Subscription = { handler: handler as (payload: unknown) => void };
  subs.add(sub);
  return () => {
    const current = subscriptions.get(event);
    if (!current?.delete(sub) || current.size > 0) return;
    subscriptions.delete(event);
    source?.removeEventListener(event, deliver);
  };
}

// ---- Files -----------------------------------------------------------------------------------

/**
 * The URL under which the page may load a local file (an attachment picture, a ring sound). The
 * path is absolute; a Windows-style "\" in it is fine, the host reads it as "/".
 */
export function fileUrl(path: string): string {
  return `/asset/${encodeURIComponent(path)}?t=${encodeURIComponent(token)}`;
}

// ---- The window and the app ------------------------------------------------------------------

function shellCall<T>(name: string, args: object = {}): Promise<T> {
  return postJson(`/shell/${name}`, args) as Promise<T>;
}

/** A size in logical (CSS) pixels. */
export interface Size {
  width: number;
  height: number;
}

/** A window position in physical pixels. */
export interface Position {
  x: number;
  y: number;
}

/** A close request as the page hears it: unless the handler calls `preventDefault`, the window closes. */
export interface CloseRequest {
  preventDefault(): void;
}

const CLOSE_REQUESTED = 'window:close-requested';

/**
 * Takes the window's close requests: the host passes each one to the page instead of closing, and the window
 * closes (a destroy) once the handler has run without holding it back. When the desktop closed the window while an
 * earlier copy of this page held closes, the host opened the page again and answers that the close is waiting: the
 * handler hears it at once.
 */
function onCloseRequested(handler: (request: CloseRequest) => void | Promise<void>): Unlisten {
  const run = (): void => {
    let held = false;
    void Promise.resolve(handler({ preventDefault: () => (held = true) }))
      .then(() => (held ? undefined : shellCall('window.destroy')))
      .catch((error: unknown) => console.error('close request: handler failed', error));
  };
  const off = listen(CLOSE_REQUESTED, run);
  shellCall<boolean | null>('event.listen', { event: CLOSE_REQUESTED })
    .then((waiting) => {
      if (waiting === true) run();
    })
    .catch(() => undefined);
  return () => {
    off();
    shellCall('event.unlisten', { event: CLOSE_REQUESTED }).catch(() => undefined);
  };
}

/** The calling window. Every operation acts on this page's own window only. */
export const appWindow = {
  show: (): Promise<void> => shellCall('window.show'),
  hide: (): Promise<void> => shellCall('window.hide'),
  /** Asks the window to close; the host sends `window:close-requested` where a page holds closes back. */
  close: (): Promise<void> => shellCall('window.close'),
  /** Closes the window at once, without a close request. */
  destroy: (): Promise<void> => shellCall('window.destroy'),
  setFocus: (): Promise<void> => shellCall('window.set_focus'),
  minimize: (): Promise<void> => shellCall('window.minimize'),
  toggleMaximize: (): Promise<void> => shellCall('window.toggle_maximize'),
  /** Starts moving the window with the mouse (call on a mouse press in a drag area). */
  startDragging: (): Promise<void> => shellCall('window.start_dragging'),
  center: (): Promise<void> => shellCall('window.center'),
  setSize: (width: number, height: number): Promise<void> => shellCall('window.set_size', { width, height }),
  setTitle: (title: string): Promise<void> => shellCall('window.set_title', { title }),
  setFullscreen: (fullscreen: boolean): Promise<void> => shellCall('window.set_fullscreen', { fullscreen }),
  isFullscreen: (): Promise<boolean> => shellCall('window.is_fullscreen'),
  isMaximized: (): Promise<boolean> => shellCall('window.is_maximized'),
  isVisible: (): Promise<boolean> => shellCall('window.is_visible'),
  innerSize: (): Promise<Size> => shellCall('window.inner_size'),
  scaleFactor: (): Promise<number> => shellCall('window.scale_factor'),
  /** The window gained (true) or lost (false) the focus. */
  onFocusChanged: (handler: (focused: boolean) => void): Unlisten => listen('window:focus', handler),
  onMoved: (handler: (position: Position) => void): Unlisten => listen('window:moved', handler),
  onResized: (handler: (size: Size) => void): Unlisten => listen('window:resized', handler),
  onCloseRequested,
};

/** Files dragged over, dropped onto or leaving the window, as the window layer reports them. */
export interface DragDropEvent {
  type: 'enter' | 'over' | 'drop' | 'leave';
  paths: string[];
  position: Position;
}

/** The page's zoom factor as last set through `webview.setZoom` (1 until then). */
let zoomFactor = 1;

/**
 * Zooms the page by `factor`: the host keeps it for the window, and the page draws every CSS length that much
 * larger (the root element's `zoom`), as a browser's page zoom does.
 */
async function setZoom(factor: number): Promise<void> {
  await shellCall('webview.set_zoom', { factor });
  zoomFactor = factor;
  if (typeof document !== 'undefined') document.documentElement.style.zoom = factor === 1 ? '' : String(factor);
}

/** The page's zoom factor (1 unless `webview.setZoom` changed it). */
export function pageZoom(): number {
  return zoomFactor;
}

/**
 * Device pixels per CSS pixel of the page as the window's size is reckoned: the browser's ratio times the page's
 * zoom, as a browser's own page zoom would report it.
 */
export function pageDevicePixelRatio(): number {
  return (typeof window === 'undefined' ? 1 : window.devicePixelRatio) * zoomFactor;
}

/**
 * The height of `element` in the page's CSS pixels before its zoom (a zoomed page's boxes measure that much larger
 * on screen).
 */
export function layoutHeight(element: Element): number {
  return element.getBoundingClientRect().height / zoomFactor;
}

/** The calling window's web view. */
export const webview = {
  setZoom,
  onDragDropEvent: (handler: (event: DragDropEvent) => void): Unlisten => listen('webview:drag-drop', handler),
};

/** The app's version text, for example "1.0.15". */
export function appVersion(): Promise<string> {
  return shellCall('app.version');
}

let label: Promise<string> | null = null;

/** This window's label (`main`, `flash`, `note-7`, …) as the host knows it; asked once. */
export function currentLabel(): Promise<string> {
  label ??= shellCall<string>('window.label').catch((error: unknown) => {
    label = null;
    throw error;
  });
  return label;
}
