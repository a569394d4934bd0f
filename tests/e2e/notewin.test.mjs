// A note in its own window on the real program: typing saves by itself; a change made elsewhere replaces the
// text when nothing was typed here, and otherwise asks which version to keep, and closing undecided keeps both as
// a conflict copy, so that no edit is ever lost; a close waits for the save it owes. Screenshots of the window in
// each style and mode go to build/e2e-shots.
import { test, after, afterEach } from './limits.mjs';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { eventually, holdNextRead, settled, startBrowsing, streamOpen } from './support.mjs';

const { app, context, mainUrl, stop } = await startBrowsing();
after(stop);

const shots = process.env.QUIBRA_SHOTS ?? new URL('../../build/e2e-shots/', import.meta.url).pathname;
const ipc = (command, args) => app.ipc(mainUrl, command, args);
const notes = async () => (await ipc('list_notes')).filter((n) => !n.deleted_at);
const stored = (id) => ipc('get_note', { id });
const windows = () => ipc('note_windows');

const opened = [];
afterEach(async () => {
  for (const page of opened.splice(0)) await page.close().catch(() => {});
});

/** A new note opened in its note window; the page is ready and hears the back end's events. */
async function openNoteWindow(title, body, { dark = false } = {}) {
  const note = await ipc('save_note', { note: { id: 0, title, body } });
  await ipc('open_note_window', { id: note.id });
  const url = app.readRuntime().windows[`note-${note.id}`];
  assert.ok(url, 'the note window is listed');
  const page = await context.newPage();
  opened.push(page);
  await page.setViewportSize({ width: 1000, height: 680 });
  await page.emulateMedia({ colorScheme: dark ? 'dark' : 'light', reducedMotion: 'reduce' });
  await page.goto(url);
  await page.locator('#ed .cm-content').waitFor();
  await page.locator('#state', { hasText: '自动保存' }).waitFor();
  await streamOpen(app, page);
  return { note, page };
}

const editorText = (page) => page.locator('#ed .cm-content').evaluate((el) =>
  [...el.querySelectorAll('.cm-line')]
    .map((line) => {
      const copy = line.cloneNode(true);
      for (const widget of copy.querySelectorAll('[contenteditable="false"]')) widget.remove();
      return copy.textContent;
    })
    .join('\n'));
const state = (page) => page.locator('#state').textContent();

/** Opens the note window's page at `url` again, as a window built anew for the note shows it. */
async function reopen(url) {
  const page = await context.newPage();
  opened.push(page);
  await page.setViewportSize({ width: 1000, height: 680 });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.goto(url);
  await page.locator('#ed .cm-content').waitFor();
  await streamOpen(app, page);
  return page;
}

/** Makes this page's saves fail, so that what is typed stays unsaved whatever the machine's speed. */
const savesFail = (page) =>
  page.route('**/ipc/save_note', (route) => route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify('数据库忙') }));

/** Types at the end of the note's text. */
async function typeAtEnd(page, text) {
  await page.locator('#ed .cm-content').click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
}

test('typing saves by itself; a change elsewhere with nothing typed here replaces the text', async () => {
  const { note, page } = await openNoteWindow('周报', '本周做了三件事');
  assert.equal(await page.title(), '周报');
  assert.equal(await page.locator('#title').inputValue(), '周报');
  assert.match(await page.locator('#meta').textContent(), /7 字/);

  await typeAtEnd(page, '，还有一件');
  assert.equal(await state(page), '正在输入…');
  await page.locator('#state', { hasText: '已保存' }).waitFor();
  assert.equal((await stored(note.id)).body, '本周做了三件事，还有一件');

  // The main page (here its commands) changes the note: this window takes it.
  await ipc('save_note', { note: { ...(await stored(note.id)), body: '主窗口改过的正文' } });
  await page.locator('#state', { hasText: '已换成别处的修改' }).waitFor();
  assert.equal(await editorText(page), '主窗口改过的正文');

  // A title changed elsewhere is taken while the title here is untouched.
  await ipc('save_note', { note: { ...(await stored(note.id)), title: '周报（改）' } });
  await page.waitForFunction(() => document.getElementById('title').value === '周报（改）');
  assert.equal((await notes()).filter((n) => n.uid === note.uid).length, 1);
});

