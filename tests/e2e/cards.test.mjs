// The reminder card, the morning briefing and the wrap-up card in the browser, on the real program: the back
// end's clock passes a reminder's time and the card rings and acts on it; the briefing and the wrap-up card open
// under their conditions and act on the reminders they show.
import { test, after, before } from './limits.mjs';
import assert from 'node:assert/strict';
import { startBrowsing } from './support.mjs';

// The main window's URL: its token lists reminders, notes and the trash and saves reminders.
const { app, context, mainUrl, stop } = await startBrowsing();
after(stop);

before(async () => {
  // Counts the tones the pages start, so that a test can see that the card rang.
  await context.addInitScript(() => {
    window.__tones = 0;
    const start = OscillatorNode.prototype.start;
    OscillatorNode.prototype.start = function (...args) {
      window.__tones++;
      return start.apply(this, args);
    };
  });
  // The briefing and the wrap-up card wait until onboarding is over: finish it as its page does, and close it.
  const onboard = app.readRuntime().windows.onboard;
  await ipc(onboard, 'onboard_done');
  const closed = await fetch(`${app.base}/shell/window.close`, {
    method: 'POST',
    headers: { 'x-quibra-token': new URL(onboard).searchParams.get('t'), 'content-type': 'application/json' },
    body: '{}',
  });
  assert.equal(closed.status, 200);
  await windowGone('onboard');
});

const ipc = (url, command, args) => app.ipc(url, command, args);
const reminders = () => app.liveReminders(mainUrl);

async function control(verb, body) {
  const answer = await app.control(verb, body);
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  return answer.body;
}

/** Saves a reminder through the host, as the main page does. */
async function saveReminder(title, due_at) {
  return ipc(mainUrl, 'save_reminder', { reminder: { title, due_at } });
}

/** Opens the page of a window the back end created, with the page's clock at the back end's "now". */
async function pageOf(label, now) {
  const url = app.readRuntime().windows[label];
  assert.ok(url, `no ${label} window: ${JSON.stringify(app.readRuntime().windows)}`);
  const page = await context.newPage();
  await page.clock.setFixedTime(new Date(now.replace(' ', 'T') + '+08:00'));
  await page.goto(url);
  return page;
}

