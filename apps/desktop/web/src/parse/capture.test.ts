import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const shell = vi.hoisted(() => ({
  invoke: vi.fn<(cmd: string, args?: Record<string, unknown>) => Promise<unknown>>(),
  invokeRaw: vi.fn<(cmd: string, bytes: unknown, headers?: Record<string, string>) => Promise<unknown>>(),
}));
vi.mock('../shell', () => shell);

import { setFolders, setTags } from '../util';
import { AI_TOO_SLOW, AI_UNDERSTOOD_NOTHING, fromAiItems, longToTodo, noteKind, parseCapture, saveCaptured, smartParse, type Device } from '../parse';

/** Wednesday 2026-03-04 10:00. */
const NOW = new Date(2026, 2, 4, 10, 0);
const HOME: Device = { uid: 'd-home', name: '家里的电脑' };
const WORK: Device = { uid: 'd-work', name: '公司电脑' };
const LONG = '这是一段很长的文字'.repeat(6);

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  shell.invoke.mockReset();
});
afterEach(() => {
  vi.useRealTimers();
  setTags([]);
  setFolders([]);
});

/** The answers `invoke` gives, by command; a command without an answer rejects. */
function answer(table: Record<string, (args: Record<string, unknown>) => unknown>): void {
  shell.invoke.mockImplementation(async (cmd, args = {}) => {
    const reply = table[cmd];
    if (!reply) throw new Error(`unexpected ${cmd}`);
    return reply(args);
  });
}

describe('noteKind', () => {
  it.each([
    ['笔记 路由器后台', 'head'],
    ['笔记：密码在抽屉', 'head'],
    ['笔记本电脑没电了', ''],
    ['https://example.org/a?b=1', 'link'],
    ['看看 https://example.org', ''],
    ['第一行\n第二行', 'long'],
    [LONG, 'long'],
    [`待办${LONG}`, ''],
    ['买牛奶', ''],
  ])('%s', (text, kind) => {
    expect(noteKind(text)).toBe(kind);
  });
});

describe('parseCapture', () => {
  const summary = (text: string, devices: Device[] = []) =>
    parseCapture(text, NOW, devices).map((item) =>
      item.type === 'note'
        ? { note: item.title, body: item.body, link: item.link }
        : { title: item.title, due: item.due, on: item.only_on },
    );

  it.each<[string, Device[], object[]]>([
    ['笔记 路由器后台', [], [{ note: '路由器后台', body: '路由器后台', link: false }]],
    [LONG, [], [{ note: `${LONG.slice(0, 20)}…`, body: LONG, link: false }]],
    [`待办${LONG}`, [], [{ title: LONG, due: '9999-12-31 23:59', on: [] }]],
    ['买牛奶', [], [{ title: '买牛奶', due: '9999-12-31 23:59', on: [] }]],
    ['买牛奶。', [], [{ title: '买牛奶', due: '9999-12-31 23:59', on: [] }]],
    ['明天下午3点开会，顺便记一下 会议室在3楼', [], [
      { title: '开会', due: '2026-03-05 15:00', on: [] },
      { note: '会议室在3楼', body: '会议室在3楼', link: true },
    ]],
    ['明天9点开会，后天10点交报告', [], [
      { title: '开会', due: '2026-03-05 09:00', on: [] },
      { title: '交报告', due: '2026-03-06 10:00', on: [] },
    ]],
    ['明天开会，带电脑', [], [{ title: '开会，带电脑', due: '2026-03-05 09:00', on: [] }]],
    // A later clause with only a time takes the day an earlier one named.
    ['周五9点开会，下午3点见客户', [], [
      { title: '开会', due: '2026-03-06 09:00', on: [] },
      { title: '见客户', due: '2026-03-06 15:00', on: [] },
    ]],
    ['到公司再提醒我交报告', [HOME, WORK], [{ title: '交报告', due: '2026-03-04 11:00', on: ['d-work'] }]],
    ['回家以后提醒我收衣服', [HOME, WORK], [{ title: '收衣服', due: '2026-03-04 11:00', on: ['d-home'] }]],
    ['到公司再提醒我交报告', [WORK], [{ title: '到公司再交报告', due: '2026-03-04 11:00', on: [] }]],
  ])('%s', (text, devices, items) => {
    expect(summary(text, devices)).toEqual(items);
  });

  it('files a lone web address under toread when that folder exists', () => {
    setFolders([{ id: 'toread', name: '稍后读', color: 'blue' }]);
    expect(parseCapture('https://example.org/post', NOW)).toMatchObject([{ type: 'note', tag: 'toread' }]);
  });

  it('guesses each reminder\'s category', () => {
    setTags([{ id: 'work', name: '工作', color: 'blue' }, { id: 'health', name: '健康', color: 'green' }]);
    expect(parseCapture('明天9点开会，后天10点去医院复查', NOW).map((i) => i.tag)).toEqual(['work', 'health']);
  });
});

