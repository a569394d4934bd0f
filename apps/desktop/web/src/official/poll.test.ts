import { describe, expect, it } from 'vitest';
import { pollUntil, POLL_MS, type PollClock } from './poll';

/** A clock that moves only when the wait sleeps. */
function fakeClock(start: Date): PollClock & { slept: number[] } {
  let now = start.getTime();
  const slept: number[] = [];
  return {
    slept,
    now: () => now,
    sleep: async (ms) => {
      slept.push(ms);
      now += ms;
    },
  };
}

const START = new Date(2026, 2, 11, 10, 0, 0);

describe('pollUntil', () => {
  it('answers ok once the phone allows, polling every 1.5 s', async () => {
    const clock = fakeClock(START);
    const answers = [false, false, true];
    const result = await pollUntil('2026-03-11 10:05', () => true, async () => answers.shift(), clock);
    expect(result).toBe('ok');
    expect(clock.slept).toEqual([POLL_MS, POLL_MS]);
    expect(POLL_MS).toBe(1500);
  });

  it('answers expired once a believable expiry has passed', async () => {
    const clock = fakeClock(START);
    let polls = 0;
    const result = await pollUntil('2026-03-11 10:00:05', () => true, async () => (polls++, false), clock);
    expect(result).toBe('expired');
    // 0, 1.5, 3 and 4.5 s are before the expiry; at 6 s it has passed.
    expect(polls).toBe(4);
  });

  it('ignores an expiry more than 15 minutes ahead and polls until the answer', async () => {
    const clock = fakeClock(START);
    let polls = 0;
    const result = await pollUntil('2026-03-11 10:30', () => true, async () => ++polls === 1000, clock);
    expect(result).toBe('ok');
    expect(polls).toBe(1000);
  });

  it.each<[string, string | null]>([
    ['an expiry already past', '2026-03-11 09:59'],
    ['no expiry', null],
    ['an unreadable expiry', '很快'],
  ])('ignores %s', async (_case, expiry) => {
    const clock = fakeClock(START);
    let polls = 0;
    expect(await pollUntil(expiry, () => true, async () => ++polls === 5, clock)).toBe('ok');
  });

  it('answers stop when the step is left while waiting, without polling again', async () => {
    const clock = fakeClock(START);
    let wanted = true;
    let polls = 0;
    const result = await pollUntil('2026-03-11 10:05', () => wanted, async () => {
      polls++;
      if (polls === 2) wanted = false;
      return false;
    }, clock);
    expect(result).toBe('stop');
    expect(polls).toBe(2);
  });

  it('answers stop when the phone allows after the step was left', async () => {
    const clock = fakeClock(START);
    let wanted = true;
    const result = await pollUntil(null, () => wanted, async () => {
      wanted = false;
      return true;
    }, clock);
    expect(result).toBe('stop');
  });

  it('answers stop without polling when not wanted at all', async () => {
    let polls = 0;
    expect(await pollUntil(null, () => false, async () => ++polls, fakeClock(START))).toBe('stop');
    expect(polls).toBe(0);
  });

  it('passes a failing poll to the caller', async () => {
    const failing = pollUntil(null, () => true, async () => Promise.reject('连不上服务器'), fakeClock(START));
    await expect(failing).rejects.toBe('连不上服务器');
  });
});
