import { describe, expect, it } from 'vitest';
import { NOTE_TEXTS } from './texts';

describe('NOTE_TEXTS', () => {
  const T = NOTE_TEXTS;
  it.each<[string, string, string]>([
    ['copied short', T.copied('abc'), '已复制：abc'],
    ['copied cut at 30', T.copied('一二三四五六七八九十'.repeat(3) + '多'), `已复制：${'一二三四五六七八九十'.repeat(3)}…`],
    ['copied exactly 30', T.copied('x'.repeat(30)), `已复制：${'x'.repeat(30)}`],
    ['checkTip checked', T.checkTip(true), '取消勾选'],
    ['checkTip open', T.checkTip(false), '勾上'],
    ['linkTip', T.linkTip('https://a.cn/?q=1'), 'https://a.cn/?q=1\n点一下用浏览器打开'],
    ['fileMeta size here', T.fileMeta(1536, true), '2 KB · 在这台电脑上'],
    ['fileMeta size away', T.fileMeta(12582912, false), '12 MB · 还没下载到这台电脑'],
    ['fileMeta no size', T.fileMeta(null, false), '还没下载到这台电脑'],
    ['fileMeta no size here', T.fileMeta(null, true), '在这台电脑上'],
    ['fileMetaAway', T.fileMetaAway(5242880, T.someOtherPc), '5.0 MB · 另一台电脑'],
    ['onlyOn', T.onlyOn('办公室'), '超过趣布同步单个文件的大小，没有传过来，只在「办公室」上'],
    ['tooBig', T.tooBig('a.zip'), '「a.zip」超过 50 MB 了，放不进笔记'],
    ['notSaved', T.notSaved('a.png', '磁盘满了'), '「a.png」没存上：磁盘满了'],
    ['lbName one picture', T.lbName('猫.png', 1, 1), '猫.png · 1 / 1'],
    ['lbName second of three', T.lbName('猫.png', 2, 3), '猫.png · 2 / 3 · ← → 切换'],
    ['lbName no name', T.lbName('', 1, 2), '图片 · 1 / 2 · ← → 切换'],
    ['lbSaved', T.lbSaved('D:\\图\\a.png'), '存好了：D:\\图\\a.png'],
    ['rpTitle', T.rpTitle('交房租'), '提醒：交房租'],
    ['rpSaved', T.rpSaved('明天 09:00'), '好的，明天 09:00 提醒你'],
    ['aiGo ask', T.aiGo('按负责人分组'), '按「按负责人分组」整理'],
    ['aiGo long ask', T.aiGo('一二三四五六七八九十十一'), '按「一二三四五六七八九十…」整理'],
    ['aiGo empty', T.aiGo(''), '开始整理'],
    ['aiFail', T.aiFail('超时了'), '没整理成：超时了'],
    ['words', T.words(120), '120 字'],
    ['edited after a time', T.edited('昨天 14:30'), '昨天 14:30 改过'],
    ['edited after a date', T.edited('3 月 5 日'), '3 月 5 日改过'],
    ['linked', T.linked('交房租'), '关联提醒：交房租'],
    ['saveFail', T.saveFail('没空间'), '没存上：没空间'],
    ['conflictCopy', T.conflictCopy('周报'), '周报（冲突副本）'],
    ['notDone', T.notDone('没网'), '没改成：没网'],
    ['qAdding', T.qAdding('a.pdf'), '正在加「a.pdf」…'],
    ['qSaved', T.qSaved('周报'), '已存进笔记本：周报'],
    ['qSaveFail', T.qSaveFail('没网'), '没存上：没网'],
  ])('%s', (_case, got, want) => {
    expect(got).toBe(want);
  });
});
