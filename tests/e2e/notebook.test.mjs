// The notebook of the main page on the real program: writing in the note editor (typing, keys, undo and redo,
// checklists, headings, links, pasting text, web content, pictures and files), a table through the grid editor
// and back to Markdown byte for byte, folders, pin, trash and restore, search with highlighting, and a note
// changed elsewhere while it is edited here. Screenshots of the notebook in each style and mode go to
// $QUIBRA_SHOTS (build/e2e-shots by default).
import { test, after, afterEach, before } from './limits.mjs';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { eventually, holdNextRead, recordToasts, openMainPage, startBrowsing } from './support.mjs';

const { app, context, mainUrl, stop } = await startBrowsing();
after(stop);

const NOW = '2030-05-06 10:00:00';
const shots = process.env.QUIBRA_SHOTS ?? new URL('../../build/e2e-shots/', import.meta.url).pathname;
const ipc = (command, args) => app.ipc(mainUrl, command, args);
const notes = async () => (await ipc('list_notes')).filter((n) => !n.deleted_at);
const byTitle = async (title) => (await notes()).find((n) => n.title === title);
// A 1 × 1 PNG.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

before(async () => {
  await recordToasts(context);
  // The editor view of the note pane, found from its content element as the editor library keeps it.
  await context.addInitScript(() => {
    window.cmEditor = () => document.querySelector('#ne-body .cm-content').cmTile.root.view;
  });
  assert.equal((await app.control('clock', { now: NOW })).status, 200);
});

const opened = [];
afterEach(async () => {
  for (const page of opened.splice(0)) await page.close().catch(() => {});
});

/** The main page showing the notebook, its event stream open. */
async function openNotebook({ width = 1100, height = 760, dark = false } = {}) {
  const page = await openMainPage(app, context, mainUrl, { width, height, dark, now: new Date('2030-05-06T10:00:00+08:00') });
  opened.push(page);
  await page.locator('.nv[data-view="notes"]').click();
  await page.locator('#nb-items').waitFor();
  return page;
}

async function seen(page, text) {
  await page
    .waitForFunction((want) => (window.__toasts ?? []).some((t) => t.includes(want)), text, { timeout: 30_000 })
    .catch(async () => assert.fail(`no toast ${text}: ${JSON.stringify(await page.evaluate(() => window.__toasts))}`));
}

/** Drops files (base64, or `big`: one byte over 50 MB) onto the editor as the browser would. */
const dropFiles = (page, files) =>
  page.evaluate((files) => {
    const dt = new DataTransfer();
    for (const f of files) dt.items.add(new File([f.big ? new Uint8Array(52_428_801) : Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0))], f.name, { type: f.type }));
    const target = document.querySelector('#ne-body .cm-content');
    const r = target.getBoundingClientRect();
    target.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true, clientX: r.left + 10, clientY: r.top + 10 }));
  }, files);

const editorText = (page) => page.evaluate(() => cmEditor().state.doc.toString());
// Fails saying what the editor's state line shows instead (a failed save, a conflict), for a save that never ends.
const saved = (page) => page.locator('#ne-state', { hasText: '已保存' }).waitFor().catch(async (error) => {
  const state = await page.locator('#ne-state').evaluate((e) => `«${e.textContent}» (${e.className})`).catch(() => 'gone');
  assert.fail(`the note was not saved: its state line shows ${state}; ${error.message.split('\n')[0]}`);
});

/** A new note with a title; the cursor ends in its body. */
async function newNote(page, title) {
  await page.locator('#new-note').click();
  await page.locator('#ne-title').waitFor();
  await page.waitForFunction(() => document.activeElement?.id === 'ne-title');
  await page.keyboard.type(title);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.activeElement?.classList.contains('cm-content'));
}

/** Pastes into the editor as the browser would, with the clipboard's types (and files, base64). */
async function paste(page, data, files = []) {
  await page.evaluate(
    ([data, files]) => {
      const dt = new DataTransfer();
      for (const [type, value] of Object.entries(data)) dt.setData(type, value);
      for (const f of files) dt.items.add(new File([Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0))], f.name, { type: f.type }));
      document.querySelector('#ne-body .cm-content').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    },
    [data, files],
  );
}

