// The main window's page on the real program: navigation and the palette, the banner, the today view and its
// capture box, every action of a reminder row, the reminder drawer editing every field, and the events of the
// back end redrawing the page without a reload. Screenshots of a seeded page in each style and mode are kept
// under build/e2e-shots for people to look at.
import { test, after, afterEach, before } from './limits.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, openPageAt, recordToasts, startBrowsing, streamOpen } from './support.mjs';

const { app, context, mainUrl, stop } = await startBrowsing();
after(stop);

// Monday 6 May 2030, 10:00 in Shanghai, for the page and the back end alike.
const NOW = '2030-05-06 10:00:00';
const shots = new URL('../../build/e2e-shots/', import.meta.url).pathname;

const ipc = (command, args) => app.ipc(mainUrl, command, args);
const reminders = () => app.liveReminders(mainUrl);
const byTitle = async (title) => (await reminders()).find((r) => r.title === title);
const save = (title, due_at, fields = {}) => ipc('save_reminder', { reminder: { title, due_at, ...fields } });

// A 1 × 1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');

before(async () => {
  // Every page keeps the texts of its toasts, in order.
  await recordToasts(context);
  const set = await app.control('clock', { now: NOW });
  assert.equal(set.status, 200);
  const settings = await ipc('get_settings');
  await ipc('save_settings', {
    settings: { ...settings, tags: [...settings.tags.filter((t) => t.id !== 'work'), { id: 'work', name: '工作', color: 'blue' }] },
  });
});

// Pages a test opened, closed after it whatever its outcome (each holds an event stream of the host).
const opened = [];
afterEach(async () => {
  for (const page of opened.splice(0)) await page.close().catch(() => {});
});


/** The main page at the fixed "now", its event stream open; the back end's clock is put back to "now". */
async function openMain(size = {}) {
  assert.equal((await app.control('clock', { now: NOW })).status, 200);
  const page = await openPageAt(context, mainUrl, { ...size, at: new Date('2030-05-06T10:00:00+08:00') });
  opened.push(page);
  await page.locator('#greet').filter({ hasText: '早上好' }).waitFor();
  return page;
}

/** The edit drawer has put the focus into its title field (30 ms after opening); typing elsewhere is safe from then. */
const editReady = (page) => page.waitForFunction(() => document.activeElement?.id === 'ed-title');

const row = (page, title) => page.locator('.pg:not([hidden]) .it', { has: page.locator('.tt', { hasText: new RegExp(`^${title}$`) }) }).first();
/**
 * Clicks one of a row's own actions, which show while the mouse is over the row. A change the page hears after the
 * test's last wait redraws the list and can move the row from under the mouse (a row done or undone changes group):
 * the mouse is put over the row again until the click is made, within Playwright's usual 30 s.
 */
async function rowAction(page, title, act) {
  const deadline = Date.now() + 30_000;
  for (;;) {
    await row(page, title).hover();
    try {
      return await row(page, title).locator(`[data-act="${act}"]`).click({ timeout: 1_000 });
    } catch (error) {
      if (Date.now() > deadline) throw error;
    }
  }
}
/**
 * Waits for a toast with the text (a string it contains, or a pattern) among those shown since the last one this
 * helper saw; the page keeps every toast text, so a toast that has already gone again still counts.
 */
async function seen(page, text) {
  const source = typeof text === 'string' ? { s: text } : { r: text.source };
  const found = page.waitForFunction((want) => {
    const list = window.__toasts ?? [];
    const from = window.__seenUpTo ?? 0;
    for (let i = from; i < list.length; i++) {
      if (want.s !== undefined ? list[i].includes(want.s) : new RegExp(want.r).test(list[i])) {
        window.__seenUpTo = i + 1;
        return true;
      }
    }
    return false;
  }, source, { timeout: 30_000 });
  await found.catch(async () => {
    const state = await page.evaluate(() => ({
      toasts: window.__toasts,
      drawer: document.getElementById('drawer')?.hidden === false,
      error: document.getElementById('ed-err')?.textContent ?? null,
    }));
    assert.fail(`no toast ${text}: ${JSON.stringify(state)}`);
  });
}

