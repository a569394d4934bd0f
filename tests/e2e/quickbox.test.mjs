// The quick box in the browser, on the real program: a sentence and Enter become a reminder that undo takes back,
// a capture that fails half-way is retried without storing anything twice, and long text, emoji and pasted
// pictures are taken as the box promises.
import { test, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { openFlashPage, startBrowsing, streamOpen } from './support.mjs';

// The main window's URL: its token lists reminders, notes and the trash and saves reminders.
const { app, context, mainUrl, stop } = await startBrowsing();
after(stop);

const ipc = (url, command, args) => app.ipc(url, command, args);
const reminders = () => app.liveReminders(mainUrl);

const pad = (n) => String(n).padStart(2, '0');
const day = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

const flashPage = () => openFlashPage(app, context);

/** Makes the next call of the command from the page fail with the sentence, as a failing back end answers. */
async function failOnce(page, command, sentence) {
  let failures = 1;
  await page.route(`**/ipc/${command}`, async (route) => {
    if (failures-- > 0) await route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify(sentence) });
    else await route.continue();
  });
}

test('the quick box saves "明天下午3点开会" for tomorrow 15:00, and undo takes it back', async () => {
  const page = await flashPage();
  await page.locator('#inp').pressSequentially('明天下午3点开会');
  await assert.doesNotReject(page.locator('#r0.rec .tt', { hasText: '记下来：开会' }).waitFor());
  assert.equal(await page.locator('#r0 small b').textContent(), `明天 15:00`);
  await page.keyboard.press('Enter');

  const saved = page.locator('#saved');
  await saved.waitFor();
  // The card closes the box 1.5 s after it shows unless the mouse is over it: held so that the checks below may
  // take longer on a loaded machine.
  await saved.hover();
  assert.equal(await saved.locator('b').textContent(), '搞定！明天 15:00 叫你');
  assert.equal(await saved.locator('small').textContent(), '开会');
  const tomorrow = new Date();
  tomorrow.setDate(tomorrow.getDate() + 1);
  const stored = (await reminders()).filter((r) => r.title === '开会');
  assert.equal(stored.length, 1);
  assert.equal(stored[0].due_at, `${day(tomorrow)} 15:00`);

  await saved.getByRole('button', { name: '撤销' }).click();
  await page.locator('#msg', { hasText: '撤销了，这句话还在' }).waitFor();
  assert.equal(await page.locator('#inp').inputValue(), '明天下午3点开会');
  assert.deepEqual((await reminders()).filter((r) => r.title === '开会'), []);
  // Undo purges too: nothing of the capture waits in the trash.
  const trash = await ipc(mainUrl, 'list_trash');
  assert.equal(JSON.stringify(trash).includes('开会'), false, JSON.stringify(trash));
  await page.close();
});

test('a capture that fails half-way says so, keeps the text, and the retry stores nothing twice', async () => {
  const page = await flashPage();
  await failOnce(page, 'save_note', '数据库忙');
  const text = '后天上午9点交报告，记一下 带上周的数据';
  await page.locator('#inp').fill(text);
  await page.keyboard.press('Enter');
  await page.locator('#msg', { hasText: '没记上：数据库忙。这句话还在，再按一次回车试试' }).waitFor();
  assert.equal(await page.locator('#inp').inputValue(), text);
  assert.equal(await page.locator('#inp').isEnabled(), true);

  await page.keyboard.press('Enter');
  await page.locator('#saved').waitFor();
  assert.equal((await reminders()).filter((r) => r.title === '交报告').length, 1);
  const notes = (await ipc(mainUrl, 'list_notes')).filter((n) => n.body.includes('带上周的数据'));
  assert.equal(notes.length, 1);
  await page.close();
});

test('a changed text after a half-way failure takes back what the failed attempt stored', async () => {
  const page = await flashPage();
  await failOnce(page, 'save_note', '数据库忙');
  await page.locator('#inp').fill('后天上午10点开周会，记一下 带投影仪');
  await page.keyboard.press('Enter');
  await page.locator('#msg', { hasText: '没记上：数据库忙。' }).waitFor();
  assert.equal((await reminders()).filter((r) => r.title === '开周会').length, 1);

  await page.locator('#inp').fill('后天上午10点开周会');
  await page.keyboard.press('Enter');
  await page.locator('#saved').waitFor();
  assert.equal((await reminders()).filter((r) => r.title === '开周会').length, 1);
  assert.equal((await ipc(mainUrl, 'list_notes')).filter((n) => n.body.includes('带投影仪')).length, 0);
  await page.close();
});