test('edits in both places ask which to keep; keeping mine stores it; closing undecided keeps a conflict copy', async () => {
  const { note, page } = await openNoteWindow('计划', '第一版');
  // Edited here and, before this window saves, elsewhere.
  await typeAtEnd(page, '（窗口里加的）');
  await ipc('save_note', { note: { ...(await stored(note.id)), body: '第一版（主窗口加的）' } });
  await page.locator('#nbar', { hasText: '这条笔记在别处（主窗口或者别的电脑）也改过了，和这里的不一样。' }).waitFor();
  assert.equal(await state(page), '先选用哪一版');
  assert.match(await page.locator('#nbar').textContent(), /选一版留下；没选就关窗口的话，这里的另存一条「冲突副本」，两边都不丢。/);
  assert.equal((await stored(note.id)).body, '第一版（主窗口加的）');

  await page.locator('#nbar button', { hasText: '保留我的' }).click();
  await page.locator('#state', { hasText: '已保存' }).waitFor();
  assert.equal((await stored(note.id)).body, '第一版（窗口里加的）');
  assert.equal(await page.locator('#nbar').isHidden(), true);

  // Again, and this time the window is closed without a choice: both versions stay.
  await typeAtEnd(page, '再改');
  await ipc('save_note', { note: { ...(await stored(note.id)), body: '主窗口的第三版' } });
  await page.locator('#nbar', { hasText: '也改过了' }).waitFor();
  await page.keyboard.press('Control+w');
  await eventually(async () => !(await windows()).includes(note.id), 'the window closed');
  const all = await notes();
  assert.equal(all.find((n) => n.id === note.id).body, '主窗口的第三版');
  const copy = all.filter((n) => n.title === '计划（冲突副本）');
  assert.equal(copy.length, 1);
  assert.equal(copy[0].body, '第一版（窗口里加的）再改');
});

test('"用那边的" takes the other version; a note deleted elsewhere stops saving', async () => {
  const { note, page } = await openNoteWindow('清单', '- [ ] 牛奶');
  await typeAtEnd(page, '\n- [ ] 面包');
  await ipc('save_note', { note: { ...(await stored(note.id)), body: '- [ ] 鸡蛋' } });
  await page.locator('#nbar button', { hasText: '用那边的' }).click();
  await page.locator('#state', { hasText: '已换成别处的修改' }).waitFor();
  assert.equal(await editorText(page), '- [ ] 鸡蛋');
  assert.equal((await stored(note.id)).body, '- [ ] 鸡蛋');

  await ipc('delete_note', { id: note.id });
  await page.locator('#nbar', { hasText: '这条笔记已经删掉了（在回收站里），这里的修改不会再保存。' }).waitFor();
  await typeAtEnd(page, '不会存');
  // A save asked for at once (Ctrl+S); the close waits for the saves running before the window goes, so once the
  // window has gone any save of the typing has been made or refused.
  await page.keyboard.press('Control+s');
  await page.locator('#nbar button', { hasText: '关掉窗口' }).click();
  await eventually(async () => !(await windows()).includes(note.id), 'the window closed');
  assert.equal(await stored(note.id), null);
  const trashed = (await ipc('list_trash')).notes.find((n) => n.id === note.id);
  assert.ok(trashed);
  assert.ok(!JSON.stringify(trashed).includes('不会存'), JSON.stringify(trashed));
});