test('today groups the reminders; the sidebar counts them; the views switch and mark the current one', async () => {
  await save('早会', '2030-05-06 09:00');
  await save('交周报', '2030-05-06 17:00');
  await save('买菜', '2030-05-07 08:00');
  await save('读书', '9999-12-31 23:59');
  const page = await openMain();
  const groups = await page.locator('#today-list .grp > h4').allTextContents();
  assert.deepEqual(groups.slice(0, 4), ['过点了 · 1', '今天 · 1', '明天 · 5 月 7 日 周二', '没定时间 · 1']);
  assert.equal(await page.locator('#today-sub').textContent(), '5 月 6 日 周一 · 还有 2 件事');
  assert.equal(await page.locator('#n-today').textContent(), '2');
  assert.equal(await row(page, '早会').locator('.tm').getAttribute('class'), 'tm num late');
  assert.equal(await row(page, '买菜').locator('.tm').textContent(), '08:00');

  assert.equal(await page.locator('.nv[data-view="today"]').getAttribute('aria-current'), 'page');
  await page.locator('.nv[data-view="reminders"]').click();
  assert.equal(await page.locator('.pg[data-view="reminders"]').isVisible(), true);
  assert.equal(await page.locator('.pg[data-view="today"]').isVisible(), false);
  assert.equal(await page.locator('.nv[data-view="reminders"]').getAttribute('aria-current'), 'page');
  assert.deepEqual(await page.locator('#rem-groups .grp > h4').allTextContents(), ['过点了 · 1', '今天 · 1', '明天 · 1', '没定时间 · 1']);

  // The undated group folds, and stays folded after the page is drawn again.
  await page.locator('#grp-undated .fold').click();
  assert.equal(await row(page, '读书').count(), 0);
  await page.locator('[data-rmode="cycle"]').click();
  assert.equal(await page.locator('#rem-groups .empty b').textContent(), '还没有周期的待办');
  await page.locator('[data-rmode="todo"]').click();
  assert.equal(await row(page, '读书').count(), 0);
  await page.locator('#grp-undated .fold').click();
  await row(page, '读书').waitFor();
  await page.close();
});

test('start: the lists are asked for first; the window is shown once its first view is drawn and painted; the reminder list and the notebook are drawn when shown', async () => {
  await save('看展', '2030-05-06 15:00');
  await ipc('save_note', { note: { title: '展览笔记', body: '' } });
  const page = await context.newPage();
  opened.push(page);
  // The commands the page asks, in order, and what it holds at the moment it asks for its window to be shown.
  await page.addInitScript(() => {
    const fetched = window.fetch;
    window.__asked = [];
    // The browser's reports of elements painted on the window's pixels (Element Timing), as they come.
    window.__painted = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__painted.push(entry.identifier);
    }).observe({ type: 'element', buffered: true });
    // When each paint marker of the page (util/drawn.ts) went into the page: the page waits for its report, or for
    // its limit where the browser is too slow to report it.
    window.__marked = [];
    new MutationObserver((changes) => {
      for (const change of changes)
        for (const node of change.addedNodes) {
          const id = node.getAttribute?.('elementtiming');
          if (id?.startsWith('quibra-painted-')) window.__marked.push({ id, at: performance.now() });
        }
    }).observe(document, { childList: true, subtree: true });
    window.fetch = (input, init) => {
      window.__asked.push(String(input).replace(/^.*\/(ipc|shell)\//, ''));
      if (String(input).includes('/shell/window.show')) {
        const count = (selector) => document.querySelectorAll(selector).length;
        window.__atShow = {
          today: count('#today-list .it'), list: count('#rem-groups .it'), notes: count('#nb-items .nbi'),
          painted: [...window.__painted],
          lastMark: window.__marked.at(-1),
          at: performance.now(),
        };
      }
      return fetched(input, init);
    };
  });
  assert.equal((await app.control('clock', { now: NOW })).status, 200);
  await page.clock.setFixedTime(new Date('2030-05-06T10:00:00+08:00'));
  await page.goto(mainUrl);
  await page.waitForFunction(() => window.__atShow);
  // The long lists come while the page asks for its settings and loads its font (only the start asks attachment_dir).
  const asked = await page.evaluate(() => window.__asked);
  const listed = asked.indexOf('list_reminders');
  assert.ok(listed >= 0 && listed < asked.indexOf('attachment_dir'), asked.join(' '));
  const atShow = await page.evaluate(() => window.__atShow);
  assert.ok(atShow.today > 0, 'today\'s rows are drawn before the window is shown');
  // ... and painted: the browser has reported a frame holding them on the window's pixels, or, where it is too slow
  // to report it (a loaded machine), the page has waited its whole limit for the report (1.5 s; the observer sees
  // the marker a moment after the page's timer started).
  const { lastMark } = atShow;
  assert.ok(lastMark, 'the page marks what it drew before it asks to be shown');
  assert.ok(atShow.painted.includes(lastMark.id) || atShow.at - lastMark.at >= 1500 - 100,
    `painted before the show, or waited for: ${JSON.stringify(atShow)}`);
  assert.deepEqual([atShow.list, atShow.notes], [0, 0]);
  await streamOpen(app, page);

  // A change while the list is hidden (today shows it under tomorrow) is in the list when it is shown.
  await save('取票', '2030-05-07 09:00');
  await row(page, '取票').waitFor();
  await page.locator('.nv[data-view="reminders"]').click();
  await row(page, '看展').waitFor();
  await row(page, '取票').waitFor();
  await page.locator('.nv[data-view="notes"]').click();
  await page.locator('#nb-items .nbi .t', { hasText: '展览笔记' }).waitFor();
});

