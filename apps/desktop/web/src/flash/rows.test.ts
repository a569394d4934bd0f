import { describe, expect, it, vi } from 'vitest';
import { newNote, newReminder } from '../util';
import { parseCapture } from '../parse';
import { captureRows, cleanText, distanceText, footerHints, nextReminder, previewOf, savedLines, searchRows, titleMatches } from './rows';

const NOW = new Date(2030, 4, 6, 10, 0);
const kinds = (text: string, matches = titleMatches(text, REMS, NOTES)) =>
  captureRows(text, parseCapture(text, NOW), matches).rows.map((r) => r.kind);
const REMS = [newReminder({ id: 1, title: '交房租', due_at: '2030-05-08 09:00' }), newReminder({ id: 2, title: '交房租押金', due_at: '9999-12-31 23:59', done: true })];
const NOTES = [newNote({ id: 3, title: '房租合同', body: '押金两个月' })];

describe('the capture rows', () => {
  it.each<[string, string, string[]]>([
    ['a timed sentence: the preview, then "note only"', '明天下午3点开会', ['rec', 'only']],
    ['a short word matching titles: the matches first', '房租', ['rem', 'note', 'rec']],
    ['a note by its kind: the preview, then "as a to-do"', '笔记 路由器后台地址', ['rec', 'astodo']],
    ['a short to-do', '买牛奶', ['rec']],
  ])('%s', (_what, text, expected) => {
    expect(kinds(text)).toEqual(expected);
  });

  it('matches reminders that are not done, then notes, at most three', () => {
    expect(titleMatches('交房', REMS, NOTES).map((r) => r.kind)).toEqual(['rem']);
    expect(titleMatches('房', REMS, NOTES)).toEqual([]);
  });

  it('searches reminders, notes, then done reminders, ignoring case', () => {
    expect(searchRows('押金', REMS, NOTES).map((r) => (r.kind === 'rem' ? r.reminder.id : r.kind === 'note' ? r.note.id : 0))).toEqual([3, 2]);
  });
});

describe('the preview', () => {
  it('reads a timed reminder with its day in bold', () => {
    expect(previewOf('明天下午3点开会', parseCapture('明天下午3点开会', NOW), [], false, NOW)).toEqual({
      title: '记下来：开会', icon: 'bell', parts: ['提醒', '明天 15:00'], bold: 1, guess: '',
    });
  });

  it('reads a note with its reason, and says when AI will confirm', () => {
    expect(previewOf('笔记 路由器', parseCapture('笔记 路由器', NOW), [], false, NOW)).toMatchObject({ title: '记下来：笔记 路由器', parts: ['笔记', '「笔记」开头'] });
    expect(previewOf('买牛奶', parseCapture('买牛奶', NOW), [], true, NOW).parts).toEqual(['待办', '没定时间，有空再做', '回车后 AI 再确认一遍']);
  });
});

describe('the saved card', () => {
  const save = (text: string, aiFailed = false) => {
    const items = parseCapture(text, NOW);
    const reminders = items.filter((i) => i.type === 'reminder').map((_, i) => newReminder({ id: i + 1 }));
    const notes = items.filter((i) => i.type === 'note').map((n, i) => newNote({ id: 10 + i, title: n.type === 'note' ? n.title : '' }));
    return { items, reminders, notes, aiFailed };
  };

  it.each<[string, boolean, string, string]>([
    ['明天下午3点开会', true, '搞定！明天 15:00 叫你', '开会'],
    ['明天下午3点开会', false, '已设好提醒：明天 15:00', '开会'],
    ['买牛奶', true, '搞定！放进待办了', '买牛奶'],
    ['买牛奶', false, '已放进待办', '买牛奶'],
    ['笔记 路由器后台', true, '搞定！记进笔记本了', '路由器后台'],
    ['笔记 路由器后台', false, '已存进笔记本', '路由器后台'],
  ])('%s (mascot %s)', (text, playful, bold, sub) => {
    vi.useFakeTimers({ now: NOW });
    try {
      expect(savedLines(text, save(text), playful, NOW)).toEqual({ bold, sub });
    } finally {
      vi.useRealTimers();
    }
  });

  it('says when the AI did not answer', () => {
    expect(savedLines('买牛奶', save('买牛奶', true), true, NOW).sub).toBe('买牛奶 · AI 这次没回话，按本地规则记的');
  });
});

