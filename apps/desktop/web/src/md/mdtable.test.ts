// @vitest-environment happy-dom
import '../testing/page';
import { describe, expect, it } from 'vitest';
import {
  cellToText, displayWidth, formatTable, gridFromHtml, gridFromText, insertTableEdit, newTable, putTableBack, readGrid, tableKeyEdit, tableLineCount, tableLinesAround, type TableKey,
  writeGrid,
} from './mdtable';
import { tablesIn } from './tables';

describe('displayWidth', () => {
  it.each([
    ['价格', 4],
    ['ab', 2],
    ['\u200d', 0],
    ['ｱ', 1],
    ['a·b', 4],
    ['Ωж', 4],
    ['é', 1],
    ['😀', 2],
    ['“引”', 6],
  ])('%j is %i columns', (text, width) => {
    expect(displayWidth(text)).toBe(width);
  });
});

describe('formatTable', () => {
  it.each([
    ['pads CJK by width', ['名称 | 价格', '---|---', '苹果 | 5'], ['| 名称 | 价格 |', '| ---- | ---- |', '| 苹果 | 5    |']],
    ['pads right-aligned on the left', ['|a|b|', '|--:|-|', '|1|22|'], ['|   a | b   |', '| --: | --- |', '|   1 | 22  |']],
    ['centres with the extra blank on the right', ['| 标题1 |', '|:-:|', '| 中 |'], ['| 标题1 |', '| :---: |', '|  中   |']],
    ['left-aligned separator keeps its colon', ['| a |', '|:--|', '| bb |'], ['| a   |', '| :-- |', '| bb  |']],
    ['pads ragged rows with empty cells', ['| a | b | c |', '|---|---|---|', '| 1 |', '| 1 | 2 | 3 | 4 |'],
      ['| a   | b   | c   |     |', '| --- | --- | --- | --- |', '| 1   |     |     |     |', '| 1   | 2   | 3   | 4   |']],
    ['keeps escaped bars as written', ['| a\\|b | c |', '|---|---|', '| x\\| | y |'], ['| a\\|b | c   |', '| ---- | --- |', '| x\\|  | y   |']],
  ])('%s', (_, input, output) => {
    expect(formatTable(input)).toEqual(output);
    expect(formatTable(output)).toEqual(output);
  });
});

describe('finding a table among lines', () => {
  const lines = ['前', '| a | b |', '| --- | --- |', '| 1 | 2 |', '| 3 | 4 |', '', 'x | y', '后'];
  it('counts a table from its header', () => {
    expect([0, 1, 2, 6].map((i) => tableLineCount(lines, i))).toEqual([0, 4, 0, 0]);
  });
  it.each([
    [0, null],
    [1, { first: 1, last: 4 }],
    [2, { first: 1, last: 4 }],
    [4, { first: 1, last: 4 }],
    [5, null],
    [6, null],
  ])('line %i lies in %j', (line, around) => {
    expect(tableLinesAround(lines, line)).toEqual(around);
  });
  it('finds a table started by a line right below another barred line', () => {
    expect(tableLinesAround(['x | y', '| a |', '|---|', '| 1 |'], 3)).toEqual({ first: 1, last: 3 });
  });
});

describe('the grid', () => {
  const awkward = [
    '| 名称 | 说明      | 数  |  价 | 备注 |',
    '| :--- | --------- | :-: | --: | ---- |',
    '| a\\|b | 一<br>二  |  1  |  10 |      |',
    '| ｱｲ   | `x` **y** |     |   2 | é    |',
    '| \\|   |           |     |     | Ωж |',
  ];

  it('reads cells with bars, line breaks and alignments', () => {
    const grid = readGrid(awkward);
    expect(grid.align).toEqual(['l', '', 'c', 'r', '']);
    expect(grid.cells[1]).toEqual(['a|b', '一\n二', '1', '10', '']);
    expect(grid.cells[3]![0]).toBe('|');
  });

  it('writes a formatted table back byte for byte', () => {
    expect(formatTable(awkward)).toEqual(awkward);
    expect(writeGrid(readGrid(awkward))).toEqual(awkward);
    const text = ['前文', ...awkward, '后文'].join('\n');
    expect(tablesIn(text)[0]!.rows[0]).toEqual(['a|b', '一<br>二', '1', '10', '']);
  });

  it('widens ragged rows to the widest row, not to the separator', () => {
    const grid = readGrid(['| a |', '|---|---|---|', '| 1 | 2 |']);
    expect(grid.cells).toEqual([['a', ''], ['1', '2']]);
    expect(writeGrid(grid)).toEqual(['| a   |     |', '| --- | --- |', '| 1   | 2   |']);
  });

  it.each([
    ['a|b', 'a\\|b', 'a|b'],
    ['\n 一 \r\n二\n', '一<br>二', '一\n二'],
    ['x\\|y', 'x\\\\|y', 'x\\|y'],
    ['', '', ''],
  ])('cell %j is written %j and read back as %j', (cell, text, back) => {
    expect(cellToText(cell)).toBe(text);
    expect(readGrid([`| ${text} | z |`, '|---|---|']).cells[0]![0]).toBe(back);
  });

  it('a new table has three numbered columns and one empty row', () => {
    expect(newTable()).toEqual(['| 列 1 | 列 2 | 列 3 |', '| ---- | ---- | ---- |', '|      |      |      |']);
  });
});

