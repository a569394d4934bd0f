import { describe, expect, it } from 'vitest';
import type { OtpFound } from '../util';
import { addedToast, addPlan, droppedOrder, msLeft, otpBanner, restoredToast, secretGroups, submitLabel, takesPaste } from './otpplan';

describe('otpBanner', () => {
  it.each<[number | null, number, boolean, string, string | null]>([
    [29, 2, false, '', 'tip'],
    [-29, 2, false, '', 'tip'],
    [30, 0, false, '', 'warn'],
    [-30, 2, true, '', 'warn'],
    [null, 0, false, '', null],
    [null, 3, true, '', null],
  ])('clock %s, %s codes, tip off %s', (off, count, tipOff, key, kind) => {
    expect(otpBanner(off, count, tipOff, key)?.kind ?? null).toBe(kind);
  });

  it('says whether the clock is slow or fast, by how much', () => {
    expect(otpBanner(-45, 1, false, '')?.text).toBe(
      '这台电脑的时间慢了 45 秒，验证码可能不对。到系统设置的「日期和时间」里打开「自动设置日期和时间」',
    );
    expect(otpBanner(31, 1, false, '')?.text).toMatch(/^这台电脑的时间快了 31 秒，/);
  });

  it('names the shortcut only when one is set', () => {
    expect(otpBanner(null, 1, false, '')?.text).toBe('点卡片复制验证码。平时在快捷框里打 2fa 更快。');
    expect(otpBanner(null, 1, false, 'Ctrl + Alt + 2')?.text).toBe('点卡片复制验证码。平时在快捷框里打 2fa，或者按 Ctrl + Alt + 2 更快。');
  });
});

describe('msLeft', () => {
  it('counts down from the moment the list arrived and stops at 0', () => {
    expect(msLeft(12_000, 1_000, 1_000)).toBe(12_000);
    expect(msLeft(12_000, 1_000, 8_500)).toBe(4_500);
    expect(msLeft(12_000, 1_000, 20_000)).toBe(0);
  });
});

describe('droppedOrder', () => {
  it.each<[number, number, number[] | null]>([
    [4, 1, [4, 1, 2, 3]],
    [1, 3, [2, 1, 3, 4]],
    [1, 4, [2, 3, 1, 4]],
    [3, 2, [1, 3, 2, 4]],
    [2, 3, null],
    [2, 2, null],
    [9, 2, null],
  ])('%s dropped on %s', (dragged, target, order) => {
    expect(droppedOrder([1, 2, 3, 4], dragged, target)).toEqual(order);
  });
});

it('secretGroups cuts the secret into groups of four', () => {
  expect(secretGroups('JBSWY3DPEHPK3PXP')).toBe('JBSW Y3DP EHPK 3PXP');
  expect(secretGroups('ABCDEF')).toBe('ABCD EF');
  expect(secretGroups('')).toBe('');
});

const item = (name: string, exists: boolean) => ({ name, acct: '', secret: `S${name}`, digits: 6, period: 30, algo: 'SHA1', code: '123456', exists });
const found = (items: ReturnType<typeof item>[], bare = false): OtpFound => ({ items, skipped: [], bare });
const fields = { name: '', acct: '', secret: '', digits: 6, period: 30, algo: 'SHA1' };

describe('addPlan', () => {
  it('sends only the new items of a recognised list', () => {
    const plan = addPlan(found([item('A', true), item('B', false), item('C', false)]), fields);
    expect(plan).toEqual({ items: ['B', 'C'].map((n) => ({ name: n, acct: '', secret: `S${n}`, digits: 6, period: 30, algo: 'SHA1' })) });
    expect(submitLabel(found([item('A', true), item('B', false), item('C', false)]))).toBe('添加 2 个');
    expect(submitLabel(found([item('A', true), item('B', false)]))).toBe('添加');
  });

  it('says when every recognised item is stored already', () => {
    expect(addPlan(found([item('A', true)]), fields)).toEqual({ error: '都已经有了，没有重复加' });
  });

  it('asks for the secret first, then the name; trims what was typed', () => {
    expect(addPlan(null, { ...fields, name: 'GitHub' })).toEqual({ error: '先填密钥，或者粘贴二维码截图' });
    expect(addPlan(null, { ...fields, secret: 'ABC' })).toEqual({ error: '先写上名字' });
    expect(addPlan(found([item('x', false)], true), { ...fields, name: ' Git ', acct: ' me ', secret: ' KEY ', digits: 8, period: 60, algo: 'SHA256' })).toEqual({
      items: [{ name: 'Git', acct: 'me', secret: 'KEY', digits: 8, period: 60, algo: 'SHA256' }],
    });
  });
});

it('the toasts after adding and after a backup count what was added and what was there', () => {
  expect(addedToast({ ids: [1, 2], skipped: 0 })).toBe('加好了 2 个 2FA');
  expect(addedToast({ ids: [1], skipped: 2 })).toBe('加好了 1 个 2FA，2 个已经有了');
  expect(addedToast({ ids: [], skipped: 2 })).toBe('都已经有了，没有重复加');
  expect(restoredToast({ ids: [1, 2, 3], skipped: 1 })).toBe('导回了 3 个 2FA，1 个已经有了');
  expect(restoredToast({ ids: [], skipped: 4 })).toBe('备份里的都已经有了，没有重复加');
});

describe('takesPaste', () => {
  it.each<[boolean, string, boolean, boolean]>([
    [true, '', true, true],
    [false, 'otpauth://totp/x?secret=AB', true, true],
    [false, 'OTPAUTH-migration://offline?data=x', true, true],
    [false, 'GitHub', true, false],
    [false, 'JBSWY3DPEHPK3PXP', false, true],
    [false, '   ', false, false],
  ])('image %s, text %s, into a field %s', (image, text, field, taken) => {
    expect(takesPaste(image, text, field)).toBe(taken);
  });
});
