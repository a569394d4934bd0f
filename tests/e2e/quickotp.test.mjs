// Adding two-factor codes in the quick box, in the browser on the real program: a pasted otpauth link, a
// migration link from another authenticator (stored and unsupported entries told apart), a pasted QR picture and
// a bare secret become the add row; Enter stores the new codes and shows the added card.
import { test, after, before } from './limits.mjs';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { migrationLink, openFlashPage, startBrowsing, streamOpen } from './support.mjs';

const { app, context, mainUrl, stop } = await startBrowsing();
after(stop);

const ipc = (command, args) => app.ipc(mainUrl, command, args);
const stored = async () => (await ipc('list_otps')).items;

// "JBSWY3DPEHPK3PXP" is the base32 form of these bytes.
const GITHUB_BYTES = [...Buffer.from('Hello!'), 0xde, 0xad, 0xbe, 0xef];

before(async () => {
  await ipc('add_otps', { items: [{ name: 'GitHub', acct: 'me@example.com', secret: 'JBSWY3DPEHPK3PXP', digits: 6, period: 30, algo: 'SHA1' }] });
});

const flashPage = () => openFlashPage(app, context);
const closed = (page) => page.waitForFunction(() => document.getElementById('stage').classList.contains('gone'));

test('a pasted otpauth link is offered with its code; Enter adds it and the added card copies it', async () => {
  const page = await flashPage();
  await page.locator('#inp').fill('otpauth://totp/ACME:alice@example.com?secret=GEZDGNBVGY3TQOJQGEZA&issuer=ACME');
  const row = page.locator('#r0.otpadd');
  await row.waitFor();
  assert.equal(await row.locator('.tt').textContent(), '添加 2FA：ACME（alice@example.com）');
  assert.equal(await row.locator('small').textContent(), '加好后网站要你确认的话，验证码就是右边这个');
  assert.match(await row.locator('.code').textContent(), /^\d{3} \d{3}$/);
  assert.match(await page.locator('#ft').textContent(), /↵添加/);

  await page.keyboard.press('Enter');
  const card = page.locator('#saved');
  await card.locator('b', { hasText: '加好了 ACME 的 2FA' }).waitFor();
  const acme = (await stored()).find((o) => o.name === 'ACME');
  assert.equal(acme.acct, 'alice@example.com');
  const lines = await card.locator('small').allTextContents();
  assert.match(lines[0], /^网站要你确认的话，验证码是 \d{6}$/);
  assert.equal(lines[1], '网站给的恢复码记下来了吗？手机丢了、趣布的数据没了，靠它登录。');

  await card.getByRole('button', { name: '复制验证码' }).click();
  const copied = card.getByRole('button', { name: '复制了' });
  await copied.waitFor();
  assert.equal(await copied.isDisabled(), true);
  assert.notEqual((await stored()).find((o) => o.name === 'ACME').used_at, null);

  await card.getByRole('button', { name: '恢复码记进笔记' }).click();
  await closed(page);
  assert.equal((await ipc('list_notes')).filter((n) => n.title === 'ACME 恢复码').length, 1);
  await page.close();
});

