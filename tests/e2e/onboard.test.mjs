// The onboarding page on the real program: a fresh start shows it; every screen and choice reaches the back end
// (the guide note, a restored export package, the switches, the end of onboarding); joining a sync from it, with a
// pairing line of our own server and with a shared folder through the scripted picker, brings the other
// computer's rows into the main page. Screenshots of every screen in each style, light and dark, are kept under
// build/e2e-shots/onboard for people to look at.
import { test, after, before } from './limits.mjs';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, settled, siblingBinary, startApp, streamOpen } from './support.mjs';

const PASSWORD = 'correct-horse-7';
const shots = process.env.ONBOARD_SHOTS ?? new URL('../../build/e2e-shots/onboard/', import.meta.url).pathname;

const browser = await launchBrowser();
const running = [];
after(async () => {
  await browser.close();
  for (const stop of running.reverse()) await stop();
});

/** A fresh program (quibra-test where sync is joined), stopped after the file. */
async function fresh(program, env = {}) {
  const app = await startApp([], program, env);
  running.push(() => app.stop());
  return app;
}

/** Waits until the check holds, at most `ms` (sync passes take a few seconds). */
async function within(ms, check, what) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`never: ${what}`);
}

/** The onboarding page of a program, with the page's clock at `now` when given. */
async function openOnboard(app, { now, dark = false } = {}) {
  const url = app.readRuntime().windows.onboard;
  assert.ok(url, `no onboarding window: ${JSON.stringify(app.readRuntime().windows)}`);
  const context = await browser.newContext({ timezoneId: 'Asia/Shanghai', viewport: { width: 548, height: 620 } });
  running.push(() => context.close().catch(() => {}));
  const page = await context.newPage();
  await page.emulateMedia({ colorScheme: dark ? 'dark' : 'light' });
  if (now) await page.clock.setFixedTime(new Date(now));
  await page.goto(url);
  await page.locator('#ob-title').filter({ hasText: /./ }).waitFor();
  await streamOpen(app, page);
  return { page, url, context };
}

/** A screenshot of the card in the default look, for the screens the style loop does not reach. */
async function cardShot(page, name) {
  mkdirSync(shots, { recursive: true });
  await settled(page);
  await page.locator('#card').screenshot({ path: join(shots, `${name}.png`), animations: 'disabled' });
}

/** Onboarding was marked done: started again on its home, the program shows the main window instead. */
async function onboardingOver(app) {
  await app.kill();
  const again = await startApp([], undefined, {}, app.home);
  running.push(() => again.stop());
  await within(5000, () => again.readRuntime().windows.main, 'the main window at the next start');
  assert.equal(again.readRuntime().windows.onboard, undefined);
}

const button = (page, name) => page.locator('#card').getByRole('button', { name, exact: true });

async function windowGone(app, label) {
  await within(5000, () => !app.readRuntime().windows[label], `the ${label} window closes`);
}

