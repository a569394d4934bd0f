// The main page's 2FA view on the real program: codes added from a pasted link, from typed fields and from a
// pasted QR picture (drawn in the browser), cards whose countdown runs and whose code changes with the time
// step, copying, pinning, renaming, reordering by dragging, deleting, the secret dialog whose QR code reads back
// as the same link, and the password-protected backup saved and read back. Screenshots of the view in each
// style and mode go to build/e2e-shots.
import { test, after, afterEach, before } from './limits.mjs';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import qrcode from 'qrcode-generator';
import { migrationLink, recordToasts, settled, startBrowsing, streamOpen } from './support.mjs';

const { app, context, mainUrl, stop } = await startBrowsing();
after(stop);

const shots = process.env.QUIBRA_SHOTS ?? new URL('../../build/e2e-shots/', import.meta.url).pathname;
const ipc = (command, args) => app.ipc(mainUrl, command, args);
const stored = async () => (await ipc('list_otps')).items;
const byName = async (name) => (await stored()).find((o) => o.name === name);
const add = (items) => ipc('add_otps', { items: items.map((i) => ({ acct: '', digits: 6, period: 30, algo: 'SHA1', ...i })) });
const clear = async () => {
  for (const o of await stored()) await ipc('delete_otp', { id: o.id });
};

// 10:00:00 in Shanghai: a fresh 30-s time step for the back end.
const NOW = '2030-05-06 10:00:00';

before(() => recordToasts(context));

const opened = [];
afterEach(async () => {
  for (const page of opened.splice(0)) await page.close().catch(() => {});
  await clear();
});

/** The main page on its 2FA view, its event stream open. */
async function openOtpView({ clock = null, dark = false, width = 1100, height = 760 } = {}) {
  assert.equal((await app.control('clock', { now: NOW })).status, 200);
  const page = await context.newPage();
  opened.push(page);
  await page.setViewportSize({ width, height });
  await page.emulateMedia({ colorScheme: dark ? 'dark' : 'light', reducedMotion: 'reduce' });
  if (clock) await page.clock.install({ time: clock });
  await page.goto(mainUrl);
  await page.locator('#greet').waitFor();
  await streamOpen(app, page);
  await page.locator('.sbar .nv[data-view="otp"]').click();
  await page.locator('.pg[data-view="otp"]:not([hidden]) #otp-list').waitFor();
  return page;
}

/** Waits for a toast with exactly this text among those the page showed since the last one this helper saw. */
const toasted = (page, text) =>
  page
    .waitForFunction((t) => {
      const at = window.__toasts.indexOf(t, window.__toastsSeen ?? 0);
      if (at < 0) return false;
      window.__toastsSeen = at + 1;
      return true;
    }, text, { timeout: 30_000 })
    .catch(async () => {
      assert.fail(`no toast «${text}»: ${JSON.stringify(await page.evaluate(() => window.__toasts))}`);
    });

const card = (page, name) => page.locator('#otp-list .oc', { has: page.locator('.ot b', { hasText: new RegExp(`^${name}$`) }) });

/** Pastes text (or a PNG's bytes) into the element as the clipboard would. */
async function paste(page, selector, { text = '', png = null } = {}) {
  await page.locator(selector).evaluate((el, { text, png }) => {
    const dt = new DataTransfer();
    if (text) dt.setData('text/plain', text);
    if (png) dt.items.add(new File([new Uint8Array(png)], 'shot.png', { type: 'image/png' }));
    el.focus();
    el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  }, { text, png });
}

