// The settings view and the trash view of the main page on the real program: every control stores its setting
// through `save_settings` and a second open main page follows; the settings search by words and by pinyin
// initials; the shortcut recorder; the category editor; export and restore, the 2FA backup's dialogs and the
// diagnostics through scripted pickers; the trash restoring and purging. Screenshots of every section in the
// three styles, light and dark, go to /tmp/shots-settings/ for people to look at.
import { test, after, afterEach, before } from './limits.mjs';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, openPageAt, recordToasts, startBrowsing, streamOpen } from './support.mjs';

const { app, context, mainUrl, stop } = await startBrowsing();
after(stop);

const NOW = '2030-05-06 10:00:00';
const shots = '/tmp/shots-settings';
const ipc = (command, args) => app.ipc(mainUrl, command, args);
const settings = () => ipc('get_settings');

before(async () => {
  await recordToasts(context);
  assert.equal((await app.control('clock', { now: NOW })).status, 200);
  // The suggested export place and the diagnostics' place are the user's documents and desktop folders.
  for (const folder of ['Documents', 'Desktop']) mkdirSync(join(app.home, folder), { recursive: true });
});

const opened = [];
afterEach(async () => {
  for (const page of opened.splice(0)) await page.close().catch(() => {});
});

/** A main page showing the settings at `sec`, its event stream open. */
async function openSettings(sec = 'general', size = {}) {
  const page = await openPageAt(context, mainUrl, { ...size, at: new Date('2030-05-06T10:00:00+08:00') });
  opened.push(page);
  await page.locator('#greet').waitFor();
  await streamOpen(app, page);
  await page.locator('.nv[data-view="settings"]').click();
  await section(page, sec);
  return page;
}

async function section(page, sec) {
  await page.locator(`.snav .sn[data-sec="${sec}"]`).click();
  await page.locator(`.spage[data-page="${sec}"]`).waitFor();
}

/** Waits for a toast with the text among those shown on the page so far. */
async function toastSeen(page, text) {
  await page.waitForFunction((t) => (window.__toasts ?? []).some((x) => x.includes(t)), text, { timeout: 30_000 }).catch(async () => {
    assert.fail(`no toast ${text}: ${JSON.stringify(await page.evaluate(() => window.__toasts))}`);
  });
}

/** Waits for the modal dialog with that title; a failure tells what the dialog layer and the toasts showed. */
async function dialog(page, title) {
  await page.locator('#modal h4', { hasText: title }).waitFor({ timeout: 30_000 }).catch(async () => {
    const state = await page.evaluate(() => ({
      modal: document.getElementById('modal')?.innerText,
      fields: [...document.querySelectorAll('#modal input')].map((i) => `${i.id}=${i.value}`),
      toasts: window.__toasts,
    }));
    assert.fail(`no dialog ${title}: ${JSON.stringify(state)}`);
  });
}

const inRow = (page, id, sel, o) => page.locator(`.spage [data-row="${id}"] ${sel}`, o).first();

