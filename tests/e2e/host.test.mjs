// The main page, opened through the host with its window's token, calls a command through the page module and
// receives an event pushed by the back end.
import { test, after, before } from './limits.mjs';
import assert from 'node:assert/strict';
import { startApp, launchBrowser } from './support.mjs';

let app;
let browser;

before(async () => {
  app = await startApp();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

// The util module's URL, as the page preloads it.
async function utilModule(page) {
  return page.evaluate(() => document.querySelector('link[rel=modulepreload][href*="/assets/util-"]').getAttribute('href'));
}

test('the main page calls a command and receives data-changed', async () => {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(await app.open('main'));
  assert.equal(await page.title(), '趣布');
  const util = await utilModule(page);

  const result = await page.evaluate(async (href) => {
    const m = await import(href);
    const copy = await m.invoke('is_test_copy');
    let refused;
    try {
      await m.invoke('held_reminders');
    } catch (e) {
      refused = e;
    }
    return { copy, refused, label: await m.currentLabel() };
  }, util);
  assert.equal(result.copy, false);
  assert.equal(result.refused, 'Command held_reminders not allowed by ACL');
  assert.equal(result.label, 'main');

  const received = page.evaluate(async (href) => {
    const m = await import(href);
    return new Promise((resolve) => {
      const stop = m.listen('data-changed', (payload) => {
        stop();
        resolve({ payload });
      });
      window.__listening = true;
    });
  }, util);
  await page.waitForFunction(() => window.__listening === true);
  // The stream may still be connecting: emit until the page has it (as long as Playwright's usual 30 s).
  let got;
  for (const end = Date.now() + 30_000; Date.now() < end && !got;) {
    await app.control('emit', { event: 'data-changed' });
    got = await Promise.race([received, new Promise((r) => setTimeout(() => r(undefined), 100))]);
  }
  assert.deepEqual(got, { payload: null });
  assert.deepEqual(errors, []);
  await page.close();
});

test('a page without a valid token cannot call commands', async () => {
  const page = await browser.newPage();
  await page.goto(`${app.base}/index.html`);
  const util = await utilModule(page);
  const refused = await page.evaluate(async (href) => {
    const m = await import(href);
    try {
      await m.invoke('is_test_copy');
      return 'called';
    } catch (e) {
      return String(e);
    }
  }, util);
  assert.notEqual(refused, 'called');
  await page.close();
});

test('the page policy blocks inline scripts and foreign fetches', async () => {
  const page = await browser.newPage();
  const violations = [];
  page.on('console', (msg) => { if (msg.type() === 'error') violations.push(msg.text()); });
  await page.goto(await app.open('main'));
  const outcome = await page.evaluate(async () => {
    const s = document.createElement('script');
    s.textContent = 'window.__inline = true';
    document.body.append(s);
    let fetched = 'blocked';
    try {
      await fetch('http://example.invalid/');
      fetched = 'fetched';
    } catch { /* refused by the policy */ }
    return { inline: window.__inline === true, fetched };
  });
  assert.deepEqual(outcome, { inline: false, fetched: 'blocked' });
  await page.close();
});
