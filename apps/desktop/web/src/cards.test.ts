import { describe, expect, it } from 'vitest';
import { cardDateText } from './cards';

describe('cardDateText', () => {
  const now = new Date(2026, 2, 8, 9, 0);
  it.each<[Date, string]>([
    [new Date(2026, 2, 8), '3 月 8 日'],
    [new Date(2026, 11, 31), '12 月 31 日'],
    [new Date(2027, 0, 5), '2027 年 1 月 5 日'],
    [new Date(2025, 11, 31), '2025 年 12 月 31 日'],
  ])('%s', (date, text) => {
    expect(cardDateText(date, now)).toBe(text);
  });
});