// Every control of the sections, as a table: the section, the row, what is done to its control, the settings
// field it stores and the value it must hold, and how a page shows that value.
const path = (field) => (s) => field.split('.').reduce((v, k) => v?.[k], s);
const CONTROLS = [
  { sec: 'general', row: 'autostart', kind: 'switch', field: 'autostart' },
  { sec: 'general', row: 'flash_selection', kind: 'switch', field: 'flash_selection' },
  { sec: 'general', row: 'otp_paste', kind: 'switch', field: 'otp_paste' },
  { sec: 'general', row: 'theme', kind: 'seg', value: 'dark', field: 'theme' },
  { sec: 'general', row: 'font_size', kind: 'seg', value: 'l', field: 'font_size' },
  { sec: 'general', row: 'motion', kind: 'seg', value: 'reduce', field: 'motion' },
  { sec: 'general', row: 'mascot', kind: 'switch', field: 'mascot' },
  { sec: 'general', row: 'style', kind: 'card', value: 'calm', field: 'style' },
  { sec: 'remind', row: 'snooze_min', kind: 'select', value: '15', stored: 15, field: 'snooze_min' },
  { sec: 'remind', row: 'ring_every_min', kind: 'select', value: '10', stored: 10, field: 'ring_every_min' },
  { sec: 'remind', row: 'auto_focus', kind: 'switch', field: 'auto_focus' },
  { sec: 'remind', row: 'sound_kind', kind: 'select', value: 'bell', field: 'sound_kind' },
  { sec: 'remind', row: 'sound_urgent', kind: 'select', value: 'alarm', field: 'sound_urgent' },
  { sec: 'remind', row: 'sound_volume', kind: 'select', value: '100', stored: 100, field: 'sound_volume' },
  { sec: 'remind', row: 'sound_loop', kind: 'switch', field: 'sound_loop' },
  { sec: 'remind', row: 'morning', kind: 'switch', field: 'morning' },
  { sec: 'remind', row: 'wrap', kind: 'select', value: '20:30', field: 'wrap_time' },
  { sec: 'remind', row: 'wrap', kind: 'switch', field: 'wrap' },
  { sec: 'remind', row: 'sound', kind: 'switch', field: 'sound' },
  { sec: 'quick', row: 'pin_rows', kind: 'select', value: '3', stored: 3, field: 'pin_rows' },
  { sec: 'quick', row: 'flash_space', kind: 'switch', field: 'flash_space' },
  { sec: 'quick', row: 'calc', kind: 'switch', field: 'calc' },
  { sec: 'quick', row: 'src_store', kind: 'launcher-switch', field: 'launcher.off', stored: ['store'] },
  { sec: 'widget', row: 'part_toread', kind: 'launcher-switch', field: 'widget_hide', stored: ['toread'] },
  { sec: 'widget', row: 'widget', kind: 'switch', field: 'widget' },
  { sec: 'ai', row: 'ai_base', kind: 'fill', value: 'http://127.0.0.1:9/v1', field: 'ai_base' },
  { sec: 'ai', row: 'ai_model', kind: 'fill', value: 'deepseek-reasoner', field: 'ai_model' },
  { sec: 'ai', row: 'ai_key', kind: 'fill', value: 'sk-test-123', field: 'ai_key' },
  { sec: 'ai', row: 'sync_ai_key', kind: 'switch', field: 'sync_ai_key' },
  { sec: 'about', row: 'auto_update', kind: 'switch', field: 'auto_update' },
];

/** The value a control shows on a page. */
async function shown(page, c) {
  const el = (sel) => inRow(page, c.row, sel);
  switch (c.kind) {
    case 'switch':
    case 'launcher-switch':
      return (await el('[role="switch"]').getAttribute('aria-checked')) === 'true';
    case 'seg':
      return el('.seg [aria-pressed="true"]').getAttribute('data-value');
    case 'card':
      return page.locator('.lc.on').getAttribute('data-value');
    case 'select':
      return el(`select[data-set="${c.field}"]`).inputValue();
    case 'fill':
      return el('input').inputValue();
  }
  throw new Error(c.kind);
}

test('every control stores its setting and a second open main page shows the change', async () => {
  const a = await openSettings();
  const b = await openSettings();
  for (const c of CONTROLS) {
    const what = `${c.sec}/${c.row}/${c.field}`;
    if ((await a.locator(`.spage[data-page="${c.sec}"]`).count()) === 0) await section(a, c.sec);
    if ((await b.locator(`.spage[data-page="${c.sec}"]`).count()) === 0) await section(b, c.sec);
    const before = path(c.field)(await settings());
    const el = (sel) => inRow(a, c.row, sel);
    let want;
    switch (c.kind) {
      case 'switch':
        want = c.field === 'mascot' ? false : !before;
        await el('[role="switch"]').click();
        break;
      case 'launcher-switch':
        want = c.stored;
        await el('[role="switch"]').click();
        break;
      case 'seg':
        want = c.value;
        await el(`.seg [data-value="${c.value}"]`).click();
        break;
      case 'card':
        want = c.value;
        await a.locator(`.lc[data-value="${c.value}"]`).click();
        break;
      case 'select':
        want = c.stored ?? c.value;
        await el(`select[data-set="${c.field}"]`).selectOption(c.value);
        break;
      case 'fill':
        want = c.value;
        await el('input').fill(c.value);
        await el('input').press('Tab');
        break;
    }
    assert.notDeepEqual(before, want, `${what} starts at another value`);
    await eventually(async () => JSON.stringify(path(c.field)(await settings())) === JSON.stringify(want), `${what} stored`);
    const shownWant = c.kind === 'select' ? c.value : c.kind === 'launcher-switch' ? false : want;
    await eventually(async () => JSON.stringify(await shown(b, c)) === JSON.stringify(shownWant), `${what} shown on the second page`);
  }
  // The look changes reached the other page's document too.
  assert.equal(await b.evaluate(() => document.documentElement.getAttribute('data-style')), 'calm');
  assert.equal(await b.evaluate(() => document.documentElement.getAttribute('data-mode')), 'dark');
  // With the sound off, its rows are gone.
  await section(a, 'remind');
  assert.equal(await a.locator('[data-row="sound_kind"]').count(), 0);
  await ipc('save_settings', { settings: { ...(await settings()), style: 'warm', theme: 'light', font_size: 'm', motion: 'on', mascot: null, sound: true } });
});

