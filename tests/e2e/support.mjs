// Starts the real program headless in a temporary home and opens its pages in Debian's Chromium.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, mkdirSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { chromium } from 'playwright-core';
import { ACTION_LIMIT_MS } from './limits.mjs';

const binary = process.env.QUIBRA_BIN ?? new URL('../../build/quibra', import.meta.url).pathname;

/** A program built beside the one under test: "quibra-test" (the test trust anchors), "quibra-server". */
export const siblingBinary = (name) => join(dirname(binary), name);

// Programs this test file started and has not ended: killed when the file's process exits however it exits (an
// uncaught failure included), so that none holds the runner's output pipe after the file is done.
/**
 * How long a test waits for the program to start or a browser to make and show a page: on a loaded 2-core machine
 * from a second to well over a minute, so most of a test's own limit, kept below it so that what never came is named.
 */
export const BROWSER_WAIT_MS = 240_000;

const running = new Set();
process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});

/** Starts the program in a new temporary home, or in `reuseHome` (one a killed program left) to start it again. */
export async function startApp(args = [], program = binary, extraEnv = {}, reuseHome = null) {
  const home = reuseHome ?? mkdtempSync(join(tmpdir(), 'quibra-e2e-'));
  if (!reuseHome) mkdirSync(join(home, 'run'));
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_RUNTIME_DIR: join(home, 'run'), TZ: 'Asia/Shanghai', ...extraEnv };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(program, ['--headless', '--test-hooks', ...args], { env, stdio: ['ignore', 'ignore', 'inherit'] });
  running.add(child);
  child.once('exit', () => running.delete(child));
  const runtimeFile = join(home, 'run', 'quibra', 'host.json');
  // Start-up is done once the runtime file lists the hidden quick box, the last window it makes. A loaded machine
  // may take long: the bound is the one for a browser's window (most of a test's own limit), and says what it
  // waited for.
  const deadline = Date.now() + BROWSER_WAIT_MS;
  let runtime;
  let ended = null;
  child.once('exit', (code, signal) => (ended = signal ?? code));
  for (;;) {
    if (existsSync(runtimeFile)) {
      try {
        runtime = JSON.parse(readFileSync(runtimeFile, 'utf8'));
        if (runtime.pid === child.pid && runtime.windows.flash) break;
      } catch { /* being rewritten */ }
    }
    if (ended !== null) throw new Error(`the program ended (${ended}) before it listed the hidden quick box in ${runtimeFile}`);
    if (Date.now() > deadline) {
      throw new Error(`the program had not listed the hidden quick box in ${runtimeFile} after ${BROWSER_WAIT_MS / 1000} s; it holds ${JSON.stringify(runtime ?? null)}`);
    }
    await new Promise((r) => setTimeout(r, 20));
  }
  const base = `http://127.0.0.1:${runtime.port}`;
  return {
    home,
    runtime,
    base,
    readRuntime: () => JSON.parse(readFileSync(runtimeFile, 'utf8')),
    // Opens (builds when missing, then shows) the window of `label`; gives its URL with the window's token.
    async open(label) {
      const { status, body } = await this.control('open', { label });
      if (status !== 200) throw new Error(`opening ${label}: ${body}`);
      return body;
    },
    async control(verb, body = {}) {
      const res = await fetch(`${base}/control/${verb}`, {
        method: 'POST',
        headers: { 'x-quibra-token': runtime.control, 'content-type': 'application/json' },
        body: JSON.stringify(body),
      });
      return { status: res.status, body: await res.json() };
    },
    // Calls a command with the token of the window whose URL is given, as that window's page would; rejects with
    // the back end's sentence.
    async ipc(url, command, args = {}) {
      const res = await fetch(`${base}/ipc/${command}`, {
        method: 'POST',
        headers: { 'x-quibra-token': new URL(url).searchParams.get('t'), 'content-type': 'application/json' },
        body: JSON.stringify(args),
      });
      const body = await res.json();
      if (res.status !== 200) throw new Error(`${command}: ${body}`);
      return body;
    },
    // The reminders not deleted, listed with the token of the window whose URL is given.
    async liveReminders(url) {
      return (await this.ipc(url, 'list_reminders')).filter((r) => !r.deleted_at);
    },
    async stop() {
      child.kill('SIGKILL');
      rmSync(home, { recursive: true, force: true });
    },
    /** Ends the program and keeps its home, for a start again with `startApp(…, app.home)`. */
    async kill() {
      const gone = new Promise((r) => child.once('exit', r));
      child.kill('SIGKILL');
      await gone;
    },
  };
}

/**
 * Waits until the page's event stream is open, so that the next event the back end sends reaches it: listens for a
 * probe event through the page's own `util` module and emits the probe until the page has it.
 */
export async function streamOpen(app, page, probe = 'stream-probe') {
  const util = await page.evaluate(() => document.querySelector('link[rel=modulepreload][href*="/assets/util-"]').getAttribute('href'));
  const received = page.evaluate(async ({ href, probe }) => {
    const m = await import(href);
    return new Promise((resolve) => {
      const stop = m.listen(probe, () => {
        stop();
        resolve(true);
      });
      window.__listening = true;
    });
  }, { href: util, probe });
  await page.waitForFunction(() => window.__listening === true);
  // As long as Playwright's usual wait: a loaded machine may take seconds to connect the stream.
  for (const end = Date.now() + 30_000; Date.now() < end;) {
    await app.control('emit', { event: probe });
    if (await Promise.race([received, new Promise((r) => setTimeout(() => r(false), 100))])) return;
  }
  throw new Error('the page never received an event');
}

