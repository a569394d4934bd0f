import { describe, expect, it } from 'vitest';
import { qrModules, qrSvg } from './qr';

/** Whether the 7 × 7 finder pattern sits at the row and column: a dark ring, a light ring, a dark 3 × 3 core. */
function finderAt(m: boolean[][], top: number, left: number): boolean {
  for (let r = 0; r < 7; r++) {
    for (let c = 0; c < 7; c++) {
      const ring = Math.max(Math.abs(r - 3), Math.abs(c - 3));
      if (m[top + r]![left + c] !== (ring !== 2)) return false;
    }
  }
  return true;
}

describe('qrModules', () => {
  it('picks the smallest version that holds the text at level M', () => {
    // Version 1 at level M holds 14 bytes, version 2 holds 26.
    expect(qrModules('x'.repeat(14)).length).toBe(21);
    expect(qrModules('x'.repeat(15)).length).toBe(25);
    const link = 'otpauth://totp/GitHub:me%40example.com?secret=JBSWY3DPEHPK3PXP&issuer=GitHub&algorithm=SHA1&digits=6&period=30';
    const m = qrModules(link);
    expect(finderAt(m, 0, 0) && finderAt(m, 0, m.length - 7) && finderAt(m, m.length - 7, 0)).toBe(true);
  });

  it('encodes non-ASCII text as its UTF-8 bytes', () => {
    // Four Chinese characters are twelve bytes: still version 1; as UTF-16 units cut to bytes they would be four.
    expect(qrModules('趣布笔记').length).toBe(21);
    expect(qrModules('趣布笔记趣').length).toBe(25);
  });
});

describe('qrSvg', () => {
  it('draws each module 4 pixels wide inside a margin of 2', () => {
    const svg = qrSvg('x'.repeat(14));
    expect(svg).toContain('width="88" height="88" viewBox="0 0 88 88"');
    expect(svg).toContain('M2,2h4v4h-4z');
    expect(svg).toContain('aria-hidden="true"');
  });

  it('names itself with an escaped label', () => {
    expect(qrSvg('a', 4, 2, 'A "key" & <b>')).toContain('role="img" aria-label="A &quot;key&quot; &amp; &lt;b&gt;"');
  });
});
