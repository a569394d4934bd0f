// @vitest-environment happy-dom
import '../testing/page';
import { describe, expect, it } from 'vitest';
import { renderBody, setGridEditing } from '../md';
import { defaultSummary, defaultView, findTableAt, renderTable, tablesIn, type FoundTable, type TableViewState } from './tables';

function dom(markup: string): HTMLElement {
  const root = document.createElement('div');
  root.innerHTML = markup;
  return root;
}

/** A table text of `columns` columns and `rows` rows; cell (r, c) reads "r-c" unless `cell` says otherwise. */
function tableText(columns: number, rows: number, cell: (r: number, c: number) => string = (r, c) => `${r}-${c}`): string {
  const line = (cells: string[]): string => `| ${cells.join(' | ')} |`;
  const titles = Array.from({ length: columns }, (_, c) => `列${c}`);
  const out = [line(titles), line(titles.map(() => '---'))];
  for (let r = 0; r < rows; r++) out.push(line(titles.map((_, c) => cell(r, c))));
  return out.join('\n');
}

const only = (text: string): FoundTable => tablesIn(text)[0]!;
const draw = (text: string, state: TableViewState = {}): HTMLElement => dom(renderTable(only(text), 0, state, false));

describe('finding tables', () => {
  it('reads titles, alignments, ragged rows and escaped bars', () => {
    const lines = ['前', '| a | b | c |', '|:-:|--:|:--|', '| x\\|y | 2 |', 'no bar', '| 1 | 2 | 3 |'];
    expect(findTableAt(lines, 0)).toBeNull();
    expect(findTableAt(lines, 1)).toEqual({
      line: 1, count: 3, titles: ['a', 'b', 'c'], aligns: ['center', 'right', 'left'], rows: [['x|y', '2']],
    });
  });

  it('numbers the tables in text order and needs a separator line', () => {
    const text = `${tableText(2, 1)}\n\n| not | a table |\n| x | y |\n\n${tableText(3, 2)}`;
    expect(tablesIn(text).map((t) => [t.line, t.count, t.titles.length])).toEqual([[0, 3, 2], [7, 4, 3]]);
  });
});

describe('defaults', () => {
  it.each([
    [['名称', '网址', '账号', '密码'], [0, 1, 2]],
    [['名称', '备注', '说明'], [0, 1]],
    [['名称', '备注', '说明', 'IP 地址', '电话'], [0, 1, 3]],
    [['一'], [0]],
  ])('summary of %j is %j', (titles, sum) => {
    expect(defaultSummary(titles)).toEqual(sum);
  });

  it.each([
    [4, 10, 'table'],
    [5, 10, 'list'],
    [5, 3, 'cards'],
    [5, 4, 'cards'],
    [5, 5, 'list'],
  ])('%i columns and %i rows open as %s', (columns, rows, view) => {
    expect(defaultView(only(tableText(columns, rows)))).toBe(view);
    expect(draw(tableText(columns, rows)).querySelector('[aria-pressed="true"]')!.getAttribute('data-v')).toBe(view);
  });
});