test('Ctrl K opens the palette; arrows choose, Enter opens the reminder; Escape closes one layer at a time', async () => {
  await save('预约牙医', '2030-05-08 15:00');
  await ipc('save_note', { note: { title: '牙医的地址', body: '人民路 8 号' } });
  const page = await openMain();
  await page.keyboard.press('Control+k');
  await page.locator('#pal-in').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#pal-res .plabel').first().textContent(), '最近记的');
  await page.keyboard.type('牙医');
  // The results follow the typing a moment later.
  await page.locator('#pal-res .plabel', { hasText: '笔记 · 1' }).waitFor();
  assert.deepEqual(await page.locator('#pal-res .plabel').allTextContents(), ['笔记 · 1', '待办 · 1']);
  assert.match(await page.locator('#pal-res .prow[data-prem] small').textContent(), /^周三 15:00$/);
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.locator('#pal-res .prow.on').getAttribute('data-prem') !== null, true);
  await page.keyboard.press('ArrowDown');
  assert.notEqual(await page.locator('#pal-res .prow.on').getAttribute('data-pnote'), null);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.locator('#drawer h3', { hasText: '改待办' }).waitFor();
  assert.equal(await page.locator('#ed-title').inputValue(), '预约牙医');
  assert.equal(await page.locator('#pal').isVisible(), false);

  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#drawer').isVisible(), false);
  await page.keyboard.press('Control+k');
  await page.keyboard.type('没有这种东西');
  assert.match(await page.locator('#pal-res .pnone').textContent(), /没找到呀，换个说法试试？/);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#pal').isVisible(), false);
  await page.close();
});

test('capture: Enter previews, 全部记下来 saves; Ctrl Enter saves at once; 新建待办 takes the text', async () => {
  const page = await openMain();
  await page.locator('#cap').fill('明天下午3点开会');
  await page.locator('#cap').press('Enter');
  await page.locator('#parse .phead', { hasText: '按本地规则理解成了 1 条，看看对不对' }).waitFor();
  assert.match(await page.locator('#parse .pit small').textContent(), /^5 月 7 日 周二 15:00 提醒/);
  await page.locator('#parse [data-psave]').click();
  await seen(page, '记好了：1 条待办');
  assert.equal(await page.locator('#cap').inputValue(), '');
  assert.equal((await byTitle('开会')).due_at, '2030-05-07 15:00');

  await page.locator('#cap').fill('笔记 会议室在三楼');
  await page.locator('#cap').press('Control+Enter');
  await seen(page, '记好了：1 条笔记');
  assert.ok((await ipc('list_notes')).some((n) => n.body.includes('会议室在三楼')));

  // Dropping the only item hides the preview; editing a reminder item in the drawer replaces it.
  await page.locator('#cap').fill('周五交报告');
  await page.locator('#cap').press('Enter');
  await page.locator('#parse [data-pedit="0"]').click();
  await page.locator('#drawer h3', { hasText: '新建待办' }).waitFor();
  await editReady(page);
  assert.equal(await page.locator('#ed-save').textContent(), '改好了');
  await page.locator('#ed-title').fill('交季度报告');
  await page.locator('#ed-save').click();
  await page.locator('#parse .pit b', { hasText: '交季度报告' }).waitFor();
  await page.locator('#parse [data-pdrop="0"]').click();
  assert.equal(await page.locator('#parse').isVisible(), false);

  await page.locator('#cap').fill('给花浇水');
  await page.locator('#manual').click();
  await editReady(page);
  assert.equal(await page.locator('#ed-title').inputValue(), '给花浇水');
  await page.locator('#ed-when').fill('');
  await page.locator('#ed-save').click();
  await seen(page, '记好了，放进待办里');
  assert.equal(await page.locator('#cap').inputValue(), '');
  assert.ok((await byTitle('给花浇水')).due_at.startsWith('9999-'));
  await page.close();
});

