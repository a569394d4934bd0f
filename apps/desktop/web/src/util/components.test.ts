// @vitest-environment happy-dom
import '../testing/page';
import { describe, expect, it } from 'vitest';
import {
  badgeHtml,
  bannerHtml,
  buttonHtml,
  checkHtml,
  chipHtml,
  dialogHtml,
  emptyHtml,
  fieldHelpHtml,
  fieldHtml,
  kbdHtml,
  listHtml,
  menuItemsHtml,
  progressHtml,
  radioHtml,
  segHtml,
  selectHtml,
  settingsRowsHtml,
  switchHtml,
  taskHtml,
  textAreaHtml,
  tipHtml,
  toastHtml,
} from './components';

/** Text a user may type that would be markup if it were not escaped. */
const EVIL = `<img src=x onerror="alert(1)">'&amp;`;

function render(html: string): HTMLElement {
  const holder = document.createElement('div');
  holder.innerHTML = html;
  return holder;
}

describe('component markup escapes user text', () => {
  it.each<[string, string]>([
    ['button', buttonHtml(EVIL, { title: EVIL, data: { name: EVIL } })],
    ['icon button', buttonHtml(EVIL, { iconOnly: true, icon: '<svg class="lucide"></svg>' })],
    ['field', fieldHtml({ value: EVIL, placeholder: EVIL, label: EVIL })],
    ['field with icon', fieldHtml({ value: EVIL, icon: '<svg class="lucide"></svg>' })],
    ['text area', textAreaHtml({ value: `</textarea>${EVIL}`, placeholder: EVIL })],
    ['select', selectHtml([{ value: EVIL, label: EVIL }], EVIL, { label: EVIL })],
    ['help', fieldHelpHtml(EVIL, true)],
    ['switch', switchHtml(true, { label: EVIL, data: { row: EVIL } })],
    ['check', checkHtml(false, { label: EVIL })],
    ['task', taskHtml(true, { label: EVIL })],
    ['radio', radioHtml(true, { label: EVIL })],
    ['segmented', segHtml([{ value: EVIL, label: EVIL }], EVIL, { label: EVIL })],
    ['chip', chipHtml(EVIL, 'blue', { dot: true, data: { tag: EVIL } })],
    ['badge', badgeHtml(EVIL)],
    ['key', kbdHtml(EVIL)],
    ['list', listHtml([{ text: EVIL, sub: EVIL, time: EVIL, data: { id: EVIL } }], { label: EVIL })],
    ['settings', settingsRowsHtml([{ row: EVIL, label: EVIL, help: EVIL }])],
    ['menu', menuItemsHtml([{ label: EVIL, hint: EVIL, kbd: EVIL, data: { act: EVIL } }])],
    ['dialog', dialogHtml({ title: EVIL, text: EVIL, actions: [{ label: EVIL, act: EVIL }] })],
    ['toast', toastHtml(EVIL, { undo: EVIL })],
    ['banner', bannerHtml('warn', { title: EVIL, text: EVIL })],
    ['empty', emptyHtml(EVIL, EVIL)],
    ['progress', progressHtml(0.5, EVIL)],
    ['tip', tipHtml(EVIL)],
  ])('%s', (_case, html) => {
    const root = render(html);
    expect(root.querySelector('img')).toBeNull();
    expect(root.querySelector('[onerror]')).toBeNull();
    // The text arrives whole, as text or as an attribute value.
    const texts = [root.textContent ?? '', ...Array.from(root.querySelectorAll('*')).flatMap((el) => Array.from(el.attributes, (a) => a.value))];
    if (root.querySelector('textarea')) texts.push((root.querySelector('textarea') as HTMLTextAreaElement).value);
    if (root.querySelector('input')) texts.push((root.querySelector('input') as HTMLInputElement).value);
    expect(texts.some((t) => t.includes(EVIL))).toBe(true);
  });

  it('refuses a data attribute name that is not one', () => {
    expect(() => buttonHtml('x', { data: { 'a" onclick="x': 1 } })).toThrow();
  });
});