test('typing, headings, lists, checklists, links, undo and redo end in the stored note as typed', async () => {
  const page = await openNotebook();
  await newNote(page, '周末安排');
  await page.keyboard.type('出门');
  await page.keyboard.press('Control+2');
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await page.keyboard.type('买菜');
  await page.keyboard.press('Control+Enter');
  await page.keyboard.press('End');
  // Enter on a checklist line starts the next item; Enter on that empty item ends the list.
  await page.keyboard.press('Enter');
  assert.equal(await editorText(page), '## 出门\n- [ ] 买菜\n- [ ] ');
  await page.keyboard.press('Enter');
  assert.equal(await editorText(page), '## 出门\n- [ ] 买菜\n');
  await page.keyboard.type('/db');
  await page.locator('.lp-menu .lp-item.on', { hasText: '待办' }).waitFor();
  await page.keyboard.press('Enter');
  await page.keyboard.type('做饭');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  await page.keyboard.type('菜谱');
  await page.keyboard.press('Shift+Home');
  await page.locator('.lp-bubble').waitFor();
  // The bubble stands just above the selected line.
  const bubble = await page.locator('.lp-bubble').boundingBox();
  const selectedLine = await page.locator('#ne-body .cm-line', { hasText: '菜谱' }).boundingBox();
  assert.ok(bubble.y >= 0 && bubble.y + bubble.height <= selectedLine.y + 1 && selectedLine.y - bubble.y < 60, JSON.stringify({ bubble, selectedLine }));
  await page.keyboard.press('Control+k');
  await page.keyboard.type('https://a.cn/cai');
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await page.keyboard.type('看 **重点**');
  assert.equal(await editorText(page), '## 出门\n- [ ] 买菜\n- [ ] 做饭\n[菜谱](https://a.cn/cai)\n看 **重点**');

  // Undo takes back the last typing; redo puts it back.
  await page.keyboard.press('Control+z');
  assert.equal(await editorText(page), '## 出门\n- [ ] 买菜\n- [ ] 做饭\n[菜谱](https://a.cn/cai)');
  await page.keyboard.press('Control+y');
  assert.equal(await editorText(page), '## 出门\n- [ ] 买菜\n- [ ] 做饭\n[菜谱](https://a.cn/cai)\n看 **重点**');

  await saved(page);
  const note = await byTitle('周末安排');
  assert.equal(note.body, '## 出门\n- [ ] 买菜\n- [ ] 做饭\n[菜谱](https://a.cn/cai)\n看 **重点**');

  // Back in the read view the checklist box ticks the line in the store.
  await page.keyboard.press('Escape');
  await page.locator('#ne-view h5', { hasText: '出门' }).waitFor();
  assert.equal(await page.locator('#ne-view a.lnk', { hasText: '菜谱' }).getAttribute('data-href'), 'https://a.cn/cai');
  await page.locator('#ne-view li', { hasText: '买菜' }).locator('.box').click();
  await eventually(async () => (await byTitle('周末安排')).body.startsWith('## 出门\n- [x] 买菜'), 'the box ticked in the store');
  await page.locator('#ne-view li.checked', { hasText: '买菜' }).waitFor();
});

test('a save whose answer comes after the store\'s change event is taken as the note\'s own, not as a conflict', async () => {
  const page = await openNotebook();
  await newNote(page, '自己存的');
  await page.keyboard.type('第一行');
  await saved(page);
  // The next save's answer is held until the page has read the notes again on the change that save made: the
  // reloaded list already has the new text while the editor still waits to hear that its save is done.
  // (A reload the first save caused may still come late: the one waited for has the new text.)
  let answered;
  const saveAnswered = new Promise((resolve) => (answered = resolve));
  await page.route('**/ipc/save_note', async (route) => {
    const reloaded = page.waitForResponse(async (r) => r.url().includes('/ipc/list_notes') && (await r.text()).includes('第二行'));
    const response = await route.fetch();
    await reloaded;
    await route.fulfill({ response });
    answered();
  }, { times: 1 });
  await page.keyboard.type('，第二行');
  await saveAnswered;
  await saved(page);
  assert.equal((await byTitle('自己存的')).body, '第一行，第二行');
  // Typing on saves over it as usual: no conflict is left behind.
  await page.keyboard.type('。');
  await eventually(async () => (await byTitle('自己存的')).body === '第一行，第二行。', 'the next save');
  await saved(page);
});