test('the row actions: done with undo, snooze forms, start and drop, delete with undo, convert to a note', async () => {
  const a = await save('写周报', '2030-05-06 16:00');
  const b = await save('打电话', '2030-05-06 18:00');
  const page = await openMain();

  await row(page, '写周报').locator('.task').click();
  await seen(page, '搞定！');
  assert.equal((await byTitle('写周报')).done, true);
  await page.locator('#toast .undo').click();
  await eventually(async () => !(await byTitle('写周报')).done, 'the completion was undone');

  await rowAction(page, '写周报', 'snooze');
  await page.locator('#menu .mi', { hasText: '10 分钟后' }).click();
  await seen(page, /^好的，10:10 再提醒你$/);
  assert.equal((await byTitle('写周报')).snoozed_until, '2030-05-06 10:10');

  await rowAction(page, '写周报', 'snooze');
  await page.locator('#menu .mi', { hasText: '推迟到…' }).click();
  await page.locator('#snz-in').fill('今天早上 8 点');
  assert.equal(await page.locator('#snz-pv').textContent(), '这个时间已经过了');
  await page.locator('#snz-in').fill('下午 3 点');
  assert.equal(await page.locator('#snz-go').textContent(), '推迟到 15:00');
  await page.locator('#snz-in').press('Enter');
  await seen(page, '好的，15:00 再提醒你');

  await row(page, '打电话').click({ button: 'right' });
  await page.locator('#menu .mi', { hasText: '开始做' }).click();
  await seen(page, '开始做「打电话」，计时在今天页和桌面组件上');
  await page.locator('#today-list .grp > h4', { hasText: '正在做' }).waitFor();
  // Starting another asks to drop the running one first.
  await row(page, '写周报').click({ button: 'right' });
  await page.locator('#menu .mi', { hasText: '开始做' }).click();
  await page.locator('#dlg p', { hasText: '「打电话」还在做（' }).waitFor();
  await page.locator('#dlg button', { hasText: '先放下，开始这条' }).click();
  await seen(page, '开始做「写周报」');
  await eventually(async () => (await byTitle('打电话')).started_at === null, 'the other one was dropped');
  await rowAction(page, '写周报', 'drop');
  await seen(page, '「写周报」放下了');
  await eventually(async () => (await byTitle('写周报')).started_at === null, 'the timer was dropped');

  await rowAction(page, '打电话', 'delete');
  await seen(page, '删掉了，在回收站里');
  assert.equal(await byTitle('打电话'), undefined);
  await page.locator('#toast .undo').click();
  await row(page, '打电话').waitFor();
  assert.equal((await byTitle('打电话')).id, b.id);

  await row(page, '写周报').click({ button: 'right' });
  await page.locator('#menu .mi', { hasText: '转成笔记' }).click();
  await seen(page, '转成笔记了，原来的待办在回收站里');
  assert.equal(await byTitle('写周报'), undefined);
  assert.ok((await ipc('list_notes')).some((n) => n.title === '写周报'));
  assert.equal(a.id > 0, true);
  await page.close();
});

test('the selection: Ctrl and Shift pick rows; the bar completes them together; Escape clears it', async () => {
  for (const t of ['选一', '选二', '选三']) await save(t, '2030-05-08 09:00');
  const page = await openMain();
  await page.locator('.nv[data-view="reminders"]').click();
  await row(page, '选一').click({ modifiers: ['Control'] });
  await row(page, '选三').click({ modifiers: ['Shift'] });
  assert.equal(await page.locator('#rem-sel b').textContent(), '已选 3 条');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#rem-sel').isVisible(), false);
  await row(page, '选一').click({ modifiers: ['Control'] });
  await row(page, '选二').click({ modifiers: ['Control'] });
  await page.locator('#rem-sel [data-sel="done"]').click();
  await seen(page, '完成了 2 条');
  await eventually(async () => (await byTitle('选二')).done, 'both were completed');
  assert.deepEqual([(await byTitle('选一')).done, (await byTitle('选二')).done, (await byTitle('选三')).done], [true, true, false]);
  await page.close();
});

