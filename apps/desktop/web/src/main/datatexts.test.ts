import { describe, expect, it } from 'vitest';
import { newNote, newReminder } from '../util';
import { backupTime, daysLeftText, moveSize } from './datatexts';
import { trashEntries } from './trash';

const now = new Date(2030, 4, 6, 10, 0);

describe('the data section and trash texts', () => {
  it.each([
    ['2030-05-06 03:10', '今天 03:10'],
    ['2030-05-05 23:59', '昨天 23:59'],
    ['2030-04-30T03:00:00', '4 月 30 日 03:00'],
    ['not a time', 'not a time'],
  ])('backup time of %s is %s', (text, want) => {
    expect(backupTime(text, now)).toBe(want);
  });

  it.each([
    [0, '不到 1 MB'],
    [1024 * 1024 - 1, '不到 1 MB'],
    [1024 * 1024, '1 MB'],
    [5.9 * 1024 * 1024, '5 MB'],
  ])('a move of %d bytes reads %s', (bytes, want) => {
    expect(moveSize(bytes)).toBe(want);
  });

  it.each([
    ['2030-05-06 09:00', '还剩 30 天'],
    ['2030-05-06 10:02', '还剩 30 天'],
    ['2030-04-07 09:00', '还剩 1 天'],
    ['2030-04-07 10:01', '还剩 2 天'],
    ['2030-04-06 10:00', '马上会彻底删除'],
    ['2030-03-01 10:00', '马上会彻底删除'],
  ])('deleted at %s: %s', (deleted, want) => {
    expect(daysLeftText(deleted, now)).toBe(want);
  });

  it('lists the trash newest deletion first, with the sub-line of each kind', () => {
    const entries = trashEntries(
      {
        reminders: [
          newReminder({ id: 1, title: '开会', due_at: '2030-05-08 15:00', deleted_at: '2030-05-06 08:00' }),
          newReminder({ id: 2, title: '读书', due_at: '9999-12-31 23:59', deleted_at: '2030-05-01 08:00' }),
        ],
        notes: [newNote({ id: 3, title: '', deleted_at: '2030-05-06 09:00' })],
        otps: [{ id: 4, name: 'GitHub', acct: 'me', deleted_at: '2030-05-02 08:00' }],
      },
      now,
    );
    expect(entries.map((e) => [e.kind, e.title, e.sub])).toEqual([
      ['note', '空白笔记', '笔记'],
      ['reminder', '开会', '待办 · 原定 周三 15:00'],
      ['otp', 'GitHub', '2FA · me'],
      ['reminder', '读书', '待办 · 没定时间'],
    ]);
  });
});