describe('views', () => {
  it('a two-column table ignores the view state and shows every row', () => {
    const root = draw(tableText(2, 12), { view: 'list', q: '3-', group: 0 });
    expect(root.querySelector('.tbar')).toBeNull();
    expect(root.querySelectorAll('tbody tr')).toHaveLength(12);
  });

  it('filters rows, counts them and unfolds the matching rows', () => {
    const text = tableText(5, 20, (r, c) => (c === 2 && r % 7 === 0 ? '苹果Pie' : `${r}-${c}`));
    const root = draw(text, { view: 'list', q: 'pie' });
    expect(root.querySelector('input[data-tq="0"]')!.getAttribute('placeholder')).toBe('搜这张表');
    expect(root.querySelector('.tcount')!.textContent).toBe('3 / 20 行');
    expect([...root.querySelectorAll('.mrow')].map((r) => r.className)).toEqual(['mrow open', 'mrow open', 'mrow open']);
    expect(root.querySelector('mark')!.textContent).toBe('Pie');
    expect(root.querySelector('.tadd')).toBeNull();
    const none = draw(text, { q: '没有' });
    expect(none.querySelector('.tempty')!.textContent).toBe('没有含「没有」的行');
  });

  it('offers the filter only above eight rows', () => {
    expect(draw(tableText(3, 8)).querySelector('.tfind')).toBeNull();
    expect(draw(tableText(3, 9)).querySelector('.tfind')).not.toBeNull();
    expect(draw(tableText(3, 8)).querySelector('.tcount')!.textContent).toBe('8 行');
  });

  it('groups rows by a column, blanks under （空）, folded groups hidden', () => {
    const text = tableText(3, 4, (r, c) => (c === 1 ? ['甲', '', '甲', ''][r]! : `${r}-${c}`));
    const root = draw(text, { view: 'table', group: 1, closed: ['（空）'] });
    const heads = [...root.querySelectorAll('button.tgh')];
    expect(heads.map((h) => [h.getAttribute('data-g'), h.querySelector('small')!.textContent, h.classList.contains('closed')])).toEqual([
      ['甲', '2', false],
      ['（空）', '2', true],
    ]);
    expect(root.querySelectorAll('tbody tr')).toHaveLength(2);
    expect(root.querySelector('.tpickbtn')!.textContent).toBe('分组：列1 ▾');
  });

  it('shows a cell with an escaped bar and a line break', () => {
    const root = draw(tableText(3, 1, (_, c) => (c === 0 ? 'a\\|b' : 'x<br>y')), { view: 'table' });
    const values = [...root.querySelectorAll('.cv')];
    expect(values[0]!.textContent).toBe('a|b');
    expect(values[1]!.innerHTML).toBe('x<br>y');
    expect(root.querySelector('button.cp')!.getAttribute('data-copy')).toBe('a|b');
  });

  it('clamps a table cell of 41 characters until its key is in more', () => {
    const long = 'x'.repeat(41);
    const text = tableText(3, 1, (_, c) => (c === 2 ? long : c === 1 ? 'y'.repeat(40) : 'a'));
    const root = draw(text, { view: 'table' });
    expect(root.querySelectorAll('.clamp')).toHaveLength(1);
    const more = root.querySelector('button.tmore')!;
    expect([more.getAttribute('data-key'), more.textContent]).toEqual(['0:2', '展开']);
    expect(draw(text, { view: 'table', more: ['0:2'] }).querySelector('.clamp, .tmore')).toBeNull();
  });

  it('draws list rows with summary columns, details and the row form', () => {
    const text = tableText(5, 6);
    const root = draw(text, { view: 'list', open: [1], editing: 2, delArm: true, draft: ['新<br>值', '', '', '', ''] });
    const head = root.querySelector('.mrow button.mrh')!;
    expect(head.getAttribute('style')).toBe('grid-template-columns:14px minmax(80px, 1.1fr) minmax(0, 1.4fr)');
    const detail = root.querySelectorAll('.mrow')[1]!.querySelector('.tdetail')!;
    expect([...detail.querySelectorAll('.kv > span:first-child')].map((s) => s.textContent)).toEqual(['列2', '列3', '列4']);
    expect([...detail.querySelectorAll('.tfacts button')].map((b) => [b.textContent, b.getAttribute('data-tact')])).toEqual([['改', 'edit'], ['复制一行', 'dup']]);
    const form = root.querySelector('.tform')!;
    expect(form.getAttribute('data-i')).toBe('2');
    expect((form.querySelector('textarea[data-tf="0"]') as HTMLTextAreaElement).value).toBe('新\n值');
    expect((form.querySelector('textarea[data-tf="1"]') as HTMLTextAreaElement).value).toBe('');
    const del = form.querySelector('[data-tact="del"]')!;
    expect([del.textContent, del.classList.contains('sure')]).toEqual(['再点一次删掉', true]);
    expect(root.querySelector('.tadd')!.textContent).toBe('＋ 加一行');
    const adding = draw(text, { view: 'list', editing: 6 });
    expect(adding.querySelector('.mrows.tnew .tform')!.getAttribute('data-i')).toBe('6');
    expect(adding.querySelector('.tnew [data-tact="del"]')).toBeNull();
  });

  it('draws the open menus with the current choices checked', () => {
    const text = tableText(5, 6);
    const sum = draw(text, { view: 'list', menu: 'sum', sum: [0, 3] });
    expect(sum.querySelector('.tmenu .tmhead')!.textContent).toBe('收起时显示哪几列（最多 3 列）');
    expect([...sum.querySelectorAll('[data-tsum][aria-checked="true"]')].map((b) => b.getAttribute('data-k'))).toEqual(['0', '3']);
    const group = draw(text, { view: 'cards', menu: 'group' });
    expect(group.querySelector('[data-m="sum"]')).toBeNull();
    expect(group.querySelector('[data-tgroup][data-k=""]')!.getAttribute('aria-checked')).toBe('true');
  });

  it('draws cards with the first two cells as the head', () => {
    const root = draw(tableText(5, 2, (r, c) => (c === 1 && r === 1 ? '' : `${r}-${c}`)), { view: 'cards' });
    const cards = root.querySelectorAll('.tcard');
    expect(cards[0]!.querySelector('small')!.textContent).toBe('0-1');
    expect(cards[1]!.querySelector('small')).toBeNull();
    expect(cards[0]!.querySelectorAll('.kv')).toHaveLength(3);
  });

  it('renderBody draws each table with its own state and line', () => {
    setGridEditing(true);
    try {
      const text = `前\n${tableText(2, 1)}\n\n${tableText(5, 6)}`;
      const root = dom(renderBody(text, '', () => '', (i) => (i === 1 ? { view: 'cards' } : null)));
      const blocks = [...root.querySelectorAll('.tblock')];
      expect(blocks.map((b) => [b.getAttribute('data-tblock'), b.getAttribute('data-ln')])).toEqual([['0', '1'], ['1', '5']]);
      expect(blocks[1]!.querySelector('.cards')).not.toBeNull();
      expect(blocks[1]!.querySelector('.tbar > button.tgrid:last-child')!.getAttribute('data-tgrid')).toBe('1');
    } finally {
      setGridEditing(false);
    }
  });
});
