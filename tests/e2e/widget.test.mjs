// The desktop widget's page on the real program: the day's summary, today's rows and the next reminder, checking a
// row, the to-read notes, folding a block, pinning files dropped on the widget and opening a pin, the look it takes
// from the settings, and screenshots in each style, light and dark, under build/e2e-shots.
import { test, after, afterEach, before } from './limits.mjs';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, startBrowsing, streamOpen } from './support.mjs';

const { app, context, mainUrl, stop } = await startBrowsing();
after(stop);

// Monday 6 May 2030, 10:00 in Shanghai, for the page and the back end alike.
const NOW = '2030-05-06 10:00:00';
const shots = new URL('../../build/e2e-shots/', import.meta.url).pathname;
const ipc = (command, args) => app.ipc(mainUrl, command, args);
const save = (title, due_at, fields = {}) => ipc('save_reminder', { reminder: { title, due_at, ...fields } });
const byTitle = async (title) => (await app.liveReminders(mainUrl)).find((r) => r.title === title);

// A 1 × 1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');

let widgetUrl;
before(async () => {
  assert.equal((await app.control('clock', { now: NOW })).status, 200);
  await save('交周报', '2030-05-06 09:00');
  await save('昨天没做的', '2030-05-05 16:00');
  await save('下午开会', '2030-05-06 13:05');
  await save('明天的事', '2030-05-07 09:00');
  await ipc('save_note', { note: { title: '一篇文章', body: '原文 https://www.example.com/post', tag: 'toread' } });
  // The widget is on, as a user turns it on: saving the settings with it off would close its window.
  await ipc('save_settings', { settings: { ...(await ipc('get_settings')), widget: true } });
  widgetUrl = await app.open('widget');
});

const opened = [];
afterEach(async () => {
  for (const page of opened.splice(0)) await page.close().catch(() => {});
});


async function openWidget({ dark = false } = {}) {
  const page = await context.newPage();
  opened.push(page);
  await page.setViewportSize({ width: 332, height: 720 });
  await page.emulateMedia({ colorScheme: dark ? 'dark' : 'light' });
  await page.clock.setFixedTime(new Date('2030-05-06T10:00:00+08:00'));
  await page.goto(widgetUrl);
  await page.locator('#w-day', { hasText: '5 月 6 日' }).waitFor();
  await page.locator('#sec-today .w-row').first().waitFor();
  await streamOpen(app, page);
  return page;
}

const rowTitles = (page) => page.locator('#sec-today .w-row .w-tt').allTextContents();

test('the day: summary, today rows in order with their times, the next reminder and the to-read note', async () => {
  const page = await openWidget();
  assert.equal(await page.locator('#w-wd').textContent(), '周一');
  // Later today counts as today's too.
  assert.deepEqual(await rowTitles(page), ['昨天没做的', '交周报', '下午开会']);
  assert.equal(await page.locator('#w-sub').innerHTML(), '还有 <b>3 件事</b>');
  assert.deepEqual(await page.locator('#sec-today .w-tm').allTextContents(), ['昨天', '09:00', '13:05']);
  assert.equal(await page.locator('#sec-today .w-tm.late').count(), 2);
  assert.equal(await page.locator('#next .nt').textContent(), '下午开会');
  assert.equal(await page.locator('#next .nw').textContent(), '3 小时 5 分钟后 · 13:05');
  assert.equal(await page.locator('#sec-toread .fold span').textContent(), '待看');
  assert.equal(await page.locator('#sec-toread .w-tt').textContent(), '一篇文章');
  assert.equal(await page.locator('#sec-toread .w-note .w-tm').textContent(), 'example.com');
});

test('checking a row marks it done in the back end; unchecking brings it back', async () => {
  const page = await openWidget();
  const check = page.locator('#sec-today .w-row', { hasText: '交周报' }).locator('.task');
  await check.click();
  await eventually(async () => (await byTitle('交周报')).done, 'the reminder is done');
  await page.locator('#sec-today .w-row.done', { hasText: '交周报' }).waitFor();
  assert.equal(await page.locator('#w-sub').innerHTML(), '还有 <b>2 件事</b>');
  await page.locator('#sec-today .w-row.done .task').click();
  await eventually(async () => !(await byTitle('交周报')).done, 'the reminder is back');
  await page.locator('#w-sub', { hasText: '还有 3 件事' }).waitFor();
});

// The program shows the widget's window by itself when the page is slow to ask for its look: a row clicked then,
// while that answer is still on its way, is checked all the same.
test('a row clicked before the widget has its look answered is checked', async () => {
  const page = await context.newPage();
  opened.push(page);
  let release;
  let asked;
  const released = new Promise((resolve) => { release = resolve; });
  const askedForLook = new Promise((resolve) => { asked = resolve; });
  await page.route('**/ipc/widget_show', async (route) => {
    asked();
    await released;
    await route.continue();
  });
  await page.setViewportSize({ width: 332, height: 720 });
  await page.clock.setFixedTime(new Date('2030-05-06T10:00:00+08:00'));
  await page.goto(widgetUrl);
  await page.locator('#sec-today .w-row', { hasText: '下午开会' }).waitFor();
  await askedForLook;
  await page.locator('#sec-today .w-row', { hasText: '下午开会' }).locator('.task').click();
  try {
    await eventually(async () => (await byTitle('下午开会')).done, 'the reminder is done');
  } finally {
    release();
  }
  await page.locator('#sec-today .w-row.done', { hasText: '下午开会' }).locator('.task').click();
  await eventually(async () => !(await byTitle('下午开会')).done, 'the reminder is back');
});

