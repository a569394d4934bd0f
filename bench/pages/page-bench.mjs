// What the page benchmarks share: the build folder and the program it holds, the starters of the program and
// of the browser, and percentiles.
import { join } from 'node:path';

export const build = process.env.QUIBRA_BUILD ?? new URL('../../build', import.meta.url).pathname;
process.env.QUIBRA_BIN ??= join(build, 'quibra');
export const { startApp, launchBrowser } = await import('../../tests/e2e/support.mjs');

export function percentile(values, p) {
  const v = [...values].sort((a, b) => a - b);
  return v[Math.min(v.length - 1, Math.round(p * (v.length - 1)))];
}