describe('pasted cells', () => {
  it.each([
    ['a\tb\r\nc\td\r\n', [['a', 'b'], ['c', 'd']]],
    ['"一\n二"\tx\n"say ""hi"""\t"a\tb"', [['一\n二', 'x'], ['say "hi"', 'a\tb']]],
    ['a\t\n\tb', [['a', ''], ['', 'b']]],
    ['no tab\nhere', null],
  ])('text %j reads as %j', (text, rows) => {
    expect(gridFromText(text)).toEqual(rows);
  });

  it('reads an HTML table, but not a single cell', () => {
    expect(gridFromHtml('<table><tr><th>名&nbsp;称</th><td> 价 </td></tr><tr><td><b>x</b></td><td></td></tr></table>')).toEqual([
      ['名 称', '价'],
      ['x', ''],
    ]);
    expect(gridFromHtml('<table><tr><td>only</td></tr></table>')).toBeNull();
    expect(gridFromHtml('<p>none</p>')).toBeNull();
  });

  it('a quoted cell with a line break is written back as <br>', () => {
    const rows = gridFromText('"一\n二"\tb')!;
    expect(writeGrid({ cells: [['h1', 'h2'], rows[0]!], align: ['', ''] })[2]).toBe('| 一<br>二 | b   |');
  });
});

describe('putting a table back', () => {
  const old = ['| a |', '|---|'];
  it.each([
    ['where it was', 'x\n| a |\n|---|\ny', 1, 'x\n| b |\n|---|\ny'],
    ['where it moved to', 'new\nx\n| a |\n|---|', 1, 'new\nx\n| b |\n|---|'],
  ])('%s', (_, text, line, out) => {
    expect(putTableBack(text, line, old, ['| b |', '|---|'])).toEqual({ ok: true, text: out });
  });
  it('writes nothing when the old text is gone', () => {
    expect(putTableBack('| c |\n|---|', 0, old, ['| b |'])).toEqual({ ok: false, error: '这张表格在别处改过了，这次在格子里的修改没写回去' });
  });
});

describe('moving through a table with keys', () => {
  const text = ['前', '| 名称 | 价 |', '|---|--:|', '| 苹果 | 5 |', '后'];
  /** The text after an edit, with the selection marked by [ and ]. */
  function after(lines: readonly string[], line: number, offset: number, key: TableKey, selecting = false): string | null {
    const edit = tableKeyEdit(lines, line, offset, key, selecting);
    if (!edit) return null;
    const out = [...lines.slice(0, edit.first), ...edit.lines, ...lines.slice(edit.last + 1)];
    const l = out[edit.line]!;
    out[edit.line] = `${l.slice(0, edit.from)}[${l.slice(edit.from, edit.to)}]${l.slice(edit.to)}`;
    return out.join('\n');
  }

  it.each<[string, number, number, TableKey, string]>([
    ['Tab moves to the next cell and selects its text', 1, 3, 'tab', '前\n| 名称 |  [价] |\n| ---- | --: |\n| 苹果 |   5 |\n后'],
    ['Tab past the header row skips the separator', 1, 8, 'tab', '前\n| 名称 |  价 |\n| ---- | --: |\n| [苹果] |   5 |\n后'],
    ['Shift+Tab from the first data cell goes back to the header', 3, 2, 'shift-tab', '前\n| 名称 |  [价] |\n| ---- | --: |\n| 苹果 |   5 |\n后'],
    ['Shift+Tab before the header moves nowhere', 1, 2, 'shift-tab', '前\n| [名称] |  价 |\n| ---- | --: |\n| 苹果 |   5 |\n后'],
    ['Tab in the last cell appends a row and moves into it', 3, 9, 'tab', '前\n| 名称 |  价 |\n| ---- | --: |\n| 苹果 |   5 |\n| []     |     |\n后'],
    ['Enter inserts a row below', 3, 2, 'enter', '前\n| 名称 |  价 |\n| ---- | --: |\n| 苹果 |   5 |\n| []     |     |\n后'],
    ['Enter on the header inserts the first data row', 1, 2, 'enter', '前\n| 名称 |  价 |\n| ---- | --: |\n| []     |     |\n| 苹果 |   5 |\n后'],
  ])('%s', (_, line, offset, key, out) => {
    expect(after(text, line, offset, key)).toBe(out);
  });

  it('Enter on an empty last row leaves the table', () => {
    const lines = ['| a | b |', '|---|---|', '| 1 | 2 |', '|  |  |'];
    expect(after(lines, 3, 2, 'enter')).toBe('| a   | b   |\n| --- | --- |\n| 1   | 2   |\n[]');
  });

  it('answers nothing outside a table or for Enter with a selection', () => {
    expect(tableKeyEdit(text, 0, 0, 'tab')).toBeNull();
    expect(tableKeyEdit(text, 3, 2, 'enter', true)).toBeNull();
  });
});

describe('inserting a table', () => {
  it.each([
    ['after a line with text, one empty line between', ['甲', '乙'], 0, ['甲', '', ...newTable(), '乙'], 2],
    ['in place of an empty line', ['甲', '', '乙'], 1, ['甲', ...newTable(), '乙'], 1],
    ['with a line break after at the end of the text', ['甲'], 0, ['甲', '', ...newTable(), ''], 2],
  ])('%s', (_, lines, line, out, header) => {
    const edit = insertTableEdit(lines, line);
    expect([...lines.slice(0, edit.first), ...edit.lines, ...lines.slice(edit.last + 1)]).toEqual(out);
    expect(out[edit.line]!.slice(edit.from, edit.to)).toBe('列 1');
    expect(edit.line).toBe(header);
  });
});