test('a press and its release on a row make one click while the widget redraws for a change that leaves the row as it was', async () => {
  const page = await openWidget();
  const task = await page.locator('#sec-today .w-row', { hasText: '下午开会' }).locator('.task').boundingBox();
  await page.mouse.move(task.x + task.width / 2, task.y + task.height / 2);
  await page.mouse.down();
  // The settings are stored again as they are: the widget takes them and redraws, between the press and the release.
  const taken = page.waitForResponse('**/ipc/list_devices');
  await ipc('save_settings', { settings: await ipc('get_settings') });
  await taken;
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.mouse.up();
  await eventually(async () => (await byTitle('下午开会')).done, 'the reminder is done');
  await page.locator('#sec-today .w-row.done', { hasText: '下午开会' }).locator('.task').click();
  await eventually(async () => !(await byTitle('下午开会')).done, 'the reminder is back');
});

test('a folded block stays folded after a reload', async () => {
  const page = await openWidget();
  await page.locator('[data-fold="today"]').click();
  assert.equal(await page.locator('[data-fold="today"]').getAttribute('aria-expanded'), 'false');
  assert.equal(await page.locator('#sec-today .w-row').first().isVisible(), false);
  await page.reload();
  await page.locator('#w-day', { hasText: '5 月 6 日' }).waitFor();
  assert.equal(await page.locator('[data-fold="today"]').getAttribute('title'), '展开');
  await page.locator('[data-fold="today"]').click();
  assert.equal(await page.locator('#sec-today .w-row').first().isVisible(), true);
});

test('files dropped on the widget are pinned, saved in the launcher settings and open with a click', async () => {
  const file = join(app.home, '周报模板.docx');
  const folder = join(app.home, '项目资料');
  writeFileSync(file, 'x');
  mkdirSync(folder);
  const page = await openWidget();
  // Nothing is pinned: the add tile shows.
  await page.locator('#pins [data-add]').waitFor();
  assert.equal((await app.control('drop', { label: 'widget', paths: [file, folder] })).status, 200);
  await page.locator('#pin-msg', { hasText: '「周报模板.docx、项目资料」放上来了' }).waitFor();
  await page.locator('#pins .pin .pn', { hasText: '项目资料' }).waitFor();
  const settings = await ipc('get_settings');
  assert.deepEqual(settings.launcher.pins, [`path:${file}`, `path:${folder}`]);
  assert.deepEqual(settings.launcher.custom.map((c) => c.target), [file, folder]);
  // A drop of a path pinned already changes nothing.
  await app.control('drop', { label: 'widget', paths: [file] });
  assert.equal((await ipc('get_settings')).launcher.pins.length, 2);
  // Only what the window layer reported as dropped may be added: the same save with a path never dropped is refused.
  const never = join(app.home, '没拖过.txt');
  writeFileSync(never, 'x');
  const live = (await ipc('get_settings')).launcher;
  await assert.rejects(
    ipc('launcher_save', { config: { ...live, custom: [...live.custom, { name: '没拖过.txt', target: never, args: '' }] } }),
    /这个位置要从「选文件」「选文件夹」里选，或者拖进来/,
  );
  await page.locator('#pins .pin', { hasText: '周报模板' }).click();
  await eventually(async () => JSON.stringify((await app.control('opened')).body).includes(file), 'the file was opened');
  // Editing: dragging a pin onto another puts it before that one.
  await page.locator('#menu-btn').click();
  await page.locator('#menu [data-act="edit"]').click();
  const from = await page.locator('#pins .pin', { hasText: '项目资料' }).boundingBox();
  const to = await page.locator('#pins .pin', { hasText: '周报模板' }).boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(to.x + 6, to.y + to.height / 2, { steps: 4 });
  await page.mouse.up();
  await eventually(async () => (await ipc('get_settings')).launcher.pins[0] === `path:${folder}`, 'the folder comes first');
  // An address from the link form; one that cannot be read is refused.
  await page.locator('#pins [data-add]').click();
  await page.locator('#pin-pop [data-link]').click();
  await page.locator('#link-url').fill('http://');
  await page.locator('#pin-pop [data-linkadd]').click();
  await page.locator('#pin-msg.err', { hasText: '这个网址不对，检查一下再加' }).waitFor();
  await page.locator('#link-url').fill('www.example.com/a');
  await page.locator('#pin-pop [data-linkadd]').click();
  await page.locator('#pin-msg', { hasText: '「example.com」放上来了' }).waitFor();
  assert.equal((await ipc('get_settings')).launcher.pins[2], 'url:https://www.example.com/a');
  // Editing removes a pin; "完成" ends editing.
  // The pins wobble while editing, which never lets a click wait for them to stand still: the mouse goes where the
  // button is, as a user's does (a pin drawn anew in between is drawn at the same place). A button measured just as
  // its pins are drawn anew has no box (the one found has left the page): it is measured again.
  const button = page.locator('#pins .pin', { hasText: '项目资料' }).locator('[data-unpin]');
  let unpin = null;
  await eventually(async () => (unpin = await button.boundingBox()) !== null, 'the remove button is on the screen');
  await page.mouse.click(unpin.x + unpin.width / 2, unpin.y + unpin.height / 2);
  await eventually(async () => (await ipc('get_settings')).launcher.pins.length === 2, 'the pin is gone');
  await page.locator('#pins-edit').click();
  assert.equal(await page.locator('#pins [data-unpin]').count(), 0);
});

