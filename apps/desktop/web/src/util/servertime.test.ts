import { afterEach, describe, expect, it, vi } from 'vitest';

import { relativeTime } from './dates';
import { localDeviceTimes, localExpiry, serverTimeToLocal } from './servertime';
import { monthDayTime } from '../main/synctexts';

const SHANGHAI = 'Asia/Shanghai'; // UTC+8 all year
const NEW_YORK = 'America/New_York'; // UTC−5 in winter, UTC−4 in summer

/** The test runner's environment (Node's); the pages' own types know no `process`. */
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;

/** Runs `body` with the process's zone set to `zone` (Node reads TZ afresh when it changes). */
function inZone<T>(zone: string, body: () => T): T {
  const before = env['TZ'];
  env['TZ'] = zone;
  try {
    return body();
  } finally {
    if (before === undefined) delete env['TZ'];
    else env['TZ'] = before;
  }
}

afterEach(() => {
  vi.useRealTimers();
});

describe('serverTimeToLocal', () => {
  it.each([
    // Pairing at 07:52 on 18 December in China: the server wrote the 17th.
    [SHANGHAI, '2026-12-17 23:52:07', '2026-12-18 07:52:07'],
    [SHANGHAI, '2026-12-18 23:53', '2026-12-19 07:53'],
    [SHANGHAI, '2026-12-31 16:00', '2027-01-01 00:00'],
    [SHANGHAI, '2026-12-18T01:02:03', '2026-12-18 09:02:03'],
    [NEW_YORK, '2026-12-18 02:10', '2026-12-17 21:10'],
    [NEW_YORK, '2027-01-01 03:00:00', '2026-12-31 22:00:00'],
    [NEW_YORK, '2027-07-01 12:00', '2027-07-01 08:00'],
    [NEW_YORK, '2028-02-29 12:00', '2028-02-29 07:00'],
  ])('in %s reads %s as %s', (zone, server, local) => {
    expect(inZone(zone, () => serverTimeToLocal(server))).toBe(local);
  });

  it.each(['', '明天', '2026-02-30 10:00', '2026-13-01 00:00', '2026-12-18 24:00', '2026-12-18 10:60', '2026-12-18', '2026-12-18 10:00 后'])(
    'leaves %j as it is',
    (text) => {
      expect(inZone(SHANGHAI, () => serverTimeToLocal(text))).toBe(text);
    },
  );
});

describe('answers with server times', () => {
  it('an expiry and the devices’ times arrive local; a device never seen stays null', () => {
    inZone(NEW_YORK, () => {
      expect(localExpiry({ code: 'quibra://x', expires_at: '2026-12-19 00:53' })).toEqual({ code: 'quibra://x', expires_at: '2026-12-18 19:53' });
      expect(localDeviceTimes([
        { id: 'a', name: '电脑A', me: true, created_at: '2026-12-17 23:52:00', last_seen: '2026-12-18 00:10:30' },
        { id: 'b', name: '电脑B', me: false, created_at: '2026-12-18 00:01:00', last_seen: null },
      ])).toEqual([
        { id: 'a', name: '电脑A', me: true, created_at: '2026-12-17 18:52:00', last_seen: '2026-12-17 19:10:30' },
        { id: 'b', name: '电脑B', me: false, created_at: '2026-12-17 19:01:00', last_seen: null },
      ]);
    });
  });

  it.each([
    // Now is 08:41 on 18 December in China (00:41 UTC); paired at 07:52 there, the code made at 07:53.
    [SHANGHAI, '2026-12-18T00:41:00Z', '49 分钟前', '12 月 19 日 07:53'],
    // The same moments seen from New York: 19:41 on the 17th.
    [NEW_YORK, '2026-12-18T00:41:00Z', '49 分钟前', '12 月 18 日 18:53'],
    // Two hours later the pairing reads as a time of today, in the user's own zone.
    [SHANGHAI, '2026-12-18T02:41:00Z', '今天 07:52', '12 月 19 日 07:53'],
    [NEW_YORK, '2026-12-18T02:41:00Z', '今天 18:52', '12 月 18 日 18:53'],
  ])('in %s at %s: paired %s, the code good until %s', (zone, now, paired, until) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(now));
    inZone(zone, () => {
      const [pc] = localDeviceTimes([{ id: 'a', name: 'A', created_at: '2026-12-17 23:52:00', last_seen: '2026-12-17 23:52:30' }]);
      expect(relativeTime(pc!.created_at)).toBe(paired);
      expect(relativeTime(pc!.last_seen)).toBe(paired);
      // Made at 23:53 UTC with a day to live.
      expect(monthDayTime(localExpiry({ code: 'c', expires_at: '2026-12-18 23:53' }).expires_at)).toBe(until);
    });
  });
});