test('a migration link imports only its new codes, names the unsupported ones, and says when all are there', async () => {
  const page = await flashPage();
  const link = migrationLink([
    { secret: GITHUB_BYTES, name: 'GitHub:me@example.com', issuer: 'GitHub' },
    { secret: [...Buffer.from('bank-secret')], name: 'Bank:li@example.com', issuer: 'Bank' },
    { secret: [...Buffer.from('mail-secret')], name: 'mia@example.com', issuer: 'Mail' },
    { secret: [...Buffer.from('coin-secret')], name: 'OldCoin:li', issuer: 'OldCoin', kind: 1 },
  ]);
  await page.locator('#inp').fill(link);
  const row = page.locator('#r0.otpadd');
  await row.locator('.tt', { hasText: '导入 2 个 2FA' }).waitFor();
  assert.equal(await row.locator('small').textContent(), '从别的验证器搬过来；OldCoin 趣布不支持，留在原来的 App 里');

  await page.keyboard.press('Enter');
  await page.locator('#saved b', { hasText: '导入了' }).waitFor();
  assert.equal(await page.locator('#saved b').textContent(), '导入了 2 个 2FA');  // only the new codes were sent
  assert.equal(await page.locator('#saved').getByRole('button', { name: '复制验证码' }).count(), 0);
  const names = (await stored()).map((o) => `${o.name}/${o.acct}`);
  assert.deepEqual(names.filter((n) => /^(GitHub|Bank|Mail|OldCoin)\//.test(n)).sort(), ['Bank/li@example.com', 'GitHub/me@example.com', 'Mail/mia@example.com']);
  await page.getByRole('button', { name: '以后再说' }).click();
  await closed(page);

  // The same link again: every code is stored now, so there is nothing to import.
  await app.control('emit', { event: 'flash-open', payload: null, label: 'flash' });
  await page.locator('#stage:not(.gone)').waitFor();
  await page.locator('#inp').fill(link);
  await row.locator('.tt', { hasText: '这 3 个 2FA 都已经有了' }).waitFor();
  await page.keyboard.press('Enter');
  await page.locator('#msg', { hasText: '这 3 个 2FA 都已经有了' }).waitFor();
  assert.equal(await page.locator('#saved').isHidden(), true);
  assert.equal((await stored()).filter((o) => o.name === 'Bank').length, 1);
  await page.close();
});

test('a pasted QR picture of a link becomes the add row, and Enter adds it instead of saving a note', async () => {
  const page = await flashPage();
  // Drawn once with `qrencode -s 4 -m 2 -o otp-qr.png 'otpauth://totp/Picture:pic@example.com?secret=GEZDGNBVGY3TQOJQ&issuer=Picture'`.
  const png = [...readFileSync(new URL('./fixtures/otp-qr.png', import.meta.url))];
  await page.evaluate((bytes) => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(bytes)], 'qr.png', { type: 'image/png' }));
    document.getElementById('inp').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  }, png);
  const row = page.locator('#r0.otpadd');
  await row.waitFor();
  assert.equal(await row.locator('.tt').textContent(), '添加 2FA：Picture（pic@example.com）');
  assert.equal(await page.locator('#pics .note').textContent(), '认出来是 2FA 二维码：回车加进 2FA，不存成笔记');
  assert.equal(await page.locator('#r1 .tt').textContent(), '存成笔记');

  await page.keyboard.press('Enter');
  await page.locator('#saved b', { hasText: '加好了 Picture 的 2FA' }).waitFor();
  assert.equal((await stored()).filter((o) => o.name === 'Picture' && o.acct === 'pic@example.com').length, 1);
  assert.equal((await ipc('list_notes')).filter((n) => n.title === '截图').length, 0);
  assert.equal(await page.locator('#pics .pic').count(), 0);
  await page.keyboard.press('Escape');
  await closed(page);
  await page.close();
});

test('a bare secret is offered for naming in the main window', async () => {
  const page = await flashPage();
  await page.locator('#inp').fill('GEZD GNBV GY3T QOJ2');
  const row = page.locator('#r0.otpadd');
  await row.waitFor();
  assert.equal(await row.locator('.tt').textContent(), '添加 2FA：用这串密钥');
  assert.equal(await row.locator('small').textContent(), '回车后在主窗口里写个名字');
  const before = (await stored()).length;
  await page.keyboard.press('Enter');
  await closed(page);
  assert.equal((await stored()).length, before);
  await page.close();
});

test('opened by the 2FA shortcut: the 2FA placeholder and an empty filter; a kept sentence waits for the next opening', async () => {
  const page = await flashPage();
  await streamOpen(app, page);
  await page.locator('#inp').pressSequentially('明天交房租');
  // Closed keeping the sentence (as when the box loses the focus).
  await page.locator('#qset').click();
  await closed(page);
  // The 2FA shortcut opened it: the back end answers `take_flash_otp` with true once.
  let otp = 1;
  await page.route('**/ipc/take_flash_otp', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: String(otp-- > 0) }));
  await app.control('emit', { event: 'flash-open' });
  await page.waitForFunction(() => document.getElementById('inp').placeholder === '打名字筛选，回车复制验证码');
  assert.equal(await page.locator('#inp').inputValue(), '');
  await page.locator('#res .row.otp .tt', { hasText: 'GitHub' }).waitFor();
  await page.locator('#qset').click();
  await closed(page);

  await app.control('emit', { event: 'flash-open' });
  await page.waitForFunction(() => document.getElementById('inp').placeholder === '写一句话就记下来，打程序名就打开');
  assert.equal(await page.locator('#inp').inputValue(), '明天交房租');
  await page.close();
});