/** A screenshot-like PNG of the QR code of a text, drawn in the page: 4-pixel modules, a quiet zone of 4 modules. */
async function qrPng(page, text) {
  const code = qrcode(0, 'M');
  code.addData(text, 'Byte');
  code.make();
  const n = code.getModuleCount();
  const dark = Array.from({ length: n }, (_, r) => Array.from({ length: n }, (_, c) => code.isDark(r, c)));
  return page.evaluate(async (dark) => {
    const cell = 4;
    const size = (dark.length + 8) * cell;
    const canvas = document.createElement('canvas');
    canvas.width = size + 60;
    canvas.height = size + 40;
    const g = canvas.getContext('2d');
    g.fillStyle = '#fff';
    g.fillRect(0, 0, canvas.width, canvas.height);
    g.fillStyle = '#000';
    dark.forEach((row, r) => row.forEach((on, c) => on && g.fillRect(30 + (c + 4) * cell, 20 + (r + 4) * cell, cell, cell)));
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    return [...new Uint8Array(await blob.arrayBuffer())];
  }, dark);
}

test('a pasted otpauth link is recognised and added; typed fields need a secret and a name', async () => {
  const page = await openOtpView();
  assert.equal(await page.locator('#otp-list .empty b').textContent(), '还没有 2FA');
  await page.locator('#otp-new').click();
  assert.equal(await page.locator('#otp-add h4').textContent(), '添加 2FA');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'oa-drop');

  // Typed fields first: the errors, in order.
  await page.locator('#oa-submit').click();
  assert.equal(await page.locator('#oa-err').textContent(), '先填密钥，或者粘贴二维码截图');
  await page.locator('#oa-secret').fill('GEZDGNBVGY3TQOJQ');
  await page.locator('#oa-submit').click();
  assert.equal(await page.locator('#oa-err').textContent(), '先写上名字');

  // A link pasted while the secret field has the focus is still taken as a link.
  await paste(page, '#oa-secret', { text: 'otpauth://totp/ACME:alice@example.com?secret=JBSWY3DPEHPK3PXP&issuer=ACME' });
  await page.locator('#oa-found p', { hasText: '认出来了：' }).waitFor();
  assert.equal(await page.locator('#oa-found li b').textContent(), 'ACME');
  assert.equal(await page.locator('#oa-found li small').textContent(), 'alice@example.com');
  assert.match(await page.locator('#oa-found li .ocode').textContent(), /^\d{3} \d{3}$/);
  // Plain text pasted into the name field stays ordinary typing.
  await paste(page, '#oa-name', { text: 'GitHub' });
  assert.equal(await page.locator('#oa-found li b').textContent(), 'ACME');

  await page.locator('#oa-submit').click();
  await toasted(page, '加好了 1 个 2FA');
  assert.equal(await page.locator('#otp-add').isHidden(), true);
  const acme = await byName('ACME');
  assert.equal(acme.acct, 'alice@example.com');
  await card(page, 'ACME').waitFor();
  assert.equal(await card(page, 'ACME').locator('.ocode').textContent(), `${acme.code.slice(0, 3)} ${acme.code.slice(3)}`);
  assert.equal(await page.locator('#otp-sub').textContent(), '1 个');
  assert.equal(await page.locator('#n-otp').textContent(), '1');

  // The same link again: nothing new to add.
  await page.locator('#otp-new').click();
  await paste(page, '#oa-drop', { text: 'otpauth://totp/ACME:alice@example.com?secret=JBSWY3DPEHPK3PXP&issuer=ACME' });
  await page.locator('#oa-found .oa-have', { hasText: '已经有了' }).waitFor();
  await page.locator('#oa-submit').click();
  assert.equal(await page.locator('#oa-err').textContent(), '都已经有了，没有重复加');

  // A bare secret fills the secret field; typed name and options make the entry.
  await paste(page, '#oa-drop', { text: 'GEZD GNBV GY3T QOJ2' });
  await page.waitForFunction(() => document.activeElement?.id === 'oa-name');
  assert.equal(await page.locator('#oa-secret').inputValue(), 'GEZDGNBVGY3TQOJ2');
  await page.locator('#oa-name').fill('Mail');
  await page.locator('.oa-more summary').click();
  await page.locator('#oa-digits').selectOption('8');
  await page.locator('#oa-name').press('Enter');
  await toasted(page, '加好了 1 个 2FA');
  const mail = await byName('Mail');
  assert.equal(mail.digits, 8);
  await card(page, 'Mail').locator('.ocode', { hasText: /^\d{4} \d{4}$/ }).waitFor();

  // Escape closes the form without adding.
  await page.locator('#otp-new').click();
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#otp-add').isHidden(), true);
});

