// The notebook on the real host in headless Chromium: the time from pressing "编辑" on a note of 100 KB of
// Markdown with 20 pictures until the editor takes typing (its first frame drawn), the time from a key press to
// the frame that shows it in that note, and the time to draw the notebook's list of 10,000 notes. Each figure
// is measured inside the page (event time to the task after the next frame), so the driver's round trips do
// not count.
import { launchBrowser, percentile, startApp } from './page-bench.mjs';

function line(name, times, target) {
  const median = percentile(times, 0.5);
  console.log(
    `${name.padEnd(52)} n=${times.length}  median ${median.toFixed(1)} ms  p99 ${percentile(times, 0.99).toFixed(1)} ms  (target ≤ ${target} ms)`,
  );
}

/** A body of about 100 KB: headings, paragraphs, checklists, a table every so often and 20 picture lines. */
function bigBody(files) {
  const parts = [];
  let i = 0;
  while (Buffer.byteLength(parts.join('\n')) < 102_400) {
    parts.push(`## 第 ${i + 1} 节`, '今天讨论了项目的排期和预算，**重点**是下周的上线，参考 https://a.cn/doc/' + i + ' 里的说明。');
    parts.push(`- [ ] 跟进第 ${i} 项`, `- [x] 已经做完的第 ${i} 项`, '');
    if (i % 10 === 0) parts.push('| 事项 | 负责人 | 截止 |', '| ---- | ------ | ---- |', '| 预算 | 小王   | 周五 |', '');
    if (i < files.length) parts.push(`![](att:${files[i]})`, '');
    i++;
  }
  return parts.join('\n');
}

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');

const app = await startApp();
const browser = await launchBrowser();
try {
  const mainUrl = await app.open('main');
  const token = new URL(mainUrl).searchParams.get('t');
  const ipc = (command, args) => app.ipc(mainUrl, command, args);
  const upload = async (uid) => {
    const res = await fetch(`${app.base}/ipc/save_attachment`, {
      method: 'POST',
      headers: { 'x-quibra-token': token, 'content-type': 'image/png', 'x-mime': 'image/png', 'x-note': uid, 'x-name': '' },
      body: PNG,
    });
    return res.json();
  };
  const shell = await ipc('save_note', { note: { title: '大笔记', body: '' } });
  const files = [];
  for (let k = 0; k < 20; k++) files.push(await upload(shell.uid));
  const big = await ipc('save_note', { note: { ...shell, body: bigBody(files) } });

  const page = await browser.newPage();
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(mainUrl);
  await page.locator('#greet').waitFor();
  await page.locator('.nv[data-view="notes"]').click();
  await page.locator('.nbi', { hasText: '大笔记' }).click();
  await page.locator('#ne-bar [data-nb="edit"]').waitFor();

  // Open to editable.
  const open = [];
  for (let i = 0; i < 25; i++) {
    const ms = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const t0 = performance.now();
          document.querySelector('#ne-bar [data-nb="edit"]').click();
          const wait = () => {
            const content = document.querySelector('#ne-body .cm-content');
            if (content && document.activeElement === content && content.isContentEditable) {
              requestAnimationFrame(() => {
                const ch = new MessageChannel();
                ch.port1.onmessage = () => resolve(performance.now() - t0);
                ch.port2.postMessage(0);
              });
            } else requestAnimationFrame(wait);
          };
          wait();
        }),
    );
    if (i >= 5) open.push(ms);
    await page.keyboard.press('Escape');
    await page.locator('#ne-bar [data-nb="edit"]').waitFor();
  }
  line(`open a note of ${(Buffer.byteLength(big.body) / 1024).toFixed(0)} KB with 20 pictures, to editable`, open, 200);

  // Key to paint, typing in the middle of the big note, beside the same measure in an empty note (the floor:
  // the wait for the next frame that any key press has).
  const typing = async (title) => {
    await page.locator('.nbi', { hasText: title }).first().click();
    await page.locator('#ne-bar [data-nb="edit"]').click();
    await page.waitForFunction(() => document.activeElement?.classList.contains('cm-content'));
    await page.evaluate(() => {
      window.__lat = [];
      document.querySelector('#ne-body .cm-content').addEventListener('keydown', (e) => {
        const t0 = e.timeStamp;
        requestAnimationFrame(() => {
          const ch = new MessageChannel();
          ch.port1.onmessage = () => window.__lat.push(performance.now() - t0);
          ch.port2.postMessage(0);
        });
      });
      const view = document.querySelector('#ne-body .cm-content').cmTile.root.view;
      view.dispatch({ selection: { anchor: Math.floor(view.state.doc.length / 2) }, scrollIntoView: true });
    });
    for (let i = 0; i < 120; i++) {
      await page.keyboard.press(i % 10 === 9 ? 'Enter' : 'KeyA');
      await page.waitForTimeout(25);
    }
    const lat = (await page.evaluate(() => window.__lat)).slice(20);
    await page.keyboard.press('Escape');
    return lat;
  };
  await ipc('save_note', { note: { title: '空笔记', body: '' } });
  await page.reload();
  await page.locator('#greet').waitFor();
  await page.locator('.nv[data-view="notes"]').click();
  line('typing in an empty note, key to paint (floor)', await typing('空笔记'), 16);
  line('typing in a 100 KB note, key to paint', await typing('大笔记'), 16);
  await page.close();

  // The list of 10,000 notes.
  for (let start = 0; start < 10_000; start += 20) {
    await Promise.all(
      Array.from({ length: 20 }, (_, k) =>
        ipc('save_note', { note: { title: `笔记 ${start + k}`, body: `第 ${start + k} 条的正文，记了一些事情：买菜、做饭、读书。\n- [ ] 待办 ${k}` } }),
      ),
    );
  }
  const list = await browser.newPage();
  await list.setViewportSize({ width: 1200, height: 800 });
  await list.goto(mainUrl);
  await list.locator('#greet').waitFor();
  // The list's first frame (its first items drawn, the count and the tree beside them), and the time until all
  // 10,000 items are in the list (they follow in batches after that frame).
  const draw = [];
  const full = [];
  for (let i = 0; i < 15; i++) {
    const ms = await list.evaluate(
      () =>
        new Promise((resolve) => {
          document.querySelector('.nv[data-view="today"]').click();
          const t0 = performance.now();
          document.querySelector('.nv[data-view="notes"]').click();
          requestAnimationFrame(() => {
            const ch = new MessageChannel();
            ch.port1.onmessage = () => {
              const first = performance.now() - t0;
              const wait = () => {
                if (document.querySelectorAll('#nb-items .nbi').length >= 10_000) resolve({ first, all: performance.now() - t0 });
                else setTimeout(wait, 5);
              };
              wait();
            };
            ch.port2.postMessage(0);
          });
        }),
    );
    if (i >= 3) {
      draw.push(ms.first);
      full.push(ms.all);
    }
  }
  line('notebook of 10,000 notes, list rendered (first frame)', draw, 300);
  line('notebook of 10,000 notes, every item in the list', full, 300);
} finally {
  await browser.close();
  await app.stop();
}
