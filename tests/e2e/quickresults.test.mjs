// The quick box's results in the browser, on the real program: a program by its name (Enter starts it), files of
// the private index (turned on from the box itself; Enter opens one, a folder that cannot be shown offers the
// path), a sum, a web-search key and the two-factor codes; a row's menu outlives the rows drawn again behind it.
import { test, after, before } from './limits.mjs';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, utimesSync } from 'node:fs';
import { join } from 'node:path';
import { openFlashPage, startBrowsing, streamOpen } from './support.mjs';

const { app, context, mainUrl, stop } = await startBrowsing();
after(stop);

const ipc = (command, args) => app.ipc(mainUrl, command, args);
const opened = async () => (await app.control('opened')).body;

before(async () => {
  // A program of the user's own, started through the desktop (the test hooks record it instead).
  const apps = join(app.home, 'data', 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, 'painter.desktop'), '[Desktop Entry]\nType=Application\nName=Painter\nExec=/usr/bin/true --canvas %U\n');
  await ipc('launcher_rescan');
  for (let i = 0; i < 100 && !(await ipc('launcher_list')).some((e) => e.name === 'Painter'); i++) {
    await new Promise((r) => setTimeout(r, 100));
  }

  // Files in the home folder, found through the private index (turned on by the first file test, from the box).
  const docs = join(app.home, '文档');
  mkdirSync(docs);
  writeFileSync(join(docs, '季度合同.pdf'), 'x'.repeat(2048));
  writeFileSync(join(docs, '合同草稿.txt'), 'draft');
  const old = new Date(Date.now() - 48 * 3600 * 1000);
  utimesSync(join(docs, '季度合同.pdf'), old, old);

  const settings = await ipc('get_settings');
  settings.web_keys = [{ name: '百度', key: 'bd', url: 'https://www.baidu.com/s?wd={q}' }];
  await ipc('save_settings', { settings });
  await ipc('add_otps', { items: [{ name: 'GitHub', acct: 'me@example.com', secret: 'JBSWY3DPEHPK3PXP', digits: 6, period: 30, algo: 'SHA1' }] });
});

const flashPage = () => openFlashPage(app, context);

test('a program found by its name starts on Enter with its own arguments', async () => {
  const page = await flashPage();
  await page.locator('#inp').pressSequentially('paint');
  const row = page.locator('#r0.app');
  await row.waitFor();
  assert.equal(await row.locator('.tt').textContent(), 'Painter');
  assert.match(await row.locator('small').textContent(), /^程序/);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('stage').classList.contains('gone'));
  const started = (await opened()).filter((o) => o.how === 'start');
  assert.deepEqual(started.at(-1).argv, ['/usr/bin/true', '--canvas']);
  await page.close();
});

test('with no full-disk index the box offers the private index, which needs no administrator, and searches on it', async () => {
  const page = await flashPage();
  await page.locator('#inp').pressSequentially('f 合同');
  // No system database answers (and as root, or without pkexec, none is offered): the private index is.
  const offer = page.locator('#res .fline button[data-act="mine"]');
  await offer.waitFor();
  await offer.click();
  await page.locator('#r1.file').waitFor({ timeout: 60_000 });
  assert.deepEqual(await page.locator('#res .row.file .tt').allTextContents(), ['合同草稿.txt', '季度合同.pdf']);
  assert.equal(await page.locator('#res .fline').count(), 0);
  assert.equal((await ipc('everything_status')).engine, 'mine');
  await page.close();
});

test('"f" and a name lists the files newest first, and Enter opens one through the desktop', async () => {
  await ipc('everything_enable', { fromFile: false });
  const page = await flashPage();
  await page.locator('#inp').pressSequentially('f 合同');
  await page.locator('#r1.file').waitFor();
  const names = await page.locator('#res .row.file .tt').allTextContents();
  assert.deepEqual(names, ['合同草稿.txt', '季度合同.pdf']);
  assert.equal(await page.locator('#r0 .tt mark').textContent(), '合同');
  assert.match(await page.locator('#r1 small').textContent(), /文档 · 2 KB · \d{4}-\d\d-\d\d \d\d:\d\d$/);
  assert.equal(await page.locator('#res .fline').count(), 0);  // the private index answered
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('stage').classList.contains('gone'));
  assert.deepEqual((await opened()).at(-1), { how: 'open', target: join(app.home, '文档', '季度合同.pdf') });
  await page.close();
});