test('a secret handed over from the quick box opens the add form with the secret filled in and the name to write', async () => {
  const page = await openOtpView();
  await page.locator('.sbar .nv[data-view="today"]').click();
  // As the quick box does with a bare secret.
  await app.ipc(await app.open('flash'), 'open_main_nav', { view: 'otp', noteId: null, reminderId: null, sub: 'add', row: null, find: 'GEZDGNBVGY3TQOJ2' });
  await page.locator('#otp-add h4', { hasText: '添加 2FA' }).waitFor();
  assert.equal(await page.locator('.pg[data-view="otp"]').isVisible(), true);
  assert.equal(await page.locator('#oa-secret').inputValue(), 'GEZDGNBVGY3TQOJ2');
  await page.waitForFunction(() => document.activeElement?.id === 'oa-name');
  await page.keyboard.type('Dropbox');
  await page.keyboard.press('Enter');
  await toasted(page, '加好了 1 个 2FA');
  assert.equal((await byName('Dropbox')).digits, 6);
});

test('a QR picture of a migration link with one stored code offers and adds the other two', async () => {
  await add([{ name: 'GitHub', acct: 'me@example.com', secret: 'JBSWY3DPEHPK3PXP' }]);
  const page = await openOtpView();
  await page.locator('#otp-import').click();
  assert.equal(await page.locator('#otp-add h4').textContent(), '从别的验证器搬过来');
  assert.equal(await page.locator('#oa-name').count(), 0);
  // The first entry's secret bytes are those of the stored GitHub code ("JBSWY3DPEHPK3PXP" in base32).
  const link = migrationLink([
    { secret: [...Buffer.from('Hello!'), 0xde, 0xad, 0xbe, 0xef], name: 'GitHub:me@example.com', issuer: 'GitHub' },
    { secret: [...Buffer.from('bank-secret')], name: 'Bank:li@example.com', issuer: 'Bank' },
    { secret: [...Buffer.from('mail-secret')], name: 'mia@example.com', issuer: 'Mail' },
  ]);
  const png = await qrPng(page, link);
  await paste(page, '#oa-drop', { png });
  await page.locator('#oa-found p', { hasText: '认出 3 个：' }).waitFor();
  assert.equal(await page.locator('#oa-submit').textContent(), '添加 2 个');
  assert.deepEqual(await page.locator('#oa-found li b').allTextContents(), ['GitHub', 'Bank', 'Mail']);
  await page.locator('#oa-submit').click();
  await toasted(page, '加好了 2 个 2FA');
  const names = (await stored()).map((o) => o.name).sort();
  assert.ok(names.includes('Bank') && names.includes('Mail'));

  // A picture without any QR code says so.
  await page.locator('#otp-new').click();
  const blank = await page.evaluate(async () => {
    const c = document.createElement('canvas');
    c.width = 80;
    c.height = 60;
    const g = c.getContext('2d');
    g.fillStyle = '#fff';
    g.fillRect(0, 0, 80, 60);
    const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
    return [...new Uint8Array(await blob.arrayBuffer())];
  });
  await paste(page, '#oa-drop', { png: blank });
  await page.locator('#oa-found', { hasText: '这张图里没认出 2FA 的二维码，换一张截清楚点的试试' }).waitFor();
});

