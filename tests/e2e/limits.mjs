// node:test's test and hooks, each with a time limit of its own unless it names one: a test or hook that hangs
// fails by its name and the run goes on, instead of holding the whole browser-test run until its CTest limit.
// Every browser test file takes them from here (tests/setup/e2e_limits.test.mjs checks it).
import * as nodeTest from 'node:test';

// Room for the slowest test of the default kind (a page in each style and mode: 100 s at a load of 34 on 8 cores),
// as much as a C++ test entry has.
export const TEST_LIMIT_MS = 300_000;
// Starting the program and Chromium, or ending them.
export const HOOK_LIMIT_MS = 180_000;
// One page action or wait that names no limit of its own (a click, a locator's wait, a navigation): Playwright's own
// 30 s ran out on a loaded 2-core machine, where a page took that long to draw what a click brought. A page that
// never gets there still fails by the action, within its test's limit.
export const ACTION_LIMIT_MS = 120_000;

/** `test(name, [options], fn)` with the default limit where the options name none. */
export function test(name, options, fn) {
  if (typeof options === 'function') [options, fn] = [{}, options];
  return nodeTest.test(name, { timeout: TEST_LIMIT_MS, ...options }, fn);
}

const hook = (register) => (fn, options = {}) => register(fn, { timeout: HOOK_LIMIT_MS, ...options });
export const before = hook(nodeTest.before);
export const after = hook(nodeTest.after);
export const beforeEach = hook(nodeTest.beforeEach);
export const afterEach = hook(nodeTest.afterEach);