describe('longToTodo', () => {
  it('takes the first line as title and the whole text as detail', () => {
    expect(longToTodo('笔记 第一行\n第二行')).toMatchObject({ title: '第一行', detail: '第一行\n第二行', due: '9999-12-31 23:59' });
    expect(longToTodo('只有一行')).toMatchObject({ title: '只有一行', detail: '' });
    expect(longToTodo(LONG).title).toBe(`${LONG.slice(0, 40)}…`);
  });
});

describe('fromAiItems', () => {
  const one = (entry: Record<string, unknown>) => fromAiItems({ items: [entry] }, [HOME, WORK], NOW);

  it.each<[string, Record<string, unknown>, object]>([
    ['keeps a monthly rule of two days', { type: 'reminder', title: '交报告', due: '2026-03-04 09:00', repeat: { kind: 'monthly', monthdays: [1, 15] } },
      { due: '2026-03-15 09:00', repeat: { kind: 'monthly', monthday: 1, monthdays: [1, 15] } }],
    ['turns a list of only the last day into month_last', { type: 'reminder', title: 'x', due: '2026-03-04 09:00', repeat: { kind: 'monthly', monthdays: [32] } },
      { due: '2026-03-31 09:00', repeat: { kind: 'month_last' } }],
    ['drops an unknown kind', { type: 'reminder', title: 'x', due: '2026-03-05 09:00', repeat: { kind: 'hourly' } },
      { due: '2026-03-05 09:00', repeat: { kind: 'none' } }],
    ['zeroes a step out of range', { type: 'reminder', title: 'x', due: '2026-03-05 09:00', repeat: { kind: 'interval', every: 5000 } },
      { repeat: { kind: 'interval', every: 0 } }],
    ['keeps only whole weekdays', { type: 'reminder', title: 'x', due: '2026-03-05 09:00', repeat: { kind: 'weekly', days: [1, 8, 2.5, '3', 5] } },
      { due: '2026-03-06 09:00', repeat: { days: [1, 5] } }],
    ['does not skip an early first day', { type: 'reminder', title: 'x', due: '2026-03-11 09:00', repeat: { kind: 'weekly', days: [5] } },
      { due: '2026-03-06 09:00' }],
    ['makes a to-do of a blank due', { type: 'reminder', title: ' 买菜 ', due: '', detail: 3, urgent: true },
      { due: '9999-12-31 23:59', title: '买菜', detail: '', urgent: true }],
    ['limits to named devices and reads vague', { type: 'reminder', title: 'x', due: '2026-03-05 15:00', on: [' 公司电脑 '], vague: true, allday: true },
      { only_on: ['d-work'], guess: '没听清具体时间，先定在明天 15:00', allday: false }],
    ['drops an unknown category', { type: 'reminder', title: 'x', due: '2026-03-05 15:00', tag: 'nope' }, { tag: null }],
    ['makes a note of a body alone', { type: 'note', body: '路由器密码', link: true }, { type: 'note', title: '', body: '路由器密码', link: true }],
  ])('%s', (_what, entry, want) => {
    const items = one(entry);
    expect(items).toHaveLength(1);
    expect(items[0]).toMatchObject(want);
  });

  it.each([[null], [{}], [{ items: 'x' }], [{ items: [{ type: 'reminder', title: '  ' }, { type: 'task', title: 'x' }, { type: 'reminder', title: 'x', due: 'soon' }] }]])(
    'gives nothing for %j',
    (raw) => {
      expect(fromAiItems(raw, [], NOW)).toEqual([]);
    },
  );
});