test('a save from elsewhere that lands between this window\'s read and its write is kept; closing keeps this side as the copy', async () => {
  const { note, page } = await openNoteWindow('读后别处存', '原文');
  // The read of the note the page's save makes after the typing is answered as the store was when read, after the
  // other save landed.
  const { landed } = await holdNextRead(page, async () => {
    await ipc('save_note', { note: { ...(await stored(note.id)), body: '别处改的' } });
  }, { when: async () => (await editorText(page)).includes('，这里加的') });
  await typeAtEnd(page, '，这里加的');
  await landed;
  await page.locator('#nbar', { hasText: '也改过了' }).waitFor();
  assert.equal(await state(page), '先选用哪一版');
  assert.equal((await stored(note.id)).body, '别处改的');
  await page.keyboard.press('Control+w');
  await eventually(async () => !(await windows()).includes(note.id), 'the window closed');
  assert.equal((await stored(note.id)).body, '别处改的');
  const copies = (await notes()).filter((n) => n.title === '读后别处存（冲突副本）');
  assert.deepEqual(copies.map((n) => n.body), ['原文，这里加的']);
});

test('a close right after typing waits for the save it owes', async () => {
  for (const close of ['Control+w', 'button']) {
    const { note, page } = await openNoteWindow(`马上关 ${close}`, '开头');
    await typeAtEnd(page, '，刚打的字');
    if (close === 'button') await page.locator('#w-close').click();
    else await page.keyboard.press(close);
    await eventually(async () => !(await windows()).includes(note.id), 'the window closed');
    assert.equal((await stored(note.id)).body, '开头，刚打的字');
  }
  // Changed elsewhere before this window saved: the close finds the conflict itself and keeps both versions.
  const { note, page } = await openNoteWindow('马上关，别处也改了', '开头');
  await typeAtEnd(page, '，这里打的');
  await ipc('save_note', { note: { ...(await stored(note.id)), body: '开头，别处改的' } });
  await page.keyboard.press('Control+w');
  await eventually(async () => !(await windows()).includes(note.id), 'the window closed');
  assert.equal((await stored(note.id)).body, '开头，别处改的');
  const copies = (await notes()).filter((n) => n.title === '马上关，别处也改了（冲突副本）');
  assert.deepEqual(copies.map((n) => n.body), ['开头，这里打的']);
});

test('files dropped into the editor become lines; too large a file is refused; pin and folder act on the note', async () => {
  const settings = await ipc('get_settings');
  await ipc('save_settings', { settings: { ...settings, note_cats: [{ id: 'home', name: '家里', color: 'green' }] } });
  const { note, page } = await openNoteWindow('附件', '正文');
  await page.locator('#ed .cm-content').evaluate((el) => {
    const png = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=='), (c) => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([png], 'shot.png', { type: 'image/png' }));
    dt.items.add(new File([new Uint8Array(60 * 1024 * 1024)], '太大.zip', { type: 'application/zip' }));
    const box = el.getBoundingClientRect();
    el.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true, clientX: box.left + 5, clientY: box.bottom - 5 }));
  });
  await page.locator('#toast', { hasText: '「太大.zip」超过 50 MB 了，放不进笔记' }).waitFor();
  await eventually(async () => /!\[\]\(att:[^)]+\.png\)/.test((await stored(note.id)).body), 'the picture line is saved');
  const file = /att:([^)]+)\)/.exec((await stored(note.id)).body)[1];
  assert.ok((await ipc('list_attachments')).some((a) => a.file === file));

  await page.locator('#t-pin').click();
  await page.locator('#toast', { hasText: '已置顶' }).waitFor();
  assert.notEqual((await stored(note.id)).pinned_at, null);
  assert.equal(await page.locator('#t-pin').getAttribute('title'), '取消置顶');

  await page.locator('#m-cat').click();
  await page.locator('#menu .mi', { hasText: '家里' }).click();
  await eventually(async () => (await stored(note.id)).tag === 'home', 'the folder is saved');
  assert.equal(await page.locator('#m-cat').textContent(), '家里');
  await ipc('save_settings', { settings });
});