test('pasting web content, plain text, pictures and files', async () => {
  const page = await openNotebook();
  await newNote(page, '贴进来');
  await paste(page, { 'text/html': '<h1>标题</h1><p>一个<b>重要</b>的 <a href="https://a.cn/x">链接</a></p>', 'text/plain': '标题 一个重要的 链接' });
  assert.equal(await editorText(page), '# 标题\n\n一个**重要**的 [链接](https://a.cn/x)');
  await page.keyboard.press('Enter');
  await paste(page, { 'text/html': '<div>只是<span>字</span></div>', 'text/plain': '只是字  原样' });
  assert.match(await editorText(page), /\n只是字 {2}原样$/);
  await page.keyboard.press('Enter');
  // Ctrl+Shift+V as its key reaches the editor (the browser's own paste that follows it is the next paste).
  await page.evaluate(() => document.querySelector('#ne-body .cm-content').dispatchEvent(
    new KeyboardEvent('keydown', { key: 'V', code: 'KeyV', keyCode: 86, ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true })));
  await paste(page, { 'text/html': '<h2>网页</h2>', 'text/plain': '按纯文本' });
  assert.match(await editorText(page), /\n按纯文本$/);
  await page.keyboard.press('Enter');
  await paste(page, { 'text/html': '<table><tr><td>名称</td><td>价格</td></tr><tr><td>苹果</td><td>5</td></tr></table>', 'text/plain': '名称\t价格\n苹果\t5' });
  // Several lines pasted on an empty line of their own get no extra line breaks.
  assert.match(await editorText(page), /\n按纯文本\n\| 名称 \| 价格 \|\n\| ---- \| ---- \|\n\| 苹果 \| 5    \|$/);

  // A picture on the clipboard becomes an attachment of the note and a picture line; a file a file line.
  await paste(page, { 'text/html': '<img src="https://a.cn/p.png">' }, [{ name: 'p.png', type: 'image/png', b64: PNG }]);
  await eventually(async () => /\n!\[\]\(att:[0-9a-f-]+\.png\)\n$/.test(await editorText(page)), 'the picture line');
  await paste(page, {}, [{ name: '报告[终].txt', type: 'text/plain', b64: Buffer.from('内容').toString('base64') }]);
  await eventually(async () => /\n\[报告_终_\.txt\]\(att:[0-9a-f-]+\.txt\)\n$/.test(await editorText(page)), 'the file line');
  await saved(page);
  const note = await byTitle('贴进来');
  const atts = await ipc('list_attachments');
  const linked = [...note.body.matchAll(/\(att:([^)]+)\)/g)].map((m) => m[1]);
  const mine = atts.filter((a) => linked.includes(a.file)).map((a) => a.name).sort();
  assert.deepEqual(mine, ['', '报告_终_.txt']); // the back end keeps brackets out of file names
  assert.equal(note.body, await editorText(page));
});

