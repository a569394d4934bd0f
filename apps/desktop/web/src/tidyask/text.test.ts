import { describe, expect, it } from 'vitest';
import { readRecentAsks, rememberAsk, slashMatches, slashQuery, tidyMarkdown } from './text';

describe('format', () => {
  it.each([
    ['bullets written with * or + become "- "', '* 一\n+ 二\n\t* 三', '- 一\n- 二\n  - 三'],
    ['a run of numbers counts on from its first', '3. 甲\n7. 乙\n9) 丙', '3. 甲\n4. 乙\n5) 丙'],
    ['"、" keeps its mark', '1、甲\n1、乙', '1、甲\n2、乙'],
    ['another line ends a run', '2. 甲\n中间\n5. 乙', '2. 甲\n中间\n5. 乙'],
    ['to-dos, quotes and headings', '-   [X]  买菜\n>引用\n正文\n##   小标题', '- [x] 买菜\n> 引用\n正文\n\n## 小标题'],
    ['empty lines: one at most, none at the ends, no trailing blanks', '\n\n甲  \n\n\n\n乙\t\n\n', '甲\n\n乙'],
    ['tables are aligned with an empty line around them', '前\n|名称|价格|\n|-|-|\n|苹果|5|\n后',
      '前\n\n| 名称 | 价格 |\n| ---- | ---- |\n| 苹果 | 5    |\n\n后'],
    ['a fenced code block stays as it is', '```\n*  x  \n\n\n3. y\n```\n* z', '```\n*  x  \n\n\n3. y\n```\n- z'],
    ['CRLF line breaks are normalised', '甲\r\n* 乙\r\n', '甲\n- 乙'],
  ])('%s', (_what, before, after) => {
    expect(tidyMarkdown(before)).toBe(after);
    expect(tidyMarkdown(after)).toBe(after);
  });
});

describe('the slash menu', () => {
  const names = (q: string): string[] => slashMatches(q).map((e) => e.name);

  it.each([
    ['bg', ['表格']],
    ['x', ['小标题']],
    ['q', []],
    ['-', ['待办', '列表', '分隔线']],
    ['', ['待办', '表格', '小标题', '列表', '图片', '文件', '分隔线']],
    ['TODO', ['待办']],
    ['小', ['小标题']],
    ['图', ['图片']],
  ])('"/%s" finds %j', (q, found) => {
    expect(names(q)).toEqual(found);
  });

  it.each([
    ['/', ''],
    ['  /bg', 'bg'],
    ['、lb', 'lb'],
    ['文字 /bg', null],
    ['/bg x', null],
    ['/123456789', null],
    ['/12345678', '12345678'],
  ])('the text "%s" before the cursor is the query %j', (before, query) => {
    expect(slashQuery(before)).toBe(query);
  });
});

describe('recent AI asks', () => {
  it('remembers a new ask first, once, at most three, never a preset', () => {
    let recent = rememberAsk([], '按负责人分组');
    expect(recent).toEqual(['按负责人分组']);
    recent = rememberAsk(recent, '整理成表格');
    expect(recent).toEqual(['按负责人分组']);
    recent = rememberAsk(rememberAsk(rememberAsk(recent, '甲'), '乙'), '按负责人分组');
    expect(recent).toEqual(['按负责人分组', '乙', '甲']);
    expect(rememberAsk(recent, '丙')).toEqual(['丙', '按负责人分组', '乙']);
  });

  it.each([
    [null, []],
    ['not json', []],
    ['{"a":1}', []],
    ['["a",2,"b","c","d"]', ['a', 'b', 'c']],
  ])('reads %j as %j', (stored, list) => {
    expect(readRecentAsks(stored)).toEqual(list);
  });
});
