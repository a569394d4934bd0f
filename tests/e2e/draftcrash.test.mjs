// What was typed into a note window survives the program being killed: the draft is kept at the back end (in the
// data folder), offered back by that note's window at the next start, and nothing of it is left in the browser's
// profile.
import { test, after, ACTION_LIMIT_MS } from './limits.mjs';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { eventually, startApp, withActionLimit } from './support.mjs';

const cleanups = [];
after(async () => {
  for (const clean of cleanups.reverse()) await clean().catch(() => {});
});

/** A browser with a profile folder of its own on disk, as the program's windows have. */
async function browserWithProfile() {
  const profile = mkdtempSync(join(tmpdir(), 'quibra-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  context.setDefaultTimeout(ACTION_LIMIT_MS);
  cleanups.push(async () => {
    await context.close().catch(() => {});
    rmSync(profile, { recursive: true, force: true });
  });
  return { profile, context };
}

/** Every file below `folder` that holds `text` as UTF-8 or as UTF-16 (how the browser stores page storage). */
function filesHolding(folder, text) {
  const wanted = [Buffer.from(text, 'utf8'), Buffer.from(text, 'utf16le')];
  const found = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      let info;
      try {
        info = statSync(path);
      } catch {
        continue;
      }
      if (info.isDirectory()) walk(path);
      else if (info.isFile() && wanted.some((w) => readFileSync(path).includes(w))) found.push(path);
    }
  };
  walk(folder);
  return found;
}

/** The note window of note `id` opened in `context`; its page, ready. */
async function openNoteWindow(app, context, mainUrl, id) {
  await app.ipc(mainUrl, 'open_note_window', { id });
  const url = app.readRuntime().windows[`note-${id}`];
  assert.ok(url, 'the note window is listed');
  const page = await context.newPage();
  await page.goto(url);
  await page.locator('#ed .cm-content').waitFor();
  return { page, url };
}

test('text typed into a note window comes back after the program was killed, and the browser profile keeps none of it', async () => {
  const app = await startApp();
  cleanups.push(() => app.stop());
  const mainUrl = await app.open('main');
  const note = await app.ipc(mainUrl, 'save_note', { note: { id: 0, title: '崩溃前', body: '原来的' } });
  const { profile, context } = await browserWithProfile();
  const { page, url } = await openNoteWindow(app, context, mainUrl, note.id);
  await page.locator('#state', { hasText: '自动保存' }).waitFor();

  // What is typed never gets saved in this run, however fast the machine is.
  await page.route('**/ipc/save_note', (route) => route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify('数据库忙') }));
  const typed = '，draft-marker-7f3a 崩溃前打的字';
  await page.locator('#ed .cm-content').click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(typed);
  await eventually(async () => ((await app.ipc(url, 'get_draft', { name: `note:${note.id}` })) ?? '').includes(typed), 'the draft reaches the back end');

  // The program is killed; the browser goes too and writes out its profile.
  await app.kill();
  await context.close();
  assert.deepEqual(filesHolding(profile, 'draft-marker-7f3a'), [], 'typed text in the browser profile');

  const again = await startApp([], undefined, {}, app.home);
  cleanups.push(() => again.stop());
  const againMain = await again.open('main');
  const browser = withActionLimit(await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] }));
  cleanups.push(() => browser.close());
  const fresh = await browser.newContext();
  const { page: back } = await openNoteWindow(again, fresh, againMain, note.id);
  await back.locator('#toast', { hasText: '上次没存上的修改放回来了' }).waitFor();
  assert.equal(await back.locator('#ed .cm-content').textContent(), `原来的${typed}`);
  // Offered back as unsaved edits: saved now, and the draft is dropped once they are.
  await eventually(async () => (await again.ipc(againMain, 'get_note', { id: note.id })).body === `原来的${typed}`, 'the text is saved');
  await eventually(async () => (await again.ipc(back.url(), 'get_draft', { name: `note:${note.id}` })) === null, 'the draft is dropped');
});
