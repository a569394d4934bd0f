// What a new user meets on the real program: a weekly reminder opens in the edit drawer with its days and a
// missing day is said where the user looks; long titles in the 明天 column keep whole words in narrow windows in
// every style (screenshots under $QUIBRA_SHOTS, build/e2e-shots by default); choosing 深色 leaves the settings
// where they were under the pointer; the quick box's file-search action is a button; 导出… works without a
// Documents folder.
import { test, after, afterEach, before } from './limits.mjs';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, openFlashPage, openMainPage, recordToasts, settled, startBrowsing } from './support.mjs';

const { app, context, mainUrl, stop } = await startBrowsing();
after(stop);

// Monday 6 May 2030, 10:00 in Shanghai, for the page and the back end alike.
const NOW = '2030-05-06 10:00:00';
const PAGE_NOW = new Date('2030-05-06T10:00:00+08:00');
const shots = process.env.QUIBRA_SHOTS ?? new URL('../../build/e2e-shots/', import.meta.url).pathname;
const ipc = (command, args) => app.ipc(mainUrl, command, args);
const byTitle = async (title) => (await app.liveReminders(mainUrl)).find((r) => r.title === title);

before(async () => {
  await recordToasts(context);
  assert.equal((await app.control('clock', { now: NOW })).status, 200);
});

const opened = [];
afterEach(async () => {
  for (const page of opened.splice(0)) await page.close().catch(() => {});
});

async function openMain(size = {}) {
  assert.equal((await app.control('clock', { now: NOW })).status, 200);
  const page = await openMainPage(app, context, mainUrl, { width: 1100, height: 760, ...size, now: PAGE_NOW });
  opened.push(page);
  return page;
}

/** Sets the look (style, light or dark, font size) through the stored settings, as the settings page would. */
async function setLook(style, theme, font_size = 'm') {
  const settings = await ipc('get_settings');
  // A shortcut that cannot be registered is reported by the save, but the settings are stored.
  await ipc('save_settings', { settings: { ...settings, style, theme, font_size } }).catch((e) => {
    if (!/被其他软件占用了/.test(e.message)) throw e;
  });
}

test('a weekly reminder opens with its days; a missing day is said beside the save button and its days shown', async () => {
  const page = await openMain({ height: 560 });
  await page.locator('#cap').fill('每周一早上9点开周会');
  await page.locator('#cap').press('Control+Enter');
  await page.waitForFunction(() => (window.__toasts ?? []).some((t) => t.includes('记好了')));
  const made = await byTitle('开周会');
  assert.deepEqual([made.repeat.kind, made.repeat.days], ['weekly', [1]]);

  await page.locator('.nv[data-view="reminders"]').click();
  const row = page.locator('.pg:not([hidden]) .it', { has: page.locator('.tt', { hasText: /^开周会$/ }) }).first();
  const edit = async () => {
    await row.dblclick();
    await page.locator('#drawer h3', { hasText: '改待办' }).waitFor();
    await page.waitForFunction(() => document.activeElement?.id === 'ed-title');
  };
  await edit();
  assert.equal(await page.locator('#ed-rep-t').textContent(), '每周一');
  // Saved untouched, it stays what it was.
  await page.locator('#ed-save').click();
  await page.locator('#drawer').waitFor({ state: 'hidden' });
  const kept = await byTitle('开周会');
  assert.deepEqual([kept.repeat.kind, kept.repeat.days, kept.due_at], ['weekly', [1], made.due_at]);

  // With its only day taken away and the repeat box folded again, 保存 shows the days and the message in view.
  await edit();
  await page.locator('#ed-rep').click();
  assert.equal(await page.locator('#ed-days [data-day="1"]').getAttribute('aria-pressed'), 'true');
  await page.locator('#ed-days [data-day="1"]').click();
  assert.equal(await page.locator('#ed-rep-t').textContent(), '选哪几天？');
  await page.locator('#ed-rep').click();
  await page.locator('.db').evaluate((el) => el.scrollTo(0, 0));
  await page.locator('#ed-save').click();
  assert.equal(await page.locator('#ed-err').textContent(), '选哪几天？每周、每月至少选一天');
  assert.equal(await page.locator('#ed-repbox').isVisible(), true);
  const inView = await page.locator('#ed-err').evaluate((err) => {
    const box = err.closest('.db').getBoundingClientRect();
    const line = err.getBoundingClientRect();
    const seen = line.top >= box.top - 1 && line.bottom <= box.bottom + 1 && line.height > 0;
    return seen ? '' : JSON.stringify({ box: [box.top, box.bottom], line: [line.top, line.bottom] });
  });
  assert.equal(inView, '', 'the message is in the visible part of the drawer');
  await page.keyboard.press('Escape');
});

