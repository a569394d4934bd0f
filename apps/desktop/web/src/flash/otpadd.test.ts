import { describe, expect, it } from 'vitest';
import type { OtpFound } from '../util';
import { addRowText, addStep, addedCode, addedLines, looksLikeOtp, offeredFound, recoveryNoteTitle, type OtpCandidate } from './otpadd';

const code = (name: string, acct: string, exists = false, secret = `${name.toUpperCase()}SECRETAAAAAAAA`): OtpCandidate => ({
  name, acct, secret, digits: 6, period: 30, algo: 'SHA1', code: '123456', exists,
});
const found = (items: OtpCandidate[], skipped: string[] = [], bare = false): OtpFound => ({ items, skipped, bare });

describe('texts sent to recognition', () => {
  it.each<[string, boolean]>([
    ['otpauth://totp/ACME:alice?secret=JBSWY3DPEHPK3PXP', true],
    ['OTPAUTH-MIGRATION://offline?data=CjEKCkhlbGxv', true],
    ['otpauth:/totp/x', false],
    ['JBSW Y3DP EHPK 3PXP', true],
    ['JBSWY3DPEHPK3PXP', true],
    ['JBSWY3DPEHPK3PX', false], // 15 characters
    ['ABCDEFGHIJKLMNOPQ', false], // no digit
    ['JBSWY3DPEHPK3PX8', false], // 8 is no base32 digit
    ['明天下午3点开会明天下午3点开会明天', false],
    ['abcd efgh ijkl 2345', true],
  ])('%s → %s', (text, expected) => {
    expect(looksLikeOtp(text)).toBe(expected);
  });
});

describe('the add row', () => {
  it.each<[string, OtpFound, { title: string; sub: string; code: string }]>([
    ['a bare secret', found([code('', '')], [], true), { title: '添加 2FA：用这串密钥', sub: '回车后在主窗口里写个名字', code: '' }],
    ['one new code with its account', found([code('GitHub', 'me@x.com')]), { title: '添加 2FA：GitHub（me@x.com）', sub: '加好后网站要你确认的话，验证码就是右边这个', code: '123456' }],
    ['one new code without account', found([code('GitHub', '')]), { title: '添加 2FA：GitHub', sub: '加好后网站要你确认的话，验证码就是右边这个', code: '123456' }],
    ['one stored code', found([code('GitHub', 'me', true)]), { title: '添加 2FA：GitHub（me）', sub: '这个 2FA 已经有了', code: '' }],
    ['several, one of them stored', found([code('A', ''), code('B', '', true), code('C', '')]), { title: '导入 2 个 2FA', sub: '从别的验证器搬过来', code: '' }],
    ['several, all stored', found([code('A', '', true), code('B', '', true)]), { title: '这 2 个 2FA 都已经有了', sub: '从别的验证器搬过来', code: '' }],
    ['one stored and entries left out', found([code('A', '', true)], ['Bank', 'Mail']), { title: '这个 2FA 已经有了', sub: '从别的验证器搬过来；Bank、Mail 趣布不支持，留在原来的 App 里', code: '' }],
    ['one new and an entry left out', found([code('A', '')], ['Bank']), { title: '导入 1 个 2FA', sub: '从别的验证器搬过来；Bank 趣布不支持，留在原来的 App 里', code: '' }],
    ['every entry left out', found([], ['Bank']), { title: '导入 0 个 2FA', sub: '从别的验证器搬过来；Bank 趣布不支持，留在原来的 App 里', code: '' }],
  ])('%s', (_what, f, expected) => {
    expect(addRowText(f)).toEqual(expected);
  });

  it("offers the text's recognition before the pictures', and the first picture that holds codes", () => {
    const text = found([code('T', '')]);
    const first = found([code('P', '')]);
    const second = found([code('Q', '')]);
    expect(offeredFound(text, [undefined, first])).toBe(text);
    expect(offeredFound(null, [undefined, first, second])).toBe(first);
    expect(offeredFound(null, [undefined])).toBeNull();
  });
});

describe('Enter on the add row', () => {
  it('names a bare secret in the main window', () => {
    expect(addStep(found([code('', '', false, 'JBSWY3DPEHPK3PXP')], [], true))).toEqual({ kind: 'nav', secret: 'JBSWY3DPEHPK3PXP' });
  });

  it('adds only the new codes, with the fields of a new code', () => {
    expect(addStep(found([code('A', 'a', true), code('B', 'b')], ['C']))).toEqual({
      kind: 'add',
      items: [{ name: 'B', acct: 'b', secret: 'BSECRETAAAAAAAA', digits: 6, period: 30, algo: 'SHA1' }],
    });
  });

  it.each<[string, OtpFound, ReturnType<typeof addStep>]>([
    ['one stored', found([code('A', '', true)]), { kind: 'known', message: '这个 2FA 已经有了' }],
    ['three stored', found([code('A', '', true), code('B', '', true), code('C', '', true)]), { kind: 'known', message: '这 3 个 2FA 都已经有了' }],
    ['nothing but left-out entries', found([], ['Bank']), { kind: 'none' }],
  ])('only says so when nothing is new: %s', (_what, f, expected) => {
    expect(addStep(f)).toEqual(expected);
  });
});

describe('the added card', () => {
  const one = [{ name: 'GitHub', acct: 'me', secret: 'S', digits: 6, period: 30, algo: 'SHA1' }];
  const three = ['A', 'B', 'C'].map((name) => ({ ...one[0]!, name }));

  it.each<[string, Parameters<typeof addedLines>, { title: string; codeLine: string }]>([
    ['one code with its current code', [one, { ids: [7], skipped: 0 }, '654321'], { title: '加好了 GitHub 的 2FA', codeLine: '网站要你确认的话，验证码是 654321' }],
    ['one code whose code is unknown', [one, { ids: [7], skipped: 0 }, ''], { title: '加好了 GitHub 的 2FA', codeLine: '' }],
    ['several', [three, { ids: [1, 2, 3], skipped: 0 }, ''], { title: '导入了 3 个 2FA', codeLine: '' }],
    ['several, some stored meanwhile', [three, { ids: [1], skipped: 2 }, ''], { title: '导入了 1 个 2FA，2 个已经有了', codeLine: '' }],
  ])('%s', (_what, args, expected) => {
    expect(addedLines(...args)).toEqual(expected);
  });

  it('takes the code from the list fetched after adding, else from the recognition', () => {
    const list = [{ id: 7, code: '111111' }, { id: 8, code: '222222' }];
    expect(addedCode(8, list, '999999')).toBe('222222');
    expect(addedCode(9, list, '999999')).toBe('999999');
    expect(addedCode(undefined, [], '')).toBe('');
  });

  it('names the recovery-code note after the one code, or "2FA" for several', () => {
    expect(recoveryNoteTitle(one)).toBe('GitHub 恢复码');
    expect(recoveryNoteTitle(three)).toBe('2FA 恢复码');
  });
});