describe('buttons', () => {
  it.each<[string, string, string]>([
    ['plain', buttonHtml('保存'), 'btn'],
    ['primary large', buttonHtml('开始吧', { kind: 'pri', size: 'lg' }), 'btn pri lg'],
    ['small square icon', buttonHtml('关闭', { size: 'sm', iconOnly: true, icon: '<svg></svg>' }), 'btn sm icon'],
    ['solid danger', buttonHtml('删掉', { kind: 'danger', solid: true }), 'btn danger solid'],
    ['solid only applies to danger', buttonHtml('好的', { kind: 'pri', solid: true }), 'btn pri'],
  ])('%s', (_case, html, cls) => {
    const b = render(html).querySelector('button')!;
    expect(b.className).toBe(cls);
    expect(b.getAttribute('type')).toBe('button');
  });

  it('names an icon-only button by its label, shown as its tip', () => {
    const b = render(buttonHtml('关闭', { iconOnly: true, icon: '<svg class="lucide"></svg>' })).querySelector('button')!;
    expect(b.getAttribute('aria-label')).toBe('关闭');
    expect(b.title).toBe('关闭');
    expect(b.textContent).toBe('');
    expect(b.querySelector('svg')).not.toBeNull();
  });

  it('carries data attributes, disabled and submit', () => {
    const b = render(buttonHtml('存好', { type: 'submit', disabled: true, data: { act: 'save', id: 7 } })).querySelector('button')!;
    expect([b.getAttribute('data-act'), b.getAttribute('data-id')]).toEqual(['save', '7']);
    expect(b.disabled).toBe(true);
    expect(b.type).toBe('submit');
  });
});

describe('form controls', () => {
  it('marks a wrong field for assistive technology too', () => {
    const input = render(fieldHtml({ err: true, value: 'x' })).querySelector('input')!;
    expect(input.className).toBe('field err');
    expect(input.getAttribute('aria-invalid')).toBe('true');
    const wrapped = render(fieldHtml({ err: true, icon: '<svg></svg>' })).firstElementChild!;
    expect(wrapped.className).toBe('field err');
    expect(wrapped.querySelector('input')!.className).toBe('');
  });

  it('chooses the current value of a list', () => {
    const select = render(selectHtml([{ value: 's', label: '小' }, { value: 'm', label: '中' }], 'm')).querySelector('select')!;
    expect(select.value).toBe('m');
  });

  it.each<[string, string, string, string, string]>([
    ['switch on', switchHtml(true, { label: '专注' }), 'tog', 'switch', 'true'],
    ['check off', checkHtml(false, { label: '全选' }), 'chk', 'checkbox', 'false'],
    ['check on', checkHtml(true, { label: '全选' }), 'chk on', 'checkbox', 'true'],
    ['task done', taskHtml(true, { label: '完成' }), 'task on', 'checkbox', 'true'],
    ['radio', radioHtml(true, { label: '按时间' }), 'radio on', 'radio', 'true'],
  ])('%s', (_case, html, cls, role, checked) => {
    const b = render(html).querySelector('button')!;
    expect([b.className, b.getAttribute('role'), b.getAttribute('aria-checked')]).toEqual([cls, role, checked]);
  });

  it('presses one choice of a segmented control and keeps only it in the Tab order', () => {
    const seg = render(segHtml([{ value: 's', label: '小' }, { value: 'm', label: '中' }, { value: 'l', label: '大' }], 'm', { label: '字号' }))
      .firstElementChild as HTMLElement;
    const buttons = Array.from(seg.querySelectorAll('button'));
    expect(buttons.map((b) => b.getAttribute('aria-pressed'))).toEqual(['false', 'true', 'false']);
    expect(buttons.map((b) => b.tabIndex)).toEqual([-1, 0, -1]);
    expect(buttons[1]!.className).toBe('on');
  });
});