test('the settings search finds rows by words and by pinyin initials, opens a hit and flashes its row', async () => {
  const page = await openSettings('about');
  await page.keyboard.press('Control+f');
  await page.waitForFunction(() => document.activeElement?.id === 'set-q');
  await page.keyboard.type('alt空格');
  await page.locator('.sres .sr').first().waitFor();
  assert.equal(await page.locator('.sres .sr').first().getAttribute('aria-label'), '通用 › 快捷框');
  assert.equal(await page.locator('.snav .sn[aria-current="true"]').count(), 0);
  await page.keyboard.press('Enter');
  await page.locator('.spage[data-page="general"] [data-row="hk_flash"].flash').waitFor();
  assert.equal(await page.inputValue('#set-q'), '');

  // Pinyin initials: kjkwz is 快捷框位置, marked in full; arrows move the choice and wrap.
  await page.fill('#set-q', 'kjkwz');
  await page.locator('.sres .sr').first().waitFor();
  assert.equal(await page.locator('.sres .sr').first().getAttribute('aria-label'), '通用 › 快捷框位置');
  assert.deepEqual(await page.locator('.sres .sr').first().locator('mark').allTextContents(), ['快捷框位置']);
  await page.fill('#set-q', '导出');
  await page.locator('.sres .sr').first().waitFor();
  const hits = await page.locator('.sres .sr').count();
  await page.locator('#set-q').press('ArrowUp');
  assert.equal(await page.locator(`.sres .sr[data-hit="${hits - 1}"]`).getAttribute('aria-selected'), 'true');
  await page.locator('#set-q').press('ArrowDown');
  assert.equal(await page.locator('.sres .sr[data-hit="0"]').getAttribute('aria-selected'), 'true');
  await page.locator('.sres .sr', { hasText: '导出诊断信息' }).click();
  await page.locator('.spage[data-page="about"] [data-row="diag"]').waitFor();

  // The sync settings are found too; no hit, then Escape back to the section.
  await page.fill('#set-q', '同步方式');
  await page.locator('.sres .sr[aria-label="同步 › 同步方式"]').waitFor();
  await page.fill('#set-q', '没有这一项的设置');
  await page.locator('.snone', { hasText: '没找到呀，换个说法试试？' }).waitFor();
  await page.locator('#set-q').press('Escape');
  await page.locator('.spage[data-page="about"]').waitFor();
});