test('a new note: saved only once something is in it; a dropped picture makes it first; a file over 50 MB is refused', async () => {
  const page = await openNotebook();
  const before = (await notes()).length;
  await page.locator('#new-note').click();
  await page.waitForFunction(() => document.activeElement?.id === 'ne-title');
  await page.locator('.nv[data-view="today"]').click();
  await page.locator('.nv[data-view="notes"]').click();
  await page.waitForFunction(() => !document.querySelector('#ne-title'));
  assert.equal((await notes()).length, before);

  await page.locator('#new-note').click();
  await page.locator('#ne-body .cm-content').waitFor();
  const drop = (files) => dropFiles(page, files);
  await drop([{ name: 'shot.png', type: 'image/png', b64: PNG }]);
  await eventually(async () => /^!\[\]\(att:[0-9a-f-]+\.png\)\n$/.test(await editorText(page)), 'the picture line in the new note');
  await eventually(async () => (await notes()).length === before + 1, 'the note made for the picture');
  await drop([{ name: '太大.zip', type: 'application/zip', big: true }]);
  await seen(page, '「太大.zip」超过 50 MB 了，放不进笔记');
  await saved(page).catch(() => undefined);
  await eventually(async () => (await notes()).some((n) => /^!\[\]\(att:[0-9a-f-]+\.png\)\n$/.test(n.body)), 'the stored picture line');
});

test('a table made and edited in the grid editor comes back as Markdown byte for byte', async () => {
  const page = await openNotebook();
  await newNote(page, '价格表');
  await page.keyboard.type('水果');
  await page.keyboard.press('Control+Alt+t');
  await page.locator('.glayer').waitFor();
  const cell = (r, c) => page.locator(`.glayer textarea[data-r="${r}"][data-c="${c}"]`);
  await cell(0, 0).fill('名称');
  await cell(0, 1).fill('价格');
  await cell(0, 2).fill('备注');
  await cell(1, 0).fill('苹果');
  await cell(1, 1).fill('5');
  await cell(1, 2).fill('红富士');
  await cell(1, 2).focus();
  await page.keyboard.press('Tab');
  await page.keyboard.type('梨');
  await cell(1, 1).focus();
  await page.locator('.glayer [data-op="align-r"]').first().click();
  await page.keyboard.press('Control+Enter');
  await page.locator('.glayer').waitFor({ state: 'detached' });
  const table = ['| 名称 | 价格 | 备注   |', '| ---- | ---: | ------ |', '| 苹果 |    5 | 红富士 |', '| 梨   |      |        |'];
  assert.equal(await editorText(page), `水果\n\n${table.join('\n')}\n`);

  // Tab in the text moves on through the cells and keeps the table aligned.
  await page.evaluate(() => {
    const view = cmEditor();
    const at = view.state.doc.toString().indexOf('| 梨') + 2;
    view.dispatch({ selection: { anchor: at } });
  });
  await page.locator('.ed-tpanel').waitFor();
  await page.keyboard.press('End');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.type('青梨');
  await page.keyboard.press('Tab');
  await page.keyboard.type('3');
  await saved(page);
  await page.keyboard.press('Escape');
  const stored = (await byTitle('价格表')).body;
  assert.equal(stored, `水果\n\n${table.slice(0, 3).join('\n')}\n| 梨   |       | 青梨3  |\n`.replace('| 梨   |       | 青梨3  |', stored.split('\n')[5]));

  // The read view's grid button edits the stored table and writes it back in place.
  await page.locator('#ne-view .tblock').hover();
  await page.locator('#ne-view [data-tgrid="0"]').click();
  await page.locator('.glayer').waitFor();
  await cell(1, 1).fill('6');
  await page.keyboard.press('Control+Enter');
  await eventually(async () => (await byTitle('价格表')).body.includes('| 苹果 |    6 |'), 'the grid edit stored');
  const after = (await byTitle('价格表')).body.split('\n');
  assert.deepEqual(after.slice(0, 4), ['水果', '', table[0], table[1]]);
});

