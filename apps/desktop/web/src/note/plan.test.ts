import { describe, expect, it } from 'vitest';
import { newReminder } from '../util';
import {
  beforeSave, conflictCopyTitle, DEFAULT_LAYOUT, fileLine, headings, lineReminder, mergeLayout, readLayout, readUnsaved, refreshStep, saveStart, unsavedText,
} from './plan';

describe('layout', () => {
  it.each<[string | null]>([[null], ['{'], ['[]'], ['{"w":-5,"outline":"yes"}']])('%s reads as the defaults', (text) => {
    expect(readLayout(text)).toEqual(DEFAULT_LAYOUT);
  });
  it('merges a change into what is stored', () => {
    const text = mergeLayout(mergeLayout(null, { preview: true }), { w: 1200.4, h: 700 });
    expect(JSON.parse(text)).toEqual({ preview: true, w: 1200.4, h: 700 });
    expect(readLayout(text)).toEqual({ outline: true, preview: true, w: 1200, h: 700 });
  });
});

describe('saving', () => {
  const saved = { title: 'T', body: 'B', tag: null };
  it.each<[Partial<Parameters<typeof saveStart>[0]>, string]>([
    [{ gone: true }, 'gone'],
    [{ theirs: true }, 'pick'],
    [{ theirs: true, forced: true, now: { ...saved, body: 'C' } }, 'go'],
    [{}, 'same'],
    [{ now: { ...saved, tag: 'f' } }, 'go'],
  ])('%j', (o, step) => {
    expect(saveStart({ gone: false, theirs: false, forced: false, now: saved, saved, ...o })).toBe(step);
  });
  it('overwrites only what it saved last', () => {
    expect(beforeSave(null, 'B')).toBe('gone');
    expect(beforeSave({ body: 'B' }, 'B')).toBe('save');
    expect(beforeSave({ body: 'B2' }, 'B')).toBe('conflict');
  });
});

describe('refreshStep', () => {
  const base = { stored: { title: 'T', body: 'B' }, savedBody: 'B', savedTitle: 'T', heldTitle: 'T', editorBody: 'B', titleInput: 'T' };
  it.each<[Partial<typeof base>, string]>([
    [{}, 'none'],
    [{ stored: { title: 'T2', body: 'B' } }, 'title'],
    [{ stored: { title: 'T2', body: 'B' }, titleInput: 'mine' }, 'keep-title'],
    [{ stored: { title: 'T', body: 'B2' } }, 'take'],
    [{ stored: { title: 'T', body: 'B2' }, editorBody: 'B+' }, 'conflict'],
    [{ stored: { title: 'T', body: 'B2' }, titleInput: 'T+' }, 'conflict'],
  ])('%j', (o, step) => {
    expect(refreshStep({ ...base, ...o })).toBe(step);
  });
});

it('headings: one to three marks, closing marks dropped, none inside fenced code', () => {
  const body = ['# 一', 'text', '## 二 ##', '```', '# 不是', '```', '#### 四', '#没空格', '### 三'].join('\n');
  expect(headings(body)).toEqual([
    { line: 0, level: 1, text: '一' },
    { line: 2, level: 2, text: '二' },
    { line: 8, level: 3, text: '三' },
  ]);
});

it('the conflict copy title, the reminder of a line and the line of a file', () => {
  expect(conflictCopyTitle('  ', '周报')).toBe('周报（冲突副本）');
  expect(conflictCopyTitle('我的', '周报')).toBe('我的（冲突副本）');
  const r = (id: number, todo: string, done = false) => newReminder({ id, note_uid: 'n1', todo, done });
  const list = [r(1, '买菜', true), r(2, '买菜'), r(3, '洗衣')];
  expect(lineReminder(list, 'n1', '买菜')?.id).toBe(2);
  expect(lineReminder([r(1, '买菜', true)], 'n1', '买菜')).toBeNull();
  expect(lineReminder([r(1, '买菜', true)], 'n1', '买菜', true)?.id).toBe(1);
  expect(lineReminder(list, 'n2', '买菜')).toBeNull();
  expect(fileLine('x.png', 'a', true)).toBe('![](att:x.png)');
  expect(fileLine('y.pdf', '[v1] 报告', false)).toBe('[_v1_ 报告](att:y.pdf)');
});

describe('unsaved text', () => {
  const note = { uid: 'u1', title: 'T', body: 'B' };
  it('is kept only while it differs from what is saved', () => {
    expect(unsavedText('u1', { title: 'T', body: 'B' }, note)).toBeNull();
    expect(JSON.parse(unsavedText('u1', { title: 'T', body: 'B2' }, note)!)).toEqual({ uid: 'u1', title: 'T', body: 'B2', base: 'B' });
  });
  it.each<[string | null, boolean]>([
    [null, false],
    ['{', false],
    ['[]', false],
    ['{"uid":"u1","title":"T","body":"B2"}', false],
    ['{"uid":"u2","title":"T","body":"B2","base":"B"}', false],
    ['{"uid":"u1","title":"T","body":"B","base":"B0"}', false],
    ['{"uid":"u1","title":"T","body":"B2","base":"B"}', true],
    ['{"uid":"u1","title":"T2","body":"B","base":"B"}', true],
  ])('%s offered back: %s', (text, offered) => {
    expect(readUnsaved(text, note) !== null).toBe(offered);
  });
});
