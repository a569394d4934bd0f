// What the dependency check counts as brought by the set-up: of the alternatives of "A | B" what the set-up names,
// else the first one, whichever of them happens to be installed on the machine that runs the check.
import test from 'node:test';
import assert from 'node:assert/strict';
import { withDependencies } from '../../tools/package-closure.mjs';

// The installed packages of a made-up machine: `tool` depends on "mailer-a | mailer-b", of which only mailer-b is
// installed here; `viewer` on the virtual "pdf-reader", which two installed packages provide, and on the virtual
// "fonts", which one does.
const machine = {
  depends: new Map(Object.entries({
    tool: [['libc'], ['mailer-a', 'mailer-b']],
    'mailer-b': [['libc']],
    viewer: [['pdf-reader'], ['fonts']],
    'reader-one': [],
    'reader-two': [],
    'font-pack': [],
    libc: [],
  })),
  providers: new Map(Object.entries({ 'pdf-reader': ['reader-one', 'reader-two'], fonts: ['font-pack'] })),
};

const cases = [
  { what: 'an alternative only installed here does not count', names: ['tool'], brings: ['tool', 'libc'] },
  { what: 'the alternative the set-up names counts', names: ['tool', 'mailer-b'], brings: ['tool', 'libc', 'mailer-b'] },
  { what: 'of several providers, only the one the set-up names counts', names: ['viewer', 'reader-two'],
    brings: ['viewer', 'reader-two', 'font-pack'] },
  { what: 'of several providers none counts when the set-up names none', names: ['viewer'], brings: ['viewer', 'font-pack'] },
];

for (const { what, names, brings } of cases) {
  test(what, () => {
    assert.deepEqual([...withDependencies(machine, names)].sort(), [...brings].sort());
  });
}
