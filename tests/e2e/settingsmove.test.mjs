// Moving the data folder from the settings' data section with the folder picker scripted: the dialog, the move
// through a restart of the program, and the new copy serving its data from the new folder. The program runs
// alone here, since the move ends it.
import { test, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, startApp } from './support.mjs';

const app = await startApp();
const browser = await launchBrowser();
let newPid = 0;
after(async () => {
  await browser.close();
  if (newPid) {
    try {
      process.kill(newPid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  await app.stop();
});

test('a data folder picked in the settings is moved to at the restart, and the new copy serves from it', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const mainUrl = await app.open('main');
  await page.goto(mainUrl);
  await page.locator('#greet').waitFor();
  await page.locator('.nv[data-view="settings"]').click();
  await page.locator('.snav .sn[data-sec="data"]').click();
  const dirRow = page.locator('.spage [data-row="data_dir"]');
  await dirRow.waitFor();
  assert.match(await dirRow.locator('small').textContent(), /（默认位置）$/);
  assert.equal(await dirRow.locator('[data-act="dir-home"]').count(), 0);

  // A folder the picker cannot give: the dialog says why.
  await app.control('pick', { folder: join(app.home, 'gone') });
  await dirRow.locator('[data-act="dir-pick"]').click();
  await page.locator('#modal h4', { hasText: '这里不行' }).waitFor();
  await page.locator('#modal [data-act="close"]').click();

  const target = join(app.home, '新的数据');
  mkdirSync(target);
  await app.control('pick', { folder: target });
  await dirRow.locator('[data-act="dir-pick"]').click();
  await page.locator('#modal h4', { hasText: '把数据搬到这里？' }).waitFor();
  assert.match(await page.locator('#modal .dialog').textContent(), new RegExp(`要搬到：${target}`));
  assert.match(await page.locator('#modal .dialog').textContent(), /现在的数据一共 (不到 1 MB|\d+ MB)。/);
  const oldPid = app.runtime.pid;
  await page.locator('#modal [data-act="move"]').click();
  await page.locator('#modal [data-act="move"]', { hasText: '正在关掉趣布…' }).waitFor({ timeout: 30_000 }).catch(() => {});

  // The old copy ends; the new one comes up with the data in the new folder.
  const deadline = Date.now() + 30000;
  let runtime = null;
  while (Date.now() < deadline) {
    try {
      runtime = app.readRuntime();
      if (runtime.pid !== oldPid && runtime.windows.flash) break;
    } catch {
      // being rewritten
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.ok(runtime && runtime.pid !== oldPid, 'no new copy came up');
  newPid = runtime.pid;
  assert.ok(existsSync(join(target, 'quibra.db')));
  const location = JSON.parse(readFileSync(join(app.home, 'data', 'app.quibra', 'location.json'), 'utf8'));
  assert.equal(location.dir, target);

  const res = await fetch(`http://127.0.0.1:${runtime.port}/control/open`, {
    method: 'POST',
    headers: { 'x-quibra-token': runtime.control, 'content-type': 'application/json' },
    body: JSON.stringify({ label: 'main' }),
  });
  const url = await res.json();
  const page2 = await context.newPage();
  await page2.goto(url);
  await page2.locator('#greet').waitFor({ state: 'attached' });
  await page2.locator('.nv[data-view="settings"]').click();
  await page2.locator('.snav .sn[data-sec="data"]').click();
  const row2 = page2.locator('.spage [data-row="data_dir"]');
  await row2.locator('small', { hasText: target }).waitFor();
  await row2.locator('[data-act="dir-home"]').waitFor();
});
