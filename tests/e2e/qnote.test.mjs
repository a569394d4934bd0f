// The quick-note card on the real program: its texts, the draft that outlives the page, pictures added and taken
// out again (a file taken out is dropped at the back end too), saving one note with its pictures bound to it, and
// a save whose binding failed part-way that, repeated, still makes one note. Screenshots of the card in each style
// and mode go to build/e2e-shots.
import { test, after, afterEach } from './limits.mjs';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { eventually, settled, startBrowsing } from './support.mjs';

const { app, context, mainUrl, stop } = await startBrowsing();
after(stop);

const shots = process.env.QUIBRA_SHOTS ?? new URL('../../build/e2e-shots/', import.meta.url).pathname;
const ipc = (command, args) => app.ipc(mainUrl, command, args);
const notes = async () => (await ipc('list_notes')).filter((n) => !n.deleted_at);
const files = async () => (await ipc('list_attachments')).map((a) => a.file);

// A 1 × 1 PNG.
const PNG = [...Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64')];

const opened = [];
afterEach(async () => {
  // The page goes first, so that no write of its draft comes after the draft is removed.
  for (const page of opened.splice(0)) {
    const url = page.url();
    await page.close().catch(() => {});
    await app.ipc(url, 'keep_draft', { name: 'qnote', text: null }).catch(() => {});
  }
});

async function openCard({ dark = false } = {}) {
  const page = await context.newPage();
  opened.push(page);
  await page.setViewportSize({ width: 460, height: 420 });
  await page.emulateMedia({ colorScheme: dark ? 'dark' : 'light', reducedMotion: 'reduce' });
  await page.goto(await app.open('qnote'));
  await page.locator('#body .cm-content').waitFor();
  await page.waitForFunction(() => document.activeElement?.closest('#body') !== null);
  return page;
}

/** Drops files onto the card as a file manager would. */
async function dropFiles(page, list) {
  await page.locator('#card').evaluate((card, list) => {
    const dt = new DataTransfer();
    for (const f of list) dt.items.add(new File([new Uint8Array(f.bytes)], f.name, { type: f.type }));
    card.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, list);
}

test('the card reads as it should', async () => {
  const page = await openCard();
  assert.equal(await page.title(), '快速记笔记');
  assert.equal(await page.locator('#title').getAttribute('placeholder'), '标题（可以不填）');
  assert.equal(await page.locator('#title').getAttribute('aria-label'), '标题');
  assert.equal(await page.locator('#tomain').getAttribute('title'), '转到笔记本里接着写');
  assert.equal(await page.locator('#close').getAttribute('title'), '关掉（Esc），没保存的留作草稿');
  assert.equal(await page.locator('#tidy').getAttribute('title'), '让 AI 整理格式');
  assert.equal(await page.locator('#attach').getAttribute('title'), '加图片或文件（单个不超过 50 MB），也可以直接拖进来、粘贴');
  assert.equal(await page.locator('#save').textContent(), '保存Ctrl ↵');
  assert.equal(await page.locator('#body .cm-placeholder').textContent(), '想到什么写什么…打 / 插入待办、表格');
  assert.equal(await page.locator('#att').isHidden(), true);

  await page.locator('#save').click();
  assert.equal(await page.locator('#tip').textContent(), '先写点什么再保存');
  assert.equal((await notes()).length, 0);
});

test('the draft outlives the page: title, body, folder and pictures come back from the back end', async () => {
  const settings = await ipc('get_settings');
  await ipc('save_settings', { settings: { ...settings, note_cats: [{ id: 'trip', name: '旅行', color: 'green' }] } });
  const page = await openCard();
  await page.locator('#title').fill('草稿标题');
  await page.locator('#body .cm-content').click();
  await page.keyboard.type('草稿正文');
  await page.locator('[data-qtag="trip"]').click();
  await dropFiles(page, [{ name: 'a.png', type: 'image/png', bytes: PNG }]);
  await page.locator('#att .qpic').waitFor();
  assert.equal(await page.locator('#tip').textContent(), '草稿已存');
  // Kept at the back end within a moment, never in the page's storage.
  await eventually(async () => {
    const kept = await app.ipc(page.url(), 'get_draft', { name: 'qnote' });
    return kept !== null && JSON.parse(kept).body === '草稿正文' && JSON.parse(kept).atts.length === 1;
  }, 'the draft at the back end');
  assert.deepEqual(await page.evaluate(() => Object.keys(localStorage).filter((k) => localStorage.getItem(k).includes('草稿'))), []);
  await page.reload();
  await page.locator('#body .cm-content').waitFor();
  assert.equal(await page.locator('#title').inputValue(), '草稿标题');
  assert.equal(await page.locator('#body .cm-content').textContent(), '草稿正文');
  assert.match(await page.locator('[data-qtag="trip"]').getAttribute('class'), /\bon\b/);
  assert.equal(await page.locator('#att .qpic').count(), 1);
  await ipc('save_settings', { settings });
});

test('pictures taken out are dropped; saving makes one note with its pictures bound to it', async () => {
  const page = await openCard();
  const before = await files();
  await page.locator('#title').fill('收据');
  await dropFiles(page, [
    { name: 'one.png', type: 'image/png', bytes: PNG },
    { name: 'two.png', type: 'image/png', bytes: [...PNG, 0] },
    { name: '[报告].pdf', type: 'application/pdf', bytes: [37, 80, 68, 70] },
  ]);
  await eventually(async () => (await page.locator('#att > span').count()) === 3, 'three attachments in the strip');
  const added = (await files()).filter((f) => !before.includes(f));
  assert.equal(added.length, 3);
  assert.equal(await page.locator('#att .qfile span').textContent(), '_报告_.pdf');

  // The second picture goes again, at the back end too.
  await page.locator('#att .qpic').nth(1).hover();
  await page.locator('#att .qpic').nth(1).locator('.qx').click();
  await eventually(async () => (await files()).filter((f) => added.includes(f)).length === 2, 'the picture taken out is dropped');
  const kept = (await files()).filter((f) => added.includes(f));

  await page.keyboard.press('Control+Enter');
  await page.locator('#tip', { hasText: '已存进笔记本：收据' }).waitFor();
  const saved = (await notes()).filter((n) => n.title === '收据');
  assert.equal(saved.length, 1);
  const [pic, doc] = kept;
  assert.equal(saved[0].body, `![](att:${pic})\n[_报告_.pdf](att:${doc})`);
  // Bound to the note: purging the note purges them.
  await ipc('delete_note', { id: saved[0].id });
  await ipc('trash_action', { kind: 'note', id: saved[0].id, action: 'purge' });
  assert.deepEqual((await files()).filter((f) => kept.includes(f)), []);
  // The card was reset for the next note.
  await page.waitForFunction(() => document.getElementById('title').value === '');
  await eventually(async () => (await app.ipc(page.url(), 'get_draft', { name: 'qnote' })) === null, 'the draft is removed');
});

/** A card titled `title` with a picture (the PNG and `tail` bytes), saved while binding its files fails. */
async function savedUnbound(title, tail) {
  const page = await openCard();
  await page.locator('#title').fill(title);
  await page.locator('#body .cm-content').click();
  await page.keyboard.type('正文');
  await dropFiles(page, [{ name: 'p.png', type: 'image/png', bytes: [...PNG, ...tail] }]);
  await page.locator('#att .qpic').waitFor();
  await page.route('**/ipc/attach_files', (route) => route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify('数据库忙') }));
  await page.locator('#save').click();
  await page.locator('#tip', { hasText: '没存上：数据库忙' }).waitFor();
  return page;
}

