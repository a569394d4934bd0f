import { describe, expect, it } from 'vitest';
import { numberValue } from './parse';

describe('numberValue', () => {
  it.each<[string, number | null]>([
    ['7', 7],
    ['07', 7],
    ['31', 31],
    ['123', null],
    ['十', 10],
    ['十五', 15],
    ['二十', 20],
    ['两十', 20],
    ['三十一', 31],
    ['零', 0],
    ['〇', 0],
    ['两', 2],
    ['九', 9],
    ['二三', null],
    ['十两', null],
    ['', null],
    ['半', null],
  ])('%s', (text, value) => {
    expect(numberValue(text)).toBe(value);
  });
});