test('the countdown runs down each second, warns in its last five, and a new step brings the next code', async (t) => {
  await add([{ name: 'Cloud', secret: 'GEZDGNBVGY3TQOJQGEZA' }]);
  // The back end 20 s into a step: 10 s left. Both clocks stand still while the page loads, so that no loading
  // time (however slow the machine) moves either past the second the test counts from: the back end's until the
  // test sets it again, the page's a moment after it is installed.
  assert.equal((await app.control('clock', { now: '2030-05-06 10:00:20', frozen: true })).status, 200);
  t.after(() => app.control('clock', { now: NOW }));
  const page = await context.newPage();
  opened.push(page);
  await page.clock.install({ time: new Date('2030-05-06T10:00:20+08:00') });
  await page.clock.pauseAt(new Date('2030-05-06T10:00:21+08:00'));
  await page.goto(mainUrl);
  await page.locator('#greet').waitFor();
  await page.locator('.sbar .nv[data-view="otp"]').click();
  const c = card(page, 'Cloud');
  await c.waitFor();
  const first = await c.locator('.ocode').textContent();
  const offset = async () => Number(await c.locator('.ring .fg').getAttribute('stroke-dashoffset'));
  const full = 2 * Math.PI * 9;
  assert.equal(await c.locator('.ocode').getAttribute('class'), 'ocode num');
  const atStart = await offset();
  assert.ok(atStart > full * 0.6 && atStart < full * 0.72, `about a third left: ${atStart}`);

  await page.clock.runFor(2000);
  assert.ok((await offset()) > atStart, 'the ring empties');
  await page.clock.runFor(3500);
  await c.locator('.ocode.soon').waitFor();
  assert.match(await c.locator('.ring').getAttribute('class'), /soon/);

  // The step ends: the list is fetched again and shows the next code, no longer warning.
  assert.equal((await app.control('clock', { now: '2030-05-06 10:00:31', frozen: true })).status, 200);
  const next = (await byName('Cloud')).code;
  await page.clock.runFor(5000);
  await c.locator('.ocode:not(.soon)').waitFor();
  assert.equal(await c.locator('.ocode').textContent(), `${next.slice(0, 3)} ${next.slice(3)}`);
  assert.notEqual(first, await c.locator('.ocode').textContent());
});

test('a click copies; pin, rename, drag to reorder and delete act on the stored codes', async () => {
  await add([{ name: 'Alpha', secret: 'GEZDGNBVGY3TQOJQ' }, { name: 'Beta', secret: 'GEZDGNBVGY3TQOJR' }, { name: 'Gamma', secret: 'GEZDGNBVGY3TQOJS' }]);
  const page = await openOtpView();
  const order = async () => (await stored()).map((o) => o.name);
  const shownOrder = () => page.locator('#otp-list .oc .ot b').allTextContents();
  await card(page, 'Gamma').waitFor();
  assert.deepEqual(await shownOrder(), ['Alpha', 'Beta', 'Gamma']);

  await card(page, 'Beta').locator('.ot').click();
  await toasted(page, '复制了 Beta 的验证码，20 秒后从剪贴板里清掉');
  assert.notEqual((await byName('Beta')).used_at, null);

  // Dropping a card on itself changes nothing; dropping Gamma on Alpha puts it first.
  await card(page, 'Beta').dragTo(card(page, 'Beta'));
  assert.deepEqual(await order(), ['Alpha', 'Beta', 'Gamma']);
  await card(page, 'Gamma').dragTo(card(page, 'Alpha'));
  await toasted(page, '顺序换好了');
  assert.deepEqual(await order(), ['Gamma', 'Alpha', 'Beta']);
  await page.waitForFunction(() => [...document.querySelectorAll('#otp-list .oc .ot b')].map((b) => b.textContent).join() === 'Gamma,Alpha,Beta');
  assert.equal(await page.locator('#otp-list .oc.drag, #otp-list .oc.drop').count(), 0);

  await card(page, 'Beta').hover();
  await card(page, 'Beta').locator('[data-opin]').click();
  await toasted(page, 'Beta 放在最前面了');
  await page.waitForFunction(() => document.querySelector('#otp-list .oc .ot b')?.textContent === 'Beta');
  assert.equal((await byName('Beta')).pinned, true);
  assert.equal(await card(page, 'Beta').locator('.opin').count(), 1);

  // Rename: Escape leaves the name; Enter stores the new name and account.
  await card(page, 'Alpha').hover();
  await card(page, 'Alpha').locator('[data-oren]').click();
  const form = page.locator('#otp-list .oc.ren');
  await page.waitForFunction(() => document.activeElement?.classList.contains('oren-name'));
  assert.equal(await form.locator('.oren-name').getAttribute('placeholder'), '比如 GitHub');
  await page.keyboard.type('Nope');
  await page.keyboard.press('Escape');
  await card(page, 'Alpha').locator('.ocode').waitFor();
  await card(page, 'Alpha').hover();
  await card(page, 'Alpha').locator('[data-oren]').click();
  await form.locator('.oren-name').fill('Alpha Bank');
  await form.locator('.oren-acct').fill('li@example.com');
  await form.locator('.oren-acct').press('Enter');
  await card(page, 'Alpha Bank').locator('.ot small', { hasText: 'li@example.com' }).waitFor();
  assert.equal((await stored()).find((o) => o.acct === 'li@example.com').name, 'Alpha Bank');

  // Delete needs a second click.
  await card(page, 'Gamma').hover();
  const del = card(page, 'Gamma').locator('[data-odel]');
  await del.click();
  assert.equal(await del.textContent(), '再点一次删掉');
  assert.ok(await byName('Gamma'));
  await del.click();
  await toasted(page, '删掉了 Gamma，回收站里留 30 天');
  assert.equal(await byName('Gamma'), undefined);
  assert.ok((await ipc('list_trash')).otps.some((o) => o.name === 'Gamma'));
  await page.waitForFunction(() => document.querySelectorAll('#otp-list .oc').length === 2);

  // The tip banner goes for good with "知道了".
  await page.locator('#otp-banner', { hasText: '点卡片复制验证码。平时在快捷框里打 2fa' }).waitFor();
  await page.locator('#otp-banner button', { hasText: '知道了' }).click();
  assert.equal(await page.locator('#otp-banner').isHidden(), true);
  assert.equal(await page.evaluate(() => localStorage.getItem('otp-tip-off')), '1');
});