test('shortcuts are recorded, refused when taken by another, applied from alt-space and cleared', async () => {
  const page = await openSettings('general');
  const key = (id) => page.locator(`[data-act="hk"][data-hk="${id}"]`);
  await key('hk_qnote').click();
  await page.locator('[data-hk="hk_qnote"].rec').waitFor();
  await page.keyboard.press('Control');
  assert.equal(await key('hk_qnote').textContent(), '按下想用的组合键…');
  await page.keyboard.press('KeyJ');
  assert.equal(await key('hk_qnote').textContent(), '要带 Ctrl / Alt / Shift / Win');
  await page.keyboard.press('Control+Alt+KeyJ');
  await eventually(async () => (await settings()).hk_qnote === 'Ctrl+Alt+J', 'the shortcut is stored');
  await page.locator('#hk-msg', { hasText: '换成 Ctrl + Alt + J 了' }).waitFor();

  // The same combination for another field is refused without saving.
  const flash = (await settings()).hk_flash;
  await key('hk_main').click();
  await page.keyboard.press('Control+Alt+KeyJ');
  await page.locator('[data-hk="hk_main"]', { hasText: '和「快速记笔记」重复了' }).waitFor();
  assert.notEqual((await settings()).hk_main, 'Ctrl+Alt+J');
  // A swallowed Alt+Space arrives as `alt-space` and is applied while recording.
  await app.control('emit', { event: 'alt-space', payload: 'Alt+Shift+Space', label: 'main' });
  await eventually(async () => (await settings()).hk_main === 'Alt+Shift+Space', 'alt-space applied');
  await key('hk_qnote').click();
  await page.keyboard.press('Backspace');
  await eventually(async () => (await settings()).hk_qnote === '', 'cleared');
  await page.locator('#hk-msg', { hasText: '清掉了，从托盘或主窗口里也能打开' }).waitFor();
  assert.equal((await settings()).hk_flash, flash);
});

test('the category editor adds, renames, recolours and deletes a reminder category', async () => {
  const page = await openSettings('remind');
  await page.locator('#tag-rows [data-act="cat-open"]').click();
  await page.locator('[data-add="tag"]').fill('家里');
  await page.locator('[data-add="tag"]').press('Enter');
  await toastSeen(page, '加好了「家里」');
  const tag = (await settings()).tags.find((t) => t.name === '家里');
  assert.ok(tag && /^t[0-9a-z]+$/.test(tag.id));
  await ipc('save_reminder', { reminder: { title: '修水管', due_at: '2030-05-07 09:00', tag: tag.id } });
  const catRow = page.locator(`.catrow[data-cat="tag:${tag.id}"]`);
  await catRow.locator('[data-act="cat-rename"]').click();
  await page.locator(`[data-rename="tag:${tag.id}"]`).fill('家务');
  await page.locator(`[data-rename="tag:${tag.id}"]`).press('Enter');
  await eventually(async () => (await settings()).tags.some((t) => t.id === tag.id && t.name === '家务'), 'renamed');
  await catRow.locator('[data-act="cat-pick"]').click();
  await page.locator(`.sw[data-id="${tag.id}"][data-color="teal"]`).click();
  await eventually(async () => (await settings()).tags.find((t) => t.id === tag.id)?.color === 'teal', 'recoloured');
  // The editor is drawn again once the save is through; the two clicks of a delete go to the drawn buttons.
  await page.locator(`.sw.on[data-id="${tag.id}"][data-color="teal"]`).waitFor();
  await catRow.locator('[data-act="cat-del"]').click();
  await page.locator('#tag-msg', { hasText: '「家务」用在 1 条提醒上，删掉后它们变成没有分类。再点一次就删。' }).waitFor();
  assert.ok((await settings()).tags.some((t) => t.id === tag.id));
  await catRow.locator('[data-act="cat-del"]').click();
  await eventually(async () => !(await settings()).tags.some((t) => t.id === tag.id), 'deleted');
  await eventually(async () => (await app.liveReminders(mainUrl)).find((r) => r.title === '修水管')?.tag === null, 'the reminder lost it');
});