test('a folder made from the folder menu is added and picked for the note', async () => {
  const { note, page } = await openNoteWindow('读书笔记', '第一章');
  await page.locator('#m-cat').click();
  await page.locator('#menu .mi', { hasText: '新分类' }).click();
  const input = page.locator('#meta input.catin');
  await input.waitFor();
  await page.waitForFunction(() => document.activeElement?.classList.contains('catin'));
  await page.keyboard.type('读书');
  // The answer is handed over only once the settings' change event has redrawn the meta line (the input goes with
  // it), the order in which the back end sends them.
  await page.route('**/ipc/add_category', async (route) => {
    const response = await route.fetch();
    await input.waitFor({ state: 'detached' });
    await route.fulfill({ response });
  });
  await page.keyboard.press('Enter');
  await eventually(async () => (await ipc('get_settings')).note_cats.some((f) => f.name === '读书'), 'the folder is made');
  const folder = (await ipc('get_settings')).note_cats.find((f) => f.name === '读书');
  await eventually(async () => (await stored(note.id)).tag === folder.id, 'the note is saved in the new folder');
  assert.equal(await page.locator('#m-cat').textContent(), '读书');
  assert.equal(await input.count(), 0);
  // The menu lists it once, ticked.
  await page.locator('#m-cat').click();
  assert.equal(await page.locator('#menu .mi', { hasText: '读书' }).count(), 1);
  assert.match(await page.locator('#menu .mi', { hasText: '读书' }).innerText(), /✓/);
  await page.keyboard.press('Escape');
});

test('a checklist line gets its reminder; checking the line completes it, unless the reminder repeats', async () => {
  const { note, page } = await openNoteWindow('家务', '- [ ] 交房租\n- [ ] 浇花');
  const reminders = async () => (await ipc('list_reminders')).filter((r) => !r.deleted_at && r.note_uid === note.uid);
  await page.locator('.ed-rset[data-todo="交房租"]').dispatchEvent('mousedown', { button: 0 });
  const pop = page.locator('.timepop');
  assert.equal(await pop.locator('.tptitle').textContent(), '提醒：交房租');
  await pop.locator('input').fill('2030年5月7日 15:00');
  await pop.locator('[data-tp="ok"]:not([disabled])').click();
  await page.locator('#toast', { hasText: /^好的，.+ 提醒你$/ }).waitFor();
  const [rent] = await reminders();
  assert.deepEqual([rent.title, rent.todo, rent.due_at, rent.done], ['交房租', '交房租', '2030-05-07 15:00', false]);
  await page.locator('.ed-rchip[data-todo="交房租"]').waitFor();

  // A repeating reminder on the other line is left alone when its line is checked.
  await ipc('save_reminder', { reminder: { title: '浇花', todo: '浇花', note_uid: note.uid, due_at: '2030-05-07 08:00', repeat: { kind: 'daily', every: 1 } } });
  await page.locator('.ed-rchip[data-todo="浇花"]').waitFor();
  const boxes = page.locator('#ed .cm-tbox');
  await boxes.nth(0).dispatchEvent('mousedown', { button: 0 });
  await page.locator('#toast', { hasText: '待办勾上了，提醒也完成了' }).waitFor();
  await eventually(async () => (await reminders()).find((r) => r.todo === '交房租').done, 'the reminder is done');
  await boxes.nth(1).dispatchEvent('mousedown', { button: 0 });
  await eventually(async () => (await stored(note.id)).body === '- [x] 交房租\n- [x] 浇花', 'both lines are checked and saved');
  assert.equal((await reminders()).find((r) => r.todo === '浇花').done, false);
});

test('the layout and size chosen in one window are used by the next', async () => {
  const { page } = await openNoteWindow('布局', '# 一\n正文\n## 二');
  assert.deepEqual(await page.locator('#outline .oh').allTextContents(), ['一', '二']);
  assert.equal(await page.locator('#preview').isHidden(), true);
  await page.keyboard.press('Control+Shift+P');
  await page.locator('#preview .qbd h5', { hasText: '一' }).waitFor();
  const next = await openNoteWindow('布局二', '');
  assert.equal(await next.page.locator('#preview').isVisible(), true);
  assert.equal(await next.page.locator('#preview .pnone').textContent(), '还没有内容');
  assert.equal(await next.page.locator('#outline .onone').textContent(), '用 # 、## 、### 开头写标题，这里就有目录了');
  await next.page.keyboard.press('Control+Shift+P');
  assert.equal(await next.page.locator('#preview').isHidden(), true);
});

