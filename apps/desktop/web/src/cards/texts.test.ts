import { describe, expect, it } from 'vitest';
import { CARD_TEXTS, MORNING_TEXTS, WRAP_TEXTS } from './texts';

describe('CARD_TEXTS', () => {
  const T = CARD_TEXTS;
  it.each<[string, string, string]>([
    ['elsewhere done', T.elsewhere('办公室', 'done'), '办公室上已经完成了'],
    ['elsewhere moved', T.elsewhere('办公室', 'moved'), '办公室上已经改了时间'],
    ['elsewhere deleted, unknown computer', T.elsewhere(null, 'deleted'), '别的电脑上已经删掉了'],
    ['elsewhere empty name', T.elsewhere('', 'done'), '别的电脑上已经完成了'],
    ['ring', T.ring('交房租'), '叮！交房租'],
    ['late', T.late('09:00'), '过点了 · 原定 09:00'],
    ['lateAgo', T.lateAgo(75), '1 小时前'],
    ['more', T.more(2), '还有 2 条'],
    ['next', T.next(['买菜', '开会']), '接下来：买菜 · 开会'],
    ['snoozed', T.snoozed(3), '已推迟 3 次'],
    ['onlyOn', T.onlyOn(['家里', '公司']), '只在家里、公司'],
    ['subs', T.subs('1/3'), '子项 1/3'],
    ['subsMore', T.subsMore(4), '还有 4 项'],
    ['snooze', T.snooze(10), '10 分钟后'],
    ['stillWhen', T.stillWhen('1 小时 5 分'), '已经做了 1 小时 5 分'],
    ['swapAsk', T.swapAsk('写周报', '25 分钟'), '「写周报」还在做（25 分钟），先怎么办？'],
    ['allSnooze', T.allSnooze(5), '全部 5 分钟后'],
    ['close', T.close(10), '10 分钟后再提醒（回车 = 完成，Esc = 10 分钟后）'],
    ['pickTo', T.pickTo('明天 09:00'), '推迟到明天 09:00'],
    ['heldWhen', T.heldWhen(4), '专注时攒了 4 条'],
    ['failed', T.failed('这条提醒已经不在了'), '没操作成功：这条提醒已经不在了'],
  ])('%s', (_case, got, want) => {
    expect(got).toBe(want);
  });
});

describe('MORNING_TEXTS', () => {
  it.each<[number, string, string]>([
    [7, '早呀！', '早上好'],
    [10, '早呀！', '早上好'],
    [11, '中午好呀！', '中午好'],
    [12, '中午好呀！', '中午好'],
    [13, '下午好呀！', '下午好'],
    [17, '下午好呀！', '下午好'],
    [18, '晚上好呀！', '晚上好'],
    [23, '晚上好呀！', '晚上好'],
  ])('hello at %i', (hour, playful, plain) => {
    expect(MORNING_TEXTS.hello(hour, true)).toBe(playful);
    expect(MORNING_TEXTS.hello(hour, false)).toBe(plain);
  });

  const M = MORNING_TEXTS;
  it.each<[string, string, string]>([
    ['today with a top one', M.say({ today: 3, top: '09:00 交房租', late: 0, lateAllYesterday: false }), '今天有 <b>3 件事</b>，最要紧的是 <b>09:00 交房租</b>。'],
    ['today without a top one', M.say({ today: 1, top: '', late: 0, lateAllYesterday: false }), '今天有 <b>1 件事</b>。'],
    ['leftovers from yesterday only', M.say({ today: 0, top: '', late: 2, lateAllYesterday: true }), '昨天还剩 2 件没做完，要挪到今天吗？'],
    ['today and older leftovers', M.say({ today: 2, top: '开会', late: 1, lateAllYesterday: false }), '今天有 <b>2 件事</b>，最要紧的是 <b>开会</b>。之前还剩 1 件没做完，要挪到今天吗？'],
    ['a title is escaped', M.say({ today: 1, top: '<img src=x onerror=alert(1)> & "q"', late: 0, lateAllYesterday: false }), '今天有 <b>1 件事</b>，最要紧的是 <b>&lt;img src=x onerror=alert(1)&gt; &amp; &quot;q&quot;</b>。'],
    ['free playful', M.free('Alt + Space', true), '今天没有安排，轻松的一天～想到什么随时按 <b>Alt + Space</b> 记下来。'],
    ['free plain', M.free('未设置', false), '今天没有安排。想到什么随时按 <b>未设置</b> 记下来。'],
    ['notes from yesterday', M.notes(true), '昨天记的笔记'],
    ['notes from earlier', M.notes(false), '最近记的笔记'],
    ['restMore', M.restMore(2), '还有 2 件…'],
    ['count', M.count(3), '3 件'],
    ['noteCount', M.noteCount(3), '3 条'],
  ])('%s', (_case, got, want) => {
    expect(got).toBe(want);
  });
});

describe('WRAP_TEXTS', () => {
  const W = WRAP_TEXTS;
  it.each<[string, string, string]>([
    ['hello all done, playful', W.hello(3, 0, true), '全做完啦！'],
    ['hello all done, plain', W.hello(3, 0, false), '今天的事都做完了'],
    ['hello nothing at all', W.hello(0, 0, true), '今天辛苦啦'],
    ['hello some left, plain', W.hello(2, 1, false), '今天辛苦了'],
    ['say nothing, playful', W.say(0, 0, true), '今天没有要做的事，早点休息～'],
    ['say nothing, plain', W.say(0, 0, false), '今天没有安排。'],
    ['say some left, plain', W.say(3, 2, false), '今天做完 <b>3 件</b>，还剩 <b>2 件</b>，挪到明天吗？'],
    ['say some left, playful', W.say(3, 2, true), '做完了 <b>3 件</b>，还剩 <b>2 件</b>。剩下的挪到明天吗？'],
    ['say none done, some left', W.say(0, 2, false), '今天还没有勾掉的事，还剩 <b>2 件</b>，挪到明天吗？'],
    ['say all done, playful', W.say(4, 0, true), '今天 <b>4 件事</b>一件不落，早点休息～'],
    ['say all done, plain', W.say(4, 0, false), '今天 <b>4 件事</b>都做完了。'],
    ['doneMore', W.doneMore(5), '还有 5 件'],
    ['count', W.count(2), '2 件'],
    ['failed', W.failed('网络断了'), '没操作成功：网络断了'],
  ])('%s', (_case, got, want) => {
    expect(got).toBe(want);
  });
});