test('export writes a package that restore then merges; the 2FA backup goes out and comes back', async () => {
  await ipc('save_reminder', { reminder: { title: '导出用的提醒', due_at: '2030-05-08 09:00' } });
  await ipc('save_note', { note: { title: '导出用的笔记', body: '正文' } });
  const page = await openSettings('data');
  await inRow(page, 'export', '[data-act="export"]').click();
  const target = join(app.home, '全部.zip');
  await app.control('pick', { save: target });
  await page.locator('#modal [data-act="pick"]').click();
  await page.locator('#ex-path', { hasText: target }).waitFor();
  await page.locator('#modal [data-act="go"]').click();
  await dialog(page, '导出好了');
  assert.match(await page.locator('#modal .dialog > p').textContent(), /^提醒 \d+ 条、笔记 \d+ 条、附件 0 个$/);
  assert.ok(existsSync(target));
  await page.locator('#modal [data-act="ok"]').click();

  await app.control('pick', { file: target });
  await inRow(page, 'restore', '[data-act="restore"]').click();
  await page.locator('#modal .rchoice[data-mode="merge"] [aria-checked="true"]').waitFor();
  await page.locator('#modal .rchoice[data-mode="replace"]').click();
  assert.equal(await page.locator('#modal [data-act="go"]').textContent(), '替换这台电脑的数据');
  await page.locator('#modal .rchoice[data-mode="merge"]').click();
  await page.locator('#modal [data-act="go"]').click();
  await dialog(page, '恢复好了');
  assert.equal(await page.locator('#modal .dialog > p').textContent(), '包里的内容这台电脑上都有了，没有要合进来的');
  await page.locator('#modal [data-act="ok"]').click();

  // The 2FA backup: different entries are refused, then the file is written and read back.
  await ipc('add_otps', { items: [{ name: 'GitHub', acct: 'me', secret: 'JBSWY3DPEHPK3PXP', digits: 6, period: 30, algo: 'SHA1' }] });
  const backup = join(app.home, '2fa.qb2fa');
  await inRow(page, 'otp_backup', '[data-act="otp-backup"]').click();
  await page.fill('#ob-pw', 'password1');
  await page.fill('#ob-pw2', 'password2');
  await page.locator('#ob-pw2').press('Enter');
  await page.locator('#dlg-err', { hasText: '两次输的不一样' }).waitFor();
  await page.fill('#ob-pw2', 'password1');
  await app.control('pick', { save: backup });
  await page.locator('#modal [data-act="go"]').click();
  await dialog(page, '2FA 备份存好了');
  assert.ok(existsSync(backup));
  await page.locator('#modal [data-act="ok"]').click();
  await app.control('pick', { file: backup });
  await inRow(page, 'otp_restore', '[data-act="otp-restore"]').click();
  await page.fill('#oi-pw', 'wrong password');
  await page.locator('#oi-pw').press('Enter');
  await page.locator('#dlg-err:not([hidden])').waitFor();
  assert.notEqual(await page.locator('#dlg-err').textContent(), '');
  await page.fill('#oi-pw', 'password1');
  await page.locator('#oi-pw').press('Enter');
  await toastSeen(page, '备份里的都已经有了，没有重复加');
});

test('about: an offered version and its release notes; diagnostics are prepared, listed and exported to the desktop', async () => {
  const page = await openSettings('about');
  const offered = {
    state: 'available', current: '1.0.0', version: '9.9.9', notes: '- 快捷框更快了\n- 修好了几个问题', date: '2030-05-01', size: 2 * 1024 * 1024,
    got: 0, checking: false, error: '', checked_at: '', too_old: false, dismissed: false,
  };
  await app.control('emit', { event: 'update-status', payload: offered, label: 'main' });
  await inRow(page, 'update', 'small', { hasText: '有新版本 9.9.9（2.0 MB）' }).waitFor();
  await inRow(page, 'update', '[data-act="upd-notes"]').click();
  await dialog(page, '趣布 9.9.9');
  assert.equal(await page.locator('#modal .rnotes').textContent(), '- 快捷框更快了\n- 修好了几个问题');
  assert.equal(await page.locator('#modal .rsize').textContent(), '安装包 2.0 MB');
  await page.locator('#modal [data-act="later"]').click();
  await page.locator('#modal').waitFor({ state: 'hidden' });

  await inRow(page, 'diag', '[data-act="diag"]').click();
  await dialog(page, '导出诊断信息');
  assert.ok((await page.locator('#modal .ditems .crow').count()) > 0);
  const before = JSON.stringify((await app.control('opened')).body);
  await page.locator('#modal .ditems [data-item="0"]').click();
  await eventually(async () => JSON.stringify((await app.control('opened')).body) !== before, 'an item was opened');
  await page.locator('#modal [data-act="go"]').click();
  await dialog(page, '导出好了');
  const zip = await page.locator('#modal .pathline').textContent();
  assert.ok(zip.endsWith('.zip') && existsSync(zip), zip);
});