describe('smartParse', () => {
  it('reads locally without AI, without asking it', async () => {
    const result = await smartParse('明天下午3点开会', false);
    expect(result).toMatchObject({ source: 'local', items: [{ title: '开会', due: '2026-03-05 15:00' }] });
    expect(result.error).toBeUndefined();
    expect(shell.invoke).not.toHaveBeenCalled();
  });

  it('takes the AI items and sends the device names', async () => {
    answer({ ai_parse: () => ({ items: [{ type: 'reminder', title: '开会', due: '2026-03-05 15:00' }] }) });
    const result = await smartParse('明天下午开会', true, 20_000, [HOME, WORK]);
    expect(shell.invoke).toHaveBeenCalledWith('ai_parse', { text: '明天下午开会', devices: ['家里的电脑', '公司电脑'] });
    expect(result).toEqual({ source: 'ai', items: [expect.objectContaining({ title: '开会', due: '2026-03-05 15:00' })] });
  });

  it('falls back when the AI is slower than the limit', async () => {
    shell.invoke.mockImplementation(() => new Promise(() => undefined));
    const pending = smartParse('明天下午3点开会', true, 12_000);
    await vi.advanceTimersByTimeAsync(12_000);
    expect(await pending).toMatchObject({ source: 'local', error: AI_TOO_SLOW, items: [{ due: '2026-03-05 15:00' }] });
  });

  it('falls back with the failure text, or when the AI understood nothing', async () => {
    shell.invoke.mockRejectedValueOnce('AI 密钥不对');
    expect(await smartParse('买牛奶', true)).toMatchObject({ source: 'local', error: 'AI 密钥不对' });
    answer({ ai_parse: () => ({ items: [] }) });
    expect(await smartParse('买牛奶', true)).toMatchObject({ source: 'local', error: AI_UNDERSTOOD_NOTHING, items: [{ title: '买牛奶' }] });
  });

  it('keeps the lunar date of the local reading', async () => {
    answer({ ai_parse: () => ({ items: [{ type: 'reminder', title: '中秋给妈妈打电话', due: '2026-08-15 09:00' }] }) });
    const result = await smartParse('农历八月十五提醒我给妈妈打电话', true);
    expect(result.items).toMatchObject([{ title: '中秋给妈妈打电话', due: '2026-09-25 09:00', repeat: { kind: 'none' } }]);
  });

  it('limits AI reminders to the device the text names', async () => {
    answer({ ai_parse: () => ({ items: [{ type: 'reminder', title: '交报告', due: '2026-03-05 09:00' }] }) });
    const result = await smartParse('到公司再提醒我交报告', true, 20_000, [HOME, WORK]);
    expect(result.items).toMatchObject([{ only_on: ['d-work'] }]);
  });

  it('never asks the AI for a note', async () => {
    expect(await smartParse('笔记 路由器后台', true)).toMatchObject({ source: 'local', items: [{ type: 'note' }] });
    expect(shell.invoke).not.toHaveBeenCalled();
  });
});

describe('saveCaptured', () => {
  it('saves reminders first and links the note to the first one', async () => {
    let id = 0;
    answer({
      save_reminder: (args) => ({ ...(args.reminder as object), id: ++id }),
      save_note: (args) => ({ ...(args.note as object), id: 100 }),
    });
    const items = parseCapture('明天9点开会，后天10点交报告，记一下 带投影仪', NOW);
    const saved = await saveCaptured(items);
    const calls = shell.invoke.mock.calls;
    expect(calls.map(([cmd]) => cmd)).toEqual(['save_reminder', 'save_reminder', 'save_note']);
    expect(calls[0]![1]!.reminder).toMatchObject({ id: 0, title: '开会', due_at: '2026-03-05 09:00', vague: false, allday: false, only_on: [] });
    expect(calls[2]![1]!.note).toMatchObject({ id: 0, title: '带投影仪', body: '带投影仪', reminder_id: 1 });
    expect(saved.reminders.map((r) => r.id)).toEqual([1, 2]);
    expect(saved.notes.map((n) => n.id)).toEqual([100]);
  });

  it('marks a guessed time vague', async () => {
    answer({ save_reminder: (args) => args.reminder });
    await saveCaptured(parseCapture('提醒我交水费', NOW));
    expect(shell.invoke.mock.calls[0]![1]!.reminder).toMatchObject({ vague: true, due_at: '2026-03-04 11:00' });
  });

  it('rejects at the first failed save and keeps what was saved', async () => {
    answer({ save_reminder: (args) => ({ ...(args.reminder as object), id: 1 }) });
    const items = parseCapture('明天9点开会，顺便记一下 会议室在3楼', NOW);
    await expect(saveCaptured(items)).rejects.toThrow('unexpected save_note');
    expect(shell.invoke).toHaveBeenCalledTimes(2);
  });
});