test('the capture line previews and saves a reminder, and a note of pasted pictures', async () => {
  const page = await openWidget();
  await page.locator('#inp').fill('明天下午3点去银行');
  await page.locator('#pre b', { hasText: '待办 · ' }).waitFor();
  await page.locator('#inp').press('Enter');
  await page.locator('#pre.ok', { hasText: '记好了：' }).waitFor();
  assert.ok(await byTitle('去银行'));
  assert.equal(await page.locator('#inp').inputValue(), '');
  // A pasted picture alone (twice the same: kept once) becomes a note with the picture.
  const paste = () => page.evaluate((b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const data = new DataTransfer();
    data.items.add(new File([bytes], 'shot.png', { type: 'image/png' }));
    document.getElementById('inp').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, PNG.toString('base64'));
  await paste();
  await paste();
  await page.locator('#wpics', { hasText: '已粘 1 张图' }).waitFor();
  await page.locator('#inp').press('Enter');
  await page.locator('#pre.ok', { hasText: '记好了，存进笔记本：' }).waitFor();
  assert.equal(await page.locator('#wpics').isVisible(), false);
  const attachments = await ipc('list_attachments');
  assert.ok(JSON.stringify(attachments).includes('.png'), JSON.stringify(attachments));
});

test('the look follows the settings, and screenshots in each style, light and dark', async () => {
  mkdirSync(shots, { recursive: true });
  const settings = await ipc('get_settings');
  for (const style of ['warm', 'simple', 'calm']) {
    for (const theme of ['light', 'dark']) {
      await ipc('save_settings', { settings: { ...(await ipc('get_settings')), style, theme } });
      const page = await openWidget({ dark: theme === 'dark' });
      await page.waitForFunction(
        ([s, t]) => (document.documentElement.getAttribute('data-style') ?? 'warm') === s && document.documentElement.getAttribute('data-mode') === t,
        [style, theme],
      );
      // Without a desktop the glass effect is not available, so the card draws its own background.
      assert.equal(await page.evaluate(() => document.body.classList.contains('glass')), false);
      await page.screenshot({ path: `${shots}widget-${style}-${theme}.png` });
      await page.close();
    }
  }
  await ipc('save_settings', { settings: { ...(await ipc('get_settings')), style: settings.style, theme: settings.theme } });
});

test('parts named in widget_hide go at once; a running timer shows with its buttons; a repeating one done stays done; all done shows the banner', async () => {
  const page = await openWidget();
  const before = await ipc('get_settings');
  await ipc('save_settings', { settings: { ...before, widget_hide: ['next', 'input'] } });
  await page.locator('#next.off').waitFor({ state: 'attached' });
  assert.equal(await page.locator('#form').isVisible(), false);
  await ipc('save_settings', { settings: { ...(await ipc('get_settings')), widget_hide: [] } });
  await page.locator('#form').waitFor();

  const meeting = await byTitle('下午开会');
  await ipc('reminder_action', { id: meeting.id, action: 'start' });
  await page.locator('#run .run-t', { hasText: '下午开会' }).waitFor();
  assert.match(await page.locator('#run .run-h').textContent(), /^正在做 · \d\d:\d\d 开始$/);
  await page.locator('#run [data-run="drop"]').click();
  await eventually(async () => !(await byTitle('下午开会')).started_at, 'the timer stopped');
  await page.locator('#run').waitFor({ state: 'hidden' });

  // A repeating reminder done today shows among the done rows and cannot be taken back from here.
  await save('每天打卡', '2030-05-06 09:30', { repeat: { kind: 'daily', days: [], monthday: 0, every: 1, month: 0 } });
  await ipc('reminder_action', { id: (await byTitle('每天打卡')).id, action: 'done' });
  const daily = page.locator('#sec-today .w-row.done', { hasText: '每天打卡' });
  await daily.waitFor();
  assert.equal(await daily.locator('.task').isDisabled(), true);

  for (const r of await app.liveReminders(mainUrl)) {
    if (!r.done && r.due_at <= '2030-05-06 23:59') await ipc('reminder_action', { id: r.id, action: 'done' });
  }
  await page.locator('#allok', { hasText: '件都做完了' }).waitFor();
  assert.equal(await page.locator('#sec-today').isVisible(), false);
  assert.match(await page.locator('#w-sub').textContent(), /^今天的事/);
});