test('the trash lists what was deleted, restores, purges on a second click and empties', async () => {
  const r = await ipc('save_reminder', { reminder: { title: '删掉的提醒', due_at: '2030-05-09 15:00' } });
  const n = await ipc('save_note', { note: { title: '删掉的笔记', body: 'x' } });
  const n2 = await ipc('save_note', { note: { title: '也删掉', body: 'y' } });
  await ipc('delete_reminder', { id: r.id });
  await ipc('delete_note', { id: n.id });
  await ipc('delete_note', { id: n2.id });
  const page = await openSettings('data');
  assert.match(await inRow(page, 'trash', 'small').textContent(), /^\d+ 条，放满 30 天后自动彻底删除$/);
  await inRow(page, 'trash', '[data-act="trash"]').click();
  await page.locator('.pg[data-view="trash"] h3', { hasText: '回收站' }).waitFor();
  const row = (title) => page.locator('#trash-list .trow', { hasText: title });
  assert.equal(await row('删掉的提醒').locator('small').textContent(), '待办 · 原定 周四 15:00');
  assert.equal(await row('删掉的提醒').locator('.left').textContent(), '还剩 30 天');
  assert.equal(await page.locator('#trash-list .grp h4').first().textContent(), '今天删的');

  await row('删掉的提醒').locator('[data-tact="restore"]').click();
  await toastSeen(page, '恢复好了，回到待办里了');
  await eventually(async () => (await app.liveReminders(mainUrl)).some((x) => x.id === r.id), 'restored');
  await row('删掉的提醒').waitFor({ state: 'detached' });

  const purge = row('删掉的笔记').locator('[data-tact="purge"]');
  await purge.click();
  assert.equal(await purge.textContent(), '再点一次彻底删除');
  await purge.click();
  await toastSeen(page, '彻底删除了');
  await row('删掉的笔记').waitFor({ state: 'detached' });
  const trash = await ipc('list_trash');
  assert.ok(!trash.notes.some((x) => x.id === n.id));

  await page.locator('#trash-empty').click();
  await page.locator('#dlg [data-act="ok"]').click();
  await toastSeen(page, '彻底删除了');
  await page.locator('#trash-list .empty', { hasText: '回收站空空的' }).waitFor();
  assert.equal(await page.locator('#trash-empty').isDisabled(), true);
  await page.locator('#trash-back').click();
  await page.locator('.spage[data-page="data"]').waitFor();
});

test('a web keyword being typed keeps its text when the program index changes meanwhile', async () => {
  const page = await openSettings('quick');
  await page.locator('#wk-rows [data-act="wk-add"]').click();
  await page.fill('#wk-name', '必应搜');
  await page.fill('#wk-key', 'bys');
  await page.fill('#wk-url', 'https://www.bing.com/search?q={q}');
  // A program is installed while the user types: the page hears launcher-changed after its own listener has, and
  // any redraw that listener asked for (the section's three reads) is waited for.
  const redraws = [];
  page.on('request', (r) => {
    if (/\/ipc\/(launcher_list|everything_status|launcher_dirs)\b/.test(r.url())) redraws.push(r);
  });
  const util = await page.evaluate(() => document.querySelector('link[rel=modulepreload][href*="/assets/util-"]').getAttribute('href'));
  const heard = page.evaluate(async (href) => {
    const m = await import(href);
    return new Promise((resolve) => {
      const stop = m.listen('launcher-changed', () => {
        stop();
        resolve(true);
      });
      window.__indexListened = true;
    });
  }, util);
  await page.waitForFunction(() => window.__indexListened === true);
  const apps = join(app.home, 'data', 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, 'typing-meanwhile.desktop'), '[Desktop Entry]\nType=Application\nName=输入时装的程序\nExec=/usr/bin/true\n');
  await ipc('launcher_rescan');
  await heard;
  for (const r of redraws) await r.response();
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.locator('#wk-url').press('Enter');
  await toastSeen(page, '存好了：必应搜');
  assert.ok((await settings()).web_keys.some((k) => k.key === 'bys' && k.name === '必应搜'));
});