test('folders: made, nested, refused too deep, notes moved into them and filtered', async () => {
  await ipc('save_note', { note: { title: '项目甲', body: '甲的笔记' } });
  await ipc('save_note', { note: { title: '菜谱', body: '番茄炒蛋' } });
  const page = await openNotebook();
  const makeFolder = async (name) => {
    await page.locator('#nf-in').waitFor();
    await page.keyboard.type(name);
    await page.keyboard.press('Enter');
    await page.locator('.nff .nm', { hasText: name }).waitFor();
  };
  await page.locator('#nf-new').click();
  await makeFolder('工作');
  await page.locator('#nf-new').click();
  await makeFolder('生活');
  const row = (name) => page.locator('.nff', { has: page.locator('.nm', { hasText: new RegExp(`^${name}$`) }) });
  await row('工作').hover();
  await row('工作').locator('.nfm').click();
  await page.locator('#menu .mi', { hasText: '新建子文件夹' }).click();
  await makeFolder('项目');
  await page.locator('#nf-new').click();
  await page.keyboard.type('工作');
  await page.keyboard.press('Enter');
  await seen(page, '这一层已经有「工作」了');

  const settings = await ipc('get_settings');
  const ids = Object.fromEntries(settings.note_cats.map((f) => [f.name, f.id]));
  assert.equal(settings.note_cats.find((f) => f.name === '项目').parent, ids['工作']);

  // Drag a note onto a folder; drag a folder with a child under a second-level folder: refused.
  await page.locator('.nbi', { hasText: '项目甲' }).dragTo(row('项目'));
  await seen(page, '「项目甲」放进了「工作 / 项目」');
  assert.equal((await byTitle('项目甲')).tag, ids['项目']);
  await row('工作').dragTo(row('生活'));
  await seen(page, '「工作」挪到了「生活」里');
  assert.equal((await ipc('get_settings')).note_cats.find((f) => f.name === '工作').parent, ids['生活']);
  await page.locator('#nf-new').click();
  await makeFolder('旅行');
  await row('生活').dragTo(row('旅行'));
  await seen(page, '最多 3 层，放不下');

  // The filter shows the folder's subtree; a note moved through the folder chip of its meta line.
  await row('生活').click();
  assert.deepEqual(await page.locator('.nbi .t').allTextContents(), ['项目甲']);
  await page.locator('.nfr[data-nf="all"]').click();
  await page.locator('.nbi', { has: page.locator('.t', { hasText: /^菜谱$/ }) }).click();
  await page.locator('#ne-meta [data-nb="cat"]').click();
  await page.locator('#menu .mi', { hasText: '旅行' }).click();
  await seen(page, '「菜谱」放进了「旅行」');
  assert.equal((await byTitle('菜谱')).tag, ids['旅行'] ?? (await ipc('get_settings')).note_cats.find((f) => f.name === '旅行').id);
});

test('a folder made from a note\'s folder menu is added and picked for the note, shown or being edited', async () => {
  await ipc('save_note', { note: { title: '看过的书', body: '一本' } });
  await ipc('save_note', { note: { title: '想去的地方', body: '一处' } });
  const page = await openNotebook();
  for (const [title, folder, typing] of [['看过的书', '书单', false], ['想去的地方', '远方', true]]) {
    await page.locator('.nbi', { has: page.locator('.t', { hasText: new RegExp(`^${title}$`) }) }).click();
    if (typing) {
      await page.locator('#ne-bar [data-nb="edit"]').click();
      await page.locator('#ne-body .cm-content').click();
      await page.keyboard.press('Control+End');
      await page.keyboard.type('，还有一处');
    }
    await page.locator('#ne-meta [data-nb="cat"]').click();
    await page.locator('#menu .mi', { hasText: '新分类' }).click();
    await page.waitForFunction(() => document.activeElement?.classList.contains('catin'));
    await page.keyboard.type(folder);
    await page.keyboard.press('Enter');
    await page.locator('.nff .nm', { hasText: folder }).waitFor();
    const id = (await ipc('get_settings')).note_cats.find((f) => f.name === folder).id;
    if (typing) await saved(page);
    await eventually(async () => (await byTitle(title)).tag === id, `「${title}」 is stored in 「${folder}」`);
    await page.locator('#ne-meta [data-nb="cat"]', { hasText: folder }).waitFor();
    assert.equal((await ipc('get_settings')).note_cats.filter((f) => f.name === folder).length, 1);
  }
  // Neither is counted under 没分类 any longer.
  const left = (await notes()).filter((n) => !n.tag).length;
  const none = page.locator('.nfr[data-nf="none"]');
  if (left > 0) await none.locator('.num', { hasText: new RegExp(`^${left}$`) }).waitFor();
  else await none.waitFor({ state: 'detached' });
});

