// @vitest-environment happy-dom
import '../testing/page';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { GRID_CANCEL_MS, openGridEditor, type GridEditorHandle } from '../tidyask/griddialog';
import { openTableGrid, type TableContext } from './tableclicks';

const TABLE = ['| 名称 | 价格 |', '| ---- | ---- |', '| 苹果 | 5    |'];

let open: GridEditorHandle | null = null;
afterEach(() => {
  open?.close();
  open = null;
  vi.useRealTimers();
});

function editor(lines: readonly string[] = TABLE) {
  const results: string[][] = [];
  open = openGridEditor(lines, (out) => results.push(out));
  const layer = open.layer;
  const cell = (r: number, c: number) => layer.querySelector<HTMLTextAreaElement>(`textarea[data-r="${r}"][data-c="${c}"]`)!;
  const key = (k: string, o: KeyboardEventInit = {}) => {
    const target = document.activeElement ?? layer;
    const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...o });
    target.dispatchEvent(event);
    return event.defaultPrevented;
  };
  const press = (selector: string) => layer.querySelector<HTMLButtonElement>(selector)!.click();
  return { layer, cell, key, press, results, foot: () => layer.querySelector('.gfoot')!.textContent };
}

describe('the grid editor', () => {
  it('shows the table with its size, labels and the first data cell focused', () => {
    const e = editor();
    expect(e.layer.querySelector('h3')!.textContent).toBe('编辑表格');
    expect(e.layer.querySelector('.gsize')!.textContent).toBe('2 列 · 1 行');
    expect([...e.layer.querySelectorAll('.grl')].map((l) => l.textContent)).toEqual(['表头', '1']);
    expect(document.activeElement).toBe(e.cell(1, 0));
    expect(e.foot()).toContain('Tab 下一格');
  });

  it('Tab in the last cell appends a row and moves into it; typed text is finished as table lines', () => {
    const e = editor();
    e.cell(1, 0).value = '香蕉';
    e.cell(1, 1).focus();
    expect(e.key('Tab')).toBe(true);
    expect(e.layer.querySelector('.gsize')!.textContent).toBe('2 列 · 2 行');
    expect(document.activeElement).toBe(e.cell(2, 0));
    e.cell(2, 1).value = 'a|b\n下一行';
    e.key('Enter', { ctrlKey: true });
    expect(e.results).toEqual([['| 名称 | 价格           |', '| ---- | -------------- |', '| 香蕉 | 5              |', '|      | a\\|b<br>下一行 |']]);
    expect(document.querySelector('.glayer')).toBeNull();
  });

  it('refuses to delete the header row, and undoes an operation', () => {
    const e = editor();
    e.cell(0, 0).focus();
    e.press('[data-op="row-del"]');
    expect(e.foot()).toBe('表头那一行不能删，可以直接改字');
    e.press('[data-op="col-right"]');
    expect(e.layer.querySelector('.gsize')!.textContent).toBe('3 列 · 1 行');
    e.key('z', { ctrlKey: true });
    expect(e.layer.querySelector('.gsize')!.textContent).toBe('2 列 · 1 行');
  });

  it('asks once before cancelling changes, and finishing unchanged calls nothing', () => {
    vi.useFakeTimers();
    const e = editor();
    e.cell(1, 0).value = '改了';
    e.key('Escape');
    expect(e.foot()).toBe('改过的内容会丢掉，再按一次 Esc 或「取消」确认');
    expect(document.querySelector('.glayer')).not.toBeNull();
    vi.advanceTimersByTime(GRID_CANCEL_MS + 1);
    e.press('[data-g="cancel"]');
    expect(document.querySelector('.glayer')).not.toBeNull();
    e.press('[data-g="cancel"]');
    expect(document.querySelector('.glayer')).toBeNull();
    const f = editor();
    f.press('[data-g="finish"]');
    expect(f.results).toEqual([]);
  });

  it('pastes tab-separated cells into the header, adding a column', () => {
    const e = editor();
    const paste = new Event('paste', { bubbles: true, cancelable: true });
    const data = { getData: (type: string) => (type === 'text/plain' ? 'a\tb\nc\td\ne\tf\n' : '') };
    Object.defineProperty(paste, 'clipboardData', { value: data });
    e.cell(0, 1).dispatchEvent(paste);
    expect(paste.defaultPrevented).toBe(true);
    expect(e.foot()).toBe('贴进了 3 行 × 2 列');
    expect(e.layer.querySelector('.gsize')!.textContent).toBe('3 列 · 2 行');
    expect(e.cell(2, 2).value).toBe('f');
  });
});

describe('editing a note table in the grid', () => {
  function context(initial: string) {
    let body = initial;
    const toasts: string[] = [];
    const ctx: TableContext = { uid: 'g', body: () => body, render: () => {}, save: (t) => (body = t), toast: (m) => toasts.push(m) };
    return { ctx, toasts, body: () => body };
  }

  it('writes the grid back where the table is', () => {
    const c = context(`前\n${TABLE.join('\n')}\n后`);
    open = openTableGrid(0, c.ctx);
    open!.layer.querySelector<HTMLTextAreaElement>('textarea[data-r="1"][data-c="1"]')!.value = '6';
    open!.layer.querySelector<HTMLButtonElement>('[data-g="finish"]')!.click();
    expect(c.body()).toBe('前\n| 名称 | 价格 |\n| ---- | ---- |\n| 苹果 | 6    |\n后');
  });

  it('writes nothing when the table was changed elsewhere meanwhile', () => {
    const c = context(TABLE.join('\n'));
    open = openTableGrid(0, c.ctx);
    c.ctx.save('| 名称 | 价格 |\n| --- | --- |\n| 梨 | 3 |');
    open!.layer.querySelector<HTMLTextAreaElement>('textarea[data-r="1"][data-c="1"]')!.value = '6';
    open!.layer.querySelector<HTMLButtonElement>('[data-g="finish"]')!.click();
    expect(c.body()).toBe('| 名称 | 价格 |\n| --- | --- |\n| 梨 | 3 |');
    expect(c.toasts).toEqual(['这张表格在别处改过了，这次在格子里的修改没写回去']);
  });
});
