import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const shell = vi.hoisted(() => ({
  invoke: vi.fn<(cmd: string, args?: Record<string, unknown>) => Promise<unknown>>(),
  invokeRaw: vi.fn<(cmd: string, bytes: unknown, headers?: Record<string, string>) => Promise<unknown>>(),
}));
vi.mock('./shell', () => shell);

import {
  EMPTY_STATS,
  bytesKey,
  pictureType,
  captureAndSave,
  capturePreview,
  newCaptureProgress,
  entryIcon,
  entrySubtitle,
  highlightName,
  homeEntries,
  kindLabel,
  rankEntries,
  shortName,
  undoCapture,
  visibleEntries,
  type LauncherStats,
} from './quick';
import type { LauncherEntry } from './util';

/** An entry as `launcher_list` delivers it. */
function entry(id: string, name: string, pys: string[][], more: Partial<LauncherEntry> = {}): LauncherEntry {
  return { id, name, kind: 'app', path: `C:\\Program Files\\${id}.exe`, pys, icon: '', junk: false, missing: false, runs: 0, system: false, ...more };
}

const WECHAT = entry('wechat', '微信', [['wei'], ['xin']]);
const CHROME = entry('chrome', 'Google Chrome', [['google'], ['chrome']]);
const PS = entry('ps', 'Photoshop', [['photoshop']]);
const MUSIC = entry('music', '网易云音乐', [['wang'], ['yi'], ['yun'], ['yin'], ['le', 'yue']]);
const QQMUSIC = entry('qqmusic', 'QQ音乐', [['qq'], ['yin'], ['le', 'yue']]);
const ENTRIES = [WECHAT, CHROME, PS, MUSIC, QQMUSIC];
const CONFIG = { aliases: [{ id: 'ps', alias: '修图' }] };

describe('rankEntries', () => {
  it.each<[string, string, number, string]>([
    ['wx', 'wechat', 96, '拼音首字母'],
    ['weixin', 'wechat', 82, '拼音'],
    ['weix', 'wechat', 82, '拼音'],
    ['wxin', 'wechat', 82, '拼音'],
    ['xin', 'wechat', 68, '拼音'],
    ['chrome', 'chrome', 68, ''],
    ['google', 'chrome', 88, ''],
    ['google chrome', 'chrome', 100, ''],
    ['gc', 'chrome', 96, '首字母'],
    ['修图', 'ps', 100, '别名'],
    ['修', 'ps', 85, '别名'],
    ['shop', 'ps', 62, ''],
    ['微信', 'wechat', 100, ''],
  ])('%s', (typed, id, score, reason) => {
    const found = rankEntries(typed, ENTRIES, CONFIG, EMPTY_STATS).find((r) => r.entry.id === id);
    expect(found && { score: found.score, reason: found.reason }).toEqual({ score, reason });
  });

  it('drops entries no test passes and keeps the limit', () => {
    expect(rankEntries('zzz', ENTRIES, CONFIG, EMPTY_STATS)).toEqual([]);
    expect(rankEntries('', ENTRIES, CONFIG, EMPTY_STATS)).toEqual([]);
    const many = Array.from({ length: 10 }, (_, i) => entry(`a${i}`, `App ${i}`, [['app'], [String(i)]]));
    expect(rankEntries('app', many, CONFIG, EMPTY_STATS)).toHaveLength(6);
  });

  it('puts the shorter name first among equal scores', () => {
    const long = entry('long', 'Notepad Plus', [['notepad'], ['plus']]);
    const short = entry('short', 'Notepad', [['notepad']]);
    expect(rankEntries('note', [long, short], CONFIG, EMPTY_STATS).map((r) => r.entry.id)).toEqual(['short', 'long']);
  });

  it('adds use, capped, and the bonus of the entry last opened with the same text', () => {
    const stats: LauncherStats = { n: { wechat: 7, chrome: 500 }, last: {}, q: { wx: ['wechat', 1] } };
    const [first] = rankEntries('wx', [WECHAT], CONFIG, stats);
    expect(first).toMatchObject({ score: 96 + 6 + 40, reason: '拼音首字母 · 上次打开的' });
    expect(rankEntries('google', [CHROME], CONFIG, stats)[0]!.score).toBe(88 + 14);
    const runs = entry('r', 'Runner', [['runner']], { runs: 1000 });
    expect(rankEntries('runner', [runs], CONFIG, EMPTY_STATS)[0]!.score).toBe(100 + 2 * Math.log2(16));
    const plain = rankEntries('chrome', [CHROME], CONFIG, { n: {}, last: {}, q: { chrome: ['chrome', 1] } })[0]!;
    expect(plain.reason).toBe('上次打开的');
  });
});

