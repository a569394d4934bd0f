import { describe, expect, it } from 'vitest';
import { noteTimeText } from './dates';

// Wednesday 2026-03-11, 10:00; this week runs from Monday 9 March to Sunday 15 March.
const NOW = new Date(2026, 2, 11, 10, 0);

describe('noteTimeText', () => {
  it.each<[string, string, string]>([
    ['today', '2026-03-11 08:15', '08:15'],
    ['today, later', '2026-03-11 23:59', '23:59'],
    ['tomorrow', '2026-03-12 09:00', '明天 09:00'],
    ['yesterday', '2026-03-10 14:30', '昨天 14:30'],
    ['Monday of this week', '2026-03-09 07:00', '周一 07:00'],
    ['Sunday of this week', '2026-03-15 18:00', '周日 18:00'],
    ['Sunday of last week gives the date', '2026-03-08 18:00', '3 月 8 日'],
    ['Monday of next week gives the date', '2026-03-16 09:00', '3 月 16 日'],
    ['another year', '2025-12-31 09:00', '2025 年 12 月 31 日'],
    ['a "T" and seconds are read', '2026-03-10T14:30:59', '昨天 14:30'],
    ['an unreadable text stays', '不知道什么时候', '不知道什么时候'],
    ['an impossible date stays', '2026-02-30 10:00', '2026-02-30 10:00'],
  ])('%s', (_case, text, want) => {
    expect(noteTimeText(text, NOW)).toBe(want);
  });

  it('gives last Monday as a date when today is Wednesday of a new week', () => {
    expect(noteTimeText('2026-03-02 10:00', NOW)).toBe('3 月 2 日');
  });

  it('counts a week that starts on Monday when today is Sunday', () => {
    const sunday = new Date(2026, 2, 15, 12, 0);
    expect(noteTimeText('2026-03-09 10:00', sunday)).toBe('周一 10:00');
    expect(noteTimeText('2026-03-16 10:00', sunday)).toBe('明天 10:00');
  });
});