test('a save whose binding failed, repeated, makes still one note and binds its files', async () => {
  const page = await savedUnbound('只存一次', [1, 2]);
  assert.equal((await notes()).filter((n) => n.title === '只存一次').length, 1);
  await page.unroute('**/ipc/attach_files');

  await page.locator('#save').click();
  await page.locator('#tip', { hasText: '已存进笔记本：只存一次' }).waitFor();
  const saved = (await notes()).filter((n) => n.title === '只存一次');
  assert.equal(saved.length, 1);
  const pic = /att:([^)]+)\)/.exec(saved[0].body)[1];
  await ipc('delete_note', { id: saved[0].id });
  await ipc('trash_action', { kind: 'note', id: saved[0].id, action: 'purge' });
  assert.equal((await files()).includes(pic), false);
});

test('a save whose binding failed, repeated after the note was deleted elsewhere, makes a new note', async () => {
  const page = await savedUnbound('删了再存', [3, 4]);
  await page.unroute('**/ipc/attach_files');
  const first = (await notes()).find((n) => n.title === '删了再存');
  await ipc('delete_note', { id: first.id });
  const trashed = async () => (await ipc('list_trash')).notes.find((n) => n.id === first.id);
  const before = await trashed();
  await page.locator('#body .cm-content').click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type('，再补一句');

  await page.locator('#save').click();
  await page.locator('#tip', { hasText: '已存进笔记本：删了再存' }).waitFor();
  const saved = (await notes()).filter((n) => n.title === '删了再存');
  assert.equal(saved.length, 1);
  assert.notEqual(saved[0].id, first.id);
  assert.match(saved[0].body, /^正文，再补一句\n\n!\[\]\(att:[^)]+\)$/);
  // The note in the trash was not written into: it holds what it held when it was deleted.
  const after = await trashed();
  assert.equal(after.body, before.body);
  assert.equal(after.updated_at, before.updated_at);
  const pic = /att:([^)]+)\)/.exec(saved[0].body)[1];
  // Bound to the new note: purging it takes the picture along.
  await ipc('delete_note', { id: saved[0].id });
  await ipc('trash_action', { kind: 'note', id: saved[0].id, action: 'purge' });
  assert.equal((await files()).includes(pic), false);
});

