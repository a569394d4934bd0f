import { describe, expect, it } from 'vitest';
import { newNote, newReminder, type Reminder } from '../util';
import { aiContext, morningDay, morningPlan, moveTodayTime, notesAllYesterday, shortcutText } from './plan';

const NOW = new Date(2030, 4, 7, 10, 40);
const r = (id: number, due_at: string, more: Partial<Reminder> = {}): Reminder => newReminder({ id, title: `r${id}`, due_at, ...more });

describe('morningPlan', () => {
  it('puts the first urgent one of today on top, else the first not yet past', () => {
    const list = [r(1, '2030-05-07 09:00'), r(2, '2030-05-07 11:00'), r(3, '2030-05-07 15:00'), r(4, '2030-05-06 09:00')];
    expect(morningPlan(list, [], NOW).top?.id).toBe(2);
    const urgent = [...list, r(5, '2030-05-07 16:00', { urgent: true })];
    const plan = morningPlan(urgent, [], NOW);
    expect(plan.top?.id).toBe(5);
    expect(plan.today.map((x) => x.id)).toEqual([5, 1, 2, 3]);
    expect(plan.late.map((x) => x.id)).toEqual([4]);
  });

  it('leaves out done, deleted and untimed reminders', () => {
    const list = [r(1, '2030-05-07 09:00', { done: true }), r(2, '2030-05-07 09:00', { deleted_at: 'x' }), r(3, '9999-12-31 23:59')];
    expect(morningPlan(list, [], NOW)).toMatchObject({ today: [], late: [], top: null });
  });

  it('says "昨天" for leftovers that are all from yesterday, and shows no today group then', () => {
    const plan = morningPlan([r(1, '2030-05-06 09:00')], [], NOW);
    expect(plan.today).toEqual([]);
    expect(morningDay(plan, NOW)).toEqual({ today: 0, top: '', late: 1, lateAllYesterday: true });
    expect(morningDay(morningPlan([r(1, '2030-05-05 09:00')], [], NOW), NOW).lateAllYesterday).toBe(false);
  });

  it('shows a whole-day top reminder without its time', () => {
    const plan = morningPlan([r(1, '2030-05-07 00:00', { allday: true, title: '体检' })], [], NOW);
    expect(morningDay(plan, NOW).top).toBe('体检');
  });

  it('takes notes from yesterday on, newest first', () => {
    const notes = [
      newNote({ id: 1, created_at: '2030-05-05 22:00' }),
      newNote({ id: 2, created_at: '2030-05-06 08:00' }),
      newNote({ id: 3, created_at: '2030-05-07 08:00' }),
    ];
    const plan = morningPlan([], notes, NOW);
    expect(plan.notes.map((n) => n.id)).toEqual([3, 2]);
    expect(notesAllYesterday(plan, NOW)).toBe(false);
    expect(notesAllYesterday(morningPlan([], notes.slice(1, 2), NOW), NOW)).toBe(true);
  });
});

describe('moveTodayTime', () => {
  it.each<[string, string, Date, string]>([
    ['its clock time today when still ahead', '2030-05-06 16:00', NOW, '2030-05-07 16:00'],
    ['now plus 30 minutes once passed', '2030-05-06 09:00', NOW, '2030-05-07 11:10'],
    ['rounded up to 5 minutes', '2030-05-06 09:00', new Date(2030, 4, 7, 10, 41, 5), '2030-05-07 11:15'],
    ['a whole minute past a multiple of 5 rounds up too', '2030-05-06 09:00', new Date(2030, 4, 7, 10, 40, 1), '2030-05-07 11:15'],
  ])('%s', (_what, due, now, expected) => {
    expect(moveTodayTime(r(1, due), now)).toBe(expected);
  });
});

describe('aiContext', () => {
  it('lists today, the leftovers and the notes, one line each', () => {
    const plan = morningPlan(
      [
        r(1, '2030-05-07 11:00', { title: '开会', detail: '带电脑\n- [ ] 投影\n- [x] 讲稿', urgent: true }),
        r(2, '2030-05-07 00:00', { title: '体检', allday: true, repeat: { ...newReminder().repeat, kind: 'daily' } }),
        r(3, '2030-05-06 09:00', { title: '交房租' }),
      ],
      [newNote({ title: '灵感', body: `**粗体**${'字'.repeat(80)}`, created_at: '2030-05-07 08:00' })],
      NOW,
    );
    expect(aiContext(plan).split('\n')).toEqual([
      '今天的日程：',
      '- 11:00 开会（带电脑） [子项 1/2] [紧急]',
      '- 今天之内 体检 [周期]',
      '之前没处理完的：',
      '- 2030-05-06 09:00 交房租',
      '最近的笔记：',
      `- 灵感：粗体${'字'.repeat(58)}`,
    ]);
  });
});

describe('shortcutText', () => {
  it.each([[null, 'Alt + Space'], ['', '未设置'], ['Ctrl+Shift+K', 'Ctrl + Shift + K']])('%s', (hk, text) => {
    expect(shortcutText(hk)).toBe(text);
  });
});
