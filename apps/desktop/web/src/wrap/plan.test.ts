import { describe, expect, it } from 'vitest';
import { newReminder, newRepeat, type Reminder } from '../util';
import { wrapPlan } from './plan';

const NOW = new Date(2030, 4, 7, 18, 30);
const r = (id: number, more: Partial<Reminder>): Reminder => newReminder({ id, due_at: '2030-05-07 09:00', ...more });

describe('wrapPlan', () => {
  it('leaves what is open through today, and counts what was finished today', () => {
    const plan = wrapPlan(
      [
        r(1, { due_at: '2030-05-07 20:00' }),
        r(2, { due_at: '2030-05-06 09:00', snoozed_until: '2030-05-07 08:00' }),
        r(3, { due_at: '2030-05-08 09:00' }),
        r(4, { due_at: '9999-12-31 23:59' }),
        r(5, { done: true, completed_at: '2030-05-07 10:00' }),
        r(6, { done: true, completed_at: '2030-05-06 10:00' }),
        r(7, { due_at: '2030-05-08 09:00', repeat: { ...newRepeat(), kind: 'daily' }, last_done_at: '2030-05-07 09:01' }),
        r(8, { deleted_at: '2030-05-07 09:00' }),
      ],
      NOW,
    );
    expect(plan.left.map((x) => x.id)).toEqual([2, 1]);
    expect(plan.done.map((x) => x.id)).toEqual([5, 7]);
  });
});