test('a note of only a picture has an empty title and one picture line', async () => {
  const page = await openCard();
  await dropFiles(page, [{ name: 'only.png', type: 'image/png', bytes: [...PNG, 9] }]);
  await page.locator('#att .qpic').waitFor();
  const before = (await notes()).length;
  await page.keyboard.press('Control+Enter');
  await page.locator('#tip', { hasText: '已存进笔记本：' }).waitFor();
  const all = await notes();
  assert.equal(all.length, before + 1);
  const made = all.find((n) => /^!\[\]\(att:[^)]+\)$/.test(n.body));
  assert.ok(made, JSON.stringify(all.map((n) => n.body)));
});

test('a file over 50 MB is refused', async () => {
  const page = await openCard();
  await page.locator('#card').evaluate((card) => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(52_428_801)], '大文件.zip', { type: 'application/zip' }));
    card.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await page.locator('#tip', { hasText: '「大文件.zip」超过 50 MB 了，放不进笔记' }).waitFor();
  assert.equal(await page.locator('#att').isHidden(), true);
});

test('screenshots of the card in each style, light and dark', async () => {
  mkdirSync(shots, { recursive: true });
  const settings = await ipc('get_settings');
  const folders = [{ id: 'work', name: '工作', color: 'blue' }, { id: 'life', name: '生活', color: 'pink' }];
  for (const style of ['warm', 'simple', 'calm']) {
    for (const theme of ['light', 'dark']) {
      await ipc('save_settings', { settings: { ...settings, style, theme, note_cats: folders } });
      const page = await openCard({ dark: theme === 'dark' });
      await page.waitForFunction(
        ([s, t]) => (document.documentElement.getAttribute('data-style') ?? 'warm') === s && document.documentElement.getAttribute('data-mode') === t,
        [style, theme],
      );
      await page.locator('#title').fill('周末想做的事');
      await page.locator('#body .cm-content').click();
      await page.keyboard.type('- [ ] 去书店\n- [ ] 给妈妈打电话');
      await page.locator('[data-qtag="life"]').click();
      await dropFiles(page, [{ name: 'p.png', type: 'image/png', bytes: PNG }, { name: '清单.txt', type: 'text/plain', bytes: [49] }]);
      await eventually(async () => (await page.locator('#att > span').count()) === 2, 'the strip');
      await settled(page);
      await page.screenshot({ path: `${shots}qnote-${style}-${theme}.png` });
      const url = page.url();
      await page.close();
      await app.ipc(url, 'keep_draft', { name: 'qnote', text: null });
    }
  }
  await ipc('save_settings', { settings });
});