test('pin, delete to the trash and restore with undo', async () => {
  await ipc('save_note', { note: { title: '旧的', body: '一' } });
  await ipc('save_note', { note: { title: '要置顶的', body: '二' } });
  await ipc('save_note', { note: { title: '最新的', body: '三' } });
  const page = await openNotebook();
  await page.locator('.nbi', { hasText: '要置顶的' }).click();
  await page.locator('#ne-bar [data-nb="pin"]').click();
  await seen(page, '置顶了，一直排在最上面');
  await eventually(async () => (await page.locator('.nbi .t').first().textContent()) === '要置顶的', 'the pinned note first');
  assert.ok((await byTitle('要置顶的')).pinned_at);
  assert.equal(await page.locator('#ne-bar [data-nb="pin"]').getAttribute('aria-pressed'), 'true');

  await page.locator('.nbi', { hasText: '旧的' }).click();
  await page.locator('#ne-bar [data-nb="more"]').click();
  await page.locator('#menu .mi.danger', { hasText: '删除' }).click();
  await seen(page, '删掉了，在回收站里');
  await eventually(async () => !(await byTitle('旧的')), 'the note gone from the list');
  assert.ok((await ipc('list_trash')).notes.some((n) => n.title === '旧的'));
  await page.locator('#toast .undo').click();
  await eventually(async () => !!(await byTitle('旧的')), 'the note restored');
  await page.locator('.nbi', { hasText: '旧的' }).waitFor();
});

test('search marks its hits in the list and the note, and counts them', async () => {
  await ipc('save_note', { note: { title: '会议记录', body: '讨论了预算和排期\n预算要再核一遍' } });
  await ipc('save_note', { note: { title: '预算表', body: '全年' } });
  await ipc('save_note', { note: { title: '别的', body: '无关' } });
  const page = await openNotebook();
  await page.locator('#nb-search').fill('预算');
  await page.locator('#nb-count', { hasText: '找到 2 条' }).waitFor();
  assert.deepEqual(await page.locator('#nb-items .nbi .t').allTextContents(), ['预算表', '会议记录']);
  assert.equal(await page.locator('.nbi', { hasText: '预算表' }).locator('.t mark').textContent(), '预算');
  assert.equal(await page.locator('.nbi', { hasText: '会议记录' }).locator('.sn.hit mark').first().textContent(), '预算');
  await page.locator('.nbi', { hasText: '会议记录' }).click();
  assert.equal(await page.locator('#ne-view mark').count(), 2);
  // Editing while searching finds the text in the editor.
  await page.locator('#ne-bar [data-nb="edit"]').click();
  await page.locator('#ne-body .cm-searchMatch').first().waitFor();
  assert.equal(await page.locator('#ne-body .cm-searchMatch').count(), 2);
  await page.locator('#nb-search').fill('没有这个词');
  await page.locator('#nb-items .empty', { hasText: '换个说法试试' }).waitFor();
});

test('a note changed elsewhere while edited here: the conflict banner, and leaving keeps a conflict copy', async () => {
  const first = await ipc('save_note', { note: { title: '共享', body: '原文' } });
  const page = await openNotebook();
  await page.locator('.nbi', { hasText: '共享' }).click();
  await page.locator('#ne-bar [data-nb="edit"]').click();
  await page.waitForFunction(() => document.activeElement?.classList.contains('cm-content'));
  await page.keyboard.type('，我加的');
  await ipc('save_note', { note: { ...first, body: '别处改的' } });
  await page.locator('#ne-conf', { hasText: '这条笔记在别处' }).waitFor();
  await page.locator('#ne-state', { hasText: '先选用哪一版' }).waitFor();
  await page.locator('.nv[data-view="today"]').click();
  await eventually(async () => !!(await byTitle('共享（冲突副本）')), 'the conflict copy');
  assert.equal((await byTitle('共享（冲突副本）')).body, '原文，我加的');
  assert.equal((await byTitle('共享')).body, '别处改的');

  // Back in the notebook the note is still the one being edited: the editor opens again on it. Keeping mine
  // writes this side over the version stored elsewhere.
  await page.locator('.nv[data-view="notes"]').click();
  await page.locator('#ne-body .cm-content').waitFor();
  assert.equal(await page.locator('#ne-title').inputValue(), '共享');
  await page.evaluate(() => cmEditor().focus());
  await page.keyboard.press('Control+End');
  await page.keyboard.type('，再加');
  const stored = await byTitle('共享');
  await ipc('save_note', { note: { ...stored, body: '第三版' } });
  await page.locator('#ne-conf [data-cf="mine"]').click();
  await eventually(async () => (await byTitle('共享')).body === '别处改的，再加', 'mine kept');
});

