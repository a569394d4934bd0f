// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { altSpaceCombo, installWindowHooks, isBrowserKey, type KeyPress } from './windowhooks';

function press(text: string): KeyPress {
  const parts = text.split('+');
  const key = parts[parts.length - 1]!;
  const code = /^[a-z]$/i.test(key) ? `Key${key.toUpperCase()}` : key === ' ' || key === 'Space' ? 'Space' : key;
  return {
    key: key === 'Space' ? ' ' : key,
    code,
    ctrlKey: parts.includes('Ctrl'),
    shiftKey: parts.includes('Shift'),
    altKey: parts.includes('Alt'),
    metaKey: parts.includes('Meta'),
  };
}

describe('isBrowserKey', () => {
  it.each([
    ['F5', true],
    ['Ctrl+r', true],
    ['Ctrl+Shift+R', true],
    ['Ctrl+p', true],
    ['Ctrl+n', true],
    ['Ctrl+t', true],
    ['Ctrl+u', true],
    ['Ctrl+Shift+I', true],
    ['Ctrl+Shift+J', true],
    ['Ctrl+Shift+Q', true],
    ['F12', true],
    ['Alt+ArrowLeft', true],
    ['Ctrl+=', true],
    ['Ctrl+0', true],
    ['Shift+Escape', true],
    // Editing keys of text fields stay theirs.
    ['Ctrl+c', false],
    ['Ctrl+v', false],
    ['Ctrl+a', false],
    ['Ctrl+z', false],
    ['Ctrl+b', false],
    ['Ctrl+i', false],
    ['Ctrl+Delete', false],
    ['Escape', false],
    ['Enter', false],
    ['a', false],
    ['Ctrl+Alt+n', false],
  ])('%s → %s', (text, expected) => {
    expect(isBrowserKey(press(text))).toBe(expected);
  });

  it('goes by the physical key when a layout types another letter', () => {
    expect(isBrowserKey({ key: 'к', code: 'KeyR', ctrlKey: true, shiftKey: false, altKey: false, metaKey: false })).toBe(true);
  });
});

describe('altSpaceCombo', () => {
  it.each([
    ['Alt+Space', 'Alt+Space'],
    ['Ctrl+Alt+Space', 'Ctrl+Alt+Space'],
    ['Ctrl+Alt+Shift+Meta+Space', 'Ctrl+Alt+Shift+Super+Space'],
    ['Space', null],
    ['Alt+a', null],
    ['Ctrl+Space', null],
  ])('%s → %s', (text, expected) => {
    expect(altSpaceCombo(press(text))).toBe(expected);
  });
});

describe('installWindowHooks', () => {
  let remove: () => void;
  let heard: string[];
  beforeEach(() => {
    heard = [];
    remove = installWindowHooks(window, (combo) => heard.push(combo));
    document.body.innerHTML = `
      <div id="plain">文字</div>
      <input id="text" type="text"><input id="box" type="checkbox"><input id="ro" type="text" readonly>
      <textarea id="area"></textarea>
      <div contenteditable="true"><p id="rich">正文</p></div>
      <div id="own"></div>`;
  });
  afterEach(() => remove());

  function rightClick(id: string): boolean {
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.getElementById(id)!.dispatchEvent(event);
    return event.defaultPrevented;
  }

  function editMenu(): string[] | null {
    const layer = document.getElementById('edit-menu');
    if (!layer || layer.hidden) return null;
    return Array.from(layer.querySelectorAll<HTMLButtonElement>('.mi')).map((b) => `${b.textContent}${b.disabled ? '-' : ''}`);
  }

  it('never lets the browser menu show: editable places get the edit menu, a page menu stays its page', () => {
    document.getElementById('own')!.addEventListener('contextmenu', (e) => e.preventDefault());
    for (const id of ['plain', 'box', 'ro']) {
      expect(rightClick(id)).toBe(true);
      expect(editMenu()).toBeNull();
    }
    for (const id of ['text', 'area', 'rich']) {
      expect(rightClick(id)).toBe(true);
      // Nothing selected: cut and copy are off.
      expect(editMenu()).toEqual(['剪切Ctrl+X-', '复制Ctrl+C-', '粘贴Ctrl+V', '全选Ctrl+A']);
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      document.getElementById('edit-menu')!.hidden = true;
    }
    // The page's own menu prevented the browser's; the hooks add nothing.
    expect(rightClick('own')).toBe(true);
    expect(editMenu()).toBeNull();
  });

  it('offers cut and copy for a selection', () => {
    const field = document.getElementById('text') as HTMLInputElement;
    field.value = '农历八月十五';
    field.setSelectionRange(0, 2);
    expect(rightClick('text')).toBe(true);
    expect(editMenu()).toEqual(['剪切Ctrl+X', '复制Ctrl+C', '粘贴Ctrl+V', '全选Ctrl+A']);
  });

  it('prevents a browser key after the page heard it, and leaves other keys alone', () => {
    let pageHeard = 0;
    document.body.addEventListener('keydown', () => pageHeard++);
    const f5 = new KeyboardEvent('keydown', { key: 'F5', code: 'F5', bubbles: true, cancelable: true });
    document.getElementById('text')!.dispatchEvent(f5);
    expect(f5.defaultPrevented).toBe(true);
    const copy = new KeyboardEvent('keydown', { key: 'c', code: 'KeyC', ctrlKey: true, bubbles: true, cancelable: true });
    document.getElementById('text')!.dispatchEvent(copy);
    expect(copy.defaultPrevented).toBe(false);
    expect(pageHeard).toBe(2);
  });

  it('takes Alt+Space as the window event before any page handler', () => {
    let pageHeard = 0;
    document.body.addEventListener('keydown', () => pageHeard++, true);
    const event = new KeyboardEvent('keydown', { key: ' ', code: 'Space', altKey: true, ctrlKey: true, bubbles: true, cancelable: true });
    document.getElementById('text')!.dispatchEvent(event);
    expect(heard).toEqual(['Ctrl+Alt+Space']);
    expect(event.defaultPrevented).toBe(true);
    expect(pageHeard).toBe(0);
  });

  it('keeps the mouse back and forward buttons from navigating', () => {
    const back = new MouseEvent('mouseup', { button: 3, bubbles: true, cancelable: true });
    document.getElementById('plain')!.dispatchEvent(back);
    expect(back.defaultPrevented).toBe(true);
    const left = new MouseEvent('mouseup', { button: 0, bubbles: true, cancelable: true });
    document.getElementById('plain')!.dispatchEvent(left);
    expect(left.defaultPrevented).toBe(false);
  });
});

describe('showAppIcon', () => {
  it('gives the page the program icon once, as an SVG the page policy lets in (data:)', async () => {
    const { APP_ICON_URL, showAppIcon } = await import('./appicon');
    document.head.innerHTML = '';
    showAppIcon(document);
    showAppIcon(document);
    const links = document.head.querySelectorAll('link[rel="icon"]');
    expect(links).toHaveLength(1);
    expect(links[0]!.getAttribute('href')).toBe(APP_ICON_URL);
    expect(APP_ICON_URL.startsWith('data:image/svg+xml,')).toBe(true);
  });
});