test('the drawer edits every field: when, rule, detail and sub-items, category, urgency, pictures', async () => {
  const r = await save('整理发票', '2030-05-06 14:00');
  const page = await openMain();
  await row(page, '整理发票').click();
  await page.locator('#drawer h3', { hasText: '待办' }).waitFor();
  await page.locator('#drawer [data-vedit]').click();
  await page.locator('#drawer h3', { hasText: '改待办' }).waitFor();
  await editReady(page);
  assert.equal(await page.locator('#ed-when').inputValue(), '今天 14:00');

  // An unreadable time and an empty title stay in the drawer.
  await page.locator('#ed-when').fill('随便吧');
  assert.equal(await page.locator('#ed-pv').textContent(), '没听懂，换个说法试试');
  await page.locator('#ed-save').click();
  assert.equal(await page.locator('#ed-err').textContent(), '「什么时候」没听懂，换个说法，或者点右边的日历自己选');
  await page.locator('#ed-when').fill('明天');
  assert.equal(await page.locator('#ed-pv').textContent(), '→ 5 月 7 日 周二，那天不弹窗，放在「今天」里');
  await page.locator('#ed-when').fill('每周五下午 5 点');
  assert.equal(await page.locator('#ed-kind').inputValue(), 'weekly');
  assert.equal(await page.locator('#ed-rep-t').textContent(), '每周五');

  await page.locator('#ed-detail').fill('报销用');
  await page.locator('#ed-subadd').fill('打印');
  await page.locator('#ed-subadd').press('Enter');
  await page.locator('#ed-subadd').fill('签字');
  assert.equal(await page.locator('#ed-subn').textContent(), '0/2');
  await page.locator('#ed-tags [data-tag="work"]').click();
  await page.locator('#ed-urgent').click();
  await page.locator('#ed-file').setInputFiles({ name: 'a.png', mimeType: 'image/png', buffer: PNG });
  await page.locator('#ed-pics img').waitFor();
  await page.locator('#ed-title').press('Control+Enter');
  await seen(page, '记好了，5 月 10 日 周五 17:00 提醒你');

  const saved = await byTitle('整理发票');
  assert.equal(saved.id, r.id);
  assert.equal(saved.due_at, '2030-05-10 17:00');
  assert.deepEqual([saved.repeat.kind, saved.repeat.days, saved.repeat.every], ['weekly', [5], 0]);
  assert.equal(saved.detail, '报销用\n- [ ] 打印\n- [ ] 签字');
  assert.deepEqual([saved.tag, saved.urgent, saved.allday], ['work', true, false]);
  assert.equal(saved.pics.length, 1);

  // The view drawer shows what was saved; a sub-item toggles there.
  await page.locator('.nv[data-view="reminders"]').click();
  await row(page, '整理发票').click();
  await page.locator('#drawer h5', { hasText: '子项 0/2' }).waitFor();
  await page.locator('#drawer [data-sub="0"]').click();
  await page.locator('#drawer h5', { hasText: '子项 1/2' }).waitFor();
  await eventually(async () => (await byTitle('整理发票')).detail.includes('[x]'), 'the sub-item was saved');
  // A ticked box draws its mark 13 px across: the two arms, turned by 45 degrees.
  const across = await page.locator('#drawer .sub .chk.on').evaluate((el) => {
    const mark = getComputedStyle(el, '::after');
    return (parseFloat(mark.width) + parseFloat(mark.height)) / Math.SQRT2;
  });
  assert.equal(Math.round(across), 13);
  assert.equal((await byTitle('整理发票')).detail, '报销用\n- [x] 打印\n- [ ] 签字');
  assert.equal(await page.locator('#drawer h5', { hasText: '图片 1 张 · 点了看大图' }).count(), 1);
  await page.keyboard.press('Escape');
  await page.close();
});