test('screenshots of the note window in each style, light and dark', async () => {
  mkdirSync(shots, { recursive: true });
  const settings = await ipc('get_settings');
  for (const style of ['warm', 'simple', 'calm']) {
    for (const theme of ['light', 'dark']) {
      await ipc('save_settings', { settings: { ...settings, style, theme } });
      const { page } = await openNoteWindow('旅行准备', '# 行李\n- [x] 护照\n- [ ] 充电器\n\n## 路线\n先坐**高铁**到杭州，再转大巴。\n\n| 天 | 地方 |\n| --- | --- |\n| 周六 | 西湖 |\n| 周日 | 灵隐寺 |\n', { dark: theme === 'dark' });
      await page.waitForFunction(
        ([s, t]) => (document.documentElement.getAttribute('data-style') ?? 'warm') === s && document.documentElement.getAttribute('data-mode') === t,
        [style, theme],
      );
      if (!(await page.locator('#preview').isVisible())) await page.keyboard.press('Control+Shift+P');
      await page.locator('#preview .qbd').waitFor();
      await settled(page);
      await page.screenshot({ path: `${shots}note-${style}-${theme}.png` });
      if (style === 'warm' && theme === 'light') {
        await typeAtEnd(page, '改');
        await ipc('save_note', { note: { ...(await ipc('get_note', { id: Number(new URL(page.url()).searchParams.get('id')) })), body: '别处' } });
        await page.locator('#nbar button', { hasText: '保留我的' }).waitFor();
        await settled(page);
        await page.screenshot({ path: `${shots}note-conflict-${style}-${theme}.png` });
        await page.locator('#nbar button', { hasText: '保留我的' }).click();
      }
    }
  }
  await ipc('save_settings', { settings });
});

test('a window closed without its close handler keeps what was typed; the next one puts it back and stores it', async () => {
  const { note, page } = await openNoteWindow('草稿', '原来的');
  await savesFail(page);
  await typeAtEnd(page, '，没存上的');
  await page.locator('#state', { hasText: '没存上：数据库忙' }).waitFor();
  const url = page.url();
  await eventually(async () => (await app.ipc(url, 'get_draft', { name: `note:${note.id}` })) !== null, 'the draft is kept');
  await page.close();

  const again = await reopen(url);
  await again.locator('#toast', { hasText: '上次没存上的修改放回来了' }).waitFor();
  await again.locator('#state', { hasText: '已保存' }).waitFor();
  assert.equal(await editorText(again), '原来的，没存上的');
  assert.equal((await stored(note.id)).body, '原来的，没存上的');
  await eventually(async () => (await app.ipc(url, 'get_draft', { name: `note:${note.id}` })) === null, 'the draft is dropped once stored');
});

test('an undecided conflict in a window closed without its close handler is offered again; neither side is lost', async () => {
  const { note, page } = await openNoteWindow('两边', '起初');
  await savesFail(page);
  await typeAtEnd(page, '，这边');
  await page.locator('#state', { hasText: '没存上：数据库忙' }).waitFor();
  await page.unroute('**/ipc/save_note');
  await ipc('save_note', { note: { ...(await stored(note.id)), body: '那边改的' } });
  await page.locator('#nbar', { hasText: '这条笔记在别处' }).waitFor();
  const url = page.url();
  await eventually(async () => (await app.ipc(url, 'get_draft', { name: `note:${note.id}` })) !== null, 'the draft is kept');
  await page.close();

  const again = await reopen(url);
  await again.locator('#nbar', { hasText: '这条笔记在别处' }).waitFor();
  assert.equal(await editorText(again), '起初，这边');
  assert.equal((await stored(note.id)).body, '那边改的');
  await again.locator('#nbar [data-nact="mine"]').click();
  await eventually(async () => (await stored(note.id)).body === '起初，这边', 'mine kept');
  await again.locator('#state', { hasText: '已保存' }).waitFor();
  await eventually(async () => (await app.ipc(url, 'get_draft', { name: `note:${note.id}` })) === null, 'the draft is dropped once stored');
});
