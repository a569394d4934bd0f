// The onboarding wizard's texts and the pure parts of its screens: the guide note's body, the key caps of the
// quick-box shortcut, what a capture from the quick box became, and the times of the wrap-up list.
import { dueText, hotkeyLabel, parseDateTime, type Settings } from '../util';

export const OB_TEXTS = {
  skip: '跳过',
  step: (n: number) => `第 ${n} 步，一共 3 步`,
  back: '上一步',
  next: '下一步',
  failed: '没成功',
  copy: '复制',
  copied: '复制好了',
  goSettings: '去设置',
  helloCat: '你好，我是趣布',
  helloCatText: '随手一记，到点叫你。先问一句：',
  helloPlain: '欢迎用趣布',
  helloPlainText: '随手一记，到点提醒。先选一下：',
  first: '第一次用趣布',
  firstLine: '从头开始，我会放一篇「趣布怎么用」',
  sync: '在别的电脑上用过',
  syncLine: '加入同步：趣布同步填兑换码 + 同步密码，自建服务器填配对码，网盘文件夹选同一个文件夹',
  syncOnLine: '这台电脑已经开着同步了，不用再加入',
  restore: '有导出包',
  restoreLine: '从之前导出的 zip 恢复',
  restoreTitle: '从导出包恢复',
  restorePicking: '在弹出的窗口里选导出包（zip）…',
  restoreSummary: (date: string, r: number, n: number, a: number) => `${date} 导出：提醒 ${r} 条、笔记 ${n} 条、附件 ${a} 个`,
  restoreHint: '合进这台电脑，原来有的也都留着。只用包里的数据库和附件，在 Markdown 里改过的不会导回来。',
  restoreNone: '还没选导出包。',
  restorePick: '选导出包…',
  restoreRepick: '重新选…',
  restoreGo: '恢复',
  restoreBusy: '正在恢复…',
  restoredTitle: '恢复好了',
  restored: (r: number, n: number, a: number) => `合进来提醒 ${r} 条、笔记 ${n} 条、附件 ${a} 个。`,
  restoredNothing: '包里的内容这台电脑上都有了。',
  tryTitle: '试一下',
  tryText: '在任何地方按下面这个键，写一句话，回车就记好了。',
  noKeyTitle: '快捷框还没有快捷键',
  noKeyText: '到 设置 → 通用 → 快捷键 里设一个，比如 Alt + Space。',
  takenTitle: (key: string) => `${key} 被其他软件占用了，现在按不出来`,
  takenText: '到 设置 → 通用 → 快捷键 里换一个，比如 Ctrl + Alt + Space。',
  movedTitle: (old: string) => `${old} 被其他软件占用了`,
  movedText: (old: string, now: string) => `先帮你换成 ${now}。想用回 ${old}，先退出占用它的软件，再到 设置 → 通用 → 快捷键 里改。`,
  sample: '1 分钟后提醒我喝水',
  waiting: '等你按一下试试…',
  triedTitle: '好了！',
  triedNote: '记成了一条笔记，在主窗口的「笔记本」里',
  triedSoon: (n: number) => `${n} 分钟后右下角会弹出一张提醒卡片`,
  triedAt: (time: string) => `到${time}，右下角会弹出一张提醒卡片`,
  tipSelect: '先选中一段文字再按，文字会自动带进来',
  tipApp: '打程序名，能直接打开程序',
  notNow: '先不试',
  switchesTitle: '最后，几个开关',
  switchesText: '都能在设置里随时改。',
  autostart: '开机自动启动',
  autostartLine: '不开的话，电脑重启后我就不在了，提醒会漏',
  widget: '桌面组件',
  widgetLine: '桌面上一张卡片，显示今天的事和常用程序',
  morning: '每日开场白',
  morningLine: '每天第一次开电脑时，告诉你今天要做什么',
  wrap: '每天收尾',
  wrapLine: '傍晚看看做完了什么，剩下的挪到明天',
  wrapTime: '收尾的时间',
  agree: '开始使用即表示你同意',
  terms: '《用户协议》',
  and: '和',
  privacy: '《隐私说明》',
  start: '同意并开始',
  notSavedTitle: '开关没存上',
  notSaved: (message: string) => `${message}。可以再点一次，或者先开始用，之后到设置里改。`,
  guideTitle: '趣布怎么用',
} as const;

/** The product site's pages of the two documents the last screen links to; the site is not published yet. */
export const AGREEMENT_URLS = {
  terms: 'https://quibra.invalid/terms',
  privacy: 'https://quibra.invalid/privacy',
} as const;

/** The key caps of a shortcut text: its parts split at "+", trimmed; one "?" when there is no shortcut. */
export function keyCaps(shortcut: string): string[] {
  const parts = shortcut.split('+').map((p) => p.trim()).filter((p) => p !== '');
  return parts.length ? parts : ['?'];
}

/** A shortcut written with " + " between its parts. */
export const keysText = (shortcut: string): string => (shortcut.trim() === '' ? '' : hotkeyLabel(shortcut));

/** What the quick box captured during onboarding, as the back end announces it. */
export interface Tried {
  kind: 'reminder' | 'note';
  due_at?: string | null;
}

/** A capture replaces the one kept unless it is a note arriving after a reminder. */
export function keepTried(kept: Tried | null, arrived: Tried): Tried {
  return kept?.kind === 'reminder' && arrived.kind === 'note' ? kept : arrived;
}

