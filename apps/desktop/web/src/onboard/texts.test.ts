import { describe, expect, it } from 'vitest';
import { dueText } from '../util';
import { guideBody, keepTried, keyCaps, triedText, wrapTimes, type GuideSettings } from './texts';
import { joinProblem, newJoinState, type JoinState } from './join';

const SETTINGS: GuideSettings = { hk_flash: 'Alt+Space', hk_qnote: '', hk_main: 'Ctrl+Alt+ M', hk_focus: 'Ctrl+Alt+F', snooze_min: 10, ring_every_min: 5 };

describe('the guide note', () => {
  it('writes the keys as code spans, an unset key as "（还没设）", and the snooze and re-ring minutes', () => {
    const body = guideBody(SETTINGS);
    expect(body.split('\n').slice(0, 11)).toEqual([
      '这篇是我放的说明，你可以随便改、删，以后我也不会去动它。', '', '## 几个快捷键', '', '| 按 | 干什么 |', '| --- | --- |',
      '| `Alt + Space` | 快捷框：写一句话记下来，也能搜提醒和笔记、打开程序 |', '| （还没设） | 快速记笔记 |',
      '| `Ctrl + Alt + M` | 打开主窗口 |', '| `Ctrl + Alt + F` | 开关专注：专注时提醒先攒着，结束后一起弹 |', '',
    ]);
    expect(body).toContain('\n- **10 分钟后**：过一会儿再提醒（多久可以在 设置 → 待办 里改）\n');
    expect(body).toContain('\n- **⋯**：推迟到你自己选的时间\n- 没处理的话，每过 5 分钟我再响一次\n\n## 笔记里的写法\n');
    expect(body).toContain('- 表格：一行一行写，格子之间用 `|` 隔开，就像上面的快捷键表');
    expect(body.endsWith('手机上用浏览器打开就行\n')).toBe(true);
  });

  it('has no re-ring line when the re-ring interval is 0', () => {
    const body = guideBody({ ...SETTINGS, ring_every_min: 0 });
    expect(body).not.toContain('我再响一次');
    expect(body).toContain('\n- **⋯**：推迟到你自己选的时间\n\n## 笔记里的写法\n');
  });
});

describe('the try screen', () => {
  it.each<[string, string[]]>([
    ['Alt+Space', ['Alt', 'Space']],
    [' Ctrl + Alt +K ', ['Ctrl', 'Alt', 'K']],
    ['', ['?']],
  ])('shows %j as the caps %j', (shortcut, caps) => {
    expect(keyCaps(shortcut)).toEqual(caps);
  });

  const now = new Date(2030, 4, 6, 9, 0, 20);
  it.each<[string, { kind: 'reminder' | 'note'; due_at?: string | null }, string]>([
    ['a reminder due in under a minute', { kind: 'reminder', due_at: '2030-05-06 09:01' }, '1 分钟后右下角会弹出一张提醒卡片'],
    ['a reminder due in an hour', { kind: 'reminder', due_at: '2030-05-06 10:00' }, '60 分钟后右下角会弹出一张提醒卡片'],
    ['a reminder due the next day', { kind: 'reminder', due_at: '2030-05-07 15:00' }, `到${dueText('2030-05-07 15:00')}，右下角会弹出一张提醒卡片`],
    ['a reminder already due', { kind: 'reminder', due_at: '2030-05-06 08:00' }, `到${dueText('2030-05-06 08:00')}，右下角会弹出一张提醒卡片`],
    ['a note', { kind: 'note' }, '记成了一条笔记，在主窗口的「笔记本」里'],
    ['a reminder without a time', { kind: 'reminder', due_at: null }, '记成了一条笔记，在主窗口的「笔记本」里'],
  ])('says what %s became', (_what, tried, text) => {
    expect(triedText(tried, now)).toBe(text);
  });

  it('keeps a reminder when a note is captured after it', () => {
    const reminder = { kind: 'reminder' as const, due_at: '2030-05-06 09:01' };
    expect(keepTried(reminder, { kind: 'note' })).toBe(reminder);
    expect(keepTried({ kind: 'note' }, reminder)).toBe(reminder);
  });
});

describe('the wrap-up times', () => {
  it('run from 16:00 to 22:30 every half hour and hold a time of the settings in its sorted place', () => {
    expect(wrapTimes('18:00')).toHaveLength(14);
    const times = wrapTimes('18:15');
    expect(times.slice(4, 7)).toEqual(['18:00', '18:15', '18:30']);
    expect(times[0]).toBe('16:00');
    expect(times.at(-1)).toBe('22:30');
  });
});

describe('the missing input of a join', () => {
  const join = (o: Partial<JoinState>): JoinState => ({ ...newJoinState(), ...o });
  const space = { state: 'space', dir: '/d', devices: 1, error: '' };
  it.each<[string, Partial<JoinState>, string | null]>([
    ['a folder without data', { mode: 'folder', password: 'longenough' }, '先选一个有趣布数据的文件夹'],
    ['a folder without password', { mode: 'folder', probe: space }, '输入同步密码'],
    ['a folder with a short password', { mode: 'folder', probe: space, password: 'short' }, null],
    ['a server without a line', { mode: 'server', password: 'longenough' }, '先粘贴配对码'],
    ['a server with a short password', { mode: 'server', pairing: ' quibra://x ', password: 'short' }, '同步密码至少 8 位'],
    ['a server ready', { mode: 'server', pairing: 'quibra://x', password: 'longenough' }, null],
    ['a hosted pairing line missing', { mode: 'official', sub: 'pair', password: 'longenough' }, '先粘贴配对码'],
    ['an account code missing', { mode: 'official', sub: 'code', password: 'x' }, '先填兑换码'],
    ['an account code without password', { mode: 'official', sub: 'code', account: 'AB12' }, '输入同步密码'],
    ['a phone join without password', { mode: 'official', sub: 'phonepw' }, '输入同步密码'],
    ['a recovery without a code', { mode: 'official', sub: 'rec' }, '输入恢复码'],
    ['a recovery with a short new password', { mode: 'official', sub: 'rec', recovery: 'QBR-1', newPassword: 'abc' }, '同步密码至少 8 位'],
    ['a recovery keeping the password', { mode: 'official', sub: 'rec', recovery: 'QBR-1' }, null],
  ])('%s', (_what, fields, problem) => {
    expect(joinProblem(join(fields))).toBe(problem);
  });
});
