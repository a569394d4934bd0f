import { describe, expect, it } from 'vitest';
import { groupCode, isOtpWord } from './otp';

describe('groupCode', () => {
  it.each([
    ['123456', '123 456'],
    ['12345678', '1234 5678'],
    ['1234567', '1234567'],
    ['', ''],
  ])('%s', (code, grouped) => {
    expect(groupCode(code)).toBe(grouped);
  });
});

describe('isOtpWord', () => {
  it.each<[string, boolean]>([
    ['2fa', true],
    [' OTP ', true],
    ['验证码', true],
    ['yzm', true],
    ['2fa code', false],
    ['', false],
  ])('%s', (text, yes) => {
    expect(isOtpWord(text)).toBe(yes);
  });
});
