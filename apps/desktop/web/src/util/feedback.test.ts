// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { copyText, showToast, TOAST_MS } from './feedback';

describe('showToast', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = '<div id="toast" role="status" hidden></div>';
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('shows the text and hides 2,400 ms after the latest call', () => {
    const toast = document.getElementById('toast')!;
    expect(TOAST_MS).toBe(2400);
    showToast('复制好了', toast);
    expect(toast.hidden).toBe(false);
    expect(toast.textContent).toBe('复制好了');

    vi.advanceTimersByTime(2000);
    showToast('没存好：磁盘满了', toast);
    vi.advanceTimersByTime(2399);
    expect(toast.hidden).toBe(false);
    expect(toast.textContent).toBe('没存好：磁盘满了');
    vi.advanceTimersByTime(1);
    expect(toast.hidden).toBe(true);
  });

  it('puts the text in as text, never as markup', () => {
    const toast = document.getElementById('toast')!;
    showToast('<img src=x onerror=alert(1)>', toast);
    expect(toast.children.length).toBe(0);
    expect(toast.textContent).toBe('<img src=x onerror=alert(1)>');
  });

  it('does nothing without a toast element', () => {
    expect(() => showToast('x', null)).not.toThrow();
  });
});

describe('copyText', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  it('writes through the clipboard interface when it works', async () => {
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('navigator', { clipboard: { writeText } });
    const execCommand = vi.fn(() => true);
    document.execCommand = execCommand;
    await copyText('123 456');
    expect(writeText).toHaveBeenCalledWith('123 456');
    expect(execCommand).not.toHaveBeenCalled();
  });

  it.each([
    ['refuses', { clipboard: { writeText: async () => Promise.reject(new Error('not allowed')) } }],
    ['is missing', {}],
  ])('falls back to a hidden text area when the clipboard interface %s', async (_what, nav) => {
    vi.stubGlobal('navigator', nav);
    let copied: { value: string; selected: string; position: string; opacity: string } | null = null;
    document.execCommand = vi.fn((command: string) => {
      const area = document.querySelector('textarea')!;
      expect(command).toBe('copy');
      copied = {
        value: area.value,
        selected: area.value.slice(area.selectionStart, area.selectionEnd),
        position: area.style.position,
        opacity: area.style.opacity,
      };
      return true;
    });
    await copyText('JBSWY3DPEHPK3PXP');
    expect(copied).toEqual({ value: 'JBSWY3DPEHPK3PXP', selected: 'JBSWY3DPEHPK3PXP', position: 'fixed', opacity: '0' });
    expect(document.querySelector('textarea')).toBeNull();
  });

  it('never rejects, even when the fallback copy throws', async () => {
    vi.stubGlobal('navigator', {});
    document.execCommand = () => {
      throw new Error('no copy');
    };
    await expect(copyText('x')).resolves.toBeUndefined();
    expect(document.querySelector('textarea')).toBeNull();
  });
});
