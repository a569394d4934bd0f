// @vitest-environment happy-dom
import '../testing/page';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { appApi, type SyncStatus } from '../util';
import { S } from './state';
import { refreshStatus, statusEventCame } from './syncparts';

const status = (state: string): SyncStatus => ({ state, kind: 'server' }) as SyncStatus;

/** `syncStatus` answering only when the test says so. */
function heldAnswer(): (s: SyncStatus) => void {
  let answer: (s: SyncStatus) => void = () => {};
  vi.spyOn(appApi, 'syncStatus').mockImplementation(() => new Promise<SyncStatus>((resolve) => (answer = resolve)));
  return (s) => answer(s);
}

afterEach(() => {
  vi.restoreAllMocks();
  S.sync = null;
});

describe('refreshStatus', () => {
  it('takes the answer when no event came while it was asked', async () => {
    const answer = heldAnswer();
    const refreshing = refreshStatus();
    answer(status('connecting'));
    await refreshing;
    expect(S.sync?.state).toBe('connecting');
  });

  it('keeps the state an event brought while the answer was on its way', async () => {
    const answer = heldAnswer();
    const refreshing = refreshStatus();
    // What the page's listener does with an event: the state first, then the count.
    S.sync = status('online');
    statusEventCame();
    answer(status('connecting'));
    await refreshing;
    expect(S.sync?.state).toBe('online');
  });
});
