// The wait while a phone allows this computer to join: poll the back end until the phone says yes,
// the offered number expires, or the user leaves the step.

/** Poll interval. */
export const POLL_MS = 1500;
/** An expiry further ahead than this is not believed (a wrong clock on either side). */
const MAX_AHEAD_MS = 15 * 60 * 1000;

/** The time source of the wait; tests pass their own. */
export interface PollClock {
  /** Milliseconds since the epoch. */
  now(): number;
  sleep(ms: number): Promise<void>;
}

const realClock: PollClock = {
  now: () => Date.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

/** A local time "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS" in milliseconds, or null. */
function readExpiry(text: string | null | undefined): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?$/.exec(text ?? '');
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map((part) => Number(part ?? 0)) as number[];
  return new Date(y!, mo! - 1, d!, h!, mi!, s!).getTime();
}

/**
 * Polls while `wanted()` holds: "ok" when `poll` answers yes while still wanted, "expired" when a
 * believable expiry has passed, "stop" when no longer wanted. A failing `poll` rejects the wait.
 */
export async function pollUntil(
  expiresAt: string | null | undefined,
  wanted: () => boolean,
  poll: () => Promise<unknown>,
  clock: PollClock = realClock,
): Promise<'ok' | 'expired' | 'stop'> {
  const expiry = readExpiry(expiresAt);
  const start = clock.now();
  const deadline = expiry !== null && expiry > start && expiry - start <= MAX_AHEAD_MS ? expiry : null;
  while (wanted()) {
    if (deadline !== null && clock.now() > deadline) return 'expired';
    if (await poll()) return wanted() ? 'ok' : 'stop';
    if (!wanted()) return 'stop';
    await clock.sleep(POLL_MS);
  }
  return 'stop';
}
