// The pages on the real host: time from navigation to the first complete render (the load event, with the fonts in
// use ready) of the main page and of the quick box page, in headless Chromium, beside the floor measured in the
// same run (a blank page from the same host: its smallest asset, a style sheet of a few hundred bytes, opened as a
// document) and the ratio to it; and the size of the embedded asset table.
import { statSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { build, launchBrowser, percentile, startApp } from './page-bench.mjs';

async function timeLoads(browser, url) {
  const times = [];
  for (let i = 0; i < 30; i++) {
    const page = await browser.newPage();
    await page.goto(url, { waitUntil: 'load' });
    const ms = await page.evaluate(async () => {
      await document.fonts.ready;
      const nav = performance.getEntriesByType('navigation')[0];
      return Math.max(nav.loadEventEnd, performance.now()) - nav.startTime;
    });
    if (i >= 5) times.push(ms); // the first loads warm the browser's own caches
    await page.close();
  }
  return times;
}

function line(name, times, floor) {
  const median = percentile(times, 0.5);
  let text = `${name.padEnd(44)} n=${times.length}  median ${median.toFixed(1)} ms  p99 ${percentile(times, 0.99).toFixed(1)} ms`;
  if (floor !== undefined) text += `\n${''.padEnd(44)} floor ${floor.toFixed(1)} ms  ratio ${(median / floor).toFixed(2)}`;
  console.log(text);
}

const dist = new URL('../../apps/desktop/dist', import.meta.url).pathname;
const app = await startApp(['--autostart']);
const browser = await launchBrowser();
try {
  const main = await app.open('main');
  const flash = await app.open('flash');
  const token = new URL(main).searchParams.get('t');
  const smallest = readdirSync(join(dist, 'assets'))
    .filter((f) => f.endsWith('.css'))
    .sort((a, b) => statSync(join(dist, 'assets', a)).size - statSync(join(dist, 'assets', b)).size)[0];
  const blank = await timeLoads(browser, `${app.base}/assets/${smallest}?t=${token}`);
  const floor = percentile(blank, 0.5);
  line('blank page from the same host (floor)', blank);
  line('main page, navigation to complete render', await timeLoads(browser, main), floor);
  line('quick box page, navigation to complete render', await timeLoads(browser, flash), floor);
} finally {
  await browser.close();
  await app.stop();
}

const table = statSync(join(build, 'gen', 'assets.bin')).size;
let plain = 0;
const walk = (dir) => {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    if (e.isDirectory()) walk(join(dir, e.name));
    else plain += statSync(join(dir, e.name)).size;
  }
};
walk(dist);
console.log(`embedded asset table   ${(table / 1024).toFixed(0)} KiB stored (Brotli), ${(plain / 1024).toFixed(0)} KiB served`);
