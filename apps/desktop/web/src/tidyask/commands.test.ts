import { EditorSelection, EditorState } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { continueList, insertDivider, insertLineSpec, lineCommand, linkSelections, smallestChange, toggleTodo, wrapSelections, type LineCommand } from './commands';

/**
 * A state from text with the selection written into it: "«" and "»" around a selection, "|" for a cursor
 * (several allowed). `show` writes a state back the same way.
 */
function st(marked: string): EditorState {
  const ranges: EditorSelection['ranges'][number][] = [];
  let doc = '';
  let anchor = -1;
  for (const ch of marked) {
    if (ch === '|') ranges.push(EditorSelection.cursor(doc.length));
    else if (ch === '«') anchor = doc.length;
    else if (ch === '»') ranges.push(EditorSelection.range(anchor, doc.length));
    else doc += ch;
  }
  return EditorState.create({ doc, selection: EditorSelection.create(ranges), extensions: EditorState.allowMultipleSelections.of(true) });
}

function show(state: EditorState): string {
  let out = state.doc.toString();
  for (const r of [...state.selection.ranges].sort((a, b) => b.from - a.from)) {
    out = r.empty ? `${out.slice(0, r.from)}|${out.slice(r.from)}` : `${out.slice(0, r.from)}«${out.slice(r.from, r.to)}»${out.slice(r.to)}`;
  }
  return out;
}

describe('wrapping selections in a mark', () => {
  it.each([
    ['a «粗体» b', '**', 'a **«粗体»** b'],
    ['a **«粗体»** b', '**', 'a «粗体» b'],
    ['a «**粗体**» b', '**', 'a «粗体» b'],
    ['«*»', '**', '**«*»**'],
    ['«x» and «y»', '~~', '~~«x»~~ and ~~«y»~~'],
    ['say |', '`', 'say `|`'],
  ])('%s with %s gives %s', (before, mark, after) => {
    const s = st(before);
    expect(show(s.update(wrapSelections(s, mark)).state)).toBe(after);
  });
});

describe('links', () => {
  it.each([
    ['看 «https://a.cn/x?q=1»', '看 [|](https://a.cn/x?q=1)'],
    ['看 «这里»', '看 [这里](|)'],
    ['|', '[](|)'],
  ])('%s becomes %s', (before, after) => {
    const s = st(before);
    expect(show(s.update(linkSelections(s)).state)).toBe(after);
  });
});

describe('line commands', () => {
  it.each<[string, LineCommand, string]>([
    ['«a\n\nc»', 'bullet', '- «a\n\n- c»'],
    ['«- a\n\n- c»', 'bullet', '«a\n\nc»'],
    ['«一\n二\n三»', 'number', '1. «一\n2. 二\n3. 三»'],
    ['«1. 一\n2) 二\n3、三»', 'number', '«一\n二\n三»'],
    ['标题|', 'h2', '## 标题|'],
    ['## 标题|', 'h2', '标题|'],
    ['### 标题|', 'h2', '## 标题|'],
    ['- 买菜|', 'todo', '- [ ] 买菜|'],
    ['  - [x] 买菜|', 'todo', '  买菜|'],
    ['|', 'todo', '- [ ] |'],
    ['«一\n»二', 'h1', '# «一\n»二'],
  ])('%s with %s gives %s', (before, command, after) => {
    const s = st(before);
    expect(show(s.update(lineCommand(s, command)).state)).toBe(after);
  });
});

describe('toggling to-dos', () => {
  it('reopens a done to-do, ticks an open one and makes a plain line a to-do', () => {
    const s = st('«- [x] 买菜\n- [ ] 做饭\n洗碗\n* 扫地»');
    const { update, toggled } = toggleTodo(s);
    expect(s.update(update).state.doc.toString()).toBe('- [ ] 买菜\n- [x] 做饭\n- [ ] 洗碗\n- [ ] 扫地');
    expect(toggled).toEqual([
      { line: 0, text: '买菜', done: false },
      { line: 1, text: '做饭', done: true },
    ]);
  });
});

describe('the divider and inserted lines', () => {
  it.each([
    ['有字|\n后', '有字\n---|\n后'],
    ['前\n|\n后', '前\n---|\n后'],
  ])('divider: %s gives %s', (before, after) => {
    const s = st(before);
    expect(show(s.update(insertDivider(s)).state)).toBe(after);
  });

  it.each([
    ['前|后', '前\n![](att:a.png)\n|后'],
    ['|', '![](att:a.png)\n|'],
    ['前«选中»', '前\n![](att:a.png)\n|'],
  ])('insertLine: %s gives %s', (before, after) => {
    const s = st(before);
    expect(show(s.update(insertLineSpec(s, '![](att:a.png)')).state)).toBe(after);
  });
});

describe('the smallest change', () => {
  it.each([
    ['abcdef', 'abXdef', { from: 2, to: 3, insert: 'X' }],
    ['aaa', 'aaaa', { from: 3, to: 3, insert: 'a' }],
    ['同一', '同一', null],
    ['', '新', { from: 0, to: 0, insert: '新' }],
  ])('%s to %s', (a, b, change) => {
    expect(smallestChange(a, b)).toEqual(change);
    if (change) expect(a.slice(0, change.from) + change.insert + a.slice(change.to)).toBe(b);
  });
});

describe('Enter in a list', () => {
  it.each([
    ['- [ ] 牛奶|', '- [ ] 牛奶\n- [ ] |'],
    ['- [x] 牛奶|', '- [x] 牛奶\n- [ ] |'],
    ['  * [ ]\t面包|', '  * [ ]\t面包\n  * [ ]\t|'],
    ['- 鸡蛋|', '- 鸡蛋\n- |'],
    ['+  两个空格|', '+  两个空格\n+  |'],
    ['9. 第九|', '9. 第九\n10. |'],
    ['1) 一|', '1) 一\n2) |'],
    ['3、三|', '3、三\n4、|'],
    ['- 前|后', '- 前\n- |后'],
    ['- [ ] 牛奶\n- [ ] |', '- [ ] 牛奶\n|'],
    ['- 鸡蛋\n- |', '- 鸡蛋\n|'],
    ['- [ ]|', '|'],
    ['2. |', '|'],
    ['- a|\n- b|', '- a\n- |\n- b\n- |'],
  ])('%j gives %j', (before, after) => {
    const s = st(before);
    const edit = continueList(s);
    expect(edit).not.toBeNull();
    expect(show(s.update(edit!).state)).toBe(after);
  });

  it.each([
    ['a plain line', '牛奶|'],
    ['a cursor inside the mark', '-| 牛奶'],
    ['a selection', '- «牛奶»'],
    ['a mark without a blank', '-牛奶|'],
    ['a heading', '# 标题|'],
    ['a line of a code block', '```\n- 代码|\n```'],
    ['one cursor of two on a plain line', '- a|\nb|'],
  ])('leaves the plain line break on %s', (_, before) => {
    expect(continueList(st(before))).toBeNull();
  });
});