/**
 * Opens the main window's page in `context` at a window size and colour scheme, its clock fixed at `now`, and
 * waits until it is drawn and its event stream is open.
 */
export async function openMainPage(app, context, url, { width, height, dark, now }) {
  const page = await openPageAt(context, url, { width, height, dark, at: now });
  await page.locator('#greet').waitFor();
  await streamOpen(app, page);
  return page;
}

/** Waits until the check holds (the back end acts after what the page shows), within Playwright's usual 30 s. */
export async function eventually(check, what) {
  const deadline = Date.now() + 30_000;
  while (Date.now() < deadline) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error(`never: ${what}`);
}

/**
 * `browser`, whose contexts (and the one behind each `newPage`) give every action and wait that names no limit of its
 * own the page action limit (limits.mjs) instead of Playwright's 30 s.
 */
export function withActionLimit(browser) {
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    context.setDefaultTimeout(ACTION_LIMIT_MS);
    return context;
  };
  const newPage = browser.newPage.bind(browser);
  browser.newPage = async (options) => {
    const page = await newPage(options);
    page.setDefaultTimeout(ACTION_LIMIT_MS);
    return page;
  };
  return browser;
}

export async function launchBrowser() {
  return withActionLimit(await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  }));
}

/**
 * The program with a browser beside it: a fresh browser context for the pages and the main window's URL (its token
 * reaches most commands). `stop` ends both.
 */
export async function startBrowsing(args = []) {
  const app = await startApp(args);
  const browser = await launchBrowser();
  const context = await browser.newContext();
  const mainUrl = await app.open('main');
  return {
    app,
    context,
    mainUrl,
    async stop() {
      await browser.close();
      await app.stop();
    },
  };
}

/**
 * Opens the quick box's page in `context` and waits until its input has the focus and takes typing, and its event
 * stream is open.
 */
export async function openFlashPage(app, context) {
  const page = await context.newPage();
  await page.goto(await app.open('flash'));
  await page.locator('#inp').waitFor();
  await page.waitForFunction(() => document.activeElement?.id === 'inp' && !document.getElementById('inp').disabled);
  // The box hears the window's focus and the back end's openings through its event stream.
  await streamOpen(app, page);
  return page;
}

/** Makes every page of the context keep the texts of its toasts, in order, in `window.__toasts`. */
export function recordToasts(context) {
  return context.addInitScript(() => {
    window.__toasts = [];
    document.addEventListener('DOMContentLoaded', () => {
      const layer = document.getElementById('toast');
      if (!layer) return;
      new MutationObserver(() => {
        const msg = layer.querySelector('.msg');
        if (msg) window.__toasts.push(msg.textContent);
      }).observe(layer, { childList: true, subtree: true });
    });
  });
}

// The payload of a migration link as another authenticator writes it (protobuf): one field 1 per entry.
const varint = (n) => {
  const out = [];
  for (; n > 127; n >>>= 7) out.push((n & 127) | 128);
  return [...out, n];
};
const bytesField = (number, bytes) => [...varint((number << 3) | 2), ...varint(bytes.length), ...bytes];
const numberField = (number, value) => [...varint(number << 3), ...varint(value)];
const migrationEntry = ({ secret, name, issuer, kind = 2 }) =>
  bytesField(1, [
    ...bytesField(1, secret), ...bytesField(2, [...Buffer.from(name)]), ...bytesField(3, [...Buffer.from(issuer)]),
    ...numberField(4, 1), ...numberField(5, 1), ...numberField(6, kind),
  ]);

/** A migration link of entries {secret (bytes), name, issuer, kind (2 for time-based, the default)}. */
export const migrationLink = (entries) =>
  `otpauth-migration://offline?data=${encodeURIComponent(Buffer.from(entries.flatMap(migrationEntry)).toString('base64'))}`;

/**
 * Waits until the page's entry animations (a dialog's, a card's) have finished, at most 2 s: for screenshots. Endless
 * animations (a pulse) and transitions (a countdown ring's) do not count.
 */
export function settled(page) {
  return page.evaluate(() => {
    const entries = document.getAnimations().filter((a) => a instanceof CSSAnimation && a.effect?.getTiming().iterations !== Infinity);
    return Promise.race([Promise.all(entries.map((a) => a.finished.catch(() => undefined))), new Promise((r) => setTimeout(r, 2000))]);
  });
}

/** A new page of `context` at a size, light or dark, its clock fixed at `at` when given, showing `url`. */
export async function openPageAt(context, url, { width = 1100, height = 760, dark = false, at } = {}) {
  const page = await context.newPage();
  await page.setViewportSize({ width, height });
  await page.emulateMedia({ colorScheme: dark ? 'dark' : 'light' });
  if (at) await page.clock.setFixedTime(at);
  await page.goto(url);
  return page;
}

/**
 * Holds the page's next `get_note`: its read is answered with the store as it was when read, but only after
 * `meanwhile` (a save from elsewhere) has landed. `landed` settles once the page has that answer. With `when`, the
 * held read is the first one made once `when()` holds (the page's save after the typing it waits for); reads before
 * it (the page's refresh for a change the back end told it of meanwhile) go through untouched.
 */
export async function holdNextRead(page, meanwhile, { when } = {}) {
  let settle;
  const landed = new Promise((resolve, reject) => (settle = { resolve, reject }));
  let held = false;
  await page.route('**/ipc/get_note', async (route) => {
    if (held || (when && !(await when()))) return route.continue();
    held = true;
    try {
      const response = await route.fetch();
      await meanwhile();
      await route.fulfill({ response });
      settle.resolve();
    } catch (e) {
      settle.reject(e);
    }
  });
  return { landed };
}