describe('visibleEntries', () => {
  it('leaves out junk, hidden entries and sources turned off', () => {
    const list = [
      entry('a', 'A', [['a']]), entry('j', 'J', [['j']], { junk: true }), entry('h', 'H', [['h']]),
      entry('s', 'S', [['s']], { kind: 'store' }), entry('d', 'D', [['d']], { kind: 'desk' }),
      entry('l', 'L', [['l']], { kind: 'link' }), entry('c', 'C', [['c']], { kind: 'scan' }),
    ];
    expect(visibleEntries(list, { hidden: ['h'], off: ['start', 'desktop'] }).map((e) => e.id)).toEqual(['s', 'l', 'c']);
  });
});

describe('homeEntries', () => {
  it('lists pins, then recent, then by use, source and name', () => {
    const list = [
      entry('own', '趣布', [['qu'], ['bu']], { runs: 60 }),
      entry('gone', 'Gone', [['gone']], { missing: true }),
      entry('win', 'Notepad', [['notepad']], { path: '/usr/libexec/notepad', runs: 8 }),
      entry('desk', 'Desk', [['desk']], { kind: 'desk', runs: 8 }),
      entry('b', '乙', [['yi']]),
      entry('a', '甲', [['jia']]),
      entry('recent', 'Recent', [['recent']]),
      entry('pin', 'Pinned', [['pinned']]),
    ];
    const stats: LauncherStats = { n: {}, last: { recent: 5, pin: 9, gone: 10 }, q: {} };
    const home = homeEntries(list, { pins: ['pin', 'gone', 'nope', 'pin'] }, stats, 5);
    expect(home.pins.map((e) => e.id)).toEqual(['pin']);
    expect(home.list.map((e) => e.id)).toEqual(['recent', 'desk', 'win', 'a', 'b']);
  });

  it('puts the system\'s own programs after the others of the same use', () => {
    const list = [
      entry('tool', '磁盘分区', [['ci'], ['pan'], ['fen'], ['qu']], { path: '/usr/sbin/gparted' }),
      entry('helper', '安全中心', [['an'], ['quan'], ['zhong'], ['xin']], { path: '/usr/libexec/helper' }),
      entry('flat', '画图', [['hua'], ['tu']], { kind: 'store', path: '' }),
      entry('app', '浏览器', [['liu'], ['lan'], ['qi']], { path: '/usr/bin/chromium' }),
      entry('own', '备份', [['bei'], ['fen']], { path: '/opt/backup/run' }),
    ];
    const none: LauncherStats = { n: {}, last: {}, q: {} };
    expect(homeEntries(list, { pins: [] }, none, 5).list.map((e) => e.id)).toEqual(['own', 'flat', 'app', 'helper', 'tool']);
  });

  // Entries as launcher_list gives them (the first three are Debian's of tests/desktop/launcher/fixtures/debian):
  // under /usr/lib an entry is the system's own only when its desktop entry files it under System or Settings.
  it.each([
    ['Firefox ESR', '/usr/lib/firefox-esr/firefox-esr', false, 'a program'],
    ['Chromium Web Browser', '/usr/bin/chromium', false, 'a program'],
    ['Panel', '/usr/bin/xfce4-panel', true, 'a program'],
    ['Printers', '/usr/lib/cups/printers', true, "the system's own"],
    ['Polkit agent', '/usr/libexec/polkit-agent', false, "the system's own"],
    ['GParted', '/usr/sbin/gparted', true, "the system's own"],
    ['Ifup', '/sbin/ifup', false, "the system's own"],
  ])('%s at %s (system tool %s) is %s', (name, path, system, want) => {
    const none: LauncherStats = { n: {}, last: {}, q: {} };
    // Two ordinary programs named to sort before and after it: among them by name, or after both.
    const first = entry('first', 'Aaa', [['aaa']], { path: '/usr/bin/aaa' });
    const last = entry('last', 'Zzz', [['zzz']], { path: '/usr/bin/zzz' });
    const judged = entry('judged', name, [[name.toLowerCase()]], { path, system });
    const ids = homeEntries([last, judged, first], { pins: [] }, none, 5).list.map((e) => e.id);
    expect(ids).toEqual(want === 'a program' ? ['first', 'judged', 'last'] : ['first', 'last', 'judged']);
  });
});