describe('the home view and the footer', () => {
  it('finds the next reminder until the day after tomorrow, skipping other devices', () => {
    const list = [
      newReminder({ id: 1, due_at: '2030-05-06 09:00' }),
      newReminder({ id: 2, due_at: '2030-05-06 12:00', only_on: ['other'] }),
      newReminder({ id: 3, due_at: '2030-05-06 15:00' }),
      newReminder({ id: 4, due_at: '2030-05-06 11:00', allday: true }),
    ];
    expect(nextReminder(list, 'me', NOW)?.id).toBe(3);
    expect(nextReminder([newReminder({ id: 5, due_at: '2030-05-08 00:00' })], 'me', NOW)).toBeNull();
    expect(distanceText(new Date(2030, 4, 6, 10, 0, 20), NOW)).toBe('马上');
    expect(distanceText(new Date(2030, 4, 6, 11, 0), NOW)).toBe('1 小时后');
    expect(distanceText(new Date(2030, 4, 6, 11, 5), NOW)).toBe('1 小时 5 分钟后');
  });

  it('hints the keys of the selected row', () => {
    expect(footerHints('capture', [{ kind: 'rec' }, { kind: 'only' }], 0, false)).toEqual([
      { keys: ['↵'], label: '记下来' }, { keys: ['Tab'], label: '只记成笔记' }, { keys: ['↑', '↓'], label: '选' },
    ]);
    expect(footerHints('capture', [{ kind: 'rec' }], 0, true)).toEqual([
      { keys: ['↵'], label: '先这样记下' }, { keys: [], label: '接着打「周三」之类的，预览马上变' },
    ]);
    expect(footerHints('capture', [{ kind: 'rec' }, { kind: 'astodo' }], 1, false).map((h) => h.label)).toEqual(['记成待办', '记下来', '选']);
    const add = { kind: 'otpadd' as const, found: { items: [], skipped: [], bare: false } };
    expect(footerHints('capture', [add, { kind: 'only' }], 0, false)).toEqual([
      { keys: ['↵'], label: '添加' }, { keys: ['↑', '↓'], label: '选' }, { keys: ['Esc'], label: '关掉' },
    ]);
    expect(footerHints('pictures', [add], 0, false).map((h) => h.label)).toEqual(['添加', '关掉']);
  });

  it('says what Esc does to text put in for the user: it empties the input before it closes the box', () => {
    const add = { kind: 'otpadd' as const, found: { items: [], skipped: [], bare: false } };
    expect(footerHints('capture', [add], 0, false, { prefilled: true }).at(-1)).toEqual({ keys: ['Esc'], label: '清空' });
    expect(footerHints('search', [], 0, false, { prefilled: true })).toEqual([{ keys: ['Esc'], label: '清空' }]);
    expect(footerHints('search', [], 0, false)).toEqual([{ keys: ['Esc'], label: '关掉' }]);
  });

  it('cleans grabbed text to one line of at most 500 characters', () => {
    expect(cleanText('第一行  \r\n  第二行\n\n第三行')).toBe('第一行 第二行 第三行');
    expect([...cleanText('🙂'.repeat(600))].length).toBe(500);
  });
});

describe('programs among the capture rows', () => {
  const entry = (name: string, kind = 'app', path = '/usr/bin/x') => ({ id: name, name, kind, path, pys: [], icon: '', junk: false, missing: false, runs: 0, system: false });
  const ranked = (score: number) => [{ entry: entry('微信'), score, reason: '' }, { entry: entry('WPS'), score: score - 10, reason: '' }, { entry: entry('Word'), score: 20, reason: '' }];
  const order = (text: string, score: number, matches = titleMatches(text, REMS, NOTES)) => {
    const decided = captureRows(text, parseCapture(text, NOW), matches, ranked(score));
    return { kinds: decided.rows.map((r) => r.kind), top: decided.confidentTop };
  };

  it.each([
    // a confident name and no sentence: programs first
    ['wx', 90, ['app', 'app', 'app', 'rec'], true],
    // not confident, a title match: matches, then programs
    ['房租', 50, ['rem', 'note', 'app', 'app', 'app', 'rec'], false],
    // a timed sentence: the capture first, then at most two programs
    ['明天8点 wx', 90, ['rec', 'only', 'app', 'app'], false],
    // white space without a confident program is a sentence
    ['w x', 50, ['rec', 'only', 'app', 'app'], false],
    // white space beside a confident program is not
    ['w x', 85, ['app', 'app', 'app', 'rec'], true],
  ] as const)('%s (score %d) gives %j', (text, score, kinds, top) => {
    expect(order(text, score)).toEqual({ kinds, top });
  });

  it('offers the keys a program or a file takes', () => {
    const app = { kind: 'app' as const, ranked: { entry: entry('Painter'), score: 90, reason: '' } };
    expect(footerHints('capture', [app], 0, false).map((h) => h.label)).toEqual(['打开', '以 root 运行', '打开所在位置', '更多']);
    const link = { kind: 'app' as const, ranked: { entry: entry('site', 'link', 'https://x'), score: 90, reason: '' } };
    expect(footerHints('capture', [link], 0, false).map((h) => h.label)).toEqual(['打开', '更多']);
    const file = { kind: 'file' as const, hit: { path: '/a', name: 'a', dir: '/', folder: false, size: 1, modified: null } };
    expect(footerHints('file', [file], 0, false, { everything: true }).map((h) => h.label)).toEqual(['打开', '打开所在位置', '复制路径', '更多', '用的是 plocate']);
    expect(footerHints('home', [], 0, false, { gridCount: 12 })[0]).toEqual({ keys: ['Alt', '1–9'], label: '打开常用' });
  });
});