test('the secret dialog shows the secret in groups and a QR code that reads back as the same link', async () => {
  await add([{ name: 'Vault', acct: 'me@example.com', secret: 'JBSWY3DPEHPK3PXP' }]);
  const page = await openOtpView();
  await card(page, 'Vault').hover();
  await card(page, 'Vault').locator('[data-osec]').click();
  const dlg = page.locator('#dlg .dialog');
  assert.equal(await dlg.locator('h4').textContent(), '查看「Vault」的密钥？');
  await dlg.getByRole('button', { name: '查看' }).click();
  await dlg.locator('h4', { hasText: '「Vault」的密钥 · me@example.com' }).waitFor();
  assert.equal(await dlg.locator('.osrow code').first().textContent(), 'JBSW Y3DP EHPK 3PXP');
  const uri = (await ipc('otp_secret', { id: (await byName('Vault')).id })).uri;
  assert.equal(await dlg.locator('.osrow code').nth(1).textContent(), uri);
  assert.match(await dlg.locator('[data-act="close"]').textContent(), /^关上（60 秒后自己关）$/);

  // The drawn QR code, as a picture, is recognised by the back end as this very entry.
  const png = await dlg.locator('.osqr svg').evaluate(async (svg) => {
    const img = new Image();
    img.src = `data:image/svg+xml,${encodeURIComponent(svg.outerHTML)}`;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width * 2 + 40;
    c.height = img.height * 2 + 40;
    const g = c.getContext('2d');
    g.fillStyle = '#fff';
    g.fillRect(0, 0, c.width, c.height);
    g.imageSmoothingEnabled = false;
    g.drawImage(img, 20, 20, img.width * 2, img.height * 2);
    const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
    return [...new Uint8Array(await blob.arrayBuffer())];
  });
  const res = await fetch(`${app.base}/ipc/otp_scan`, {
    method: 'POST',
    headers: { 'x-quibra-token': new URL(mainUrl).searchParams.get('t'), 'content-type': 'image/png' },
    body: Buffer.from(png),
  });
  const found = await res.json();
  assert.equal(res.status, 200, JSON.stringify(found));
  assert.deepEqual(found.items.map((i) => [i.name, i.acct, i.secret, i.exists]), [['Vault', 'me@example.com', 'JBSWY3DPEHPK3PXP', true]]);

  await dlg.locator('[data-scopy="0"]').click();
  await toasted(page, '复制好了，20 秒后从剪贴板清掉');
  await dlg.locator('[data-act="close"]').click();
  assert.equal(await page.locator('#dlg').isHidden(), true);
});

