// @vitest-environment happy-dom
import '../testing/page';
import { beforeEach, describe, expect, it } from 'vitest';
import { renderBody, tablesIn } from '../md';
import { keepTableDrafts, tableClick, tableFilterInput, tableFormKeys, type TableContext } from './tableclicks';
import { tableView, tableViewGetter } from './tables';

const BODY = [
  '前言',
  '| 名称 | 网址 | 账号 | 备注 | 到期 |',
  '| --- | --- | --- | --- | --- |',
  ...Array.from({ length: 9 }, (_, r) => `| 站${r} | s${r}.cn | u${r} | ${r % 2 ? '常用' : ''} | 2027-0${r + 1}-01 |`),
].join('\n');

/** A rendered note in the document with a page's table context around it. */
function page(uid: string, text = BODY): { ctx: TableContext; root: HTMLElement; body: () => string; toasts: string[] } {
  let body = text;
  const toasts: string[] = [];
  const root = document.createElement('div');
  document.body.replaceChildren(root);
  const ctx: TableContext = {
    uid,
    body: () => body,
    render: () => {
      keepTableDrafts(root, uid);
      root.innerHTML = renderBody(body, '', () => '', tableViewGetter(uid));
    },
    save: (next) => {
      body = next;
    },
    toast: (m) => toasts.push(m),
    root: () => root,
  };
  ctx.render();
  return { ctx, root, body: () => body, toasts };
}

const click = (p: ReturnType<typeof page>, selector: string): boolean => tableClick(p.root.querySelector(selector)!, p.ctx);

let n = 0;
beforeEach(() => {
  localStorage.clear();
  n += 1;
});

