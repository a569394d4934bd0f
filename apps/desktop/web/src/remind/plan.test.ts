import { describe, expect, it } from 'vitest';
import { newReminder, type Reminder } from '../util';
import { chooseShowing, elsewhereHow, isLate, pickChips, ringChoice } from './plan';

const r = (id: number, more: Partial<Reminder> = {}): Reminder => newReminder({ id, title: `r${id}`, due_at: '2030-05-06 09:00', ...more });

describe('chooseShowing', () => {
  it.each<[string, number[], number[], string, number[]]>([
    ['one free reminder', [1], [], 'card', [1]],
    ['the first free one before held ones', [1, 2, 3], [1, 2], 'card', [3]],
    ['one held reminder alone: the card, not the list', [1], [1], 'card', [1]],
    ['two held and none free: the held list', [1, 2], [1, 2], 'held', [1, 2]],
  ])('%s', (_what, queue, batch, view, covered) => {
    const showing = chooseShowing(queue.map((id) => r(id)), batch);
    expect(showing?.view).toBe(view);
    expect(showing?.covered.map((x) => x.id)).toEqual(covered);
  });

  it('shows nothing for an empty queue', () => {
    expect(chooseShowing([], [])).toBeNull();
  });
});

describe('lateness', () => {
  it('counts from the snoozed time, late from 5 minutes on', () => {
    const now = new Date(2030, 4, 6, 9, 4, 59);
    expect(isLate(r(1), now)).toBe(false);
    expect(isLate(r(1), new Date(2030, 4, 6, 9, 5))).toBe(true);
    expect(isLate(r(1, { snoozed_until: '2030-05-06 09:03' }), new Date(2030, 4, 6, 9, 7))).toBe(false);
  });
});

describe('pickChips', () => {
  it('offers tonight before 19:00 and three hours after', () => {
    const before = pickChips(new Date(2030, 4, 6, 18, 59)); // a Monday
    expect(before.map((c) => c.label)).toEqual(['明天再说', '半小时后', '1 小时后', '今晚 8 点', '明早 9 点', '明天下午 2 点', '下周一 9 点']);
    expect(before.map((c) => c.until)).toEqual([
      null, '2030-05-06 19:29', '2030-05-06 19:59', '2030-05-06 20:00', '2030-05-07 09:00', '2030-05-07 14:00', '2030-05-13 09:00',
    ]);
    const after = pickChips(new Date(2030, 4, 6, 19, 0));
    expect(after[3]).toEqual({ label: '3 小时后', action: 'snooze_to', until: '2030-05-06 22:00' });
  });

  it('takes next Monday from any other day', () => {
    expect(pickChips(new Date(2030, 4, 12, 10, 0)).at(-1)!.until).toBe('2030-05-13 09:00'); // Sunday
    expect(pickChips(new Date(2030, 4, 8, 10, 0)).at(-1)!.until).toBe('2030-05-13 09:00'); // Wednesday
  });
});

describe('ringChoice', () => {
  const ring = { on: true, kind: 'quibra', urgentKind: '', volume: 70, loop: false, file: '' };
  const tags = (id: string | null | undefined) => (id === 'work' ? { id: 'work', name: '工作', color: 'blue', sound: 'chime' } : null);

  it.each<[string, Reminder[], typeof ring, { kind: string; loud: boolean } | null]>([
    ['off', [r(1)], { ...ring, on: false }, null],
    ['an urgent entry without an urgent kind rings loud', [r(1), r(2, { urgent: true })], ring, { kind: 'quibra', loud: true }],
    ['an urgent kind rings as it is', [r(1, { urgent: true })], { ...ring, urgentKind: 'alarm' }, { kind: 'alarm', loud: false }],
    ['the category has its own sound', [r(1, { tag: 'work' })], ring, { kind: 'chime', loud: false }],
    ['else the normal kind', [r(1, { tag: 'home' })], ring, { kind: 'quibra', loud: false }],
  ])('%s', (_what, queue, settings, expected) => {
    expect(ringChoice(queue, queue.slice(0, 1), settings, tags)).toEqual(expected);
  });
});

describe('elsewhereHow', () => {
  it.each<[string, Partial<Reminder> | undefined, string]>([
    ['missing', undefined, 'deleted'],
    ['in the trash', { deleted_at: '2030-05-06 09:02' }, 'deleted'],
    ['done', { done: true }, 'done'],
    ['a repeating one done once', { last_done_at: '2030-05-06 09:02' }, 'done'],
    ['moved', { due_at: '2030-05-07 09:00' }, 'moved'],
  ])('%s', (_what, now, how) => {
    expect(elsewhereHow(r(1), now ? r(1, now) : undefined)).toBe(how);
  });
});