test('the repeat box: monthly days, lunar dates, the nth weekday; a rule needs a time', async () => {
  await save('交房租', '2030-05-06 09:00');
  const page = await openMain();
  await page.locator('.nv[data-view="reminders"]').click();
  const edit = async () => {
    await row(page, '交房租').dblclick();
    await page.locator('#drawer h3', { hasText: '改待办' }).waitFor();
    await editReady(page);
    await page.locator('#ed-rep').click();
  };
  await edit();
  await page.locator('#ed-kind').selectOption('monthly');
  await page.locator('[data-cell="6"]').click();
  assert.equal(await page.locator('#ed-msum').textContent(), '还没选日子，至少选一天');
  await page.locator('#ed-save').click();
  assert.equal(await page.locator('#ed-err').textContent(), '选哪几天？每周、每月至少选一天');
  await page.locator('[data-cell="1"]').click();
  await page.locator('[data-cell="3"]').click({ modifiers: ['Shift'] });
  await page.locator('[data-cell="15"]').click();
  assert.equal(await page.locator('#ed-msum').textContent(), '每月 1–3 号、15 号 · 接下来：5 月 15 日、6 月 1 日、6 月 2 日');
  await page.locator('#ed-save').click();
  await eventually(async () => (await byTitle('交房租')).repeat.monthdays?.length === 4, 'the monthly rule was saved');
  assert.deepEqual((await byTitle('交房租')).repeat.monthdays, [1, 2, 3, 15]);

  await edit();
  await page.locator('#ed-kind').selectOption('lunar_yearly');
  await page.locator('#ed-lmonth').selectOption({ label: '八月' });
  await page.locator('#ed-lday').selectOption({ label: '十五' });
  assert.match(await page.locator('#ed-rep-t').textContent(), /^每年农历八月十五/);
  await page.locator('#ed-save').click();
  await eventually(async () => (await byTitle('交房租')).repeat.kind === 'lunar_yearly', 'the lunar rule was saved');
  assert.deepEqual([(await byTitle('交房租')).repeat.kind, (await byTitle('交房租')).repeat.month, (await byTitle('交房租')).repeat.monthday], ['lunar_yearly', 8, 15]);

  await edit();
  await page.locator('#ed-kind').selectOption('month_nth');
  await page.locator('#ed-nth').selectOption({ label: '最后一个' });
  await page.locator('#ed-wd').selectOption({ label: '周五' });
  await page.locator('#ed-when').fill('');
  await page.locator('#ed-save').click();
  assert.equal(await page.locator('#ed-err').textContent(), '重复的待办要写上什么时候');
  await page.locator('#ed-cal').click();
  await page.locator('#ed-date').fill('2030-05-31');
  await page.locator('#ed-time').fill('20:00');
  await page.locator('#ed-date').dispatchEvent('change');
  assert.equal(await page.locator('#ed-when').inputValue(), '5月31日 20:00');
  await page.locator('#ed-save').click();
  await eventually(async () => (await byTitle('交房租')).repeat.kind === 'month_nth', 'the nth-weekday rule was saved');
  const saved = await byTitle('交房租');
  assert.deepEqual([saved.repeat.kind, saved.repeat.nth, saved.repeat.days, saved.due_at], ['month_nth', -1, [5], '2030-05-31 20:00']);
  await page.close();
});

test('a picture that fails to upload keeps the drawer on the saved reminder: a second save adds no reminder', async () => {
  const page = await openMain();
  let refused = 0;
  await page.route('**/ipc/reminder_add_pic', async (route) => {
    if (refused++ === 0) await route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify('图片没存上。') });
    else await route.continue();
  });
  await page.locator('#manual').click();
  await editReady(page);
  await page.locator('#ed-title').fill('带图的待办');
  await page.locator('#ed-file').setInputFiles({ name: 'b.png', mimeType: 'image/png', buffer: PNG });
  await page.locator('#ed-pics img').waitFor();
  await page.locator('#ed-save').click();
  await page.locator('#ed-err', { hasText: '图片没存上。' }).waitFor();
  await page.locator('#ed-save').click();
  await seen(page, '记好了');
  const all = (await reminders()).filter((r) => r.title === '带图的待办');
  assert.equal(all.length, 1);
  assert.equal(all[0].pics.length, 1);
  await page.close();
});

test('a chosen picture is added whatever type the chooser gave it; a file that is no picture is named', async () => {
  const page = await openMain();
  await page.locator('#manual').click();
  await editReady(page);
  // A path typed into the chooser passes its picture filter: a picture without a known ending comes with no type.
  await page.locator('#ed-file').setInputFiles([
    { name: 'shot', mimeType: 'application/octet-stream', buffer: PNG },
    { name: '说明.txt', mimeType: 'text/plain', buffer: Buffer.from('不是图') },
  ]);
  await page.locator('#ed-pics img').waitFor();
  await seen(page, '「说明.txt」不是图片，没加上');
  assert.equal(await page.locator('#ed-pics img').count(), 1);
  await page.close();
});

