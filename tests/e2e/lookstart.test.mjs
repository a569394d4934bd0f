// The look start-up on a page served by the real host: the page shows the look it last saw at once, then the
// look of the settings the back end gives, follows every settings change saved through the back end, keeps the
// look in local storage, and with the theme "system" follows the system's colour scheme.
import { test, after, before } from './limits.mjs';
import assert from 'node:assert/strict';
import { startApp, launchBrowser, streamOpen as openStream } from './support.mjs';

let app;
let browser;
let context;
let page;
let util;
const errors = [];

before(async () => {
  app = await startApp();
  browser = await launchBrowser();
  // One context for the whole file: local storage lives on across the page's reloads.
  context = await browser.newContext({ colorScheme: 'light' });
  page = await context.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  // Every value the root's data-style takes, from the very first, in order.
  await page.addInitScript(() => {
    window.__styles = [];
    new MutationObserver(() => {
      const style = document.documentElement.getAttribute('data-style') ?? 'warm';
      if (window.__styles.at(-1) !== style) window.__styles.push(style);
    }).observe(document, { attributes: true, subtree: true, attributeFilter: ['data-style'] });
  });
  const opened = await app.control('open', { label: 'main' });
  assert.equal(opened.status, 200);
  await page.goto(opened.body);
  util = await page.evaluate(() =>
    document.querySelector('link[rel=modulepreload][href*="/assets/util-"]').getAttribute('href'));
});

after(async () => {
  await context?.close();
  await browser?.close();
  await app?.stop();
});

function look() {
  return page.evaluate(() => {
    const root = document.documentElement;
    return {
      style: root.getAttribute('data-style'),
      mode: root.getAttribute('data-mode'),
      motion: root.getAttribute('data-motion'),
      mascot: root.getAttribute('data-mascot'),
    };
  });
}

async function waitForLook(expected) {
  try {
    await page.waitForFunction((want) => {
      const root = document.documentElement;
      return root.getAttribute('data-style') === want.style && root.getAttribute('data-mode') === want.mode &&
        root.getAttribute('data-motion') === want.motion && root.getAttribute('data-mascot') === want.mascot;
    }, expected, { timeout: 30_000 });
  } catch {
    assert.deepEqual(await look(), expected);
  }
}

/** Waits until the page's event stream is open, so that the next event the back end sends reaches it. */
const streamOpen = () => openStream(app, page, 'data-changed');

/** Saves the settings through the back end with some look fields changed, as the settings page does. */
async function saveLook(fields) {
  const outcome = await page.evaluate(async ({ href, fields }) => {
    const m = await import(href);
    try {
      const settings = await m.appApi.getSettings();
      await m.appApi.saveSettings({ ...settings, ...fields });
      return 'saved';
    } catch (e) {
      return m.errorText(e);
    }
  }, { href: util, fields });
  assert.equal(outcome, 'saved');
}

const storedLook = () => page.evaluate(() => localStorage.getItem('quibra-look'));

test('a page starts with the look of the default settings', async () => {
  await waitForLook({ style: null, mode: 'light', motion: 'on', mascot: 'on' });
  // The look before the settings answer is the default one too: the stored look shows that the answer came.
  const want = '{"style":"warm","theme":"system","font_size":"m","mascot":null,"motion":"on"}';
  await page.waitForFunction((w) => localStorage.getItem('quibra-look') === w, want, { timeout: 30_000 }).catch(() => {});
  assert.equal(await storedLook(), want);
});

test('the page follows settings saved through the back end and keeps the look', async () => {
  await streamOpen();
  await saveLook({ style: 'simple', theme: 'dark', motion: 'reduce' });
  await waitForLook({ style: 'simple', mode: 'dark', motion: 'reduce', mascot: 'off' });
  assert.equal(await storedLook(), '{"style":"simple","theme":"dark","font_size":"m","mascot":null,"motion":"reduce"}');

  await saveLook({ style: 'calm', theme: 'light', mascot: false, motion: 'on' });
  await waitForLook({ style: 'calm', mode: 'light', motion: 'on', mascot: 'off' });
});

test('a reloaded page shows its stored look first, then the look of the settings', async () => {
  // The settings say calm; the stored look is made to say simple, as if the settings had changed since.
  await page.evaluate(() => localStorage.setItem('quibra-look',
    '{"style":"simple","theme":"dark","font_size":"m","mascot":null,"motion":"on"}'));
  await page.reload();
  await waitForLook({ style: 'calm', mode: 'light', motion: 'on', mascot: 'off' });
  assert.deepEqual(await page.evaluate(() => window.__styles), ['simple', 'calm']);
});

test('with the theme "system" the page follows the system colour scheme at once', async () => {
  await streamOpen();
  await saveLook({ style: 'warm', theme: 'system', mascot: null });
  await waitForLook({ style: null, mode: 'light', motion: 'on', mascot: 'on' });
  const flips = page.evaluate(async (href) => {
    const m = await import(href);
    window.__flips = [];
    m.onDarkChange((dark) => window.__flips.push(dark));
  }, util);
  await flips;
  await page.emulateMedia({ colorScheme: 'dark' });
  await waitForLook({ style: null, mode: 'dark', motion: 'on', mascot: 'on' });
  await page.emulateMedia({ colorScheme: 'light' });
  await waitForLook({ style: null, mode: 'light', motion: 'on', mascot: 'on' });
  assert.deepEqual(await page.evaluate(() => window.__flips), [true, false]);

  // With the theme "light" the system's scheme changes nothing.
  await saveLook({ theme: 'light' });
  await page.waitForFunction(() => localStorage.getItem('quibra-look')?.includes('"theme":"light"'));
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  assert.equal((await look()).mode, 'light');
  await page.emulateMedia({ colorScheme: 'light' });
  assert.deepEqual(errors, []);
});