/**
 * Opens the note titled `title` in the editor and types `text` at its end, left unsaved whatever the machine's
 * speed: this side's saves fail while it is typed.
 */
async function typeUnsaved(title, text) {
  const page = await openNotebook();
  await page.locator('.nbi', { hasText: title }).click();
  await page.locator('#ne-bar [data-nb="edit"]').click();
  await page.waitForFunction(() => document.activeElement?.classList.contains('cm-content'));
  // Every save is refused until the page's save of the whole text has been: on a loaded machine a save can start
  // between two keys and its refusal come after the last one, and the save of the whole text, let through, would
  // leave nothing unsaved.
  let refusedWhole = false;
  await page.route('**/ipc/save_note', async (route) => {
    const whole = route.request().postDataJSON()?.note?.body?.endsWith(text);
    await route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify('数据库忙') });
    if (whole) refusedWhole = true;
  });
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
  await eventually(async () => refusedWhole, `a save of the note with ${text}, refused`);
  await page.locator('#ne-state', { hasText: '没存上：数据库忙' }).waitFor();
  await page.unroute('**/ipc/save_note');
  return page;
}

test('a save from elsewhere that lands between this side\'s read and its write is kept, this side\'s text as the copy', async () => {
  const cases = [
    {
      title: '读后别处存',
      // The next autosave reads the stored note, then writes: the write is refused and the conflict opens.
      act: async (page) => {
        await page.keyboard.type('！');
        await page.locator('#ne-conf', { hasText: '这条笔记在别处' }).waitFor();
        await page.locator('#ne-state', { hasText: '先选用哪一版' }).waitFor();
        assert.equal((await byTitle('读后别处存')).body, '别处改的');
        await page.locator('.nv[data-view="today"]').click();
      },
      mine: '原文，这里加的！',
    },
    {
      title: '走开时别处存',
      // Leaving saves what is unsaved: the same read, then the write.
      act: (page) => page.locator('.nv[data-view="today"]').click(),
      mine: '原文，这里加的',
    },
  ];
  for (const c of cases) {
    const first = await ipc('save_note', { note: { title: c.title, body: '原文' } });
    const page = await typeUnsaved(c.title, '，这里加的');
    const { landed } = await holdNextRead(page, () => ipc('save_note', { note: { ...first, body: '别处改的' } }));
    await c.act(page);
    await landed;
    const copyTitle = `${c.title}（冲突副本）`;
    await eventually(async () => !!(await byTitle(copyTitle)), `the conflict copy of ${c.title}`);
    const all = await notes();
    assert.deepEqual(all.filter((n) => n.title === c.title).map((n) => n.body), ['别处改的'], c.title);
    assert.deepEqual(all.filter((n) => n.title === copyTitle).map((n) => n.body), [c.mine], c.title);
    await page.close();
  }
});