describe('table clicks', () => {
  it('switches views and keeps the choice across openings', () => {
    const p = page(`u${n}`);
    expect(p.root.querySelector('[aria-pressed="true"]')!.getAttribute('data-v')).toBe('list');
    expect(click(p, '[data-tview][data-v="cards"]')).toBe(true);
    expect(p.root.querySelector('.cards')).not.toBeNull();
    expect(JSON.parse(localStorage.getItem(`tview:u${n}`)!)).toEqual({ 0: { view: 'cards' } });
  });

  it('opens a menu, closes it on an outside click, and groups by a column', () => {
    const p = page(`u${n}`);
    click(p, '[data-tmenu][data-m="group"]');
    expect(p.root.querySelector('.tmenu')).not.toBeNull();
    expect(tableClick(p.root.querySelector('.tcount')!, p.ctx)).toBe(false);
    expect(p.root.querySelector('.tmenu')).toBeNull();
    click(p, '[data-tmenu][data-m="group"]');
    click(p, '[data-tgroup][data-k="3"]');
    expect([...p.root.querySelectorAll('.tgh')].map((g) => g.getAttribute('data-g'))).toEqual(['（空）', '常用']);
    click(p, '.tgh[data-g="常用"]');
    expect(p.root.querySelector('.tgh.closed')!.getAttribute('data-g')).toBe('常用');
  });

  it('refuses a fourth summary column with a toast', () => {
    const p = page(`u${n}`);
    click(p, '[data-tmenu][data-m="sum"]');
    expect([...p.root.querySelectorAll('[data-tsum][aria-checked="true"]')].map((b) => b.getAttribute('data-k'))).toEqual(['0', '1', '2']);
    click(p, '[data-tsum][data-k="4"]');
    expect(p.toasts).toEqual(['最多 3 列']);
    click(p, '[data-tsum][data-k="1"]');
    expect(tableView(`u${n}`, 0).sum).toEqual([0, 2]);
  });

  it('edits a row through its form, keeping a draft across drawing, and writes line breaks and bars', () => {
    const p = page(`u${n}`);
    click(p, '[data-trow][data-i="2"]');
    click(p, '.tdetail [data-tact="edit"]');
    const area = p.root.querySelector<HTMLTextAreaElement>('textarea[data-tf="3"]')!;
    area.value = '一行\n a|b ';
    p.ctx.render();
    expect(p.root.querySelector<HTMLTextAreaElement>('textarea[data-tf="3"]')!.value).toBe('一行\n a|b ');
    click(p, '.tform [data-tact="save"]');
    expect(p.toasts).toEqual(['已保存']);
    expect(p.body().split('\n')[5]).toBe('| 站2 | s2.cn | u2 | 一行<br> a\\|b | 2027-03-01 |');
    expect(tablesIn(p.body())[0]!.rows[2]![3]).toBe('一行<br> a|b');
    expect(p.root.querySelector('.tform')).toBeNull();
  });

  it('adds a row, refuses an empty one, and duplicates and deletes with two presses', () => {
    const p = page(`u${n}`);
    click(p, '[data-tact="add"]');
    click(p, '.tform [data-tact="save"]');
    expect(p.toasts).toEqual(['还什么都没填']);
    p.root.querySelector<HTMLTextAreaElement>('textarea[data-tf="0"]')!.value = '新站';
    click(p, '.tform [data-tact="save"]');
    expect(p.toasts.at(-1)).toBe('加好了');
    expect(tablesIn(p.body())[0]!.rows.at(-1)).toEqual(['新站', '', '', '', '']);
    expect(p.root.querySelectorAll('.mrow')[9]!.classList.contains('open')).toBe(true);
    click(p, '.tdetail [data-tact="dup"]');
    expect(tablesIn(p.body())[0]!.rows.at(-1)![0]).toBe('新站（副本）');
    expect(p.root.querySelector('.tform')!.getAttribute('data-i')).toBe('10');
    click(p, '.tform [data-tact="del"]');
    expect(p.root.querySelector('.tform [data-tact="del"]')!.textContent).toBe('再点一次删掉');
    expect(tablesIn(p.body())[0]!.rows).toHaveLength(11);
    click(p, '.tform [data-tact="del"]');
    expect(tablesIn(p.body())[0]!.rows).toHaveLength(10);
    expect(p.toasts.at(-1)).toBe('删掉了这一行');
  });

  it('expands a long cell in the table view', () => {
    const text = `| a | b | c |\n|---|---|---|\n| 1 | 2 | ${'长'.repeat(41)} |`;
    const p = page(`u${n}`, text);
    click(p, '[data-tmore]');
    expect(p.root.querySelector('.clamp')).toBeNull();
  });

  it('filters as the user types, keeping the caret, and form keys save or cancel', () => {
    const p = page(`u${n}`);
    const input = p.root.querySelector<HTMLInputElement>('input[data-tq]')!;
    input.value = 's3';
    input.setSelectionRange(1, 1);
    expect(tableFilterInput(input, p.ctx)).toBe(true);
    const again = p.root.querySelector<HTMLInputElement>('input[data-tq]')!;
    expect([again.value, again.selectionStart, document.activeElement === again]).toEqual(['s3', 1, true]);
    expect(p.root.querySelector('.tcount')!.textContent).toBe('1 / 9 行');

    const q = page(`v${n}`);
    const send = (k: string, ctrlKey = false): boolean => {
      const area = q.root.querySelector('textarea[data-tf="0"]')!;
      const event = new KeyboardEvent('keydown', { key: k, ctrlKey, bubbles: true, cancelable: true });
      let handled = false;
      area.addEventListener('keydown', (e) => (handled = tableFormKeys(e as KeyboardEvent, q.ctx)), { once: true });
      area.dispatchEvent(event);
      return handled && event.defaultPrevented;
    };
    click(q, '[data-trow][data-i="0"]');
    click(q, '.tdetail [data-tact="edit"]');
    expect(send('Enter')).toBe(false);
    expect(send('Escape')).toBe(true);
    expect(q.root.querySelector('.tform')).toBeNull();
    click(q, '[data-trow][data-i="0"]');
    click(q, '[data-trow][data-i="0"]');
    click(q, '.tdetail [data-tact="edit"]');
    q.root.querySelector<HTMLTextAreaElement>('textarea[data-tf="0"]')!.value = '改名';
    expect(send('Enter', true)).toBe(true);
    expect(tablesIn(q.body())[0]!.rows[0]![0]).toBe('改名');
  });
});
