import { describe, expect, it } from 'vitest';
import { bytesKey, shortName } from './quick';

describe('shortName', () => {
  it.each([
    ['Microsoft Edge', 'Edge'],
    ['Google Chrome', 'Chrome'],
    ['Adobe Photoshop 2024', 'Adobe Photoshop'],
    ['Microsoft Office 365', 'Office'],
    ['微信', '微信'],
    ['7-Zip', '7-Zip'],
  ])('%s', (name, short) => {
    expect(shortName(name)).toBe(short);
  });
});

describe('bytesKey', () => {
  // 32-bit FNV-1a reference values.
  it.each<[number[], string]>([
    [[], '0:811c9dc5'],
    [[0x61], '1:e40c292c'],
    [[0x66, 0x6f, 0x6f, 0x62, 0x61, 0x72], '6:bf9cf968'],
  ])('%j', (bytes, key) => {
    expect(bytesKey(new Uint8Array(bytes))).toBe(key);
  });
});
