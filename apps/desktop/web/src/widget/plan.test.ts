import { describe, expect, it } from 'vitest';
import { newReminder, newRepeat, type LauncherConfig } from '../util';
import { addCandidates, foldedBlocks, linkPin, movePin, glassTint, lastPart, nextInText, nextReminder, pinTargets, rowTime, summaryHtml, todayLists, widgetMood } from './plan';

// Monday 6 May 2030.
const at = (text: string): Date => new Date(text.replace(' ', 'T'));
const r = (title: string, due_at: string, fields = {}) => newReminder({ title, due_at, ...fields });

describe('today and the summary', () => {
  const list = [
    r('昨天的', '2030-05-05 09:00'),
    r('今天下午', '2030-05-06 15:00'),
    r('推到今天', '2030-05-08 09:00', { snoozed_until: '2030-05-06 11:00' }),
    r('做完了', '2030-05-06 08:00', { done: true, completed_at: '2030-05-06 08:10' }),
    r('每天打卡', '2030-05-07 09:00', { repeat: newRepeat({ kind: 'daily' }), last_done_at: '2030-05-06 09:01' }),
    r('明天', '2030-05-07 09:00'),
    r('没时间', '9999-12-31 23:59'),
  ];
  it('pending by effective time, done only today', () => {
    const { pending, done } = todayLists(list, at('2030-05-06 10:00'));
    expect(pending.map((x) => x.title)).toEqual(['昨天的', '推到今天', '今天下午']);
    expect(done.map((x) => x.title)).toEqual(['做完了', '每天打卡']);
  });
  it.each([
    ['pending', list, '2030-05-06 10:00', true, '还有 <b>3 件事</b>'],
    ['night with tomorrow', list.slice(3), '2030-05-06 22:30', true, '明天还有 <b>2 件事</b>'],
    ['all done, mascot', list.slice(3, 4), '2030-05-06 12:00', true, '今天的事做完啦'],
    ['all done, no mascot', list.slice(3, 4), '2030-05-06 12:00', false, '今天的事都做完了'],
    ['nothing, mascot', [], '2030-05-06 12:00', true, '今天没事啦，我先眯一会儿'],
    ['nothing', [], '2030-05-06 12:00', false, '今天没有安排'],
  ])('%s', (_, items, now, mascot, text) => {
    expect(summaryHtml(items, at(now), mascot)).toBe(text);
  });
  it.each([
    ['2030-05-06 22:30', list.slice(3), 'sleep'],
    ['2030-05-06 06:00', list, 'normal'],
    ['2030-05-06 12:00', list.slice(3, 4), 'happy'],
    ['2030-05-06 12:00', [], 'sleep'],
  ])('mood at %s', (now, items, mood) => {
    expect(widgetMood(items, at(now))).toBe(mood);
  });
});

describe('the next reminder and row times', () => {
  const now = at('2030-05-06 10:00');
  it('skips whole-day, running, past and untimed reminders', () => {
    const list = [
      r('过了', '2030-05-06 09:00'),
      r('全天', '2030-05-06 12:00', { allday: true }),
      r('在做', '2030-05-06 11:00', { started_at: '2030-05-06 09:50' }),
      r('下一件', '2030-05-06 13:00'),
      r('更晚', '2030-05-06 14:00'),
    ];
    expect(nextReminder(list, now)?.title).toBe('下一件');
  });
  it.each([
    ['2030-05-06 10:00:30', '马上'],
    ['2030-05-06 10:20', '20 分钟后 · 10:20'],
    ['2030-05-06 12:00', '2 小时后 · 12:00'],
    ['2030-05-06 13:05', '3 小时 5 分钟后 · 13:05'],
    ['2030-05-07 09:00', null],
  ])('%s is %s', (due, text) => {
    expect(nextInText(due, now)).toBe(text);
  });
  it.each([
    [r('a', '2030-05-05 09:00'), '昨天'],
    [r('b', '2030-05-01 09:00'), '5/1'],
    [r('c', '2030-05-06 00:00', { allday: true }), '全天'],
    [r('d', '2030-05-06 15:30'), '15:30'],
  ])('row time of %s', (item, text) => {
    expect(rowTime(item, now)).toBe(text);
  });
});