test('events of the back end redraw the page: data-changed, nav, sync-status and the banner', async () => {
  const page = await openMain();
  // A change saved before the page's event stream is open would never reach it.
  await streamOpen(app, page);
  await save('别处加的', '2030-05-06 20:00');
  await row(page, '别处加的').waitFor();
  // The scheduler's changes of a reminder come as queue-changed alone: the lists are fetched again.
  const fetched = page.waitForRequest((req) => req.url().includes('/ipc/list_reminders'));
  await app.control('emit', { event: 'queue-changed' });
  await fetched;
  const target = await byTitle('别处加的');
  await app.control('emit', { event: 'nav', payload: { view: 'reminders', reminderId: target.id, noteId: null, sub: null, row: null, find: null } });
  await page.locator('#drawer h3', { hasText: '待办' }).waitFor();
  assert.equal(await page.locator('.pg[data-view="reminders"]').isVisible(), true);
  assert.equal(await page.locator('#rem-groups .it.sel .tt').textContent(), '别处加的');
  await page.locator('#ddim').click({ position: { x: 20, y: 20 } });
  await app.control('emit', { event: 'nav', payload: { view: 'nowhere', reminderId: 999999, noteId: null, sub: null, row: null, find: null } });
  await page.waitForFunction(() => !document.querySelector('.pg[data-view="today"]').hidden);

  const locked = { state: 'locked', kind: 'server', server: '', folder: '', error: '', official: false, account: null, held_files: 0,
    only_here_files: 0, need_setup: false, refused: false, need_recovery: false, device: '', last_online: null, default_name: '' };
  await app.control('emit', { event: 'sync-status', payload: locked });
  await page.locator('#banner', { hasText: '这台电脑还差同步密码，输了才能接着同步' }).waitFor();
  assert.equal(await page.locator('#tsync-text').textContent(), '还差同步密码');
  // The banner's text takes the room between the icon and the buttons, so the buttons sit at its right edge.
  const banner = await page.locator('#banner .banner').boundingBox();
  const last = await page.locator('#banner .banner > button').last().boundingBox();
  assert.ok(banner.x + banner.width - (last.x + last.width) <= 13, JSON.stringify({ banner, last }));
  assert.equal(await page.locator('#banner button', { hasText: '去输入' }).count(), 1);
  await page.locator('#banner [data-bact="close"]').click();
  assert.equal(await page.locator('#banner').isVisible(), false);
  await app.control('emit', { event: 'sync-status', payload: locked });
  await app.control('emit', { event: 'stream-probe' });
  assert.equal(await page.locator('#banner').isVisible(), false);
  await page.close();
});

/** A sync state as `sync-status` carries it. */
const syncState = (state, kind = 'server') => ({
  state, kind, server: '', folder: '', error: '', official: false, account: null, held_files: 0, only_here_files: 0,
  need_setup: false, refused: false, need_recovery: false, device: '', last_online: null, default_name: '',
});

/** The settings page shown is `sec`, with `row` (when given) flashed. */
async function settingsAt(page, sec, row = '') {
  await page.locator(`.spage[data-page="${sec}"]${row ? ` [data-row="${row}"].flash` : ''}`).waitFor();
  assert.equal(await page.locator('.snav .sn[aria-current="true"]').getAttribute('data-sec'), sec);
}

test('the sync banners and the title-bar sync button open the sync section, not the last one shown', async () => {
  const page = await openMain();
  await streamOpen(app, page);
  for (const [state, kind, button] of [['locked', 'server', '去输入'], ['keys_lost', 'server', '重新加入'], ['offline', 'folder', '去看看']]) {
    // The settings were last left on another section.
    await page.locator('.nv[data-view="settings"]').click();
    await page.locator('.snav .sn[data-sec="ai"]').click();
    await settingsAt(page, 'ai');
    await page.locator('.nv[data-view="today"]').click();
    await app.control('emit', { event: 'sync-status', payload: syncState(state, kind) });
    await page.locator('#banner button', { hasText: button }).click();
    await settingsAt(page, 'sync');

    await page.locator('.snav .sn[data-sec="ai"]').click();
    await settingsAt(page, 'ai');
    await page.locator('#tsync').click();
    await settingsAt(page, 'sync');
  }
  await app.control('emit', { event: 'sync-status', payload: syncState('off') });
});

test("the checklist's actions open the settings at their rows, and 记一条 / 记一条笔记 start a new note", async () => {
  await save('今天的事', '2030-05-06 18:00');
  await ipc('save_note', { note: { title: '最近的笔记', body: '内容' } });
  const page = await openMain();
  await streamOpen(app, page);
  const items = ['flash', 'card', 'selection', 'launch', 'note', 'sync', 'ai'].map((id) => ({ id, done: false }));
  await app.control('emit', { event: 'checklist-changed', payload: { items, done: 0, total: items.length, hidden: false } });
  for (const [id, sec, row] of [['selection', 'general', 'flash_selection'], ['sync', 'sync', 'way'], ['ai', 'ai', 'ai_key']]) {
    await page.locator('.nv[data-view="today"]').click();
    await page.locator(`#onb [data-onb="${id}"]`).click();
    await page.locator(`#onb [data-onbgo="${id}"]`, { hasText: '去设置' }).click();
    await settingsAt(page, sec, row);
  }
  const newNoteShown = async () => {
    await page.locator('#ne-title').waitFor();
    await page.waitForFunction(() => document.activeElement?.id === 'ne-title');
    assert.equal(await page.locator('#ne-title').inputValue(), '');
  };
  await page.locator('.nv[data-view="today"]').click();
  await page.locator('#onb [data-onb="note"]').click();
  await page.locator('#onb [data-onbgo="note"]', { hasText: '记一条' }).click();
  await newNoteShown();
  await page.locator('.nv[data-view="today"]').click();
  await page.locator('[data-newnote]', { hasText: '记一条笔记' }).click();
  await newNoteShown();
  await app.control('emit', { event: 'checklist-changed', payload: { items, done: 0, total: items.length, hidden: true } });
});

