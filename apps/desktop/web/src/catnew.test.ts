// @vitest-environment happy-dom
import './testing/page';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const shell = vi.hoisted(() => ({
  invoke: vi.fn<(cmd: string, args?: Record<string, unknown>) => Promise<unknown>>(() => Promise.reject(new Error('no host'))),
  invokeRaw: vi.fn(),
  listen: vi.fn(() => () => {}),
}));
vi.mock('./shell', async (original) => ({ ...(await original<object>()), ...shell }));

import {
  askReminderTime, deleteRow, duplicateRow, newCategoryItemHtml, openCategoryInput, openPictureViewer, popupPlace,
  saveRow, setTableView, storedViews, tableView, toggleSummary,
} from './catnew';

const key = (target: Element, k: string): void => {
  target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
};
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  shell.invoke.mockReset();
  shell.invoke.mockRejectedValue(new Error('no host'));
  localStorage.clear();
});
afterEach(() => {
  document.body.innerHTML = '';
});

describe('the new-category input', () => {
  function open() {
    document.body.innerHTML = `<div id="box">${newCategoryItemHtml()}</div>`;
    const item = document.querySelector<HTMLElement>('[data-newcat]')!;
    const added = vi.fn();
    const failed = vi.fn();
    const input = openCategoryInput(item, 'tags', added, failed);
    return { item, input, added, failed };
  }

  it('takes at most 8 characters and adds the trimmed name on Enter', async () => {
    const { input, added } = open();
    expect(input.maxLength).toBe(8);
    expect(input.placeholder).toBe('名字，回车加上');
    expect(document.activeElement).toBe(input);
    shell.invoke.mockResolvedValue({ id: 't1', name: '学习', color: 'blue' });
    input.value = '  学习 ';
    key(input, 'Enter');
    await settle();
    expect(shell.invoke).toHaveBeenCalledWith('add_category', { field: 'tags', name: '学习' });
    expect(added).toHaveBeenCalledWith({ id: 't1', name: '学习', color: 'blue' });
    expect(document.querySelector('[data-newcat]')).not.toBeNull();
  });

  it('keeps the input and reports the refusal; Escape and an empty name put the item back', async () => {
    const { input, failed } = open();
    shell.invoke.mockRejectedValue('分类最多 20 个');
    input.value = '学习';
    key(input, 'Enter');
    await settle();
    expect(failed).toHaveBeenCalledWith('分类最多 20 个');
    expect(input.isConnected).toBe(true);
    key(input, 'Escape');
    expect(document.querySelector('[data-newcat]')).not.toBeNull();

    const again = open();
    key(again.input, 'Enter');
    expect(shell.invoke).toHaveBeenCalledTimes(1);
    expect(again.input.isConnected).toBe(false);
  });
});

describe('the table views and rows', () => {
  const BODY = ['前言', '| 名字 | 电话 |', '| --- | --- |', '| 张三 | 123 |', '| 李四 | 456 |', '', '结尾'].join('\n');

  it('stores view, group and summary per table and keeps the rest for the page', () => {
    setTableView('n1', 1, { view: 'cards', open: [2] });
    expect(JSON.parse(localStorage.getItem('tview:n1')!)).toEqual({ 1: { view: 'cards' } });
    expect(tableView('n1', 1)).toMatchObject({ view: 'cards', open: [2], editing: null });
    localStorage.setItem('tview:n2', '"table"');
    expect(storedViews('n2')).toEqual({ 0: { view: 'table' } });
    localStorage.setItem('tview:n3', '{not json');
    expect(storedViews('n3')).toEqual({});
  });

  it('adds summary columns in order, up to three, and never leaves none', () => {
    expect(toggleSummary(undefined, 2, [0, 1])).toEqual({ sum: [0, 1, 2], full: false });
    expect(toggleSummary([0, 1, 2], 3, [0])).toEqual({ sum: [0, 1, 2], full: true });
    expect(toggleSummary([1], 1, [0])).toEqual({ sum: [0], full: false });
  });

  it('writes a row with line breaks and bars escaped, appends, copies and deletes rows', () => {
    const saved = saveRow(BODY, 0, 1, ['王五', '7|8\n9']);
    expect(saved.split('\n')[4]).toBe('| 王五 | 7\\|8<br>9 |');
    expect(saveRow(BODY, 0, 2, ['赵六']).split('\n').slice(3, 6)).toEqual(['| 张三 | 123 |', '| 李四 | 456 |', '| 赵六 |  |']);
    const copy = duplicateRow(BODY, 0, 1);
    expect(copy.body.split('\n').slice(4, 6)).toEqual(['| 李四 | 456 |', '| 李四（副本） | 456 |']);
    expect(deleteRow(BODY, 0, 0).split('\n').slice(3, 5)).toEqual(['| 李四 | 456 |', '']);
  });
});

