// How the build finds its Node.js (cmake/QuibraNode.cmake), configured with stand-ins for node: one too old on the
// PATH stops the configure with what to do, and once the set-up has put a new one in its folder, configuring the same
// build folder again finds that one instead of the old one it had recorded.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';

const here = path.dirname(new URL(import.meta.url).pathname);
const source = path.resolve(here, '../..');
const fixture = path.join(here, 'fixtures/node-cache');

/** A stand-in node in `dir` that answers `-p process.versions.node` with `version`. */
function standInNode(dir, version) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'node'), `#!/bin/sh\necho ${version}\n`, { mode: 0o755 });
}

function configure(work, hint, pathDirs) {
  return spawnSync('cmake', ['-S', fixture, '-B', path.join(work, 'build'), `-DQUIBRA_SOURCE=${source}`,
    `-DNODE_HINT=${hint}`], {
    encoding: 'utf8',
    timeout: 60_000,
    env: { ...process.env, PATH: [...pathDirs, '/usr/bin', '/bin'].join(':') },
  });
}

const cachedNode = (work) =>
  fs.readFileSync(path.join(work, 'build/CMakeCache.txt'), 'utf8').match(/^QUIBRA_NODE:FILEPATH=(.*)$/m)?.[1];

test('a recorded node too old is looked for again once a new one is there', () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'find-node-'));
  try {
    const old = path.join(work, 'old');
    const hint = path.join(work, 'cache-node');
    standInNode(old, '18.19.0');

    const first = configure(work, hint, [old]);
    assert.notEqual(first.status, 0);
    assert.match(first.stderr.replace(/\s+/g, ' '), /Node\.js 20\.19 or newer is needed \(found: .*old\/node 18\.19\.0\)/);

    standInNode(hint, '20.19.1');
    const second = configure(work, hint, [old]);
    assert.equal(second.status, 0, second.stderr);
    assert.match(second.stdout, /node: .*cache-node\/node 20\.19\.1/);
    assert.equal(cachedNode(work), path.join(hint, 'node'));

    // A recorded node that has gone is looked for again too.
    fs.rmSync(hint, { recursive: true });
    standInNode(old, '22.1.0');
    const third = configure(work, hint, [old]);
    assert.equal(third.status, 0, third.stderr);
    assert.equal(cachedNode(work), path.join(old, 'node'));
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
});
