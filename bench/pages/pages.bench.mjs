// The main page on the real host: time from navigation to its first complete render (the load event, with the
// embedded font ready), in headless Chromium; and the size of the embedded asset table.
import { statSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

const build = process.env.QUIBRA_BUILD ?? new URL('../../build', import.meta.url).pathname;
process.env.QUIBRA_BIN ??= join(build, 'quibra');
const { startApp, launchBrowser } = await import('../../tests/e2e/support.mjs');

function percentile(values, p) {
  const v = [...values].sort((a, b) => a - b);
  return v[Math.min(v.length - 1, Math.round(p * (v.length - 1)))];
}

const app = await startApp(['--autostart']);
const browser = await launchBrowser();
try {
  const url = await app.open('main');
  const times = [];
  for (let i = 0; i < 30; i++) {
    const page = await browser.newPage();
    await page.goto(url, { waitUntil: 'load' });
    const ms = await page.evaluate(async () => {
      await document.fonts.ready;
      const nav = performance.getEntriesByType('navigation')[0];
      return Math.max(nav.loadEventEnd, performance.now()) - nav.startTime;
    });
    if (i >= 5) times.push(ms);  // the first loads warm the browser's own caches
    await page.close();
  }
  console.log(`main page, navigation to complete render   n=${times.length}  median ${percentile(times, 0.5).toFixed(1)} ms  p99 ${percentile(times, 0.99).toFixed(1)} ms`);
} finally {
  await browser.close();
  await app.stop();
}

const table = statSync(join(build, 'gen', 'assets.bin')).size;
const dist = new URL('../../apps/desktop/dist', import.meta.url).pathname;
let plain = 0;
const walk = (dir) => {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    if (e.isDirectory()) walk(join(dir, e.name));
    else plain += statSync(join(dir, e.name)).size;
  }
};
walk(dist);
console.log(`embedded asset table   ${(table / 1024).toFixed(0)} KiB stored (Brotli), ${(plain / 1024).toFixed(0)} KiB served`);
