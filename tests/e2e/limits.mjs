// node:test's test and hooks, each with a time limit of its own unless it names one: a test or hook that hangs
// fails by its name and the run goes on, instead of holding the whole browser-test run until its CTest limit.
// Every browser test file takes them from here (tests/setup/e2e_limits.test.mjs checks it).
import * as nodeTest from 'node:test';

// Room for the slowest test of the default kind (a page in each style and mode: 100 s at a load of 34 on 8 cores),
// as much as a C++ test entry has.
export const TEST_LIMIT_MS = 300_000;
// Starting the program and Chromium, or ending them.
export const HOOK_LIMIT_MS = 180_000;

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
