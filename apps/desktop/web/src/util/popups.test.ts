// @vitest-environment happy-dom
import '../testing/page';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { confirmDialog, DIALOG_FOCUS_MS, openDialog, openMenu } from './popups';

let layer: HTMLElement;
let opener: HTMLButtonElement;

beforeEach(() => {
  document.body.innerHTML = '<button id="opener">更多</button><input id="other"><div id="layer" hidden></div>';
  layer = document.getElementById('layer')!;
  opener = document.getElementById('opener') as HTMLButtonElement;
  opener.focus();
});

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

function key(target: Element, k: string, shift = false): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key: k, shiftKey: shift, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event;
}

const focused = (): string => (document.activeElement as HTMLElement | null)?.textContent ?? '';

describe('openMenu', () => {
  const ITEMS = [
    { label: '改名', data: { act: 'rename' } },
    { label: '归档', disabled: true },
    'sep' as const,
    { label: '<删除>', danger: true, data: { act: 'delete' } },
  ];

  it('takes the focus, moves over enabled items with wrapping, and picks with a click', () => {
    const picked: string[] = [];
    openMenu(layer, ITEMS, { anchor: opener }, (item) => picked.push(item.dataset['act']!));
    expect(layer.hidden).toBe(false);
    expect(layer.getAttribute('role')).toBe('menu');
    expect(focused()).toBe('改名');
    key(document.activeElement!, 'ArrowDown');
    expect(focused()).toBe('<删除>');
    expect(layer.querySelector('.hov')!.textContent).toBe('<删除>');
    key(document.activeElement!, 'ArrowDown');
    expect(focused()).toBe('改名');
    key(document.activeElement!, 'ArrowUp');
    expect(focused()).toBe('<删除>');
    key(document.activeElement!, 'Home');
    expect(focused()).toBe('改名');
    key(document.activeElement!, 'End');
    (document.activeElement as HTMLElement).click();
    expect(picked).toEqual(['delete']);
    expect(layer.hidden).toBe(true);
    expect(layer.innerHTML).toBe('');
  });

  it('ignores a disabled item', () => {
    const picked: string[] = [];
    openMenu(layer, ITEMS, { x: 10, y: 10 }, (item) => picked.push(item.textContent!));
    (layer.querySelectorAll('.mi')[1] as HTMLElement).dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(picked).toEqual([]);
    expect(layer.hidden).toBe(false);
  });

  it('closes on Escape and gives the focus back', () => {
    openMenu(layer, ITEMS, { anchor: opener }, () => {});
    const event = key(document.activeElement!, 'Escape');
    expect(event.defaultPrevented).toBe(true);
    expect(layer.hidden).toBe(true);
    expect(document.activeElement).toBe(opener);
  });

  it('closes on a press outside it, and not on a press inside', () => {
    openMenu(layer, ITEMS, { anchor: opener }, () => {});
    layer.querySelector('.mi')!.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(layer.hidden).toBe(false);
    document.getElementById('other')!.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(layer.hidden).toBe(true);
  });

  it('closes the menu open in the layer when another opens there', () => {
    const picked: string[] = [];
    openMenu(layer, ITEMS, { anchor: opener }, () => picked.push('first'));
    openMenu(layer, [{ label: '新建' }], { anchor: opener }, () => picked.push('second'));
    expect(layer.querySelectorAll('.mi')).toHaveLength(1);
    (layer.querySelector('.mi') as HTMLElement).click();
    expect(picked).toEqual(['second']);
  });

  it('opens right-aligned 4 px under its anchor and stays 8 px inside the window', () => {
    vi.spyOn(layer, 'getBoundingClientRect').mockReturnValue({ width: 200, height: 120 } as DOMRect);
    vi.spyOn(opener, 'getBoundingClientRect').mockReturnValue({ right: 500, bottom: 40 } as DOMRect);
    Object.defineProperty(window, 'innerWidth', { value: 800, configurable: true });
    Object.defineProperty(window, 'innerHeight', { value: 600, configurable: true });
    openMenu(layer, ITEMS, { anchor: opener }, () => {});
    expect([layer.style.left, layer.style.top]).toEqual(['300px', '44px']);
    openMenu(layer, ITEMS, { x: 790, y: 590 }, () => {});
    expect([layer.style.left, layer.style.top]).toEqual(['592px', '472px']);
    openMenu(layer, ITEMS, { x: -50, y: 2 }, () => {});
    expect([layer.style.left, layer.style.top]).toEqual(['8px', '8px']);
  });
});