async function windowGone(label) {
  const deadline = Date.now() + 5000;
  while (Date.now() < deadline) {
    if (!app.readRuntime().windows[label]) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.fail(`the ${label} window stayed`);
}

test('the reminder card rings when the time has come; snooze moves it, "完成" completes it and closes the card', async () => {
  const rent = await saveReminder('交房租', '2030-05-06 09:00');
  const pass = await control('tick', { now: '2030-05-06 09:00:30' });
  assert.equal(pass.card_opened, true, JSON.stringify(pass));

  let page = await pageOf('remind', '2030-05-06 09:00:30');
  await page.locator('#card .title', { hasText: '交房租' }).waitFor();
  assert.equal(await page.locator('#card .when').textContent(), '叮！09:00');
  await page.waitForFunction(() => window.__tones > 0);

  await page.locator('#card .acts').getByRole('button', { name: '10 分钟后' }).click();
  await windowGone('remind');
  const snoozed = (await reminders()).find((r) => r.id === rent.id);
  assert.equal(snoozed.snoozed_until, '2030-05-06 09:10');
  assert.equal(snoozed.snooze_count, 1);
  await page.close();

  assert.equal((await control('tick', { now: '2030-05-06 09:10:20' })).card_opened, true);
  page = await pageOf('remind', '2030-05-06 09:10:20');
  await page.locator('#card .title', { hasText: '交房租' }).waitFor();
  await page.locator('#card .chips', { hasText: '已推迟 1 次' }).waitFor();
  await page.getByRole('button', { name: '完成', exact: true }).click();
  await windowGone('remind');
  // The next pass finds nothing ringing any more.
  assert.equal((await control('tick')).queue, 0);
  assert.equal((await reminders()).find((r) => r.id === rent.id).done, true);
  await page.close();
});

test('the card postpones to a typed or picked time, and Escape snoozes by the minutes of the settings', async () => {
  const call = await saveReminder('回电话', '2030-05-06 12:00');
  assert.equal((await control('tick', { now: '2030-05-06 12:00:30' })).card_opened, true);
  let page = await pageOf('remind', '2030-05-06 12:00:30');
  await page.getByRole('button', { name: '推迟到…' }).click();
  const input = page.getByPlaceholder('打一句话，比如「周三下午」「明晚 8 点」');
  const go = page.locator('#pickgo');
  await input.fill('今天上午9点');
  await page.locator('#pickpre', { hasText: '这个时间已经过了' }).waitFor();
  assert.equal(await go.isDisabled(), true);
  await input.fill('随便写写');
  await page.locator('#pickpre', { hasText: '没看懂，换个说法？' }).waitFor();
  await input.fill('下午1点');
  await page.locator('#pickpre', { hasText: '→ 5 月 6 日 周一 13:00' }).waitFor();
  assert.equal(await go.textContent(), '推迟到今天 13:00');
  await page.getByRole('button', { name: '下周一 9 点' }).click();
  await windowGone('remind');
  assert.equal((await reminders()).find((r) => r.id === call.id).snoozed_until, '2030-05-13 09:00');
  await page.close();

  const settings = await ipc(mainUrl, 'get_settings');
  await ipc(mainUrl, 'save_settings', { settings: { ...settings, snooze_min: 25 } });
  const water = await saveReminder('浇花', '2030-05-06 12:30');
  assert.equal((await control('tick', { now: '2030-05-06 12:30:10' })).card_opened, true);
  page = await pageOf('remind', '2030-05-06 12:30:10');
  await page.locator('#card .x', { hasText: '25 分钟后' }).waitFor();
  await page.keyboard.press('Escape');
  await windowGone('remind');
  assert.equal((await reminders()).find((r) => r.id === water.id).snoozed_until, '2030-05-06 12:55');
  // Out of the way of the day's cards below.
  await ipc(mainUrl, 'reminder_action', { id: water.id, action: 'done', until: null });
  await ipc(mainUrl, 'save_settings', { settings });
  await page.close();
});

test('reminders held during focus come back together as one list, finished all at once', async () => {
  const a = await saveReminder('看邮件', '2030-05-06 13:00');
  const b = await saveReminder('交周报', '2030-05-06 13:00');
  await ipc(mainUrl, 'set_focus', { on: true });
  assert.equal((await control('tick', { now: '2030-05-06 13:00:30' })).card_opened, false);
  await ipc(mainUrl, 'set_focus', { on: false });

  const page = await pageOf('remind', '2030-05-06 13:00:30');
  await page.locator('#card .when', { hasText: '专注时攒了 2 条' }).waitFor();
  assert.equal(await page.locator('#card .title').textContent(), '这些在你专注时到点了');
  assert.deepEqual(await page.locator('ul.held .t').allTextContents(), ['看邮件', '交周报']);
  await page.locator('#card .acts').getByRole('button', { name: '全部完成' }).click();
  await windowGone('remind');
  const done = (await reminders()).filter((r) => r.id === a.id || r.id === b.id).map((r) => r.done);
  assert.deepEqual(done, [true, true]);
  await page.close();
});

test('the morning briefing lists today and the leftovers, and moves a leftover to today', async () => {
  await saveReminder('写周报', '2030-05-07 10:00');
  const milk = await saveReminder('买牛奶', '2030-05-06 16:00');
  await control('idle', { seconds: 0 });
  assert.equal((await control('tick', { now: '2030-05-07 08:00:00' })).morning, true);

  const page = await pageOf('morning', '2030-05-07 08:00:00');
  await page.locator('#card .hello', { hasText: '早呀！' }).waitFor();
  assert.equal(
    await page.locator('#card .say').textContent(),
    '今天有 1 件事，最要紧的是 10:00 写周报。昨天还剩 1 件没做完，要挪到今天吗？',
  );
  await page.locator('li', { hasText: '买牛奶' }).getByRole('button', { name: '挪到今天' }).click();
  await page.locator('.ghead', { hasText: '之前没做完' }).waitFor({ state: 'detached' });
  assert.equal((await reminders()).find((r) => r.id === milk.id).snoozed_until, '2030-05-07 16:00');
  await page.getByRole('button', { name: '开始吧' }).click();
  await windowGone('morning');
  await page.close();
});

test('the wrap-up card finishes what is left, and closing it records the day', async () => {
  assert.equal((await control('tick', { now: '2030-05-07 18:30:00' })).wrap, true);
  const page = await pageOf('wrap', '2030-05-07 18:30:00');
  await page.locator('#card .hello', { hasText: '今天辛苦啦' }).waitFor();
  const row = page.locator('li', { hasText: '写周报' });
  await row.getByRole('checkbox').click();
  await row.waitFor({ state: 'detached' });
  assert.equal((await reminders()).find((r) => r.title === '写周报').done, true);
  await page.locator('li', { hasText: '买牛奶' }).getByRole('button', { name: '挪到明天' }).click();
  await page.locator('#card .hello', { hasText: '全做完啦！' }).waitFor();
  assert.equal((await reminders()).find((r) => r.title === '买牛奶').snoozed_until, '2030-05-08 16:00');
  await page.keyboard.press('Escape');
  await windowGone('wrap');
  // A wrap-up window opened again (its page not loaded) asks the back end: the day is recorded as wrapped up.
  assert.equal(await ipc(await app.open('wrap'), 'wrap_status'), true);
  await control('clock', {});
  await page.close();
});

test('the morning card counts what was saved for today after its page read the day, before and after it showed', async () => {
  await saveReminder('交水费', '2030-05-09 09:00');
  await control('idle', { seconds: 0 });
  assert.equal((await control('tick', { now: '2030-05-09 08:00:00' })).morning, true);
  const url = app.readRuntime().windows.morning;
  assert.ok(url, JSON.stringify(app.readRuntime().windows));
  const page = await context.newPage();
  await page.clock.setFixedTime(new Date('2030-05-09T08:00:00+08:00'));
  // The card's show held while the user saves a reminder for today elsewhere: the card drawn and about to come up.
  let heldShow = null;
  const showAsked = new Promise((resolve) => {
    void page.route('**/ipc/show_quiet', (route) => {
      heldShow = route;
      resolve();
    });
  });
  await page.goto(url);
  await showAsked;
  assert.match(await page.locator('#card .say').textContent(), /^今天有 1 件事/);
  await saveReminder('取快递', '2030-05-09 10:00');
  await heldShow.continue();
  await page.locator('#card .say', { hasText: '今天有 2 件事' }).waitFor();
  assert.deepEqual(await page.locator('.group').first().locator('li .t').allTextContents(), ['最要紧交水费', '取快递']);
  // Shown, it follows later saves too.
  await saveReminder('买菜', '2030-05-09 18:00');
  await page.locator('#card .say', { hasText: '今天有 3 件事' }).waitFor();
  await page.keyboard.press('Escape');
  await windowGone('morning');
  await control('clock', {});
  await page.close();
});

test('the morning card reads the day again as it shows: a save its page heard nothing of is counted', async () => {
  await saveReminder('还书', '2030-05-10 09:00');
  await control('idle', { seconds: 0 });
  assert.equal((await control('tick', { now: '2030-05-10 08:00:00' })).morning, true);
  const url = app.readRuntime().windows.morning;
  assert.ok(url, JSON.stringify(app.readRuntime().windows));
  const page = await context.newPage();
  await page.clock.setFixedTime(new Date('2030-05-10T08:00:00+08:00'));
  // No event reaches the page (its stream is not open yet), and the save comes between its first read of the
  // reminders and the rest of its start.
  await page.route((u) => u.pathname === '/events', (route) => route.abort());
  let heldSettings = null;
  const settingsAsked = new Promise((resolve) => {
    void page.route('**/ipc/get_settings', (route) => {
      heldSettings = route;
      resolve();
    });
  });
  let heldShow = null;
  const showAsked = new Promise((resolve) => {
    void page.route('**/ipc/show_quiet', (route) => {
      heldShow = route;
      resolve();
    });
  });
  const firstRead = page.waitForResponse('**/ipc/list_reminders');
  await page.goto(url);
  await Promise.all([settingsAsked, firstRead]);
  await saveReminder('交电费', '2030-05-10 11:00');
  await heldSettings.continue();
  await showAsked;
  assert.match(await page.locator('#card .say').textContent(), /^今天有 2 件事/);
  await heldShow.continue();
  await page.keyboard.press('Escape');
  await windowGone('morning');
  await control('clock', {});
  await page.close();
});
