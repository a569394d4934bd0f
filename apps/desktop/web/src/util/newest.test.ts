import { describe, expect, it } from 'vitest';
import { newestAnswers } from './newest';

/** A load whose answers the test hands out, in any order. */
function handLoads(): { load: () => Promise<string>; answer: (index: number, value: string) => void; fail: (index: number) => void } {
  const waiting: { resolve: (v: string) => void; reject: (e: Error) => void }[] = [];
  return {
    load: () => new Promise<string>((resolve, reject) => waiting.push({ resolve, reject })),
    answer: (index, value) => waiting[index]!.resolve(value),
    fail: (index) => waiting[index]!.reject(new Error('读不出来')),
  };
}

describe('newestAnswers', () => {
  it.each([
    { order: [0, 1], expected: ['第一次', '第二次'] },
    { order: [1, 0], expected: [null, '第二次'] },
  ])('answers in the order $order give $expected', async ({ order, expected }) => {
    const { load, answer } = handLoads();
    const newest = newestAnswers(load);
    const calls = [newest(), newest()];
    const values = ['第一次', '第二次'];
    for (const index of order) {
      answer(index, values[index]!);
      await calls[index];
    }
    expect(await Promise.all(calls)).toEqual(expected);
  });

  it('passes a failure on and still takes later answers', async () => {
    const { load, answer, fail } = handLoads();
    const newest = newestAnswers(load);
    const first = newest();
    const second = newest();
    fail(0);
    await expect(first).rejects.toThrow('读不出来');
    answer(1, '第二次');
    expect(await second).toBe('第二次');
  });
});
