// Uploads from the main page: the page module sends raw bytes with its `x-…` headers, and the back end stores the
// attachment (row and file) or puts the picture on a saved reminder.
import { test, after, before } from './limits.mjs';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, launchBrowser } from './support.mjs';

let app;
let browser;
let page;
let util;

before(async () => {
  app = await startApp();
  browser = await launchBrowser();
  page = await browser.newPage();
  await page.goto(await app.open('main'));
  util = await page.evaluate(() =>
    document.querySelector('link[rel=modulepreload][href*="/assets/util-"]').getAttribute('href'));
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

const attachmentsFolder = () => join(app.home, 'data', 'app.quibra', 'attachments');

test('saveAttachment stores the bytes with the mime and the decoded name', async () => {
  const bytes = [0, 1, 2, 250, 255, 37, 69, 55];
  const result = await page.evaluate(async ([href, data]) => {
    const { appApi } = await import(href);
    const file = await appApi.saveAttachment(new Uint8Array(data), 'application/pdf', 'note-uid-1', '季度 报告 100%.PDF');
    return { file, list: await appApi.listAttachments(), dir: await appApi.attachmentDir() };
  }, [util, bytes]);

  assert.match(result.file, /^[0-9a-f-]{36}\.pdf$/);
  assert.equal(result.dir, attachmentsFolder());
  const row = result.list.find((r) => r.file === result.file);
  assert.ok(row, JSON.stringify(result.list));
  assert.equal(row.mime, 'application/pdf');
  assert.equal(row.name, '季度 报告 100%.PDF');
  assert.equal(row.size, bytes.length);
  assert.equal(row.local, true);
  const stored = join(attachmentsFolder(), result.file);
  assert.ok(existsSync(stored));
  assert.deepEqual([...readFileSync(stored)], bytes);
});

test('addReminderPic puts the picture on a saved reminder once', async () => {
  const result = await page.evaluate(async (href) => {
    const { appApi } = await import(href);
    const reminder = await appApi.saveReminder({ title: '报销单', due_at: '2030-05-06 09:00' });
    const png = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 1, 2, 3]);
    const file = await appApi.addReminderPic(png, 'image/png', reminder.uid, '');
    const again = await appApi.addReminderPic(png, 'image/png', reminder.uid, '');
    let refused;
    try {
      await appApi.addReminderPic(png, 'text/plain', reminder.uid, '');
    } catch (e) {
      refused = String(e);
    }
    const listed = await appApi.listReminders();
    return { file, again, refused, pics: listed.find((r) => r.uid === reminder.uid).pics };
  }, util);

  assert.match(result.file, /^[0-9a-f-]{36}\.png$/);
  assert.equal(result.again, result.file);
  assert.equal(result.refused, '只能加图片');
  assert.deepEqual(result.pics, [result.file]);
  assert.ok(existsSync(join(attachmentsFolder(), result.file)));
});