test('a fresh start shows onboarding; "第一次用趣布" writes the guide note, the try screen hears the quick box, the switches are stored and finishing ends onboarding', async () => {
  const app = await fresh();
  const windows = app.readRuntime().windows;
  assert.ok(windows.onboard, 'the onboarding window is there at the first start');
  assert.equal(windows.main, undefined);
  const { page } = await openOnboard(app, { now: '2030-05-06T10:00:00+08:00' });
  assert.equal(await page.locator('.ob-step').textContent(), '第 1 步，一共 3 步');
  assert.match(await page.locator('#ob-title').textContent(), /^(你好，我是趣布|欢迎用趣布)$/);
  const options = page.locator('.ob-opt');
  assert.deepEqual(await options.locator('b').allTextContents(), ['第一次用趣布', '在别的电脑上用过', '有导出包']);
  assert.equal(await options.first().getAttribute('aria-checked'), 'true');
  // Choosing only moves the mark; "第一次用趣布" then writes the guide note before the try screen.
  await options.nth(2).click();
  assert.equal(await options.nth(2).getAttribute('aria-checked'), 'true');
  await options.first().click();
  await button(page, '下一步').click();
  await page.locator('#ob-title', { hasText: '试一下' }).waitFor();
  assert.equal(await page.locator('.ob-step').textContent(), '第 2 步，一共 3 步');
  const main = await app.open('main');
  const guide = (await app.ipc(main, 'list_notes')).find((n) => n.title === '趣布怎么用');
  assert.ok(guide, 'the guide note is written');
  assert.match(guide.body, /\n## 几个快捷键\n/);
  assert.match(guide.body, /\n- \*\*10 分钟后\*\*/);

  // A reminder saved from the quick box reaches the try screen; a note after it keeps the reminder's line.
  const flash = await app.open('flash');
  await page.locator('.ob-waiting', { hasText: '等你按一下试试…' }).waitFor();
  await button(page, '复制').click();
  await button(page, '复制好了').waitFor();
  await app.ipc(flash, 'save_reminder', { reminder: { title: '喝水', due_at: '2030-05-06 10:01' } });
  await page.locator('.banner.ok', { hasText: '1 分钟后右下角会弹出一张提醒卡片' }).waitFor();
  await app.ipc(flash, 'save_note', { note: { title: '随手记', body: '随手记' } });
  // The page has handled what the note's save told it once an event sent after it has come through the same stream.
  await streamOpen(app, page, 'after-the-note');
  assert.equal(await page.locator('.banner.ok span').textContent(), '1 分钟后右下角会弹出一张提醒卡片');
  assert.equal(await button(page, '先不试').count(), 0);
  await cardShot(page, 'try-tried');

  // The switches come from the settings; flipping changes only the page until "同意并开始".
  const settings = await app.ipc(main, 'get_settings');
  await app.ipc(main, 'save_settings', { settings: { ...settings, wrap_time: '18:15' } });
  await button(page, '下一步').click();
  await page.locator('#ob-title', { hasText: '最后，几个开关' }).waitFor();
  const times = await page.locator('#ob-wrap-time option').allTextContents();
  assert.deepEqual(times.slice(4, 7), ['18:00', '18:15', '18:30']);
  const widget = page.getByRole('switch', { name: '桌面组件' });
  assert.equal(await widget.getAttribute('aria-checked'), String(settings.widget));
  await widget.click();
  await page.getByRole('switch', { name: '每天收尾' }).click();
  assert.equal(await page.locator('#ob-wrap-time').isDisabled(), true);
  await page.getByRole('switch', { name: '每天收尾' }).click();
  await page.locator('#ob-wrap-time').selectOption('19:30');
  assert.equal((await app.ipc(main, 'get_settings')).widget, settings.widget, 'flipping alone stores nothing');
  // "上一步" and forward again reads the settings afresh: the flip is gone.
  await button(page, '上一步').click();
  await page.locator('#ob-title', { hasText: '试一下' }).waitFor();
  await button(page, '下一步').click();
  await page.locator('#ob-title', { hasText: '最后，几个开关' }).waitFor();
  assert.equal(await widget.getAttribute('aria-checked'), String(settings.widget));
  await widget.click();
  await page.locator('#ob-wrap-time').selectOption('19:30');
  await button(page, '同意并开始').click();
  await windowGone(app, 'onboard');
  const stored = await app.ipc(main, 'get_settings');
  assert.equal(stored.widget, !settings.widget);
  assert.equal(stored.wrap_time, '19:30');
  await onboardingOver(app);
  await page.close();
});

test('skipping with the close button on the welcome screen of a fresh computer still writes the guide note and ends onboarding', async () => {
  const app = await fresh();
  const { page } = await openOnboard(app);
  const closed = await fetch(`${app.base}/shell/window.close`, {
    method: 'POST',
    headers: { 'x-quibra-token': new URL(app.readRuntime().windows.onboard).searchParams.get('t'), 'content-type': 'application/json' },
    body: '{}',
  });
  assert.equal(closed.status, 200);
  await windowGone(app, 'onboard');
  const main = await app.open('main');
  assert.ok((await app.ipc(main, 'list_notes')).some((n) => n.title === '趣布怎么用'));
  await page.close();
  await onboardingOver(app);
});

test('"有导出包" opens the picker at once, shows the package and restores it into this computer', async () => {
  const source = await fresh();
  const sourceMain = await source.open('main');
  await source.ipc(sourceMain, 'save_reminder', { reminder: { title: '包里的提醒', due_at: '2030-05-06 09:00' } });
  await source.ipc(sourceMain, 'save_note', { note: { title: '包里的笔记', body: '正文' } });
  // The path comes from the save dialog, as in the data section.
  assert.equal((await source.control('pick', { save: join(source.home, 'export.zip') })).status, 200);
  const zip = await source.ipc(sourceMain, 'export_pick', { path: 'export.zip' });
  await source.ipc(sourceMain, 'export_all', { path: zip, withOtp: false });

  const app = await fresh();
  assert.equal((await app.control('pick', { file: zip })).status, 200);
  const { page } = await openOnboard(app);
  await page.locator('.ob-opt', { hasText: '有导出包' }).click();
  await button(page, '下一步').click();
  await page.locator('.ob-pkg', { hasText: '导出：提醒 1 条、笔记 1 条、附件 0 个' }).waitFor();
  assert.equal(await page.locator('#ob-title').textContent(), '从导出包恢复');
  await cardShot(page, 'restore-package');
  await button(page, '恢复').click();
  await page.locator('.banner.ok', { hasText: '恢复好了' }).waitFor();
  assert.match(await page.locator('.banner.ok').first().textContent(), /合进来提醒 1 条、笔记 1 条、附件 0 个。/);
  const main = await app.open('main');
  assert.ok((await app.liveReminders(main)).some((r) => r.title === '包里的提醒'));
  await page.close();
});

const FIXTURES = new URL('../sync/fixtures/', import.meta.url).pathname;

/**
 * Our own sync server on loopback in a temporary folder: its console's pairing lines; stopped after the file.
 * `hosted` runs it as the hosted service (the test build's hosted key, the localhost certificate of the test
 * authority on its TLS route), whose port the test build's programs are then given.
 */
async function startServer({ hosted = false } = {}) {
  const data = mkdtempSync(join(tmpdir(), 'quibra-e2e-server-'));
  const program = siblingBinary('quibra-server');
  const extra = [];
  if (hosted) {
    copyFileSync(join(FIXTURES, 'hosted', 'server.key'), join(data, 'server.key'));
    chmodSync(join(data, 'server.key'), 0o600);
    extra.push('--hosted', '--tls-port', '0', '--cert', join(FIXTURES, 'tls', 'localhost.pem'), '--key', join(FIXTURES, 'tls', 'localhost.key'));
  }
  const child = spawn(program, ['serve', '--data', data, '--port', '0', ...extra], { stdio: ['ignore', 'pipe', 'pipe'] });
  running.push(async () => {
    child.kill('SIGKILL');
    rmSync(data, { recursive: true, force: true });
  });
  let out = '';
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the server did not start: ${out}`)), 10000);
    const read = (chunk) => {
      out += chunk;
      if (/127\.0\.0\.1:\d+ 上等待/.test(out) && (!hosted || /127\.0\.0\.1:\d+ 上接受 TLS/.test(out))) {
        clearTimeout(timer);
        resolve();
      }
    };
    child.stdout.on('data', read);
    child.stderr.on('data', read);
  });
  const tls = /127\.0\.0\.1:(\d+) 上接受 TLS/.exec(out);
  return {
    env: tls ? { QUIBRA_TEST_HOSTED_PORT: tls[1] } : {},
    invite(newSpace) {
      const text = execFileSync(program, ['invite', '--data', data, ...(newSpace ? ['--new-space'] : [])], { encoding: 'utf8' });
      const line = /quibra:\/\/\S+/.exec(text);
      assert.ok(line, `no pairing line in: ${text}`);
      return line[0];
    },
  };
}

/** Waits until the program's main page shows a reminder row with the title. */
async function mainShows(app, title) {
  const main = await app.open('main');
  await within(40000, async () => (await app.liveReminders(main)).some((r) => r.title === title), `${title} arrives`);
  const context = await browser.newContext({ timezoneId: 'Asia/Shanghai' });
  running.push(() => context.close().catch(() => {}));
  const page = await context.newPage();
  await page.goto(main);
  await page.locator('.pg:not([hidden]) .it .tt', { hasText: title }).first().waitFor({ timeout: 30_000 });
  await page.close();
}

/** From the welcome screen to the sync screen. */
async function toSyncScreen(page) {
  await page.locator('.ob-opt', { hasText: '在别的电脑上用过' }).click();
  await button(page, '下一步').click();
  await page.locator('#ob-title', { hasText: '加入同步' }).waitFor();
}

test('joining with a pairing line of our own server from the onboarding screen brings the other computer\'s rows', { timeout: 120000 }, async () => {
  const server = await startServer();
  const a = await fresh(siblingBinary('quibra-test'));
  const aMain = await a.open('main');
  const recovery = await a.ipc(aMain, 'sync_pair', { code: server.invite(true), password: PASSWORD, name: '电脑A', replace: false, recovery: null });
  assert.match(recovery, /^QBR-/);
  await a.ipc(aMain, 'save_reminder', { reminder: { title: '电脑A上的提醒', due_at: '2020-05-06 09:00' } });
  const invite = (await a.ipc(aMain, 'sync_invite')).code;

  const b = await fresh(siblingBinary('quibra-test'));
  const { page } = await openOnboard(b);
  await toSyncScreen(page);
  await page.getByRole('tab', { name: '自建服务器' }).click();
  // Missing input is named before any command runs.
  await button(page, '加入').click();
  await page.locator('.banner.err', { hasText: '先粘贴配对码' }).waitFor();
  await page.locator('#ob-pairing').fill(`  ${invite}  `);
  await page.locator('#ob-password').fill('short');
  await page.locator('#ob-password').press('Enter');
  await page.locator('.banner.err', { hasText: '同步密码至少 8 位' }).waitFor();
  await page.locator('#ob-password').fill(PASSWORD);
  await page.locator('#ob-name').fill('电脑B');
  await button(page, '加入').click();
  await page.locator('#ob-title', { hasText: '试一下' }).waitFor({ timeout: 30000 });
  await page.locator('.banner.ok', { hasText: '加入同步了' }).waitFor();
  await cardShot(page, 'try-joined');
  assert.equal((await b.ipc(await b.open('main'), 'sync_status')).device, '电脑B');
  // Back on the welcome screen the sync choice is now disabled.
  await button(page, '上一步').click();
  await page.locator('.ob-opt', { hasText: '这台电脑已经开着同步了，不用再加入' }).waitFor();
  assert.equal(await page.locator('.ob-opt', { hasText: '在别的电脑上用过' }).isDisabled(), true);
  await mainShows(b, '电脑A上的提醒');
  await page.close();
});

test('a new space\'s recovery code is shown once, copied through the back end as a secret and kept nowhere in the page', { timeout: 60000 }, async () => {
  const server = await startServer();
  const app = await fresh(siblingBinary('quibra-test'));
  const { page, context } = await openOnboard(app);
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.evaluate(() => navigator.clipboard.writeText('before'));
  await toSyncScreen(page);
  await page.getByRole('tab', { name: '自建服务器' }).click();
  await page.locator('#ob-pairing').fill(server.invite(true));
  await page.locator('#ob-password').fill(PASSWORD);
  await button(page, '加入').click();
  const banner = page.locator('.banner.warn', { hasText: '这是这个同步的恢复码，请存好' });
  await banner.waitFor({ timeout: 30000 });
  const code = await banner.locator('code').textContent();
  assert.match(code, /^QBR-/);
  await banner.getByRole('button', { name: '复制' }).click();
  await banner.getByRole('button', { name: '复制好了' }).waitFor();
  await cardShot(page, 'try-recovery-code');
  // The browser's own clipboard (which cannot mark a secret) was not used, and the page stored nothing of it.
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'before');
  const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
  assert.equal(stored.includes(code), false);
  assert.equal(stored.includes(PASSWORD), false);
  await page.close();
});

test('joining a shared folder chosen through the picker from the onboarding screen brings the other computer\'s rows', { timeout: 120000 }, async () => {
  const folder = mkdtempSync(join(tmpdir(), 'quibra-e2e-cloud-'));
  running.push(async () => rmSync(folder, { recursive: true, force: true }));
  const a = await fresh(siblingBinary('quibra-test'));
  const aMain = await a.open('main');
  await a.ipc(aMain, 'save_reminder', { reminder: { title: '文件夹那边的提醒', due_at: '2020-05-06 09:00' } });
  await a.ipc(aMain, 'sync_folder_start', { path: folder, password: PASSWORD, name: '书房', replace: false });
  await within(30000, async () => (await a.ipc(aMain, 'sync_status')).state === 'online', 'the first computer is online');

  const b = await fresh(siblingBinary('quibra-test'));
  const { page } = await openOnboard(b);
  await toSyncScreen(page);
  await page.locator('.ob-cands').waitFor();
  await page.locator('.ob-cand.other').waitFor();
  assert.equal((await b.control('pick', { folder })).status, 200);
  await page.locator('.ob-cand.other').click();
  await page.locator('.ob-cand.on', { hasText: '有趣布数据 · 1 台电脑' }).waitFor();
  await page.waitForFunction(() => document.activeElement?.id === 'ob-password');
  await page.keyboard.type(PASSWORD);
  await page.keyboard.press('Enter');
  await page.locator('#ob-title', { hasText: '试一下' }).waitFor({ timeout: 30000 });
  await page.locator('.banner.ok', { hasText: '别的电脑上的提醒和笔记正在过来，数据多的话要等一会儿。' }).waitFor();
  await mainShows(b, '文件夹那边的提醒');
  await page.close();
});

test('joining the hosted service with the account code, and with the recovery code, from the onboarding screen brings the other computer\'s rows', { timeout: 150000 }, async () => {
  const server = await startServer({ hosted: true });
  const a = await fresh(siblingBinary('quibra-test'), server.env);
  const aMain = await a.open('main');
  const recovery = await a.ipc(aMain, 'sync_pair', { code: server.invite(true), password: PASSWORD, name: '电脑A', replace: false, recovery: null });
  assert.match(recovery, /^QBR-/);
  await a.ipc(aMain, 'save_reminder', { reminder: { title: '趣布同步那边的提醒', due_at: '2020-05-06 09:00' } });
  const account = await a.ipc(aMain, 'official_join_on', { password: PASSWORD });

  const b = await fresh(siblingBinary('quibra-test'), server.env);
  let { page } = await openOnboard(b);
  await toSyncScreen(page);
  await page.getByRole('tab', { name: '趣布同步' }).click();
  assert.equal(await button(page, '加入').count(), 0, 'no join button in the list of ways');
  await page.locator('.ob-way', { hasText: '兑换码 + 同步密码' }).click();
  await page.waitForFunction(() => document.activeElement?.id === 'ob-account');
  await button(page, '加入').click();
  await page.locator('.banner.err', { hasText: '先填兑换码' }).waitFor();
  await page.locator('#ob-account').fill(account.space);
  await page.locator('#ob-password').fill('not-the-password');
  await button(page, '加入').click();
  await page.locator('.banner.err', { hasText: '账户码或同步密码不对' }).waitFor();
  assert.equal(await page.locator('#ob-account').inputValue(), account.space, 'the fields stay after a failure');
  await page.locator('#ob-password').fill(PASSWORD);
  await button(page, '加入').click();
  await page.locator('#ob-title', { hasText: '试一下' }).waitFor({ timeout: 30000 });
  await page.locator('.banner.ok', { hasText: '别的电脑上的提醒和笔记正在过来，数据多的话要等一会儿。' }).waitFor();
  await mainShows(b, '趣布同步那边的提醒');
  await page.close();

  const c = await fresh(siblingBinary('quibra-test'), server.env);
  ({ page } = await openOnboard(c));
  await toSyncScreen(page);
  await page.getByRole('tab', { name: '趣布同步' }).click();
  await page.locator('.ob-way', { hasText: '恢复码' }).click();
  await page.waitForFunction(() => document.activeElement?.id === 'ob-recovery');
  await page.keyboard.type(recovery.toLowerCase());
  await page.locator('#ob-newPassword').fill('short');
  await page.keyboard.press('Enter');
  await page.locator('.banner.err', { hasText: '同步密码至少 8 位' }).waitFor();
  await page.locator('#ob-newPassword').fill('');
  await button(page, '加入').click();
  await page.locator('#ob-title', { hasText: '试一下' }).waitFor({ timeout: 30000 });
  await page.locator('.banner.ok', { hasText: '趣布同步的提醒和笔记正在过来，数据多的话要等一会儿。' }).waitFor();
  await mainShows(c, '趣布同步那边的提醒');
  await page.close();
});

test('screenshots of every screen in each style, light and dark', { timeout: 180000 }, async () => {
  mkdirSync(shots, { recursive: true });
  // The hosted service, with a space set up by another computer, gives the phone wait its number.
  const server = await startServer({ hosted: true });
  const other = await fresh(siblingBinary('quibra-test'), server.env);
  await other.ipc(await other.open('main'), 'sync_pair', { code: server.invite(true), password: PASSWORD, name: '电脑A', replace: false, recovery: null });
  const app = await fresh(siblingBinary('quibra-test'), server.env);
  const main = await app.open('main');
  const base = await app.ipc(main, 'get_settings');
  for (const style of ['warm', 'simple', 'calm']) {
    for (const dark of [false, true]) {
      await app.ipc(main, 'save_settings', { settings: { ...base, style, theme: dark ? 'dark' : 'light' } });
      const { page, context } = await openOnboard(app, { dark });
      const name = (screen) => join(shots, `${screen}-${style}-${dark ? 'dark' : 'light'}.png`);
      const shot = async (screen) => {
        await settled(page);
        await page.locator('#card').screenshot({ path: name(screen), animations: 'disabled' });
      };
      await shot('hello');
      await page.locator('.ob-opt', { hasText: '在别的电脑上用过' }).click();
      await button(page, '下一步').click();
      await page.locator('.ob-cand.other').waitFor();
      await button(page, '加入').click();
      await page.locator('.banner.err').waitFor();
      await shot('sync-folder');
      await page.getByRole('tab', { name: '自建服务器' }).click();
      await shot('sync-server');
      await page.getByRole('tab', { name: '趣布同步' }).click();
      await shot('sync-ways');
      for (const [way, field] of [['兑换码 + 同步密码', '#ob-account'], ['配对码', '#ob-pairing'], ['恢复码', '#ob-recovery']]) {
        await page.locator('.ob-way', { hasText: way }).click();
        await page.locator(field).waitFor();
        await shot(`sync-${field.slice(4)}`);
        await page.locator('.ob-link').click();
      }
      await page.locator('.ob-way', { hasText: '用手机加入' }).click();
      await page.locator('.ob-wait .ob-digits').first().waitFor();
      await shot('sync-phone');
      await button(page, '上一步').click();
      await page.locator('.ob-opt', { hasText: '第一次用趣布' }).click();
      await page.locator('.ob-opt', { hasText: '有导出包' }).click();
      await button(page, '下一步').click();
      await page.locator('#ob-title', { hasText: '从导出包恢复' }).waitFor();
      await page.locator('.ob-quiet', { hasText: '还没选导出包。' }).waitFor();
      await shot('restore');
      await button(page, '上一步').click();
      await page.locator('.ob-opt', { hasText: '第一次用趣布' }).click();
      await button(page, '下一步').click();
      await page.locator('#ob-title', { hasText: '试一下' }).waitFor();
      await shot('try');
      await button(page, '下一步').click();
      await page.locator('#ob-title', { hasText: '最后，几个开关' }).waitFor();
      await shot('switches');
      await context.close();
    }
  }
});