describe('openDialog', () => {
  function open(sticky = false): ReturnType<typeof openDialog> {
    return openDialog(layer, {
      title: '改名',
      body: '<input id="name" class="field"><textarea></textarea>',
      actions: [
        { label: '取消', act: 'cancel', close: true },
        { label: '存好', act: 'save', kind: 'pri' },
      ],
      sticky,
    });
  }

  it('focuses the first field 30 ms after opening', () => {
    vi.useFakeTimers();
    open();
    vi.advanceTimersByTime(DIALOG_FOCUS_MS - 1);
    expect(document.activeElement).toBe(opener);
    vi.advanceTimersByTime(1);
    expect(document.activeElement!.id).toBe('name');
  });

  it('leaves the focus on a field of the dialog that took it before the 30 ms', () => {
    vi.useFakeTimers();
    const dlg = open();
    const second = dlg.root.querySelector<HTMLElement>('textarea')!;
    second.focus();
    vi.advanceTimersByTime(DIALOG_FOCUS_MS);
    expect(document.activeElement).toBe(second);
  });

  it('keeps Tab inside the dialog', () => {
    vi.useFakeTimers();
    const dlg = open();
    vi.advanceTimersByTime(DIALOG_FOCUS_MS);
    const stops = Array.from(dlg.root.querySelectorAll<HTMLElement>('input, textarea, button'));
    stops.at(-1)!.focus();
    expect(key(stops.at(-1)!, 'Tab').defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(stops[0]);
    expect(key(stops[0]!, 'Tab', true).defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(stops.at(-1));
    // Between the ends the browser moves the focus itself.
    stops[0]!.focus();
    expect(key(stops[0]!, 'Tab').defaultPrevented).toBe(false);
  });

  it('closes with the act of a closing button, gives the focus back and empties the layer', async () => {
    const dlg = open();
    (dlg.root.querySelector('[data-act="save"]') as HTMLElement).click();
    expect(layer.hidden).toBe(false);
    (dlg.root.querySelector('[data-act="cancel"]') as HTMLElement).click();
    expect(await dlg.closed).toBe('cancel');
    expect(layer.hidden).toBe(true);
    expect(layer.innerHTML).toBe('');
    expect(document.activeElement).toBe(opener);
  });

  it('is dismissed by Escape and by a press on the scrim, not by a press inside', async () => {
    const first = open();
    first.root.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(layer.hidden).toBe(false);
    layer.querySelector('.scrim')!.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(await first.closed).toBeNull();
    const second = open();
    key(second.root, 'Escape');
    expect(await second.closed).toBeNull();
  });

  it('stays while sticky (its command runs), and can be closed by the page', async () => {
    const dlg = open(true);
    key(dlg.root, 'Escape');
    layer.querySelector('.scrim')!.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(layer.hidden).toBe(false);
    dlg.sticky = false;
    key(dlg.root, 'Escape');
    expect(await dlg.closed).toBeNull();
    dlg.close('late');
    expect(await dlg.closed).toBeNull();
  });

  it('dismisses the dialog open in the layer when another opens there', async () => {
    const first = open();
    const second = open();
    expect(await first.closed).toBeNull();
    expect(layer.querySelectorAll('.dialog')).toHaveLength(1);
    second.close('save');
    expect(await second.closed).toBe('save');
  });
});

describe('confirmDialog', () => {
  it('focuses 取消 and answers true only for the action', async () => {
    vi.useFakeTimers();
    const asked = confirmDialog(layer, '彻底删除？', '删了就找不回来了', '彻底删除');
    vi.advanceTimersByTime(DIALOG_FOCUS_MS);
    expect(focused()).toBe('取消');
    const dialog = layer.querySelector('.dialog')!;
    expect(dialog.getAttribute('role')).toBe('alertdialog');
    const action = dialog.querySelector('[data-act="ok"]') as HTMLElement;
    expect(action.className).toBe('btn danger solid');
    action.click();
    expect(await asked).toBe(true);
  });

  it.each<[string, (layer: HTMLElement) => void]>([
    ['取消', (l) => (l.querySelector('[data-act="cancel"]') as HTMLElement).click()],
    ['the scrim', (l) => l.querySelector('.scrim')!.dispatchEvent(new Event('pointerdown', { bubbles: true }))],
    ['Escape', (l) => key(l.querySelector('.dialog')!, 'Escape')],
  ])('answers false for %s', async (_case, dismiss) => {
    const asked = confirmDialog(layer, '作废？', '', '作废');
    dismiss(layer);
    expect(await asked).toBe(false);
  });
});
