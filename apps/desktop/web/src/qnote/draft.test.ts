import { describe, expect, it } from 'vitest';
import { draftEmpty, draftText, emptyDraft, filesToBind, MAX_FILE_BYTES, noteBody, nothingToSave, readDraft, shownName } from './draft';

describe('readDraft', () => {
  it.each<[string | null]>([[null], [''], ['not json'], ['[1,2]'], ['7']])('%s reads as an empty draft', (text) => {
    expect(readDraft(text)).toEqual(emptyDraft());
  });

  it('keeps what is well formed and drops what is not', () => {
    const d = readDraft(JSON.stringify({
      title: 'T', body: 'B', tag: 'f1',
      atts: [{ file: 'a.png', name: 'a', image: true }, { file: 3 }, null, { file: 'b.pdf', name: 'b' }],
      files: ['c.png', 4], note: { id: 7, uid: 'u7' }, dropped: ['d.png'],
    }));
    expect(d).toEqual({
      title: 'T', body: 'B', tag: 'f1',
      atts: [{ file: 'a.png', name: 'a', image: true }, { file: 'b.pdf', name: 'b', image: false }],
      files: ['c.png'], note: { id: 7, uid: 'u7' }, dropped: ['d.png'],
    });
    expect(readDraft(JSON.stringify({ note: { id: 0, uid: 'x' } })).note).toBeNull();
  });
});

it('an empty draft is removed; removals still owed keep it', () => {
  expect(draftText(emptyDraft())).toBeNull();
  expect(draftEmpty({ ...emptyDraft(), dropped: ['x.png'] })).toBe(false);
  const d = { ...emptyDraft(), body: 'x' };
  expect(readDraft(draftText(d))).toEqual(d);
});

describe('noteBody', () => {
  const pic = { file: 'p1.png', name: 'p', image: true };
  const doc = { file: 'f1.pdf', name: '报告', image: false };
  it.each<[string, typeof pic[], string]>([
    ['text  \n\n', [], 'text'],
    ['text\n', [pic, doc], 'text\n\n![](att:p1.png)\n[报告](att:f1.pdf)'],
    ['  \n', [pic], '![](att:p1.png)'],
  ])('%j', (text, atts, body) => {
    expect(noteBody(text, atts)).toBe(body);
  });
});

it('binds the attachments and the stored files the body refers to, each once', () => {
  const d = { atts: [{ file: 'a.png', name: '', image: true }], files: ['a.png', 'b.png', 'c.png'] };
  expect(filesToBind(d, 'x ![](att:b.png) [y](att:a.png)')).toEqual(['a.png', 'b.png']);
});

it('names, emptiness and the size limit', () => {
  expect(shownName('a[1].txt')).toBe('a_1_.txt');
  expect(shownName('')).toBe('文件');
  expect(nothingToSave(' ', '\n', [])).toBe(true);
  expect(nothingToSave('', '', [{ file: 'a', name: 'a', image: true }])).toBe(false);
  expect(MAX_FILE_BYTES).toBe(50 * 1024 * 1024);
});