test('a very long text with emoji is kept whole as one note', async () => {
  const page = await flashPage();
  const text = `想法🙂${'长句子🚀'.repeat(150)}结尾`;
  await page.locator('#inp').fill(text);
  await page.locator('#r0.rec .tt', { hasText: '记下来：' }).waitFor();
  await page.keyboard.press('Enter');
  await page.locator('#saved', { hasText: '搞定！记进笔记本了' }).waitFor();
  const notes = (await ipc(mainUrl, 'list_notes')).filter((n) => n.body === text);
  assert.equal(notes.length, 1);
  await page.close();
});

test('pasted pictures: a repeat and a fifth are refused, and Enter keeps four in one note "截图"', async () => {
  const page = await flashPage();
  const paste = (seed) =>
    page.evaluate((n) => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, n])], `${n}.png`, { type: 'image/png' }));
      document.getElementById('inp').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    }, seed);
  for (const seed of [1, 2, 3, 4]) await paste(seed);
  await page.waitForFunction(() => document.querySelectorAll('#pics .pic').length === 4);
  await paste(2);
  await page.locator('#msg', { hasText: '这张图已经贴过了' }).waitFor();
  await paste(5);
  await page.locator('#msg', { hasText: '最多带 4 张图' }).waitFor();
  assert.equal(await page.locator('#pics .pic').count(), 4);
  assert.equal(await page.locator('#r0 .tt').textContent(), '存成笔记');

  await page.keyboard.press('Enter');
  await page.locator('#saved').waitFor();
  const notes = (await ipc(mainUrl, 'list_notes')).filter((n) => n.title === '截图');
  assert.equal(notes.length, 1);
  assert.equal(notes[0].body.match(/!\[\]\(att:[^)]+\)/g)?.length, 4, notes[0].body);
  await page.close();
});


test('typed text survives a focus loss; grabbed text is emptied by the first Escape, the second closes', async () => {
  const page = await flashPage();
  const emit = (event, payload) => app.control('emit', { event, payload, label: 'flash' });
  await page.locator('#inp').fill('买牛奶');
  // The desktop tells the window's focus, then its loss.
  await emit('window:focus', true);
  await emit('window:focus', false);
  await page.locator('#stage.gone').waitFor();
  assert.equal(await page.locator('#inp').inputValue(), '');
  await emit('flash-open', null);
  await page.locator('#stage:not(.gone)').waitFor();
  await page.waitForFunction(() => document.getElementById('inp').value === '买牛奶');

  await page.locator('#inp').fill('');
  await emit('flash-text', '选中的  \n  一段文字');
  await page.waitForFunction(() => document.getElementById('inp').value === '选中的 一段文字');
  // The grabbed text is selected whole: typing replaces it.
  assert.deepEqual(await page.locator('#inp').evaluate((i) => [i.selectionStart, i.selectionEnd]), [0, 8]);
  await page.keyboard.type('买');
  assert.equal(await page.locator('#inp').inputValue(), '买');
  await page.locator('#inp').fill('');
  await emit('flash-text', '选中的  \n  一段文字');
  await page.waitForFunction(() => document.getElementById('inp').value === '选中的 一段文字');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#inp').inputValue(), '');
  assert.equal(await page.locator('#stage.gone').count(), 0);
  await page.keyboard.press('Escape');
  await page.locator('#stage.gone').waitFor();
  await page.close();
});

test('a loss of the focus told late, from before the box opened again, leaves the new opening and its keys alone', async () => {
  const page = await flashPage();
  const emit = (event, payload) => app.control('emit', { event, payload, label: 'flash' });
  await emit('window:focus', true);
  await emit('window:focus', false);
  await page.locator('#stage.gone').waitFor();
  // Opened again, and the keys typed right after the shortcut come in; then the loss of the last showing arrives.
  await emit('flash-open', null);
  await page.locator('#stage:not(.gone)').waitFor();
  await page.locator('#inp').pressSequentially('下午三点开会');
  await emit('window:focus', false);
  await emit('window:focus', true);
  // Everything sent before a probe has been heard once the probe is.
  await streamOpen(app, page, 'probe-after-the-focus');
  assert.equal(await page.locator('#stage.gone').count(), 0);
  assert.equal(await page.locator('#inp').inputValue(), '下午三点开会');
  // A loss after this showing's focus closes the box, keeping the sentence.
  await emit('window:focus', false);
  await page.locator('#stage.gone').waitFor();
  await emit('flash-open', null);
  await page.waitForFunction(() => document.getElementById('inp').value === '下午三点开会');
  await page.close();
});

test('a box put away without its page hearing of it keeps its sentence for the next opening', async () => {
  const page = await flashPage();
  const emit = (event, payload) => app.control('emit', { event, payload, label: 'flash' });
  await page.locator('#inp').fill('周五交水电费');
  // The window hidden while it did not have the focus (no loss to tell), then opened again.
  await emit('flash-open', null);
  await page.locator('#stage:not(.gone)').waitFor();
  await page.waitForFunction(() => document.getElementById('inp').value === '周五交水电费');
  await page.close();
});
