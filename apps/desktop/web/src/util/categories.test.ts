import { beforeEach, describe, expect, it } from 'vitest';
import {
  MAX_FOLDERS,
  MAX_FOLDER_DEPTH,
  TAG_COLORS,
  childFolders,
  findTag,
  folderById,
  folderChip,
  folderDepth,
  folderPath,
  getFolders,
  getTags,
  parentFolder,
  setFolders,
  setTags,
  subtreeIds,
  tagChip,
  tagChipById,
  tagStyle,
  withAdded,
  type TagDef,
} from './categories';

function folder(id: string, name: string, parent?: string, color = 'blue'): TagDef {
  return parent === undefined ? { id, name, color } : { id, name, color, parent };
}

describe('constants', () => {
  it('are the settings choices and limits', () => {
    expect(TAG_COLORS).toEqual(['blue', 'orange', 'pink', 'purple', 'green', 'teal', 'red', 'amber', 'gray']);
    expect(MAX_FOLDER_DEPTH).toBe(3);
    expect(MAX_FOLDERS).toBe(60);
  });
});

describe('a created category or folder added to a kept list', () => {
  const home = { id: 'home', name: '家里', color: 'green' };
  const read = { id: 't1', name: '读书', color: 'blue' };
  it.each([
    ['goes at the end', [home], read, [home, read]],
    ['is not added twice when the settings brought it first', [home, read], read, [home, read]],
    ['goes into an empty list', [], read, [read]],
  ] as const)('%s', (_what, list, added, want) => {
    const given = [...list];
    expect(withAdded(given, added)).toEqual(want);
    expect(given).toEqual(list);
  });
});

describe('reminder categories', () => {
  beforeEach(() => {
    setTags([
      { id: 'work', name: '工作', color: 'blue' },
      { id: 'odd', name: '<img src=x onerror=alert(1)> & "家"', color: 'magenta', sound: 'bell' },
    ]);
  });

  it('finds a category by id, nothing for an empty or unknown one', () => {
    expect(findTag('work')?.name).toBe('工作');
    expect(findTag('')).toBeNull();
    expect(findTag(null)).toBeNull();
    expect(findTag(undefined)).toBeNull();
    expect(findTag('gone')).toBeNull();
  });

  it('keeps nothing as an empty list', () => {
    setTags(undefined);
    expect(getTags()).toEqual([]);
    setTags(null);
    expect(getTags()).toEqual([]);
  });

  it.each<[string | null | undefined, string]>([
    ['blue', '--c:var(--tc-blue)'],
    ['amber', '--c:var(--tc-amber)'],
    ['gray', '--c:var(--tc-gray)'],
    ['magenta', '--c:var(--tc-gray)'],
    ['Blue', '--c:var(--tc-gray)'],
    ['blue);background:red', '--c:var(--tc-gray)'],
    ['', '--c:var(--tc-gray)'],
    [null, '--c:var(--tc-gray)'],
  ])('tagStyle(%j) = %s', (color, style) => {
    expect(tagStyle(color)).toBe(style);
  });

  it('draws a chip with the colour and the escaped name', () => {
    expect(tagChipById('work')).toBe('<span class="tag" style="--c:var(--tc-blue)">工作</span>');
    expect(tagChip(findTag('odd'))).toBe(
      '<span class="tag" style="--c:var(--tc-gray)">&lt;img src=x onerror=alert(1)&gt; &amp; &quot;家&quot;</span>',
    );
    expect(tagChip(null)).toBe('');
    expect(tagChipById('gone')).toBe('');
    expect(tagChipById('')).toBe('');
  });
});