describe('lists, rows and feedback', () => {
  it('lays a list row out with its parts', () => {
    const li = render(listHtml([{ text: '交房租', sub: '每月 5 号', time: '09:00', late: true, done: true, sel: true, icon: '<svg></svg>', data: { id: 3 } }]))
      .querySelector('li')!;
    expect(li.className).toBe('sel done');
    expect(li.dataset['id']).toBe('3');
    expect(li.querySelector('.ico svg')).not.toBeNull();
    expect(li.querySelector('.t')!.firstChild!.textContent).toBe('交房租');
    expect(li.querySelector('.t small')!.textContent).toBe('每月 5 号');
    expect(li.querySelector('.tm')!.className).toBe('tm num late');
  });

  it('labels experimental and machine-local settings', () => {
    const row = render(settingsRowsHtml([{ row: 'glass', label: '毛玻璃', help: '更好看', exp: true, local: true, control: switchHtml(false, { label: '毛玻璃' }) }]))
      .querySelector('.srow')!;
    expect(row.getAttribute('data-row')).toBe('glass');
    expect(row.querySelector('.exp')!.textContent).toBe('实验');
    expect(row.querySelector('.local')!.textContent).toBe('只在这台电脑');
    expect(row.lastElementChild!.className).toBe('tog');
  });

  it('builds menu items and separators', () => {
    const root = render(menuItemsHtml([{ label: '改名', kbd: 'F2' }, 'sep', { label: '删除', danger: true, disabled: true, hint: '最多 3 层' }]));
    expect(Array.from(root.children, (c) => c.className)).toEqual(['mi', 'msep', 'mi danger']);
    const del = root.querySelectorAll('button')[1]!;
    expect(del.disabled).toBe(true);
    expect(del.querySelector('.hint')!.textContent).toBe('最多 3 层');
  });

  it('builds a dialog labelled by its title, its buttons marked for closing', () => {
    const scrim = render(dialogHtml({ title: '删掉这条？', text: '删掉后进回收站', wide: true, actions: [{ label: '取消', act: 'no', close: true, focus: true }, { label: '删掉', act: 'yes', kind: 'danger', solid: true }] }))
      .firstElementChild!;
    expect(scrim.className).toBe('scrim');
    const dialog = scrim.querySelector('.dialog')!;
    expect(dialog.className).toBe('dialog wide');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(dialog.querySelector(`#${dialog.getAttribute('aria-labelledby')}`)!.textContent).toBe('删掉这条？');
    const [cancel, del] = Array.from(dialog.querySelectorAll('.acts button')) as HTMLButtonElement[];
    expect(['data-act', 'data-close', 'data-focus'].map((a) => cancel!.getAttribute(a))).toEqual(['no', '', '']);
    expect(del!.className).toBe('btn danger solid');
    expect(del!.hasAttribute('data-close')).toBe(false);
  });

  it.each<[string, string, string]>([
    ['with the mascot head', toastHtml('存好了'), 'toast'],
    ['plain, without it', toastHtml('存好了', { plain: true }), 'toast plain'],
    ['an error', toastHtml('没存上', { err: true, icon: '<svg></svg>' }), 'toast err'],
  ])('toast %s', (_case, html, cls) => {
    const toast = render(html).firstElementChild!;
    expect(toast.className).toBe(cls);
    expect(toast.querySelector('.cat') !== null).toBe(!cls.includes('plain'));
  });

  it('colours a chip by its category colour, gray for an unknown one', () => {
    const chip = render(chipHtml('工作', 'teal', { dot: true })).firstElementChild!;
    expect([chip.className, chip.getAttribute('style'), chip.querySelector('.dot') !== null]).toEqual(['tag', '--c:var(--tc-teal)', true]);
    expect(render(chipHtml('x', 'chartreuse')).firstElementChild!.getAttribute('style')).toBe('--c:var(--tc-gray)');
  });

  it('holds a progress bar within 0-100 %', () => {
    expect(render(progressHtml(0.256)).querySelector('i')!.getAttribute('style')).toBe('width:25.6%');
    expect(render(progressHtml(7)).querySelector('.prog')!.getAttribute('aria-valuenow')).toBe('100');
    expect(render(progressHtml(Number.NaN)).querySelector('.prog')!.getAttribute('aria-valuenow')).toBe('0');
  });

  it('announces warnings and errors at once, other banners politely', () => {
    expect(render(bannerHtml('err', { title: '没连上' })).firstElementChild!.getAttribute('role')).toBe('alert');
    expect(render(bannerHtml('ok', { text: '好了' })).firstElementChild!.getAttribute('role')).toBe('status');
  });
});