describe('the picture viewer', () => {
  it('shows the container\'s pictures, moves around with the arrows and closes on Escape', () => {
    document.body.innerHTML = '<div class="qbd"><img data-att="a.png" alt="第一张"><img data-att="b.png" alt=""></div>';
    const pics = document.querySelectorAll<HTMLImageElement>('img[data-att]');
    openPictureViewer(pics[1]!, () => {});
    const line = () => document.querySelector('.pviewer .pline')!.textContent;
    expect(line()).toBe('图片 · 2 / 2 · ← → 切换');
    key(document.body, 'ArrowRight');
    expect(line()).toBe('第一张 · 1 / 2 · ← → 切换');
    key(document.body, 'Escape');
    expect(document.querySelector('.pviewer')).toBeNull();
  });
});

describe('the reminder-time pop-up', () => {
  it('opens below its anchor when there is room, else above', () => {
    expect(popupPlace({ left: 500, top: 100, bottom: 120 }, { width: 300, height: 200 }, { width: 700, height: 600 })).toEqual({ left: 392, top: 126 });
    expect(popupPlace({ left: 4, top: 500, bottom: 520 }, { width: 300, height: 200 }, { width: 700, height: 600 })).toEqual({ left: 8, top: 294 });
  });

  it('reads the phrase, offers "设好了" only with a time, and answers it', async () => {
    document.body.innerHTML = '<button id="a">提醒</button>';
    const answer = askReminderTime({ anchor: document.getElementById('a')!, title: '交房租', canDelete: true });
    const input = document.querySelector<HTMLInputElement>('.timepop input')!;
    const ok = document.querySelector<HTMLButtonElement>('[data-tp="ok"]')!;
    expect(document.querySelector('.tptitle')!.textContent).toBe('提醒：交房租');
    expect(ok.disabled).toBe(true);
    input.value = '随便';
    input.dispatchEvent(new Event('input'));
    expect(document.querySelector('.tppre')!.textContent).toBe('没看懂时间，换个说法试试');
    document.querySelector<HTMLElement>('[data-chip="明早 9 点"]')!.click();
    expect(ok.disabled).toBe(false);
    expect(document.querySelector('.tppre')!.textContent).toMatch(/^→ 明天 09:00$/);
    ok.click();
    expect(await answer).toEqual({ due: expect.stringMatching(/ 09:00$/) });
    expect(document.querySelector('.timepop')).toBeNull();
  });

  it('answers "delete", and null when another pop-up replaces it', async () => {
    document.body.innerHTML = '<button id="a">提醒</button>';
    const anchor = document.getElementById('a')!;
    const first = askReminderTime({ anchor });
    expect(document.querySelector('[data-tp="delete"]')).toBeNull();
    const second = askReminderTime({ anchor, canDelete: true });
    expect(await first).toBeNull();
    document.querySelector<HTMLElement>('[data-tp="delete"]')!.click();
    expect(await second).toBe('delete');
  });
});
