// @vitest-environment happy-dom
import '../testing/page';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { checkHtml, segHtml, switchHtml } from './components';
import { bindSegmented, bindToggle, busyButton, isOn, secondClick, segValue, setOn, SURE_MS } from './controls';

function mount<E extends HTMLElement>(html: string): E {
  document.body.innerHTML = html;
  return document.body.firstElementChild as E;
}

function key(el: Element, k: string): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
  el.dispatchEvent(event);
  return event;
}

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('switches and check boxes', () => {
  it('flips on click and reports the new state; a disabled one stays', () => {
    const sw = mount<HTMLButtonElement>(switchHtml(false, { label: '专注' }));
    const seen: boolean[] = [];
    const unbind = bindToggle(sw, (on) => seen.push(on));
    sw.click();
    expect(sw.getAttribute('aria-checked')).toBe('true');
    sw.click();
    expect(seen).toEqual([true, false]);
    sw.disabled = true;
    sw.dispatchEvent(new MouseEvent('click'));
    expect(seen).toEqual([true, false]);
    unbind();
    sw.disabled = false;
    sw.click();
    expect(seen).toEqual([true, false]);
  });

  it('keeps the class "on" in step for check boxes, not for switches', () => {
    const chk = mount<HTMLButtonElement>(checkHtml(false, { label: '全选' }));
    setOn(chk, true);
    expect([isOn(chk), chk.classList.contains('on')]).toEqual([true, true]);
    setOn(chk, false);
    expect([isOn(chk), chk.classList.contains('on')]).toEqual([false, false]);
    const sw = mount<HTMLButtonElement>(switchHtml(false, { label: '专注' }));
    setOn(sw, true);
    expect([isOn(sw), sw.className]).toEqual([true, 'tog']);
  });
});

describe('segmented control', () => {
  const CHOICES = [
    { value: 'warm', label: '暖云母' },
    { value: 'simple', label: '简洁' },
    { value: 'calm', label: '安静' },
  ];

  function setup(value: string): { seg: HTMLElement; seen: string[]; buttons: HTMLButtonElement[] } {
    const seg = mount(segHtml(CHOICES, value, { label: '风格' }));
    const seen: string[] = [];
    bindSegmented(seg, (v) => seen.push(v));
    return { seg, seen, buttons: Array.from(seg.querySelectorAll('button')) };
  }

  it('chooses by click, and reports nothing for the chosen one', () => {
    const { seg, seen, buttons } = setup('warm');
    buttons[2]!.click();
    buttons[2]!.click();
    expect(seen).toEqual(['calm']);
    expect(segValue(seg)).toBe('calm');
    expect(buttons.map((b) => [b.getAttribute('aria-pressed'), b.tabIndex, b.className])).toEqual([
      ['false', -1, ''],
      ['false', -1, ''],
      ['true', 0, 'on'],
    ]);
  });

  it.each<[string, string, string]>([
    ['ArrowRight', 'warm', 'simple'],
    ['ArrowRight', 'calm', 'warm'],
    ['ArrowLeft', 'warm', 'calm'],
    ['ArrowDown', 'simple', 'calm'],
    ['ArrowUp', 'simple', 'warm'],
    ['End', 'warm', 'calm'],
    ['Home', 'calm', 'warm'],
  ])('%s from %s chooses and focuses %s', (k, from, to) => {
    const { seg, seen, buttons } = setup(from);
    const start = buttons.find((b) => b.dataset['value'] === from)!;
    start.focus();
    const event = key(start, k);
    expect(event.defaultPrevented).toBe(true);
    expect(seen).toEqual([to]);
    expect(segValue(seg)).toBe(to);
    expect((document.activeElement as HTMLElement).dataset['value']).toBe(to);
  });

  it('leaves other keys alone', () => {
    const { seen, buttons } = setup('warm');
    buttons[0]!.focus();
    expect(key(buttons[0]!, 'a').defaultPrevented).toBe(false);
    expect(seen).toEqual([]);
  });
});

describe('secondClick', () => {
  it('arms on the first click for 3 s, acts on a click while armed, then shows the old content again', () => {
    vi.useFakeTimers();
    const button = mount<HTMLButtonElement>('<button class="btn danger"><svg></svg><span>删除</span></button>');
    expect(secondClick(button, '再点一次删掉')).toBe(false);
    expect(button.className).toBe('btn danger sure');
    expect(button.textContent).toBe('再点一次删掉');
    vi.advanceTimersByTime(SURE_MS - 1);
    expect(secondClick(button, '再点一次删掉')).toBe(true);
    expect(button.className).toBe('btn danger');
    expect(button.innerHTML).toBe('<svg></svg><span>删除</span>');
    // The next click starts over.
    expect(secondClick(button, '再点一次删掉')).toBe(false);
  });

  it('disarms by itself after 3 s, so a late click only arms again', () => {
    vi.useFakeTimers();
    const button = mount<HTMLButtonElement>('<button>作废</button>');
    secondClick(button, '确认作废？');
    vi.advanceTimersByTime(SURE_MS);
    expect(button.textContent).toBe('作废');
    expect(button.classList.contains('sure')).toBe(false);
    expect(secondClick(button, '确认作废？')).toBe(false);
  });

  it('puts the confirmation in as text', () => {
    const button = mount<HTMLButtonElement>('<button>删</button>');
    secondClick(button, '<b>删掉「x」</b>');
    expect(button.querySelector('b')).toBeNull();
    expect(button.textContent).toBe('<b>删掉「x」</b>');
  });
});

describe('busyButton', () => {
  it('shows that the work runs, then gives the button back and answers null', async () => {
    const button = mount<HTMLButtonElement>('<button class="btn">导出</button>');
    let release: () => void = () => {};
    const running = busyButton(button, '正在导出…', () => new Promise<void>((r) => (release = r)));
    expect(button.disabled).toBe(true);
    expect(button.querySelector('.spin')).not.toBeNull();
    expect(button.textContent).toBe('正在导出…');
    release();
    expect(await running).toBeNull();
    expect([button.disabled, button.innerHTML, button.hasAttribute('aria-busy')]).toEqual([false, '导出', false]);
  });

  it('answers the failure as text and keeps a disabled button disabled', async () => {
    const button = mount<HTMLButtonElement>('<button disabled>导出</button>');
    expect(await busyButton(button, '…', () => Promise.reject('磁盘满了'))).toBe('磁盘满了');
    expect(await busyButton(button, '…', () => Promise.reject(new Error('坏了')))).toBe('坏了');
    expect(button.disabled).toBe(true);
  });

  it('leaves a button alone that left the page meanwhile', async () => {
    const button = mount<HTMLButtonElement>('<button>导出</button>');
    const running = busyButton(button, '正在导出…', async () => {
      button.remove();
    });
    await running;
    expect(button.disabled).toBe(true);
  });
});