describe('highlightName', () => {
  it.each([
    [MUSIC, 'wyy', '<mark>网易云</mark>音乐'],
    [QQMUSIC, 'qqyy', '<mark>QQ音乐</mark>'],
    [WECHAT, 'xin', '微<mark>信</mark>'],
    [CHROME, 'chr', 'Google <mark>Chr</mark>ome'],
    [entry('x', 'WeChat', [['we'], ['chat']]), 'wch', '<mark>W</mark>e<mark>Ch</mark>at'],
    [entry('x', 'A<b>&C', [['a'], ['b'], ['c']]), 'b>&', 'A&lt;<mark>b&gt;&amp;</mark>C'],
    [entry('x', 'A<b>&C', [['a'], ['b'], ['c']]), 'abc', '<mark>A</mark>&lt;<mark>b</mark>&gt;&amp;<mark>C</mark>'],
    [entry('x', '微信', [['wei']]), 'wx', '微信'],
  ])('%s for %s', (e, typed, html) => {
    expect(highlightName(e, typed)).toBe(html);
  });
});

describe('entry texts', () => {
  it('shows an icon, a letter or an own-entry icon, escaped', () => {
    expect(entryIcon(entry('x', 'y', [], { icon: '/i?a="b"' }))).toBe('<img class="lic" src="/i?a=&quot;b&quot;" alt="" draggable="false">');
    expect(entryIcon(entry('x', ' <tool', []))).toBe('<span class="lic txt">&lt;</span>');
    expect(entryIcon(entry('x', 'vim', []), 'big')).toBe('<span class="big txt">V</span>');
    expect(entryIcon(entry('x', 'site', [], { kind: 'link' }))).toMatch(/^<span class="lic link"><svg class="lucide lucide-globe"/);
  });

  it.each<[Partial<LauncherEntry>, string]>([
    [{ missing: true, path: 'C:\\x.exe' }, '已经不在了：C:\\x.exe'],
    [{ kind: 'store' }, 'Flatpak / Snap 应用'],
    [{ kind: 'link', path: 'https://example.org/a' }, 'example.org/a'],
    [{ kind: 'desk' }, '桌面上的快捷方式'],
    [{ path: '::{abc}' }, '应用程序菜单里的程序'],
    [{ path: '' }, '应用程序菜单里的程序'],
    [{ path: 'D:\\tools\\x.exe' }, 'D:\\tools\\x.exe'],
  ])('subtitle of %j', (more, text) => {
    expect(entrySubtitle(entry('x', 'x', [], more))).toBe(text);
  });

  it('names the kind', () => {
    expect(['folder', 'file', 'link', 'app'].map((kind) => kindLabel({ kind }))).toEqual(['文件夹', '文件', '网址', '程序']);
  });
});

