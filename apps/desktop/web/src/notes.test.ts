import { describe, expect, it } from 'vitest';
import { fileMeta } from './notes';

describe('fileMeta', () => {
  it.each<[number | null, boolean, string]>([
    [1536, true, '2 KB · 在这台电脑上'],
    [12582912, false, '12 MB · 还没下载到这台电脑'],
    [null, true, '在这台电脑上'],
    [null, false, '还没下载到这台电脑'],
  ])('%s bytes, here %s', (size, here, text) => {
    expect(fileMeta(size, here)).toBe(text);
  });
});