test('a file whose folder nothing here can show says what is missing and offers its path', async () => {
  await ipc('everything_enable', { fromFile: false });
  await app.control('opened', { fail: '这台电脑没有设好打开文件夹的程序' });
  try {
    const page = await flashPage();
    await page.locator('#inp').pressSequentially('f 合同');
    await page.locator('#r1.file').waitFor();
    await page.keyboard.press('Shift+Enter');
    await page.locator('#msg', { hasText: '没成：打不开：这台电脑没有设好打开文件夹的程序' }).waitFor();
    assert.deepEqual((await opened()).at(-1), { how: 'reveal', target: join(app.home, '文档', '合同草稿.txt') });
    await page.locator('#msg #msgact', { hasText: '复制路径' }).click();
    await page.locator('#msg', { hasText: '复制好了「合同草稿.txt」的路径' }).waitFor();
    assert.equal(await page.evaluate(() => document.getElementById('stage').classList.contains('gone')), false);
    await page.close();
  } finally {
    await app.control('opened', { fail: null });
  }
});

test("a program's menu pins it and names it; a file's menu makes it a note", async () => {
  await ipc('everything_enable', { fromFile: false });
  const page = await flashPage();
  await page.locator('#inp').pressSequentially('paint');
  await page.locator('#r0.app').click({ button: 'right' });
  await page.locator('#menu .mi', { hasText: '放到常用里' }).click();
  await page.locator('#msg', { hasText: '「Painter」放到常用里了，这里和桌面组件上都有' }).waitFor();
  const id = (await ipc('launcher_list')).find((e) => e.name === 'Painter').id;
  assert.deepEqual((await ipc('get_settings')).launcher.pins, [id]);

  await page.locator('#r0.app').click({ button: 'right' });
  await page.locator('#menu .mi', { hasText: '起个别名…' }).click();
  await page.locator('#alias').fill('PT');
  await page.keyboard.press('Enter');
  await page.locator('#msg', { hasText: '以后打 pt 就是「Painter」' }).waitFor();
  assert.deepEqual((await ipc('get_settings')).launcher.aliases, [{ alias: 'pt', id }]);

  await page.locator('#inp').fill('f 草稿');
  await page.locator('#r0.file').click({ button: 'right' });
  await page.locator('#menu .mi', { hasText: '放进笔记本' }).click();
  await page.waitForFunction(() => document.getElementById('stage').classList.contains('gone'));
  const notes = (await ipc('list_notes')).filter((n) => n.title === '合同草稿.txt');
  assert.equal(notes.length, 1);
  assert.match(notes[0].body, /^\[合同草稿\.txt\]\(att:[0-9a-f-]+\.txt\)$/);
  await page.close();
});

/** Makes every call of `get_settings` from the page fail, as a failing back end answers. */
const settingsFail = (page) =>
  page.route('**/ipc/get_settings', (route) => route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify('数据库忙') }));

/** "放到常用里" from Painter's menu. */
async function pinPainter(page) {
  await page.locator('#inp').pressSequentially('paint');
  await page.locator('#r0.app').click({ button: 'right' });
  await page.locator('#menu .mi', { hasText: '放到常用里' }).click();
}

