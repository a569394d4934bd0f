// @vitest-environment happy-dom
import '../testing/page';
import { describe, expect, it } from 'vitest';
import { TAG_COLORS } from '../util';
import { badgeColor, countdownRing, letterBadge, otpMatches, sortOtps, SOON_MS, type OtpListEntry } from './codes';

describe('otpMatches', () => {
  const entry = { name: 'GitHub', acct: 'Me@Example.com' };
  it.each<[string, boolean]>([
    ['git', true],
    [' HUB ', true],
    ['example', true],
    ['gitlab', false],
    ['', false],
    ['   ', false],
  ])('%s', (query, yes) => {
    expect(otpMatches(entry, query)).toBe(yes);
  });
});

describe('sortOtps', () => {
  const e = (name: string, pinned: boolean, used_at: string | null, pos: number): OtpListEntry => ({
    name,
    acct: '',
    pinned,
    used_at,
    pos,
  });

  it('puts pinned first, then the latest used, then the own order', () => {
    const list = [
      e('fresh', false, '2026-03-11 09:59:00', 0),
      e('old pin', true, '2020-01-01 00:00:00', 5),
      e('never used b', false, null, 2),
      e('never used a', false, null, 1),
      e('pin never used', true, null, 0),
      e('older', false, '2026-03-10 08:00:00', 3),
    ];
    expect(sortOtps(list).map((x) => x.name)).toEqual([
      'old pin',
      'pin never used',
      'fresh',
      'older',
      'never used a',
      'never used b',
    ]);
    expect(list[0]!.name).toBe('fresh');
  });
});

describe('letterBadge', () => {
  it('draws the first letter of the trimmed name, upper case, in the hashed colour', () => {
    const holder = document.createElement('div');
    holder.innerHTML = letterBadge('  github', 'lg');
    const badge = holder.firstElementChild as HTMLElement;
    expect(badge.tagName).toBe('SPAN');
    expect(badge.className).toBe('lt lg');
    expect(badge.getAttribute('aria-hidden')).toBe('true');
    expect(badge.textContent).toBe('G');
    expect(badge.getAttribute('style')).toBe(`--c:var(--tc-${badgeColor('  github')})`);
  });

  it.each<[string, string]>([
    ['', '?'],
    ['   ', '?'],
    ['微信', '微'],
    ['<b>', '&lt;'],
    ['😀 smile', '😀'],
  ])('letter of %j', (name, letter) => {
    expect(letterBadge(name)).toContain(`>${letter}</span>`);
  });

  it('hashes code points as unsigned 32-bit (hash × 31 + code point), modulo the eight bright colours', () => {
    const bright = TAG_COLORS.filter((c) => c !== 'gray');
    expect(bright).toHaveLength(8);
    // "a": 97 → index 1; "ab": 97 × 31 + 98 = 3105 → index 1; "Zz": 90 × 31 + 122 = 2912 → index 0.
    expect(badgeColor('a')).toBe(bright[1]);
    expect(badgeColor('ab')).toBe(bright[3105 % 8]);
    expect(badgeColor('Zz')).toBe(bright[2912 % 8]);
    // Long names wrap around 2^32 instead of losing precision.
    let hash = 0;
    const name = '一个很长很长的名字'.repeat(8);
    for (const ch of name) hash = Number((BigInt(hash) * 31n + BigInt(ch.codePointAt(0)!)) % 2n ** 32n);
    expect(badgeColor(name)).toBe(bright[hash % 8]);
    expect(badgeColor('')).toBe(bright[0]);
  });
});

describe('countdownRing', () => {
  function ring(msLeft: number, period: number, size?: number): SVGElement {
    const holder = document.createElement('div');
    holder.innerHTML = size === undefined ? countdownRing(msLeft, period) : countdownRing(msLeft, period, size);
    return holder.firstElementChild as SVGElement;
  }

  it.each<[number, number, string, boolean]>([
    [30_000, 30, '0.00', false],
    [15_000, 30, '28.27', false],
    [6_000, 30, '45.24', false],
    [SOON_MS, 30, '47.12', true],
    [4_000, 30, '49.01', true],
    [0, 30, '56.55', true],
    [45_000, 30, '0.00', false],
    [-10, 30, '56.55', true],
  ])('%i ms of %i s', (msLeft, period, offset, soon) => {
    const svg = ring(msLeft, period);
    expect(svg.getAttribute('class')).toBe(soon ? 'ring soon' : 'ring');
    const fg = svg.querySelector('circle.fg')!;
    expect(fg.getAttribute('stroke-dasharray')).toBe('56.55');
    expect(fg.getAttribute('stroke-dashoffset')).toBe(offset);
    expect(svg.querySelector('circle.bg')).not.toBeNull();
  });

  it('draws the 22-unit box at the asked size', () => {
    const svg = ring(10_000, 30, 30);
    expect(svg.getAttribute('viewBox')).toBe('0 0 22 22');
    expect(svg.getAttribute('width')).toBe('30');
    expect(ring(10_000, 30).getAttribute('width')).toBe('22');
  });
});