/** The line of the "好了！" banner for what was tried, at `now`. */
export function triedText(tried: Tried, now: Date): string {
  const due = tried.kind === 'reminder' ? parseDateTime(tried.due_at ?? '') : null;
  if (!due) return OB_TEXTS.triedNote;
  const minutes = Math.ceil((due.getTime() - now.getTime()) / 60_000);
  if (minutes >= 1 && minutes <= 60) return OB_TEXTS.triedSoon(minutes);
  return OB_TEXTS.triedAt(dueText(tried.due_at));
}

/** The wrap-up times to choose from: 16:00 to 22:30 every half hour, plus `current` when it is not among them. */
export function wrapTimes(current: string): string[] {
  const times: string[] = [];
  for (let h = 16; h <= 22; h++) for (const m of ['00', '30']) times.push(`${h}:${m}`);
  if (current !== '' && !times.includes(current)) times.push(current);
  return times.sort();
}

/** The switch values of the last screen. */
export interface Switches {
  autostart: boolean;
  widget: boolean;
  morning: boolean;
  wrap: boolean;
  wrap_time: string;
}

export const DEFAULT_SWITCHES: Switches = { autostart: true, widget: false, morning: true, wrap: true, wrap_time: '18:00' };

/** The switch values as the settings hold them ("18:00" for an empty wrap-up time). */
export function switchesOf(s: Settings): Switches {
  return {
    autostart: Boolean(s.autostart),
    widget: Boolean(s.widget),
    morning: Boolean(s.morning),
    wrap: Boolean(s.wrap),
    wrap_time: s.wrap_time || '18:00',
  };
}

export function sameSwitches(a: Switches, b: Switches): boolean {
  return a.autostart === b.autostart && a.widget === b.widget && a.morning === b.morning && a.wrap === b.wrap &&
    a.wrap_time === b.wrap_time;
}

/** The settings fields the guide note reads. */
export type GuideSettings = Pick<Settings, 'hk_flash' | 'hk_qnote' | 'hk_main' | 'hk_focus' | 'snooze_min' | 'ring_every_min'>;

/** The Markdown body of the guide note, built from the settings; it ends with a line break. */
export function guideBody(s: GuideSettings): string {
  const key = (hk: string | null | undefined): string => (hk && hk.trim() !== '' ? `\`${keysText(hk)}\`` : '（还没设）');
  const lines = [
    '这篇是我放的说明，你可以随便改、删，以后我也不会去动它。',
    '', '## 几个快捷键', '',
    '| 按 | 干什么 |', '| --- | --- |',
    `| ${key(s.hk_flash)} | 快捷框：写一句话记下来，也能搜提醒和笔记、打开程序 |`,
    `| ${key(s.hk_qnote)} | 快速记笔记 |`,
    `| ${key(s.hk_main)} | 打开主窗口 |`,
    `| ${key(s.hk_focus)} | 开关专注：专注时提醒先攒着，结束后一起弹 |`,
    '', '快捷键可以在 设置 → 通用 → 快捷键 里改。',
    '', '## 一句话里能写的时间', '',
    '- 明天下午 3 点开会', '- 10 分钟后看一下锅', '- 每周二四 19:00 健身', '- 工作日 9:30 打卡',
    '- 周五 15:00 交周报，提前一小时提醒我', '- 每月 1 号交房租',
    '', '只写了哪天的（「周五交报告」），那天放在「今天」里，不弹窗。',
    '没写时间的一句话（「整理资料」「问一下发票抬头」）放进待办页的「没定时间」，有空再做。要存成笔记的，用「笔记」开头写；粘进来一大段、好几行的也存成笔记。',
    '', '## 提醒卡片上的按钮', '', '到点时右下角会弹出一张提醒卡片：', '',
    '- **完成**：这件事做好了。周期提醒是「完成这次」，到下一次再叫你',
    `- **${s.snooze_min} 分钟后**：过一会儿再提醒（多久可以在 设置 → 待办 里改）`,
    '- **明天再说**：明天这个时间再提醒',
    '- **⋯**：推迟到你自己选的时间',
  ];
  if (s.ring_every_min > 0) lines.push(`- 没处理的话，每过 ${s.ring_every_min} 分钟我再响一次`);
  lines.push(
    '', '## 笔记里的写法', '',
    '- [ ] 这样写是一条待办，点一下就勾上', '- [x] 做完的长这样',
    '- 表格：一行一行写，格子之间用 `|` 隔开，就像上面的快捷键表',
    '- 图片：截图以后直接粘贴进来，或者把图片拖进来',
    '', '## 快捷框', '',
    '- 打程序名能直接打开：拼音、首字母都行，比如打 `wx` 找微信',
    '- `?` 开头是搜索：找以前记的提醒和笔记',
    '- 框里还空着时，上面是最近用过的程序，下面是你放进常用的，`Alt + 数字` 直接打开第几个',
    '', '## 几台电脑、手机', '',
    '- 想在几台电脑上一起用：设置 → 同步，选趣布同步、网盘文件夹或者自建服务器',
    '- 想在手机上看提醒、从手机往电脑发东西：要用趣布同步或自建服务器，然后到 设置 → 同步 → 手机 里加，手机上用浏览器打开就行',
  );
  return `${lines.join('\n')}\n`;
}
