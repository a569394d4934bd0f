import { afterEach, describe, expect, it, vi } from 'vitest';
import { debounce, errorText, escapeHtml } from './util';

describe('escapeHtml', () => {
  it.each([
    ['<b>"a" & \'b\'</b>', '&lt;b&gt;&quot;a&quot; &amp; &#39;b&#39;&lt;/b&gt;'],
    ['&amp;', '&amp;amp;'],
    ['趣布 plain', '趣布 plain'],
    ['', ''],
  ])('%s', (text, html) => {
    expect(escapeHtml(text)).toBe(html);
  });
});

describe('errorText', () => {
  it.each<[unknown, string]>([
    ['这条提醒已经删掉了', '这条提醒已经删掉了'],
    [new Error('坏了'), '坏了'],
    [42, '42'],
    [null, 'null'],
  ])('%s', (failure, text) => {
    expect(errorText(failure)).toBe(text);
  });
});

describe('debounce', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('runs once with the latest arguments after the delay since the latest call', () => {
    vi.useFakeTimers();
    const seen: string[] = [];
    const save = debounce((text: string) => seen.push(text), 600);
    save('a');
    vi.advanceTimersByTime(500);
    save('ab');
    vi.advanceTimersByTime(599);
    expect(seen).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(seen).toEqual(['ab']);
    save('abc');
    vi.advanceTimersByTime(600);
    expect(seen).toEqual(['ab', 'abc']);
  });
});