test('own entries of the quick box come from dropped files; web keywords are checked and stored', async () => {
  const page = await openSettings('quick');
  const folder = join(app.home, '资料');
  mkdirSync(folder, { recursive: true });
  await inRow(page, 'custom', '[data-act="fold"]').click();
  await page.locator('#l-drop').waitFor();
  await app.control('drop', { label: 'main', tag: 'custom', paths: [folder, folder] });
  await toastSeen(page, '加了 1 个');
  assert.deepEqual((await settings()).launcher.custom.map((c) => c.target), [folder]);
  await app.control('drop', { label: 'main', tag: 'custom', paths: [folder] });
  await toastSeen(page, '都已经加过啦');

  await page.locator('#wk-rows [data-act="wk-add"]').click();
  await page.fill('#wk-name', '百度二');
  await page.fill('#wk-key', 'BD');
  await page.fill('#wk-url', 'https://www.baidu.com/s?wd={q}');
  await page.locator('#wk-url').press('Enter');
  const hasBd = (await settings()).web_keys.some((k) => k.key.toLowerCase() === 'bd');
  if (hasBd) {
    await page.locator('#wk-msg', { hasText: '这个关键字已经有了，换一个' }).waitFor();
    await page.fill('#wk-key', 'bd2');
    await page.locator('#wk-url').press('Enter');
  }
  await toastSeen(page, '存好了：百度二');
  assert.ok((await settings()).web_keys.some((k) => k.name === '百度二'));
});

test('full-disk file search: with plocate but no system database the switch turns the private index on and off', async () => {
  // The system's own plocate database would be the user's index ("theirs") and leave nothing to switch.
  assert.equal(existsSync('/var/lib/plocate/plocate.db'), false, 'this test needs a computer without the system plocate database');
  const page = await openSettings('quick');
  const fileRow = page.locator('.spage[data-page="quick"] [data-row="file_search"]');
  await fileRow.waitFor();
  assert.equal((await ipc('everything_status')).theirs, false);
  await fileRow.locator('button', { hasText: '一键开启全盘搜索' }).click();
  await dialog(page, '开启全盘搜索');
  const intro = await page.locator('#modal .fsintro').innerText();
  assert.match(intro, /plocate/);
  assert.doesNotMatch(intro, /下载 Everything|管理员确认一次|服务|Windows/);
  await page.locator('#modal [data-act="on"]').click();
  await toastSeen(page, '开好了，主文件夹里的文件都进了索引');
  await fileRow.locator('button', { hasText: '关掉全盘搜索' }).waitFor();
  assert.match(await fileRow.innerText(), /趣布建的 plocate 索引/);
  const on = await ipc('everything_status');
  assert.deepEqual([on.engine, on.ours, on.theirs], ['mine', true, false]);

  await fileRow.locator('button', { hasText: '关掉全盘搜索' }).click();
  await dialog(page, '关掉全盘搜索？');
  await page.locator('#modal [data-act="off"]').click();
  await toastSeen(page, '关掉了');
  await fileRow.locator('button', { hasText: '一键开启全盘搜索' }).waitFor();
  const off = await ipc('everything_status');
  assert.deepEqual([off.ours, off.theirs], [false, false]);
});

test('screenshots of every section and the trash in the three styles, light and dark', async () => {
  mkdirSync(shots, { recursive: true });
  await ipc('save_reminder', { reminder: { title: '回收站里的提醒', due_at: '2030-05-09 15:00' } }).then((r) => ipc('delete_reminder', { id: r.id }));
  const base = await settings();
  for (const style of ['warm', 'simple', 'calm']) {
    for (const dark of [false, true]) {
      await ipc('save_settings', { settings: { ...base, style, theme: dark ? 'dark' : 'light', mascot: null } });
      const page = await openSettings('general', { dark, height: 1500 });
      await page.waitForFunction((s) => (document.documentElement.getAttribute('data-style') ?? 'warm') === s, style);
      for (const sec of ['general', 'remind', 'notes', 'quick', 'widget', 'ai', 'data', 'about']) {
        await section(page, sec);
        await page.waitForTimeout(150);
        await page.screenshot({ path: `${shots}/${sec}-${style}-${dark ? 'dark' : 'light'}.png` });
      }
      await section(page, 'data');
      await inRow(page, 'trash', '[data-act="trash"]').click();
      await page.locator('#trash-list .trow').first().waitFor();
      await page.screenshot({ path: `${shots}/trash-${style}-${dark ? 'dark' : 'light'}.png` });
      await page.close();
    }
  }
  await ipc('save_settings', { settings: base });
});
