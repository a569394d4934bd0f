// The settings' sync section on the real programs: quibra-test computers whose pages are driven in Chromium and
// quibra-server on loopback, once as an own server and once as the hosted service. Pairing from a pasted pairing
// line with the recovery-code dialog, pairing codes, computers and phones listed and revoked, their times and a
// pairing code's expiry shown in the user's own zone (the page's zone and clock fixed), the password change
// and the backup turned on, off and on again after it; folder sync through the scripted folder picker; joining the
// hosted space with its code, recovering with the recovery code, the join switch and deleting the server data.
// Recovery codes and pairing lines are copied through the back end's private copy and never reach the page's
// storage or the browser's clipboard. Screenshots of every screen in the three styles, light and dark, go to
// /tmp/shots-sync/ for people to look at.
import { test, after, afterEach, before } from './limits.mjs';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openPageAt, recordToasts, startApp, streamOpen } from './support.mjs';

const build = new URL('../../build/', import.meta.url).pathname;
const TEST_BIN = process.env.QUIBRA_TEST_BIN ?? join(build, 'quibra-test');
const SERVER_BIN = process.env.QUIBRA_SERVER_BIN ?? join(build, 'quibra-server');
const fixtures = new URL('../sync/fixtures/', import.meta.url).pathname;
const shots = '/tmp/shots-sync';
const PASSWORD = 'correct-horse-7';
const NEW_PASSWORD = 'battery-staple-9';
const HOSTED_PASSWORD = 'quibra-hosted-2026';