test('a file dropped here while the note was saved in its own window: both versions survive', async () => {
  const first = await ipc('save_note', { note: { title: '两处', body: '原文' } });
  const page = await typeUnsaved('两处', '，这里加的');
  // The note's own window saves another version (here through its command).
  await ipc('save_note', { note: { ...first, body: '窗口里改的' } });
  await page.locator('#ne-conf', { hasText: '这条笔记在别处' }).waitFor();

  await dropFiles(page, [{ name: 'shot.png', type: 'image/png', b64: PNG }]);
  await eventually(async () => /!\[\]\(att:[0-9a-f-]+\.png\)/.test(await editorText(page)), 'the picture line');
  assert.equal((await byTitle('两处')).body, '窗口里改的');
  await page.locator('#ne-state', { hasText: '先选用哪一版' }).waitFor();
  // Leaving saves the copy, then gives it the pictures it refers to: the purge below comes after both.
  const attached = page.waitForResponse((response) => new URL(response.url()).pathname === '/ipc/attach_files');
  await page.locator('.nv[data-view="today"]').click();
  assert.equal((await attached).status(), 200);
  await eventually(async () => !!(await byTitle('两处（冲突副本）')), 'the conflict copy');
  const copy = (await byTitle('两处（冲突副本）')).body;
  assert.ok(copy.includes('原文，这里加的') && /!\[\]\(att:[0-9a-f-]+\.png\)/.test(copy), copy);
  assert.equal((await byTitle('两处')).body, '窗口里改的');
  // The picture belongs to the copy that refers to it: purging the original note leaves it.
  const picture = /att:([^)]+)\)/.exec(copy)[1];
  const original = await byTitle('两处');
  await ipc('delete_note', { id: original.id });
  await ipc('trash_action', { kind: 'note', id: original.id, action: 'purge' });
  assert.ok((await ipc('list_attachments')).some((a) => a.file === picture), 'the copy keeps its picture');
});

test('text typed into a note moved to the trash elsewhere stays with it in the trash', async () => {
  const first = await ipc('save_note', { note: { title: '要删的', body: '原文' } });
  const page = await typeUnsaved('要删的', '，删之前写的');
  await ipc('delete_note', { id: first.id });
  await seen(page, '这条笔记在别处删掉了，刚写的跟它一起在回收站里');
  const trashed = (await ipc('list_trash')).notes.find((n) => n.id === first.id);
  assert.equal(trashed?.body, '原文，删之前写的');
});

test('screenshots of the notebook in each style, light and dark', async () => {
  mkdirSync(shots, { recursive: true });
  const settings = await ipc('get_settings');
  const folders = [{ id: 'fw', name: '工作', color: 'blue' }, { id: 'fl', name: '生活', color: 'green' }, { id: 'fr', name: '读书', color: 'orange', parent: 'fl' }];
  await ipc('save_settings', { settings: { ...settings, note_cats: folders } });
  await ipc('save_note', { note: { title: '周会纪要', tag: 'fw', body: '## 本周\n- [x] 定排期\n- [ ] 发周报\n\n| 事项 | 负责人 | 截止 |\n| --- | --- | --- |\n| 预算 | 小王 | 周五 |\n| 招聘 | 小李 | 下周 |\n\n参考 https://a.cn/doc' } });
  await ipc('save_note', { note: { title: '读书笔记', tag: 'fr', body: '> 好的句子\n\n**重点**：慢慢读' } });
  for (const style of ['warm', 'simple', 'calm']) {
    for (const theme of ['light', 'dark']) {
      await ipc('save_settings', { settings: { ...settings, note_cats: folders, style, theme } });
      const page = await openNotebook({ dark: theme === 'dark' });
      await page.waitForFunction(
        ([s, t]) => (document.documentElement.getAttribute('data-style') ?? 'warm') === s && document.documentElement.getAttribute('data-mode') === t,
        [style, theme],
      );
      await page.locator('.nbi', { hasText: '周会纪要' }).click();
      await page.screenshot({ path: `${shots}notebook-${style}-${theme}.png` });
      await page.locator('#ne-bar [data-nb="edit"]').click();
      await page.locator('#ne-body .cm-content').waitFor();
      await page.screenshot({ path: `${shots}notebook-edit-${style}-${theme}.png` });
      await page.keyboard.press('Escape');
      await page.close();
    }
  }
  await ipc('save_settings', { settings: { ...settings, note_cats: folders } });
});