test("a failed settings read keeps the launcher record read before; with none ever read a change is refused", async () => {
  const id = (await ipc('launcher_list')).find((e) => e.name === 'Painter').id;
  const mine = { pins: [], aliases: [{ alias: 'hh', id }], custom: [], hidden: [], off: ['store'], dirs: [] };
  await ipc('launcher_save', { config: mine });
  const page = await flashPage();
  // Opened again while the settings cannot be read: the record read at the first opening stays.
  await streamOpen(app, page);
  await settingsFail(page);
  await page.evaluate(() => { document.getElementById('inp').placeholder = ''; });
  await app.control('emit', { event: 'flash-open' });
  await page.waitForFunction(() => document.getElementById('inp').placeholder !== '');
  await pinPainter(page);
  await page.locator('#msg', { hasText: '「Painter」放到常用里了' }).waitFor();
  assert.deepEqual((await ipc('get_settings')).launcher, { ...mine, pins: [id] });
  await page.close();

  // Never read: the change would be the whole record, so it is refused and nothing is stored.
  const blind = await context.newPage();
  await settingsFail(blind);
  await blind.goto(await app.open('flash'));
  await blind.locator('#inp').waitFor();
  await pinPainter(blind);
  await blind.locator('#msg', { hasText: '没改成：还没读到你的设置，关掉再打开试试' }).waitFor();
  assert.deepEqual((await ipc('get_settings')).launcher, { ...mine, pins: [id] });
  await blind.close();
  await ipc('launcher_save', { config: { ...mine, aliases: [], off: [], pins: [] } });
});

test("a row's menu stays open while the rows are drawn again from what the back end read anew", async () => {
  const page = await flashPage();
  await streamOpen(app, page);
  await page.locator('#inp').pressSequentially('paint');
  const row = page.locator('#r0.app', { hasText: 'Painter' });
  await row.waitFor();
  await row.click({ button: 'right' });
  const pin = page.locator('#menu .mi', { hasText: '放到常用里' });
  await pin.waitFor();
  // The programs changed in the background: the page reads them again and draws its rows anew.
  await page.evaluate(() => { document.getElementById('r0').dataset.before = 'yes'; });
  await app.control('emit', { event: 'launcher-changed', label: 'flash' });
  await page.waitForFunction(() => document.getElementById('r0')?.dataset.before === undefined);
  assert.equal(await pin.isVisible(), true);
  await pin.click();
  await page.locator('#msg', { hasText: '「Painter」放到常用里了' }).waitFor();
  const launcher = (await ipc('get_settings')).launcher;
  assert.deepEqual(launcher.pins, [(await ipc('launcher_list')).find((e) => e.name === 'Painter').id]);
  await ipc('launcher_save', { config: { ...launcher, pins: [] } });
  await page.close();
});

test('a sum shows its value first, and a web key offers its search', async () => {
  const page = await flashPage();
  await page.locator('#inp').pressSequentially('1234*1000');
  await page.locator('#r0.calc').waitFor();
  assert.equal(await page.locator('#r0 .tt').textContent(), '= 1,234,000');
  assert.equal(await page.locator('#r0 small').textContent(), '1234 × 1000');
  await page.locator('#inp').fill('1/0');
  await page.locator('#r0.calc .tt', { hasText: '算不了' }).waitFor();

  await page.locator('#inp').fill('bd 天气 预报');
  const web = page.locator('#r0.web');
  await web.waitFor();
  assert.equal(await web.locator('.tt').textContent(), '用百度搜：天气 预报');
  assert.equal(await web.locator('small').textContent(), '在浏览器里打开');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('stage').classList.contains('gone'));
  assert.deepEqual((await opened()).at(-1), { how: 'open', target: `https://www.baidu.com/s?wd=${encodeURIComponent('天气 预报')}` });
  await page.close();
});

test('the two-factor word lists the codes with their countdown, and Enter copies one', async () => {
  const page = await flashPage();
  await page.locator('#inp').pressSequentially('2fa');
  const row = page.locator('#r0.otp');
  await row.waitFor();
  assert.match(await row.locator('.tt').textContent(), /^GitHub me@example\.com$/);
  assert.match(await row.locator('.code').textContent(), /^\d{3} \d{3}$/);
  assert.match(await row.locator('.t > small').textContent(), /^(2FA · \d+ 秒后换|还剩 \d+ 秒，下一个 \d{6})$/);
  await page.keyboard.press('Enter');
  await page.locator('#saved b', { hasText: '复制了 GitHub 的验证码' }).waitFor();
  assert.equal(await page.locator('#saved small').textContent(), '去网页上粘贴就行，20 秒后从剪贴板里清掉');
  await page.close();
});

test('the home view shows the programs opened before as a grid', async () => {
  const page = await flashPage();
  const entry = page.locator('#res .gi', { hasText: 'Painter' });
  await entry.waitFor();
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.locator('#res .gi.sel').count(), 1);
  await page.close();
});
