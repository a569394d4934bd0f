// The main road on the real program in headless Chromium, three medians (with p99):
//   1. the quick box's Enter → the reminder stored, as the host answers `save_reminder`;
//   2. the scheduler pass that finds a reminder due → the card page showing it with the ring started (the pass,
//      the window's page loaded by the browser, the card drawn, the first tone started);
//   3. the quick box window shown (`flash-open`) → its text field focused and taking keys.
// Times are taken in the page (performance.timeOrigin + performance.now(), the same wall clock as this process).
import { join } from 'node:path';

const build = process.env.QUIBRA_BUILD ?? new URL('../../build', import.meta.url).pathname;
process.env.QUIBRA_BIN ??= join(build, 'quibra');
const { startApp, launchBrowser } = await import('../../tests/e2e/support.mjs');

const RUNS = 40;
const WARMUP = 5;

function percentile(values, p) {
  const v = [...values].sort((a, b) => a - b);
  return v[Math.min(v.length - 1, Math.round(p * (v.length - 1)))];
}

function line(name, times) {
  console.log(`${name.padEnd(58)} n=${times.length}  median ${percentile(times, 0.5).toFixed(1)} ms  p99 ${percentile(times, 0.99).toFixed(1)} ms`);
}

const wall = () => performance.timeOrigin + performance.now();

/** Marks in the page: Enter pressed, `save_reminder` answered, the first tone started, the text field focused. */
function instrument() {
  const mark = (name) => { window.__marks[name] = performance.timeOrigin + performance.now(); };
  window.__marks = {};
  document.addEventListener('keydown', (e) => { if (e.key === 'Enter') mark('enter'); }, true);
  const fetch0 = window.fetch;
  window.fetch = async (...args) => {
    const res = await fetch0(...args);
    if (String(args[0]).includes('/ipc/save_reminder')) mark('stored');
    return res;
  };
  const start = OscillatorNode.prototype.start;
  OscillatorNode.prototype.start = function (...a) {
    if (!window.__marks.tone) mark('tone');
    return start.apply(this, a);
  };
  const focus = HTMLElement.prototype.focus;
  HTMLElement.prototype.focus = function (...a) {
    const r = focus.apply(this, a);
    if (this.id === 'inp' && document.activeElement === this && !this.disabled) mark('focused');
    return r;
  };
}

const app = await startApp();
const browser = await launchBrowser();
try {
  const context = await browser.newContext();
  await context.addInitScript(instrument);
  const main = await app.open('main');

  // 1. Enter → stored.
  const flash = await context.newPage();
  await flash.goto(await app.open('flash'));
  const stored = [];
  for (let i = 0; i < RUNS + WARMUP; i++) {
    await flash.reload();
    await flash.waitForFunction(() => document.activeElement?.id === 'inp');
    await flash.locator('#inp').fill(`明天下午3点开会 第${i}次`);
    await flash.evaluate(() => { window.__marks = {}; });
    await flash.keyboard.press('Enter');
    await flash.waitForFunction(() => window.__marks.stored !== undefined);
    const m = await flash.evaluate(() => window.__marks);
    if (i >= WARMUP) stored.push(m.stored - m.enter);
  }

  // 3. flash-open → the text field takes keys (the page is loaded once and opened many times).
  const opened = [];
  for (let i = 0; i < RUNS + WARMUP; i++) {
    await flash.keyboard.press('Escape');
    await flash.evaluate(() => { window.__marks = {}; document.activeElement?.blur(); });
    const t0 = wall();
    await app.control('emit', { event: 'flash-open', label: 'flash' });
    await flash.waitForFunction(() => window.__marks.focused !== undefined);
    const m = await flash.evaluate(() => window.__marks);
    if (i >= WARMUP) opened.push(m.focused - t0);
  }
  await flash.close();

  // 2. A due reminder found by a pass → the card shows it and rings.
  const ipc = (url, command, args) => app.ipc(url, command, args);
  const rang = [];
  const base = new Date(2030, 4, 6, 9, 0);
  for (let i = 0; i < RUNS + WARMUP; i++) {
    const at = new Date(base.getTime() + i * 60 * 60_000);
    const p2 = (n) => String(n).padStart(2, '0');
    const minute = `${at.getFullYear()}-${p2(at.getMonth() + 1)}-${p2(at.getDate())} ${p2(at.getHours())}:${p2(at.getMinutes())}`;
    const reminder = await ipc(main, 'save_reminder', { reminder: { title: `第${i}件事`, due_at: minute } });
    await app.control('clock', { now: `${minute}:30` });
    const page = await context.newPage();
    const t0 = wall();
    await app.control('tick');
    await page.goto(app.readRuntime().windows.remind);
    await page.waitForFunction(() => window.__marks.tone !== undefined);
    const m = await page.evaluate(() => window.__marks);
    if (i >= WARMUP) rang.push(m.tone - t0);
    await ipc(page.url(), 'reminder_action', { id: reminder.id, action: 'done', until: null });
    await page.waitForEvent('close', { timeout: 100 }).catch(() => {});
    await page.close();
  }
  await app.control('clock', {});

  line('quick box Enter → reminder stored through the host', stored);
  line('pass finds a reminder due → card shown, ring started', rang);
  line('quick box shown (flash-open) → text field taking keys', opened);
} finally {
  await browser.close();
  await app.stop();
}