describe('the note-folder tree', () => {
  // Given in this list order; 图标 lies four levels deep, 孤儿 names a parent that does not exist, 甲 and 乙 name
  // each other, 自己 names itself.
  const list: TagDef[] = [
    folder('self', '自己', 'self'),
    folder('a', '工作'),
    folder('c1', '甲', 'c2'),
    folder('b', '生活', undefined, 'green'),
    folder('a1xy', '设计', 'a1x'),
    folder('a1', '项目', 'a'),
    folder('b1', '旅行', 'b'),
    folder('a2', '会议', 'a'),
    folder('a1x', '趣布', 'a1', 'teal'),
    folder('a1xyz', '图标', 'a1xy'),
    folder('orphan', '孤儿', 'gone'),
    folder('c2', '乙', 'c1'),
    { id: 'top', name: '<b>顶层</b>', color: 'nope', parent: null },
    { id: 'blank', name: '空', color: 'red', parent: '' },
  ];

  beforeEach(() => {
    setFolders(list);
  });

  it('keeps folders in tree order, with cycles at the end in list order', () => {
    expect(getFolders().map((f) => f.id)).toEqual([
      'a', 'a1', 'a1x', 'a1xy', 'a1xyz', 'a2', 'b', 'b1', 'orphan', 'top', 'blank', 'self', 'c1', 'c2',
    ]);
  });

  it('top-level folders: no parent, an empty one, or one that is missing', () => {
    expect(childFolders().map((f) => f.id)).toEqual(['a', 'b', 'orphan', 'top', 'blank']);
    expect(childFolders(null).map((f) => f.id)).toEqual(['a', 'b', 'orphan', 'top', 'blank']);
  });

  it.each<[string, string[]]>([
    ['a', ['a1', 'a2']],
    ['a1', ['a1x']],
    ['b', ['b1']],
    ['a2', []],
    ['c1', ['c2']],
    ['self', ['self']],
    ['gone', []],
  ])('childFolders(%s)', (id, ids) => {
    expect(childFolders(id).map((f) => f.id)).toEqual(ids);
  });

  it.each<[string | null | undefined, string | null]>([
    ['a1', 'a'],
    ['a1xyz', 'a1xy'],
    ['a', null],
    ['orphan', null],
    ['blank', null],
    ['c1', 'c2'],
    ['gone', null],
    ['', null],
    [null, null],
  ])('parentFolder(%j) = %j', (id, parent) => {
    expect(parentFolder(id)?.id ?? null).toBe(parent);
  });

  it.each<[string, number]>([
    ['a', 0],
    ['a1', 1],
    ['a1x', 2],
    ['a1xy', 3],
    ['a1xyz', 3],
    ['orphan', 0],
    ['c1', 3],
    ['self', 3],
    ['gone', 0],
  ])('folderDepth(%s) = %i', (id, depth) => {
    expect(folderDepth(id)).toBe(depth);
  });

  it.each<[string, string[]]>([
    ['a', ['a', 'a1', 'a1x', 'a1xy', 'a2']],
    ['a1', ['a1', 'a1x', 'a1xy', 'a1xyz']],
    ['b1', ['b1']],
    ['c1', ['c1', 'c2']],
    ['self', ['self']],
    ['gone', ['gone']],
  ])('subtreeIds(%s)', (id, ids) => {
    expect(subtreeIds(id)).toEqual(ids);
  });

  it.each<[string, string]>([
    ['a', '工作'],
    ['a1', '工作 / 项目'],
    ['a1x', '工作 / 项目 / 趣布'],
    ['a1xy', '项目 / 趣布 / 设计'],
    ['a1xyz', '趣布 / 设计 / 图标'],
    ['orphan', '孤儿'],
    ['c1', '乙 / 甲'],
    ['self', '自己'],
    ['gone', ''],
  ])('folderPath(%s) = %s', (id, path) => {
    expect(folderPath(id)).toBe(path);
  });

  it('joins a path with the separator given', () => {
    expect(folderPath('a1x', '›')).toBe('工作›项目›趣布');
  });

  it('finds folders by id, nothing for an empty or unknown id', () => {
    expect(folderById('a1x')?.name).toBe('趣布');
    expect(folderById('')).toBeNull();
    expect(folderById('gone')).toBeNull();
  });

  it('draws a folder chip in its own colour with its escaped path', () => {
    expect(folderChip('a1x')).toBe('<span class="tag" style="--c:var(--tc-teal)">工作 / 项目 / 趣布</span>');
    expect(folderChip('top')).toBe('<span class="tag" style="--c:var(--tc-gray)">&lt;b&gt;顶层&lt;/b&gt;</span>');
    expect(folderChip('gone')).toBe('');
  });

  it('starts over with each list, and keeps nothing as an empty tree', () => {
    setFolders([folder('x', '新')]);
    expect(getFolders().map((f) => f.id)).toEqual(['x']);
    expect(folderById('a')).toBeNull();
    expect(childFolders('a')).toEqual([]);
    setFolders(undefined);
    expect(getFolders()).toEqual([]);
    expect(childFolders()).toEqual([]);
  });
});