describe('shortName', () => {
  it.each([
    ['Microsoft Edge', 'Edge'],
    ['Google Chrome', 'Chrome'],
    ['Adobe Photoshop 2024', 'Adobe Photoshop'],
    ['Microsoft Office 365', 'Office'],
    ['微信', '微信'],
    ['7-Zip', '7-Zip'],
  ])('%s', (name, short) => {
    expect(shortName(name)).toBe(short);
  });
});

describe('bytesKey', () => {
  // 32-bit FNV-1a reference values.
  it.each<[number[], string]>([
    [[], '0:811c9dc5'],
    [[0x61], '1:e40c292c'],
    [[0x66, 0x6f, 0x6f, 0x62, 0x61, 0x72], '6:bf9cf968'],
  ])('%j', (bytes, key) => {
    expect(bytesKey(new Uint8Array(bytes))).toBe(key);
  });
});

describe('pictureType', () => {
  const head = (...parts: (number[] | string)[]): Uint8Array =>
    new Uint8Array(parts.flatMap((p) => (typeof p === 'string' ? [...p].map((c) => c.charCodeAt(0)) : p)));
  it.each<[string, Uint8Array, string, string | null]>([
    ['a type the browser gave', head('anything'), 'image/heic', 'image/heic'],
    ['PNG with no type', head([0x89], 'PNG', [0x0d, 0x0a, 0x1a, 0x0a]), '', 'image/png'],
    ['JPEG under another type', head([0xff, 0xd8, 0xff, 0xe0]), 'application/octet-stream', 'image/jpeg'],
    ['GIF', head('GIF89a'), '', 'image/gif'],
    ['WebP', head('RIFF', [1, 2, 3, 4], 'WEBP'), '', 'image/webp'],
    ['BMP', head('BM', [0, 0]), '', 'image/bmp'],
    ['a RIFF sound is no picture', head('RIFF', [1, 2, 3, 4], 'WAVE'), '', null],
    ['text', head('hello'), 'text/plain', null],
    ['an empty file', head(), '', null],
  ])('%s', (_what, bytes, declared, type) => {
    expect(pictureType(bytes, declared)).toBe(type);
  });
});