test('the secret dialog closes itself after 60 seconds', async () => {
  await add([{ name: 'Timer', secret: 'JBSWY3DPEHPK3PXQ' }]);
  const page = await context.newPage();
  opened.push(page);
  // Stopped before the page loads, so that the dialog's minute counts from a known second on any machine.
  await page.clock.install({ time: new Date('2030-05-06T10:00:00+08:00') });
  await page.clock.pauseAt(new Date('2030-05-06T10:00:01+08:00'));
  await page.goto(mainUrl);
  await page.locator('#greet').waitFor();
  await page.locator('.sbar .nv[data-view="otp"]').click();
  await card(page, 'Timer').hover();
  await card(page, 'Timer').locator('[data-osec]').click();
  await page.locator('#dlg').getByRole('button', { name: '查看' }).click();
  const close = page.locator('#dlg [data-act="close"]');
  await close.waitFor();
  await page.clock.runFor(1000);
  await page.locator('#dlg [data-act="close"]', { hasText: /后自己关/ }).waitFor();
  assert.match(await close.textContent(), /^关上（5\d 秒后自己关）$/);
  await page.clock.runFor(60_000);
  await page.locator('#dlg').waitFor({ state: 'hidden' });
});

test('screenshots of the 2FA view, its add form and its secret dialog in each style, light and dark', async () => {
  mkdirSync(shots, { recursive: true });
  const settings = await ipc('get_settings');
  for (const style of ['warm', 'simple', 'calm']) {
    for (const theme of ['light', 'dark']) {
      await add([
        { name: 'GitHub', acct: 'me@example.com', secret: 'JBSWY3DPEHPK3PXP' },
        { name: '阿里云', acct: 'li@example.com', secret: 'GEZDGNBVGY3TQOJQ' },
        { name: 'Steam 家庭', secret: 'GEZDGNBVGY3TQOJR', digits: 8 },
      ]);
      await ipc('save_settings', { settings: { ...settings, style, theme } });
      const page = await openOtpView({ dark: theme === 'dark' });
      await page.waitForFunction(
        ([s, t]) => (document.documentElement.getAttribute('data-style') ?? 'warm') === s && document.documentElement.getAttribute('data-mode') === t,
        [style, theme],
      );
      await card(page, 'GitHub').waitFor();
      await card(page, '阿里云').hover();
      await settled(page);
      await page.screenshot({ path: `${shots}otp-${style}-${theme}.png` });
      await page.locator('#otp-import').click();
      await paste(page, '#oa-drop', { text: migrationLink([
        { secret: [...Buffer.from('Hello!'), 0xde, 0xad, 0xbe, 0xef], name: 'GitHub:me@example.com', issuer: 'GitHub' },
        { secret: [...Buffer.from('bank-secret')], name: 'Bank:li@example.com', issuer: 'Bank' },
      ]) });
      await page.locator('#oa-found li').nth(1).waitFor();
      await settled(page);
      await page.screenshot({ path: `${shots}otp-add-${style}-${theme}.png` });
      await page.keyboard.press('Escape');
      await card(page, 'GitHub').hover();
      await card(page, 'GitHub').locator('[data-osec]').click();
      await page.locator('#dlg').getByRole('button', { name: '查看' }).click();
      await page.locator('#dlg .osqr svg').waitFor();
      await settled(page);
      await page.screenshot({ path: `${shots}otp-secret-${style}-${theme}.png` });
      await page.close();
      await clear();
    }
  }
  await ipc('save_settings', { settings });
});
