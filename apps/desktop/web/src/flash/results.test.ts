import { describe, expect, it } from 'vitest';
import { calcOf, fileEngineLine, fileQuery, fileSizeText, fileSub, otpSub, withThousands } from './results';

describe('calcOf', () => {
  it.each([
    ['2^3^2', '512'],
    ['-2^2', '-4'],
    ['50%', '0.5'],
    ['200*5%', '10'],
    ['1/3', '0.3333333333'],
    ['1+2', '3'],
    ['１２＋３ ＝', '15'],
    ['3x4', '12'],
    ['6 ÷ 4', '1.5'],
    ['0.1+0.2', '0.3'],
    ['1e3', null],
  ])('%s gives %s', (text, value) => {
    const found = calcOf(text);
    if (value === null) expect(found).toBeNull();
    else expect(found?.value).toBe(value);
  });

  it('shows division by zero as no value, and refuses what is no calculation', () => {
    expect(calcOf('1/0')).toEqual({ expr: '1 ÷ 0', value: null });
    for (const text of ['(1+2', '12', '-5', '1+', 'abc', '2 3']) expect(calcOf(text)).toBeNull();
  });

  it('writes the expression with its operators spaced and a sign kept close', () => {
    expect(calcOf('2*-3')?.expr).toBe('2 × -3');
    expect(calcOf('(1+2)-3^2')?.expr).toBe('(1 + 2) - 3 ^ 2');
  });

  it('groups thousands only in plain decimals', () => {
    expect(withThousands('1234567.891')).toBe('1,234,567.891');
    expect(withThousands('-1000')).toBe('-1,000');
    expect(withThousands('1e+21')).toBe('1e+21');
  });
});

describe('file rows', () => {
  it('reads the file mode query', () => {
    expect(fileQuery('f 合同 ')).toBe('合同');
    expect(fileQuery('F\t报告')).toBe('报告');
    expect(fileQuery('f')).toBeNull();
    expect(fileQuery('ff x')).toBeNull();
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'],
    [15 * 1_048_576 + 104_858, '15.1 MB'],
  ])('size %d reads %s', (size, text) => expect(fileSizeText(size)).toBe(text));

  it('joins folder, size or "文件夹", and time', () => {
    const hit = { path: '/h/a.txt', name: 'a.txt', dir: '/h', folder: false, size: 10, modified: '2026-01-02 03:04' };
    expect(fileSub(hit)).toBe('/h · 10 B · 2026-01-02 03:04');
    expect(fileSub({ ...hit, folder: true, size: null, modified: null })).toBe('/h · 文件夹');
  });

  it('says which engine searched', () => {
    expect(fileEngineLine('mine', null)).toBeNull();
    expect(fileEngineLine('everything', null)).toBeNull();
    expect(fileEngineLine('index', null)?.text).toBe('用的是桌面的文件索引，只搜用户文件夹里的');
    expect(fileEngineLine('', null)?.text).toBe('桌面的文件索引没开，搜不了文件');
  });

  it.each([
    ['', '/usr/bin/plocate', ['theirs', 'mine']],
    ['index', '/usr/bin/plocate', ['theirs', 'mine']],
    ['', null, ['mine']],
    ['index', null, ['mine']],
  ])('engine "%s" with idle %s offers %j in the box', (engine, idle, acts) => {
    expect(fileEngineLine(engine, idle)?.links.map((l) => l.act)).toEqual(acts);
  });
});

describe('otpSub', () => {
  it('counts seconds up and warns in the last five', () => {
    expect(otpSub({ next: '123456' }, 12_001)).toEqual({ text: '2FA · 13 秒后换', soon: false });
    expect(otpSub({ next: '123456' }, 5000)).toEqual({ text: '还剩 5 秒，下一个 123456', soon: true });
    expect(otpSub({ next: '123456' }, -20)).toEqual({ text: '还剩 1 秒，下一个 123456', soon: true });
  });
});