test('long titles in the 明天 column keep whole words in narrow windows, in every style and mode', async () => {
  mkdirSync(shots, { recursive: true });
  const tomorrow = '2030-05-07';
  await ipc('save_reminder', { reminder: { title: '打电话给妈妈问问周末回不回家吃饭', due_at: `${tomorrow} 19:00`, urgent: true, tag: 'work' } });
  await ipc('save_reminder', { reminder: { title: '打电话给妈妈', due_at: `${tomorrow} 12:00`, vague: true, urgent: true, tag: 'work', detail: '- [ ] 问问身体\n- [ ] 问问周末' } });
  // Put off from this morning to tomorrow: the row carries the snooze mark.
  const put = await ipc('save_reminder', { reminder: { title: '开会', due_at: '2030-05-06 09:00', tag: 'work' } });
  await ipc('reminder_action', { id: put.id, action: 'tomorrow', until: null });
  assert.equal((await byTitle('开会')).snoozed_until, `${tomorrow} 09:00`);
  await ipc('save_note', { note: { title: '最近的一条笔记', body: '写点什么' } });
  // Today has nothing left, so 明天 stands in a column beside the recent notes.
  for (const r of await app.liveReminders(mainUrl)) {
    if (r.due_at.startsWith('2030-05-06') && !r.snoozed_until) await ipc('reminder_action', { id: r.id, action: 'done', until: null });
  }

  const cramped = [];
  for (const [style, theme, font] of [['warm', 'light', 'm'], ['warm', 'dark', 'l'], ['simple', 'light', 'l'], ['simple', 'dark', 'm'], ['calm', 'light', 'm'], ['calm', 'dark', 'l']]) {
    await setLook(style, theme, font);
    for (const width of [760, 860, 1100]) {
      const page = await openMain({ width, height: 700 });
      const column = page.locator('#today-list .cols .grp').first();
      await column.locator('.it').first().waitFor();
      await settled(page);
      await column.screenshot({ path: `${shots}tomorrow-${style}-${theme}-${font}-${width}.png` });
      // A title narrower than its first four characters (or the whole of a shorter one) written on one line has
      // been squeezed into a character or two per line.
      const narrow = await column.locator('.it .tt').evaluateAll((titles) =>
        titles
          .map((t) => {
            const probe = document.createElement('span');
            probe.style.whiteSpace = 'nowrap';
            probe.textContent = [...t.textContent].slice(0, 4).join('');
            t.after(probe);
            const need = probe.getBoundingClientRect().width;
            probe.remove();
            return { text: t.textContent, width: Math.round(t.getBoundingClientRect().width), need: Math.round(need) };
          })
          .filter((t) => t.width + 1 < t.need),
      );
      if (narrow.length) cramped.push({ style, theme, font, width, narrow });
      await page.close();
      opened.pop();
    }
  }
  assert.deepEqual(cramped, []);
});

test('choosing 深色 leaves every setting where it was, so the next click lands where the user aims', async () => {
  const moved = [];
  const base = await ipc('get_settings');
  for (const style of ['warm', 'simple', 'calm']) {
    for (const [width, height] of [[800, 600], [1300, 900]]) {
      // As on a desktop where a default shortcut was taken: the page opens with the shortcut notice on top (two
      // actions on one combination cannot both be registered), which is then settled behind the page's back.
      await ipc('save_settings', { settings: { ...base, style, theme: 'light', hk_main: base.hk_flash } }).catch(() => undefined);
      const page = await openMain({ width, height });
      await page.locator('#banner:not([hidden])').waitFor();
      await ipc('save_settings', { settings: { ...base, style, theme: 'light' } });
      await page.locator('.nv[data-view="settings"]').click();
      await page.locator('.snav .sn[data-sec="general"]').click();
      await page.locator('.spage[data-page="general"]').waitFor();
      const theme = (value) => page.locator(`[data-row="theme"] .seg [data-value="${value}"]`);
      // The window is never asked to change (its zoom) for light or dark: that lays it out anew.
      const zooms = [];
      page.on('request', (r) => {
        if (r.url().includes('webview.set_zoom')) zooms.push(r.url());
      });
      await theme('dark').scrollIntoViewIfNeeded();
      await settled(page);
      // Where the page's parts and every row and button stand.
      const places = () =>
        page.locator('button, [data-row], #banner, .snav, .sbody, .sbar').evaluateAll((els) =>
          els.map((el) => {
            const box = el.getBoundingClientRect();
            return `${el.id} ${el.dataset.row ?? el.dataset.value ?? el.textContent.slice(0, 10)} ${Math.round(box.top)} ${Math.round(box.left)} ${Math.round(box.width)} ${Math.round(box.height)}`;
          }),
        );
      for (const value of ['dark', 'light', 'system', 'dark']) {
        const before = await places();
        await theme(value).click();
        await page.waitForFunction((v) => document.querySelector(`[data-row="theme"] .seg [data-value="${v}"]`)?.getAttribute('aria-pressed') === 'true', value);
        // Stored, and the page has drawn what followed (the look group and the save's answer).
        await eventually(async () => (await ipc('get_settings')).theme === value, `the theme ${value} is stored`);
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        await settled(page);
        const after = await places();
        const changed = after.flatMap((p, i) => (p === before[i] ? [] : [`${before[i]} → ${p}`]));
        if (changed.length || zooms.length) moved.push({ style, width, value, changed: changed.slice(0, 4), zooms: zooms.splice(0) });
      }
      await page.close();
      opened.pop();
    }
  }
  assert.deepEqual(moved, []);
});

test('the quick box names its file-search action on a button, which shows no address', async () => {
  const page = await openFlashPage(app, context);
  opened.push(page);
  await page.keyboard.type('f 合同');
  const line = page.locator('#res .fline');
  await line.waitFor();
  assert.equal(await line.locator('a').count(), 0);
  const action = line.locator('button.linkbtn[data-act]');
  assert.equal(await action.count(), 1);
  assert.equal(await page.locator('a[href]').count(), 0);
});

test('导出… on a desktop without a Documents folder opens its dialog with a place in the home folder', async () => {
  assert.equal(existsSync(join(app.home, 'Documents')), false);
  const page = await openMain();
  await page.locator('.nv[data-view="settings"]').click();
  await page.locator('.snav .sn[data-sec="data"]').click();
  await page.locator('[data-row="export"] [data-act="export"]').click();
  await page.locator('#modal h4', { hasText: '导出全部' }).waitFor();
  assert.match(await page.locator('#ex-path').textContent(), new RegExp(`^${join(app.home, '趣布导出')}/趣布导出_2030-05-06_1000\\.zip$`));
  await page.locator('#modal [data-act="cancel"]').click();
});
