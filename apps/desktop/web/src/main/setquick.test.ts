// @vitest-environment happy-dom
import '../testing/page';
import { describe, expect, it } from 'vitest';
import { fileSearchButton } from './setquick';

describe('the file-search row of the quick-box settings', () => {
  // [the private index exists, the system's own database answers, the button].
  it.each([
    [false, false, 'on'],
    [false, true, null],
    [true, false, 'off'],
    // The system's database came later (plocate's own timer built it): the private index can still be removed.
    [true, true, 'off'],
  ] as const)('with ours %s and theirs %s the row offers %s', (ours, theirs, want) => {
    expect(fileSearchButton({ ours, theirs })).toBe(want);
  });
});
