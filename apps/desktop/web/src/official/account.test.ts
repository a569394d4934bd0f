// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import {
  accountCodeProblem,
  formatAccountCode,
  formatCodeInput,
  isEmail,
  quotaSizeText,
  shortDateText,
  usedPercent,
} from './account';

describe('formatAccountCode', () => {
  it.each<[string, string]>([
    ['qb12 34ab cd56 78ef gh', 'QB-1234-ABCD-5678-EFGH'],
    ['2345abcd', '2345-ABCD'],
    ['23-45 ab/cd：ef', '2345-ABCD-EF'],
    ['2345ABCD2345ABCD9999', '2345-ABCD-2345-ABCD'],
    ['QB2345ABCD2345ABCD9999', 'QB-2345-ABCD-2345-ABCD'],
    ['qb', 'QB'],
    ['', ''],
    ['码2345', '2345'],
  ])('%s', (typed, code) => {
    expect(formatAccountCode(typed)).toBe(code);
  });
});

describe('formatCodeInput', () => {
  it.each<[string, number, string, number]>([
    // value typed, caret, value after, caret after (after the same number of code characters)
    ['23456', 5, '2345-6', 6],
    ['2345-6a', 6, '2345-6A', 6],
    ['2345-67', 2, '2345-67', 2],
    ['qb23456', 7, 'QB-2345-6', 9],
    ['23 45 67', 5, '2345-67', 4],
  ])('%s with the caret at %i', (value, caret, after, caretAfter) => {
    const input = document.createElement('input');
    input.value = value;
    input.setSelectionRange(caret, caret);
    formatCodeInput(input);
    expect(input.value).toBe(after);
    expect(input.selectionStart).toBe(caretAfter);
  });
});

describe('accountCodeProblem', () => {
  it.each<[string, string | null]>([
    ['', 'empty'],
    [' - ', 'empty'],
    ['2345-ABCD-2345-ABC', 'short'],
    ['2345-ABCD-2345-ABCDE', 'short'],
    ['2345-ABCD-2345-ABCO', 'confusing'],
    ['2345-ABCD-2345-ABC0', 'confusing'],
    ['2345-ABCD-2345-ABCI', 'confusing'],
    ['2345-abcd-2345-abc1', 'confusing'],
    ['2345-ABCD-2345-ABCD', null],
    ['QB-2345-ABCD-2345-ABCD', null],
    ['qb 2345 abcd 2345 abcd', null],
  ])('%s', (text, problem) => {
    expect(accountCodeProblem(text)).toBe(problem);
  });
});

describe('isEmail', () => {
  it.each<[string, boolean]>([
    ['a@b.c', true],
    ['  me@example.com  ', true],
    ['first.last+tag@mail.example.cn', true],
    ['a@b', false],
    ['a@b.', false],
    ['a@.b', false],
    ['a@b..c', false],
    ['@b.c', false],
    ['a@b@c.d', false],
    ['a b@c.d', false],
    ['"a"@b.c', false],
    ['a<b@c.d', false],
    ['a,b@c.d', false],
    ['a;b@c.d', false],
    ['a:b@c.d', false],
    ['a\\b@c.d', false],
    ['a(b)@c.d', false],
    ['a[b]@c.d', false],
    ['', false],
    [`${'a'.repeat(94)}@b.com`, true],
    [`${'a'.repeat(95)}@b.com`, false],
  ])('%s', (text, ok) => {
    expect(isEmail(text)).toBe(ok);
  });
});

describe('quotaSizeText', () => {
  const MIB = 1024 * 1024;
  const GIB = 1024 * MIB;
  it.each<[number, string]>([
    [0, '0 MB'],
    [500, '1 KB'],
    [1536, '2 KB'],
    [MIB - 1, '1024 KB'],
    [MIB, '1 MB'],
    [37.4 * MIB, '37 MB'],
    [100 * MIB, '0.1 GB'],
    [500 * MIB, '0.49 GB'],
    [GIB, '1 GB'],
    [1.5 * GIB, '1.5 GB'],
    [1.234 * GIB, '1.23 GB'],
    [12.34 * GIB, '12.3 GB'],
    [200 * GIB, '200 GB'],
  ])('%d bytes', (bytes, text) => {
    expect(quotaSizeText(bytes)).toBe(text);
  });
});

describe('usedPercent', () => {
  it.each<[number, number | null, number | null]>([
    [50, 200, 25],
    [300, 200, 100],
    [-5, 200, 0],
    [5, null, null],
    [5, 0, null],
  ])('%d of %s', (used, quota, percent) => {
    expect(usedPercent(used, quota)).toBe(percent);
  });
});

describe('shortDateText', () => {
  const now = new Date(2026, 2, 11);
  it.each<[string, string]>([
    ['2026-03-05', '3 月 5 日'],
    ['2026-12-31', '12 月 31 日'],
    ['2025-03-05', '2025 年 3 月 5 日'],
    ['2026-03-05 10:00', '2026-03-05 10:00'],
    ['永久', '永久'],
  ])('%s', (text, want) => {
    expect(shortDateText(text, now)).toBe(want);
  });
});