test('a navigation target "notes" with a folder shows the notebook on that folder', async () => {
  const settings = await ipc('get_settings');
  const folders = [...settings.note_cats.filter((f) => f.id !== 'nav-f'), { id: 'nav-f', name: '导航到这', color: 'blue' }];
  await ipc('save_settings', { settings: { ...settings, note_cats: folders } });
  await ipc('save_note', { note: { title: '夹子里的', body: '', tag: 'nav-f' } });
  await ipc('save_note', { note: { title: '夹子外的', body: '' } });
  const page = await openMain();
  await streamOpen(app, page);
  await app.control('emit', { event: 'nav', payload: { view: 'notes', sub: 'nav-f', reminderId: null, noteId: null, row: null, find: null } });
  await page.locator('#nb-items').waitFor();
  assert.deepEqual(await page.locator('#nb-items .nbi .t').allTextContents(), ['夹子里的']);
  await ipc('save_settings', { settings });
});

/** The stored place of the main window (the key-value entry), or '' while none is stored. */
function storedMainPlace() {
  const find = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, e.name);
      if (e.isFile() && e.name === 'quibra.db') return path;
      const inner = e.isDirectory() ? find(path) : null;
      if (inner) return inner;
    }
    return null;
  };
  return execFileSync('sqlite3', [find(app.home), "SELECT value FROM kv WHERE key='main_rect'"], { encoding: 'utf8' }).trim();
}

test("the page's own close button closes as the desktop's close does: the window's place is remembered", async () => {
  await ipc('main_reset');
  assert.equal(storedMainPlace(), '');
  const page = await openMain();
  await page.locator('#w-close').click();
  await eventually(async () => /^-?\d+,-?\d+,\d+,\d+$/.test(storedMainPlace()), 'the stored place');
  await app.open('main');
});

test('keyboard: rows take the focus with a visible ring, Enter opens the view drawer, Ctrl Enter saves the edit drawer', async () => {
  await save('键盘操作', '2030-05-06 21:00');
  const page = await openMain();
  const target = row(page, '键盘操作');
  await target.focus();
  const ring = await target.evaluate((el) => getComputedStyle(el).outlineStyle + ' ' + getComputedStyle(el).outlineWidth);
  assert.equal(ring, 'solid 2px');
  await page.keyboard.press('Enter');
  await page.locator('#drawer [data-vedit]').waitFor();
  await page.keyboard.press('Escape');
  await target.focus();
  await page.keyboard.press('Shift+F10');
  await page.locator('#menu .mi', { hasText: '编辑' }).waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#menu').isVisible(), false);
  await page.close();
});

test('screenshots of the seeded page in each style, light and dark', async () => {
  mkdirSync(shots, { recursive: true });
  await save('周会', '2030-05-06 11:00', { tag: 'work', urgent: true });
  await save('取快递', '2030-05-06 18:30', { detail: '菜鸟驿站\n- [x] 拿取件码\n- [ ] 取件' });
  const settings = await ipc('get_settings');
  for (const style of ['warm', 'simple', 'calm']) {
    for (const theme of ['light', 'dark']) {
      await ipc('save_settings', { settings: { ...settings, style, theme } });
      const page = await openMain({ dark: theme === 'dark' });
      await page.waitForFunction(
        ([s, t]) => (document.documentElement.getAttribute('data-style') ?? 'warm') === s && document.documentElement.getAttribute('data-mode') === t,
        [style, theme],
      );
      await page.screenshot({ path: `${shots}main-${style}-${theme}.png` });
      if (style === 'warm' && theme === 'light') {
        await row(page, '取快递').click();
        await page.locator('#drawer [data-vedit]').click();
        await page.locator('#ed-rep').click();
        await page.screenshot({ path: `${shots}main-drawer-${style}-${theme}.png` });
        await page.keyboard.press('Escape');
        await page.setViewportSize({ width: 720, height: 640 });
        await page.screenshot({ path: `${shots}main-narrow-${style}-${theme}.png` });
      }
      await page.close();
    }
  }
  await ipc('save_settings', { settings });
});