describe('capture', () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: new Date(2026, 2, 4, 10, 0) });
    shell.invoke.mockReset();
    shell.invokeRaw.mockReset();
  });
  afterEach(() => vi.useRealTimers());

  /** A back end that stores reminders and notes with rising ids and pictures under numbered names. */
  function backEnd(): void {
    let id = 0;
    shell.invoke.mockImplementation(async (cmd, args = {}) => {
      if (cmd === 'save_reminder') return { ...(args.reminder as object), id: ++id, uid: `r${id}` };
      if (cmd === 'save_note') {
        const note = args.note as { id: number; uid: string };
        return note.id ? note : { ...note, id: ++id, uid: `n${id}` };
      }
      return null;
    });
    let pic = 0;
    shell.invokeRaw.mockImplementation(async () => `p${++pic}.png`);
  }

  it('previews the first reminder', () => {
    const devices = [{ uid: 'h', name: '家里的电脑' }, { uid: 'w', name: '公司电脑' }];
    expect(capturePreview('每天8点吃药，记一下 饭后吃', devices)).toEqual({
      when: '明天 08:00 · 每天', title: '吃药', guess: '', reminders: 1, hasNote: true, device: '',
    });
    expect(capturePreview('有急事，到公司再提醒我回电话', devices)).toMatchObject({ when: '今天 11:00 · 紧急', device: '公司电脑' });
    expect(capturePreview('周五交报告')).toMatchObject({ when: '后天', title: '交报告' });
    expect(capturePreview('下周一上午10点交报告')).toMatchObject({ when: '3月9日 周一 10:00' });
    expect(capturePreview('买牛奶')).toMatchObject({ when: '待办', title: '买牛奶' });
    expect(capturePreview('笔记 路由器后台')).toBeNull();
  });

  it('puts pictures on the first saved reminder', async () => {
    backEnd();
    const result = await captureAndSave('明天9点开会', false, [], null, [{ bytes: new Uint8Array([1]), mime: 'image/png' }]);
    expect(result.reminders.map((r) => r.uid)).toEqual(['r1']);
    expect(shell.invokeRaw).toHaveBeenCalledWith('reminder_add_pic', expect.anything(), expect.objectContaining({ 'x-reminder': 'r1' }));
    expect(result.aiFailed).toBe(false);
  });

  it('appends pictures to a note under an empty line', async () => {
    backEnd();
    const pics = [{ bytes: new Uint8Array([1]), mime: 'image/png' }, { bytes: new Uint8Array([2]), mime: 'image/png' }];
    const result = await captureAndSave('路由器后台', false, [], 'note', pics);
    expect(result.notes).toHaveLength(1);
    expect(result.notes[0]!.body).toBe('路由器后台\n\n![](att:p1.png)\n![](att:p2.png)');
    expect(shell.invokeRaw).toHaveBeenCalledWith('save_attachment', expect.anything(), expect.objectContaining({ 'x-note': 'n1' }));
  });

  it('makes a to-do in the todo mode and reports a failed AI', async () => {
    backEnd();
    expect((await captureAndSave('第一行\n第二行', true, [], 'todo')).items).toMatchObject([{ title: '第一行', detail: '第一行\n第二行' }]);
    const failed = await captureAndSave('买牛奶', true);
    expect(failed.aiFailed).toBe(true);
    expect(failed.reminders.map((r) => r.title)).toEqual(['买牛奶']);
  });

  it.each([
    ['a failed note after the reminder', '明天9点开会，记一下 带电脑', null, 'save_note', 0],
    ['a failed picture after the first one', '路由器后台', 'note', 'save_attachment', 2],
  ])('goes on after %s and stores nothing twice', async (_what, text, mode, failing, pics) => {
    backEnd();
    const invoke = shell.invoke.getMockImplementation()!;
    const invokeRaw = shell.invokeRaw.getMockImplementation()!;
    let failures = 1;
    const failOnce = (cmd: string): void => {
      if (cmd === failing && failures > 0 && (failing !== 'save_attachment' || shell.invokeRaw.mock.calls.length === 2)) {
        failures--;
        throw '没存上';
      }
    };
    shell.invoke.mockImplementation(async (cmd, args) => (failOnce(cmd), invoke(cmd, args)));
    shell.invokeRaw.mockImplementation(async (cmd, bytes, headers) => (failOnce(cmd), invokeRaw(cmd, bytes, headers)));
    const pictures = Array.from({ length: pics }, (_, i) => ({ bytes: new Uint8Array([i]), mime: 'image/png' }));
    const progress = newCaptureProgress();
    await expect(captureAndSave(text, false, [], mode, pictures, progress)).rejects.toBe('没存上');
    const result = await captureAndSave(text, false, [], mode, pictures, progress);

    const calls = (name: string): number =>
      [...shell.invoke.mock.calls, ...shell.invokeRaw.mock.calls].filter(([c]) => c === name).length;
    expect(calls('save_reminder')).toBe(result.reminders.length);
    expect(result.notes).toHaveLength(1);
    if (pics) {
      // One note made, two pictures stored (plus the failed try), the body written once with both.
      expect(calls('save_attachment')).toBe(3);
      expect(result.notes[0]!.body).toBe('路由器后台\n\n![](att:p1.png)\n![](att:p2.png)');
    }
  });

  it('undoes a capture without leaving anything in the trash', async () => {
    backEnd();
    const saved = await captureAndSave('明天9点开会，记一下 带电脑', false);
    shell.invoke.mockClear();
    shell.invoke.mockResolvedValue(null);
    await undoCapture(saved);
    expect(shell.invoke.mock.calls).toEqual([
      ['delete_note', { id: 2 }],
      ['trash_action', { kind: 'note', id: 2, action: 'purge' }],
      ['delete_reminder', { id: 1 }],
      ['trash_action', { kind: 'reminder', id: 1, action: 'purge' }],
    ]);
  });
});
