import { describe, expect, it } from 'vitest';
import { GridModel } from './gridmodel';

const TABLE = ['| 名称 | 价格 |', '| ---- | ---: |', '| 苹果 | 5    |', '| 梨   | 3    |'];

const cells = (m: GridModel): string[][] => m.grid.cells;

describe('the grid model', () => {
  it('starts in the first data row, or the header without one', () => {
    expect([new GridModel(TABLE).row, new GridModel(TABLE.slice(0, 2)).row]).toEqual([1, 0]);
  });

  it('inserts rows never above the first data row, and the cursor follows a row below', () => {
    const m = new GridModel(TABLE);
    m.focus(0, 0);
    m.insertRowAbove();
    expect([cells(m)[1], m.row]).toEqual([['', ''], 1]);
    m.insertRowBelow();
    expect([cells(m).length, m.row]).toEqual([5, 2]);
  });

  it('moves data rows but never the header or above the first data row', () => {
    const m = new GridModel(TABLE);
    expect(m.moveRow(-1).changed).toBe(false);
    m.focus(0, 0);
    expect(m.moveRow(1).changed).toBe(false);
    m.focus(1, 0);
    expect(m.moveRow(1).changed).toBe(true);
    expect([cells(m).map((r) => r[0]), m.row]).toEqual([['名称', '梨', '苹果'], 2]);
  });

  it.each([
    ['deleting the header row', (m: GridModel) => (m.focus(0, 0), m.deleteRow()), '表头那一行不能删，可以直接改字'],
    ['deleting the last column', (m: GridModel) => (m.deleteColumn(), m.deleteColumn()), '至少要留一列'],
  ])('refuses %s', (_, run, message) => {
    const m = new GridModel(TABLE);
    expect(run(m)).toEqual({ changed: false, message });
  });

  it('moves columns with their alignment and inserts empty ones', () => {
    const m = new GridModel(TABLE);
    m.focus(1, 1);
    m.moveColumn(-1);
    expect([cells(m)[0], m.grid.align, m.col]).toEqual([['价格', '名称'], ['r', ''], 0]);
    m.insertColumn(1);
    expect([cells(m)[0], m.grid.align, m.col]).toEqual([['价格', '', '名称'], ['r', '', ''], 1]);
  });

  it.each([
    [false, ['1', '2', '10', 'b', 'B', '', '']],
    [true, ['B', 'b', '10', '2', '1', '', '']],
  ])('sorts by value with empty cells last (descending %s)', (descending, order) => {
    const m = new GridModel(['| n |', '|---|', ...['2', '', '10', 'b', '1', '', 'B'].map((v) => `| ${v} |`)]);
    const result = m.sort(descending);
    expect(result.message).toBe(`已按「n」${descending ? '降序' : '升序'}排好`);
    expect(cells(m).slice(1).map((r) => r[0]!).filter((v) => v.toLowerCase() !== 'b')).toEqual(order.filter((v) => v.toLowerCase() !== 'b'));
    expect(cells(m).slice(1).map((r) => r[0]).slice(-2)).toEqual(['', '']);
  });

  it('names an untitled column by its number when sorting', () => {
    const m = new GridModel(['| a |  |', '|---|---|', '| 1 | 2 |']);
    m.focus(1, 1);
    expect(m.sort(false).message).toBe('已按「第 2 列」升序排好');
  });

  it('toggles alignment and undoes and redoes whole steps', () => {
    const m = new GridModel(TABLE);
    m.setAlign('c');
    m.setAlign('c');
    expect(m.grid.align).toEqual(['', 'r']);
    m.setCell(1, 0, '香蕉');
    expect(m.setCell(1, 0, '香蕉').changed).toBe(false);
    m.undo();
    expect(cells(m)[1]![0]).toBe('苹果');
    m.undo();
    expect(m.grid.align[0]).toBe('c');
    m.redo();
    m.setCell(2, 1, '9');
    expect(m.canRedo).toBe(false);
    expect(m.grid.align[0]).toBe('');
  });

  it('pastes a block from the current cell on, widening the table', () => {
    const m = new GridModel(TABLE);
    m.focus(0, 1);
    const result = m.paste([['a', 'b'], ['c', 'd'], ['e', 'f']]);
    expect(result).toEqual({ changed: true, message: '贴进了 3 行 × 2 列' });
    expect(cells(m)).toEqual([['名称', 'a', 'b'], ['苹果', 'c', 'd'], ['梨', 'e', 'f']]);
    expect(m.grid.align).toEqual(['', 'r', '']);
  });

  it('finishes with the trailing blank rows dropped, or with nothing when unchanged', () => {
    const m = new GridModel(TABLE);
    expect(m.finish()).toBeNull();
    m.setCell(1, 1, '6');
    m.appendRow();
    m.appendRow();
    expect(m.finish()).toEqual(['| 名称 | 价格 |', '| ---- | ---: |', '| 苹果 |    6 |', '| 梨   |    3 |']);
  });
});