/** quibra-server serving a fresh data folder on loopback, with its web route (TLS) on a port of its own. */
async function startServer({ hosted = false } = {}) {
  const data = mkdtempSync(join(tmpdir(), 'quibra-e2e-server-'));
  if (hosted) {
    copyFileSync(join(fixtures, 'hosted', 'server.key'), join(data, 'server.key'));
    chmodSync(join(data, 'server.key'), 0o600);
  }
  const args = ['serve', '--data', data, '--port', '0', '--tls-port', '0', '--cert', join(fixtures, 'tls', 'localhost.pem'),
    '--key', join(fixtures, 'tls', 'localhost.key'), ...(hosted ? ['--hosted', '--test-hooks'] : [])];
  const child = spawn(SERVER_BIN, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  const ports = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the server did not start: ${out}`)), 10000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const plain = /127\.0\.0\.1:(\d+) 上等待/.exec(out);
      const tls = /127\.0\.0\.1:(\d+) 上接受 TLS/.exec(out);
      if (plain && tls && (!hosted || /token [0-9a-f]+\n/.test(out))) {
        clearTimeout(timer);
        resolve({ port: Number(plain[1]), tls: Number(tls[1]) });
      }
    });
  });
  child.stdout.resume();
  return {
    ...ports,
    /** A pairing line from the console. */
    invite(newSpace) {
      const r = spawnSync(SERVER_BIN, ['invite', '--data', data, ...(newSpace ? ['--new-space'] : [])], { encoding: 'utf8' });
      const line = /quibra:\/\/\S+/.exec(r.stdout);
      assert.ok(line, `no pairing line: ${r.stdout} ${r.stderr}`);
      return line[0];
    },
    stop() {
      child.kill('SIGKILL');
      rmSync(data, { recursive: true, force: true });
    },
  };
}

const browser = await launchBrowser();
const context = await browser.newContext();
const stops = [() => browser.close()];
after(async () => {
  for (const stop of stops.reverse()) await stop();
});

/** A quibra-test computer with its main window's URL and a command caller. */
async function computer(extraEnv = {}) {
  const app = await startApp([], TEST_BIN, extraEnv);
  stops.push(() => app.stop());
  const url = await app.open('main');
  return { app, url, ipc: (command, args) => app.ipc(url, command, args) };
}

before(async () => {
  await recordToasts(context);
  // Every page records what reaches the browser's clipboard and the texts given to the back end's private copy.
  await context.addInitScript(() => {
    window.__clip = [];
    const write = navigator.clipboard?.writeText?.bind(navigator.clipboard);
    if (write) navigator.clipboard.writeText = (t) => (window.__clip.push(t), write(t).catch(() => undefined));
  });
});

const pages = [];
afterEach(async () => {
  for (const page of pages.splice(0)) await page.close().catch(() => {});
});
async function openSync(pc, o = {}) {
  const page = await openPageAt(o.context ?? context, pc.url, { height: 1400, ...o });
  pages.push(page);
  await page.locator('#greet').waitFor();
  await streamOpen(pc.app, page);
  await page.locator('.nv[data-view="settings"]').click();
  await page.locator('.snav .sn[data-sec="sync"]').click();
  await page.locator('.spage[data-page="sync"] #sync-box .sh').waitFor();
  return page;
}

async function toastSeen(page, text) {
  await page.waitForFunction((t) => (window.__toasts ?? []).some((x) => x.includes(t)), text, { timeout: 30_000 }).catch(async () => {
    assert.fail(`no toast ${text}: ${JSON.stringify(await page.evaluate(() => window.__toasts))}`);
  });
}

async function dialog(page, title) {
  await page.locator('#modal h4', { hasText: title }).waitFor({ timeout: 30_000 });
  return page.locator('#modal .dialog');
}

/** What the page keeps in its storage, as one text. */
const storage = (page) => page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));

/** The texts the page handed to the back end's private copy, collected from its requests. */
function privateCopies(page) {
  const texts = [];
  page.on('request', (req) => {
    if (req.url().includes('/ipc/copy_sync_secret')) texts.push(JSON.parse(req.postData() ?? '{}').text);
  });
  return texts;
}

async function shoot(page, name) {
  mkdirSync(shots, { recursive: true });
  await page.waitForTimeout(120);
  await page.screenshot({ path: `${shots}/${name}.png` });
}

/**
 * Photographs the computer's sync section in the three styles, light and dark, each in a page of its own; `open`
 * brings a page to the screen first.
 */
async function shootLooks(pc, name, open) {
  const base = await pc.ipc('get_settings');
  for (const style of ['warm', 'simple', 'calm']) {
    for (const dark of [false, true]) {
      await pc.ipc('save_settings', { settings: { ...base, style, theme: dark ? 'dark' : 'light', mascot: null } });
      const page = await openSync(pc, { dark });
      await page.waitForFunction((st) => (document.documentElement.getAttribute('data-style') ?? 'warm') === st, style);
      if (open) await open(page);
      await shoot(page, `${name}-${style}-${dark ? 'dark' : 'light'}`);
      await page.close();
    }
  }
  await pc.ipc('save_settings', { settings: base });
}

// ---- An own server ------------------------------------------------------------------------------------------------

const own = await startServer();
stops.push(() => own.stop());
const a = await computer();
const b = await computer();
let recovery = '';

test('pairing with an own server from a pasted line shows the recovery code once, copied privately', async () => {
  const page = await openSync(a);
  const copies = privateCopies(page);
  const box = page.locator('#sync-box');
  await box.locator('[data-row="way"] .way').first().waitFor();
  assert.equal(await box.locator('.way').count(), 3);
  await shootLooks(a, 'choose');
  await box.locator('.way[data-way="server"]').click();
  await page.waitForFunction(() => document.activeElement?.id === 'sy-code');
  // Without reminders or notes there is no merge choice.
  assert.equal(await box.locator('.merge').count(), 0);
  await box.locator('#sy-go').click();
  assert.equal(await box.locator('#sync-msg').innerText(), '先粘贴配对码');
  await box.locator('#sy-code').fill(own.invite(true));
  await box.locator('#sy-pw').fill('short');
  assert.equal(await box.locator('#sy-pw-m').innerText(), '还差 3 位');
  await box.locator('#sy-go').click();
  assert.equal(await box.locator('#sync-msg').innerText(), '同步密码至少 8 位');
  await box.locator('#sy-pw').fill(PASSWORD);
  await box.locator('#sy-pw2').fill(`${PASSWORD}x`);
  await box.locator('#sy-go').click();
  assert.equal(await box.locator('#sync-msg').innerText(), '两次输入的同步密码不一样');
  await box.locator('#sy-name').fill('电脑A');
  await box.locator('#sy-pw2').fill(PASSWORD);
  await box.locator('#sy-go').click();

  const dlg = await dialog(page, '这是你的恢复码，请现在保存');
  recovery = await dlg.locator('#rc-code').innerText();
  assert.match(recovery, /^QBR-/);
  // Neither Escape nor a press beside it closes it before "我已经存好了" is ticked.
  await page.keyboard.press('Escape');
  await page.mouse.click(5, 5);
  assert.equal(await dlg.isVisible(), true);
  assert.equal(await dlg.locator('[data-act="rc-ok"]').isDisabled(), true);
  await dlg.locator('[data-act="rc-copy"]').click();
  await toastSeen(page, '复制好了，存好以后记得清掉剪贴板里的');
  assert.deepEqual(copies, [recovery]);
  await shoot(page, 'recovery-dialog');
  await dlg.locator('#rc-saved').click();
  await dlg.locator('[data-act="rc-ok"]').click();
  await page.locator('#modal').waitFor({ state: 'hidden' });
  await toastSeen(page, '配对好了');

  await box.locator('[data-row="server"] .sdot.ok').waitFor({ timeout: 45000 }).catch(async (e) => {
    const logs = join(a.app.home, 'data', 'app.quibra', 'logs');
    const log = readdirSync(logs).map((f) => readFileSync(join(logs, f), 'utf8')).join('').slice(-3000);
    assert.fail(`not online: ${await box.innerText()} ${JSON.stringify(await a.ipc('sync_status'))} (${e.message})\n${log}`);
  });
  assert.equal(await box.locator('h4.syh').first().innerText(), '同步 · 自建服务器');
  // A pairing code for the next computer, copied privately as well.
  await box.locator('#sy-invite').click();
  const code = await box.locator('#sy-icode').innerText();
  assert.match(code, /^quibra:\/\//);
  await box.locator('#sy-icopy').click();
  await toastSeen(page, '已复制配对码');
  assert.deepEqual(copies, [recovery, code]);
  // Neither secret ever went to the browser's clipboard or into the page's storage.
  const clip = await page.evaluate(() => window.__clip);
  assert.equal(clip.some((t) => t.includes(recovery) || t.includes(code)), false);
  const kept = await storage(page);
  assert.equal(kept.includes(recovery) || kept.includes(code) || kept.includes('QBR-'), false, kept);

  // The second computer joins with that code through its command.
  await b.ipc('sync_pair', { code, password: PASSWORD, name: '电脑B', replace: false, recovery: null });
  await shootLooks(a, 'server-status', (p) => p.locator('#pc-list .dev').first().waitFor());
});

/** The parts of a moment in a zone: year, month, day, hour and minute as numbers. */
function partsIn(zone, ms) {
  const parts = new Intl.DateTimeFormat('en-US', {
    timeZone: zone, year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', hourCycle: 'h23',
  }).formatToParts(new Date(ms));
  const get = (type) => Number(parts.find((p) => p.type === type).value);
  return { y: get('year'), mo: get('month'), d: get('day'), h: get('hour'), mi: get('minute') };
}
const pad = (n) => String(n).padStart(2, '0');
/** The server's UTC text "YYYY-MM-DD HH:MM[:SS]" in milliseconds. */
const utcMs = (text) => Date.parse(`${text.trim().replace(' ', 'T')}${text.trim().length === 16 ? ':00' : ''}Z`);

/**
 * How the page says a moment at least an hour old, seen at `now` in `zone`: "今天 HH:MM" on the same local day,
 * "昨天" the day before, else "M月D日".
 */
function pastTextIn(zone, ms, now) {
  const at = partsIn(zone, ms);
  const today = partsIn(zone, now);
  const dayNumber = (p) => Date.UTC(p.y, p.mo - 1, p.d) / 86_400_000;
  const days = dayNumber(at) - dayNumber(today);
  if (days === 0) return `今天 ${pad(at.h)}:${pad(at.mi)}`;
  if (days === -1) return '昨天';
  return at.y === today.y ? `${at.mo}月${at.d}日` : `${at.y}年${at.mo}月${at.d}日`;
}

test('the computers\' times and a pairing code\'s expiry read in the user\'s own zone, counted against the page\'s clock', async () => {
  for (const zone of ['Asia/Shanghai', 'America/New_York']) {
    const zoned = await browser.newContext({ timezoneId: zone });
    stops.push(() => zoned.close());
    // The back end passes the server's UTC texts on unchanged; what the page received is read off its answers.
    let pcList = null;
    zoned.on('response', (res) => {
      if (new URL(res.url()).pathname.endsWith('/ipc/pc_list')) pcList = res.json();
    });
    const raw = await a.ipc('pc_list');
    const latest = Math.max(...raw.flatMap((pc) => [pc.created_at, pc.last_seen].filter(Boolean).map(utcMs)));
    assert.ok(Number.isFinite(latest), JSON.stringify(raw));
    // The page's clock stands two hours after the newest of those times.
    const now = latest + 2 * 3_600_000;
    const page = await openSync(a, { context: zoned, at: now });
    assert.equal(await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone), zone);
    const sec = page.locator('#phone-sec');
    await sec.locator('#pc-list .dev', { hasText: '电脑B' }).waitFor({ timeout: 45000 });
    const pcs = await pcList;
    assert.equal(pcs.length, 2, JSON.stringify(pcs));
    for (const pc of pcs) {
      const row = sec.locator('#pc-list .dev', { hasText: pc.name });
      const seen = pc.last_seen ? `最后连上 ${pastTextIn(zone, utcMs(pc.last_seen), now)}` : '还没连上过';
      assert.equal(await row.locator('small').innerText(), `配对于 ${pastTextIn(zone, utcMs(pc.created_at), now)} · ${seen}`, `${zone} ${JSON.stringify(pc)}`);
    }

    // A pairing code: the server gives it a day, and the page shows that moment in this zone.
    const before = Date.now();
    const answer = page.waitForResponse((res) => new URL(res.url()).pathname.endsWith('/ipc/sync_invite'));
    await page.locator('#sync-box #sy-invite').click();
    const invite = await (await answer).json();
    const ibox = page.locator('#sync-box #sy-ibox');
    await ibox.locator('#sy-icode').waitFor();
    const expires = utcMs(invite.expires_at);
    const day = 24 * 3_600_000;
    assert.ok(expires >= Math.floor(before / 60_000) * 60_000 + day && expires <= Date.now() + day, `a day from now: ${invite.expires_at}`);
    const e = partsIn(zone, expires);
    assert.equal(await ibox.locator('p').innerText(), `${e.mo} 月 ${e.d} 日 ${pad(e.h)}:${pad(e.mi)} 前有效。另一台电脑上要输入同一个同步密码`);
    await page.close();
  }
});

test('computers and phones of the space are listed and revoked; a Huawei phone gets the Android steps', async () => {
  const page = await openSync(a);
  const sec = page.locator('#phone-sec');
  await sec.locator('#pc-list .dev', { hasText: '电脑B' }).waitFor({ timeout: 45000 });
  const me = sec.locator('#pc-list .dev', { hasText: '电脑A' });
  assert.match(await me.innerText(), /（这台）/);
  assert.equal(await me.locator('[data-act="pc-revoke"]').count(), 0);

  await sec.locator('#ph-name').fill('华为 P60');
  await sec.locator('#ph-add').click();
  const panel = sec.locator('#ph-panel .phpanel');
  await panel.waitFor();
  assert.equal(await panel.locator('[data-sys="android"]').getAttribute('aria-pressed'), 'true');
  assert.ok((await panel.locator('svg.qr').count()) >= 1);
  assert.match(await panel.innerText(), /在「华为 P60」上/);
  await shoot(page, 'phone-panel');
  await panel.locator('[data-act="ph-sys"][data-sys="iphone"]').click();
  assert.match(await panel.innerText(), /Safari/);
  await panel.locator('[data-act="ph-done"]').click();
  await sec.locator('#ph-panel').waitFor({ state: 'hidden' });

  const phone = sec.locator('#ph-list .dev', { hasText: '华为 P60' });
  await phone.waitFor();
  await phone.locator('[data-act="ph-revoke"]').click();
  assert.equal(await phone.locator('[data-act="ph-revoke"]').innerText(), '确认作废？');
  await phone.locator('[data-act="ph-revoke"]').click();
  await toastSeen(page, '作废了，这部手机发不进来了');
  await sec.locator('#ph-list .dev', { hasText: '华为 P60' }).waitFor({ state: 'detached' });

  const other = sec.locator('#pc-list .dev', { hasText: '电脑B' });
  await other.locator('[data-act="pc-revoke"]').click();
  await other.locator('[data-act="pc-revoke"]').click();
  await toastSeen(page, '作废了，那台电脑同步不了了');
  await sec.locator('#pc-list .dev', { hasText: '电脑B' }).waitFor({ state: 'detached' });
  assert.equal((await a.ipc('pc_list')).some((pc) => pc.name === '电脑B'), false);
});

test('the backup goes on, off, and on again with the sync password changed in between', async () => {
  const page = await openSync(a);
  const folder = mkdtempSync(join(tmpdir(), 'quibra-e2e-backup-'));
  stops.push(() => rmSync(folder, { recursive: true, force: true }));
  const bk = page.locator('#backup-box');
  await bk.locator('[data-act="bk-pick"]').waitFor();
  await shootLooks(a, 'backup-off', (p) => p.locator('#backup-box [data-act="bk-pick"]').waitFor());

  // A cancelled picker shows the path row; the typed folder goes on to the password dialog.
  await a.app.control('pick', { folder: null });
  await bk.locator('[data-act="bk-pick"]').click();
  await page.waitForFunction(() => document.activeElement?.id === 'bk-path');
  await bk.locator('#bk-path').fill(folder);
  await bk.locator('[data-act="bk-next"]').click();
  let dlg = await dialog(page, '另存一份备份');
  assert.match(await dlg.innerText(), /同步密码（备份和同步用同一个密码）/);
  await dlg.locator('#bk-pw').fill(PASSWORD);
  await dlg.locator('[data-act="bk-go"]').click();
  await toastSeen(page, '备份好了');
  await bk.locator('[data-row="backup_dir"]', { hasText: folder }).waitFor();
  await shootLooks(a, 'backup-on', (p) => p.locator('#backup-box [data-row="backup_dir"]').waitFor());
  await bk.locator('[data-act="bk-now"]').click();
  await page.waitForFunction(() => window.__toasts.filter((t) => t === '备份好了').length >= 2);

  // The password change: refused when short or repeated wrongly, then done.
  await page.locator('#sync-box [data-act="sy-chpw"]').click();
  dlg = await dialog(page, '换同步密码');
  await dlg.locator('#cp-pw').fill('short');
  await dlg.locator('[data-act="cp-go"]').click();
  assert.equal(await dlg.locator('#cp-err').innerText(), '同步密码至少 8 位');
  await dlg.locator('#cp-pw').fill(NEW_PASSWORD);
  await dlg.locator('#cp-pw2').fill(PASSWORD);
  await dlg.locator('[data-act="cp-go"]').click();
  assert.equal(await dlg.locator('#cp-err').innerText(), '两次输入的不一样');
  await dlg.locator('#cp-pw2').fill(NEW_PASSWORD);
  await dlg.locator('[data-act="cp-go"]').click();
  await toastSeen(page, '同步密码换好了');

  // Off, after a second click.
  const off = bk.locator('[data-act="bk-off"]');
  await off.click();
  assert.equal(await off.innerText(), '确认关掉？');
  await off.click();
  await toastSeen(page, '备份关掉了，已经写进去的还在');
  await bk.locator('[data-act="bk-pick"]').waitFor();
  assert.equal((await a.ipc('backup_status')).on, false);

  // The same folder again: the old password no longer opens it, the new one does.
  await a.app.control('pick', { folder });
  await bk.locator('[data-act="bk-pick"]').click();
  dlg = await dialog(page, '另存一份备份');
  await dlg.locator('#bk-pw').fill(PASSWORD);
  await dlg.locator('[data-act="bk-go"]').click();
  await page.waitForFunction(() => document.querySelector('#bk-err')?.textContent !== '');
  await dlg.locator('#bk-pw').fill(NEW_PASSWORD);
  await dlg.locator('[data-act="bk-go"]').click();
  await bk.locator('[data-row="backup_dir"]').waitFor();
  assert.equal((await a.ipc('backup_status')).on, true);
});

// ---- Folder sync -------------------------------------------------------------------------------------------------

test('folder sync starts in a folder chosen through the picker; the backup may not use that folder', async () => {
  const c = await computer();
  const page = await openSync(c);
  const folder = mkdtempSync(join(tmpdir(), 'quibra-e2e-folder-'));
  stops.push(() => rmSync(folder, { recursive: true, force: true }));
  const box = page.locator('#sync-box');
  await box.locator('.way[data-way="folder"]').click();
  await box.locator('#sy-cands .none, #sy-cands .cand').first().waitFor();
  await shoot(page, 'folder-pick-once');
  await box.locator('[data-act="sy-use"]').click();
  assert.equal(await box.locator('#sync-msg').innerText(), '先选一个文件夹，或者粘贴它的位置');
  await c.app.control('pick', { folder });
  await box.locator('[data-act="sy-browse"]').click();
  await box.locator('h4.syh', { hasText: '这是第一台电脑' }).waitFor();
  await box.locator('#sy-pw').fill(PASSWORD);
  await box.locator('#sy-pw2').fill(PASSWORD);
  await box.locator('#sy-name').fill('电脑C');
  await box.locator('#sy-go').click();
  await toastSeen(page, '开始同步了');
  await box.locator('h4.syh', { hasText: '同步 · 网盘文件夹' }).waitFor();
  await box.locator('#sy-devs .dev', { hasText: '电脑C' }).waitFor({ timeout: 30_000 });
  assert.match(await page.locator('#phone-sec').innerText(), /网盘文件夹方式用不了手机/);

  await c.app.control('pick', { folder });
  await page.locator('#backup-box [data-act="bk-pick"]').click();
  await page.locator('#bk-msg', { hasText: '备份要选另一个文件夹：这个是现在网盘文件夹同步用的' }).waitFor();
  await shootLooks(c, 'folder-status', (p) => p.locator('#sy-devs .dev').first().waitFor());
  await shootLooks(c, 'folder-pick', async (p) => {
    await p.locator('[data-act="sy-switch"]').click();
    await p.locator('.way[data-way="folder"]').click();
    await p.locator('#sy-cands .none, #sy-cands .cand').first().waitFor();
  });
  await shootLooks(c, 'server-form', async (p) => {
    await p.locator('[data-act="sy-switch"]').click();
    await p.locator('.way[data-way="server"]').click();
  });
});

// ---- The hosted service ------------------------------------------------------------------------------------------

test('the hosted space: join by its code, recover with the recovery code, the join switch and deleting it', async () => {
  const hosted = await startServer({ hosted: true });
  stops.push(() => hosted.stop());
  const env = { QUIBRA_TEST_HOSTED_PORT: String(hosted.tls) };
  const h1 = await computer(env);
  const first = await h1.ipc('sync_pair', { code: hosted.invite(true), password: HOSTED_PASSWORD, name: '电脑甲', replace: false, recovery: null });
  assert.match(first, /^QBR-/);

  // The console's line reaches the service by its address: the space is made, joining by code is on.
  const account = await h1.ipc('official_account');
  assert.equal(account.join, true);

  // A second computer joins with the space's code through its page, and then shows the hosted status.
  const h2 = await computer(env);
  for (const [name, row] of [['hosted-ways', ''], ['hosted-code', 'official_join'], ['hosted-pair', 'official_pair'], ['hosted-recover', 'official_recover']])
    await shootLooks(h2, name, async (p) => {
      await p.locator('.way[data-way="official"]').click();
      if (row) await p.locator(`.way[data-row="${row}"]`).click();
    });
  const page = await openSync(h2);
  const box = page.locator('#sync-box');
  await box.locator('.way[data-way="official"]').click();
  await box.locator('.way[data-row="official_join"]').click();
  await box.locator('[data-act="oj-go"]').click();
  assert.equal(await box.locator('#oj-code-msg').innerText(), '先填兑换码');
  await box.locator('#oj-code').fill(account.space);
  await box.locator('[data-act="oj-go"]').click();
  assert.equal(await box.locator('#sync-msg').innerText(), '输入同步密码');
  await box.locator('#sy-pw').fill(HOSTED_PASSWORD);
  await box.locator('#sy-name').fill('电脑乙');
  await box.locator('[data-act="oj-go"]').click();
  await toastSeen(page, '加入趣布同步了，别的电脑上的提醒和笔记正在过来');
  await box.locator('[data-row="official"]').waitFor({ timeout: 30_000 }).catch(async (e) => {
    console.log(JSON.stringify(await h2.ipc('sync_status')), await box.innerText());
    throw e;
  });
  await box.locator('[data-row="account"]').waitFor({ timeout: 30_000 });
  await shootLooks(h2, 'hosted-status', (p) => p.locator('#sync-box [data-row="account"]').waitFor());

  // The join switch: off after its dialog, on again with the sync password.
  await box.locator('[data-row="join"] [data-act="oh-join"]').click();
  let dlg = await dialog(page, '关掉「用兑换码加入」？');
  await dlg.locator('[data-act="jf-go"]').click();
  await toastSeen(page, '关掉了');
  assert.equal((await h2.ipc('official_account')).join_off, true);
  await box.locator('[data-row="join"] [data-act="oh-join"][aria-checked="false"]').waitFor();
  await box.locator('[data-row="join"] [data-act="oh-join"]').click();
  dlg = await dialog(page, '打开「用兑换码加入」');
  await dlg.locator('#jo-pw').fill(HOSTED_PASSWORD);
  await dlg.locator('[data-act="jo-go"]').click();
  await toastSeen(page, '打开了：新电脑填兑换码 + 同步密码就能加入');
  const reopened = await h2.ipc('official_account');
  assert.equal(reopened.join && !reopened.join_off, true);

  // A third recovers with the recovery code, keeping the password.
  const h3 = await computer(env);
  const p3 = await openSync(h3);
  const box3 = p3.locator('#sync-box');
  await box3.locator('.way[data-way="official"]').click();
  await box3.locator('.way[data-row="official_recover"]').click();
  await box3.locator('#sy-rc').fill(first);
  await box3.locator('#sy-name').fill('电脑丙');
  await box3.locator('[data-act="rc-go"]').click();
  await toastSeen(p3, '加入了，提醒和笔记正在过来');
  assert.equal(await storage(p3).then((s) => s.includes('QBR-')), false);
  const pcs = await h1.ipc('pc_list');
  assert.deepEqual(pcs.map((pc) => pc.name).sort(), ['电脑丙', '电脑乙', '电脑甲'].sort());

  // Deleting the server data sends the computer back to no sync.
  await box.locator('[data-act="oh-delete"]').click();
  dlg = await dialog(page, '删掉服务器上的数据？');
  await dlg.locator('[data-act="dl-go"]').click();
  assert.equal(await dlg.locator('#dl-err').innerText(), '输入同步密码');
  await dlg.locator('#dl-pw').fill(HOSTED_PASSWORD);
  await dlg.locator('[data-act="dl-go"]').click();
  await toastSeen(page, '服务器上的数据删掉了，这台电脑回到不同步');
  await box.locator('[data-row="way"]').waitFor({ timeout: 30_000 });
});