describe('look and storage', () => {
  it.each([
    ['#fffcf8', false, 50, [255, 252, 248, 176]],
    ['#202124', true, 50, [32, 33, 36, 192]],
    ['rgb(1,2,3)', false, 100, [255, 252, 248, 245]],
    ['#102030', false, 0, [16, 32, 48, 96]],
  ])('tint of %s', (surf, dark, level, tint) => {
    expect(glassTint(surf, dark, level)).toEqual(tint);
  });
  it.each([
    ['["today","pins"]', ['today', 'pins']],
    ['not json', []],
    ['{"a":1}', []],
    [null, []],
  ])('folded blocks from %s', (text, blocks) => {
    expect([...foldedBlocks(text)]).toEqual(blocks);
  });
});

describe('pinning paths', () => {
  const config = (pins: string[]): LauncherConfig => ({ pins, aliases: [], custom: [], hidden: [], off: [], dirs: [] });
  const items = (...paths: string[]) => paths.map((target) => ({ target, name: lastPart(target) }));
  it('pins files and addresses with their ids and names', () => {
    const out = pinTargets(config([]), items('/home/u/报告.docx', '/home/u/照片/', 'https://example.com/a'));
    expect(out.config.pins).toEqual(['path:/home/u/报告.docx', 'path:/home/u/照片/', 'url:https://example.com/a']);
    expect(out.config.custom.map((c) => c.name)).toEqual(['报告.docx', '照片', 'a']);
    expect(out.message).toBe('「报告.docx、照片、a」放上来了');
  });
  it('three files onto eleven pins pin one and say the set is full', () => {
    const eleven = Array.from({ length: 11 }, (_, i) => `app:${i}`);
    const out = pinTargets(config(eleven), items('/a', '/b', '/c'));
    expect(out.config.pins.slice(11)).toEqual(['path:/a']);
    expect(out.added).toEqual(['a']);
    expect(out.message).toBe('放满 12 个了');
  });
  it('a target already pinned is not pinned twice, nor its entry made twice', () => {
    const first = pinTargets(config([]), items('/a'));
    const again = pinTargets(first.config, items('/a'));
    expect(again.config.pins).toEqual(['path:/a']);
    expect(again.config.custom).toHaveLength(1);
    expect(again.added).toEqual([]);
  });
});

describe('the add pop-up', () => {
  const entry = (id: string, name: string, runs = 0) => ({ id, name, kind: 'app', path: `/usr/bin/${id}`, pys: [], icon: '', junk: false, missing: false, runs, system: false });
  const entries = [entry('a', '记事本', 8), entry('b', '计算器'), entry('c', '画图', 40), entry('d', '浏览器')];
  const config: LauncherConfig = { pins: ['c'], aliases: [], custom: [], hidden: ['d'], off: [], dirs: [] };
  it('offers what is neither pinned nor hidden, by use then name', () => {
    const stats = { n: { b: 3 }, last: {}, q: {} };
    expect(addCandidates(entries, config, stats, '').map((e) => e.id)).toEqual(['b', 'a']);
  });
  it('ranks by the query', () => {
    expect(addCandidates(entries, config, { n: {}, last: {}, q: {} }, '计算').map((e) => e.id)).toEqual(['b']);
  });
  it.each([
    ['example.com/a', '', { target: 'https://example.com/a', name: 'example.com' }],
    ['http://www.example.org', '', { target: 'http://www.example.org', name: 'example.org' }],
    ['https://example.com', '我的站', { target: 'https://example.com', name: '我的站' }],
    ['', '', null],
    ['http://', '', null],
  ])('link %s', (address, name, pin) => {
    expect(linkPin(address, name)).toEqual(pin);
  });
});

describe('reordering pins', () => {
  it.each([
    ['before another', 'c', 'a', ['c', 'a', 'b']],
    ['to the end', 'a', null, ['b', 'c', 'a']],
    ['onto itself', 'b', 'b', null],
    ['the last to the end', 'c', null, null],
    ['just before its follower', 'a', 'b', null],
    ['not pinned', 'x', 'a', null],
  ])('%s', (_, dragged, target, pins) => {
    expect(movePin(['a', 'b', 'c'], dragged, target)).toEqual(pins);
  });
});
