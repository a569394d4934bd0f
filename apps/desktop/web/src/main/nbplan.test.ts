import { afterEach, describe, expect, it } from 'vitest';
import { newNote, newReminder, setFolders, type Note, type TagDef } from '../util';
import {
  countText, filterNotes, folderCount, folderDrop, liveFilter, moveToast, newFolderColor, newFolderId, noteBadges, pictureThumbs,
} from './nbplan';

const FOLDERS: TagDef[] = [
  { id: 'w', name: '工作', color: 'blue' },
  { id: 'p', name: '项目', color: 'blue', parent: 'w' },
  { id: 'x', name: '细节', color: 'blue', parent: 'p' },
  { id: 'l', name: '生活', color: 'green' },
  { id: 'r', name: '读书', color: 'orange', parent: 'l' },
];

afterEach(() => setFolders([]));

const note = (id: number, fields: Partial<Note>): Note => newNote({ id, uid: `u${id}`, ...fields });

describe('filtering notes', () => {
  const notes = [
    note(1, { title: '周报', tag: 'w' }),
    note(2, { title: '排期', tag: 'x', body: '预算 Budget' }),
    note(3, { title: '菜谱', tag: 'gone' }),
    note(4, { title: '随手', tag: null, body: '预算' }),
    note(5, { title: '书单', tag: 'r' }),
  ];
  it.each([
    ['all', '', [1, 2, 3, 4, 5]],
    ['w', '', [1, 2]],
    ['p', '', [2]],
    ['none', '', [3, 4]],
    ['all', '预算', [2, 4]],
    ['all', 'budget', [2]],
    ['w', '预算', [2]],
  ])('filter %s, search %j', (filter, q, ids) => {
    setFolders(FOLDERS);
    expect(filterNotes(notes, filter, q).map((n) => n.id)).toEqual(ids);
  });

  it('counts a folder subtree and drops a filter whose folder is gone', () => {
    setFolders(FOLDERS);
    expect(folderCount(notes, 'w')).toBe(2);
    expect(folderCount(notes, 'l')).toBe(1);
    expect(liveFilter('gone')).toBe('all');
    expect(liveFilter('p')).toBe('p');
    expect(countText(5, 2, true)).toBe('找到 2 条');
    expect(countText(5, 5, false)).toBe('5 条');
    expect(countText(0, 0, false)).toBe('');
  });
});

describe('list items', () => {
  it.each([
    ['![](att:a.png)\n\n![x](att:b.jpg)  ', ['a.png', 'b.jpg']],
    ['![](att:1.png)![](att:2.png)![](att:3.png)![](att:4.png)', ['1.png', '2.png', '3.png']],
    ['![](att:a.png) 看这里', []],
    ['', []],
  ])('thumbnails of %j', (body, files) => {
    expect(pictureThumbs(body)).toEqual(files);
  });

  it('badges: a linked or pending to-do, pictures, tables and files', () => {
    const n = note(1, { body: '![](att:a.png)\n[报告](att:b.pdf)\n| a | b |\n| - | - |' });
    expect(noteBadges(n, [])).toEqual(['image', 'table', 'file']);
    expect(noteBadges(note(2, { body: '字' }), [newReminder({ note_uid: 'u2', done: false })])).toEqual(['todo']);
    expect(noteBadges(note(3, { body: '字' }), [newReminder({ note_uid: 'u3', done: true })])).toEqual([]);
    expect(noteBadges(note(4, { reminder_id: 9 }), [])).toEqual(['todo']);
  });
});

describe('folders', () => {
  it.each<[string, string | null, ReturnType<typeof folderDrop>]>([
    ['p', 'r', { kind: 'refuse', message: '最多 3 层，放不下' }],
    ['p', 'l', { kind: 'move', parent: 'l', toast: '「项目」挪到了「生活」里' }],
    ['p', 'w', { kind: 'none' }],
    ['w', 'x', { kind: 'refuse', message: '不能放进自己里面' }],
    ['r', null, { kind: 'move', parent: null, toast: '「读书」挪到了最外层' }],
    ['l', null, { kind: 'none' }],
    ['x', 'x', { kind: 'none' }],
  ])('dropping %s on %s', (dragged, target, result) => {
    setFolders(FOLDERS);
    expect(folderDrop(dragged, target)).toEqual(result);
  });

  it('new ids and colours', () => {
    expect(newFolderId(36 ** 3, () => 0.5)).toBe('t1000iii');
    setFolders(FOLDERS);
    expect(newFolderColor('l', FOLDERS)).toBe('green');
    expect(newFolderColor(null, FOLDERS)).toBe('pink');
    const all = ['blue', 'orange', 'pink', 'purple', 'green', 'teal', 'red', 'amber'].map((color, i) => ({ id: `c${i}`, name: `${i}`, color }));
    expect(newFolderColor(null, all)).toBe('gray');
  });

  it('move toasts', () => {
    setFolders(FOLDERS);
    expect(moveToast(['周报'], 'p')).toBe('「周报」放进了「工作 / 项目」');
    expect(moveToast(['', '乙'], null)).toBe('2 篇放进了「没分类」');
    expect(moveToast([''], null)).toBe('「空白笔记」放进了「没分类」');
  });
});
