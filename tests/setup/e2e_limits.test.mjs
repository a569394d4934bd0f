// Every browser test file takes its test and hooks from tests/e2e/limits.mjs, so that each test has a limit of
// its own: one taken from node:test directly would have none and could hold the whole run.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

const e2e = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../e2e');

test('no browser test file takes its test functions from node:test itself', () => {
  const files = fs.readdirSync(e2e).filter((f) => f.endsWith('.test.mjs'));
  assert.ok(files.length > 0);
  const direct = files.filter((f) => /from\s+['"]node:test['"]|import\(\s*['"]node:test['"]\s*\)/.test(fs.readFileSync(path.join(e2e, f), 'utf8')));
  assert.deepEqual(direct, []);
});
