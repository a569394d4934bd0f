// The texts of the three pop-up cards: the reminder card, the morning card and the wrap-up card.
// Plain texts are strings; a text with a value in it is a function of that value. The greeting and
// paragraph texts of the morning and wrap-up cards are markup (they bold their numbers), so the one
// user text they carry, the most urgent reminder's title, is escaped here.
import { minutesAgoText } from './dates';

// This module loads without the shared base, so it carries its own escape for the one user text above.
const ESCAPES: Readonly<Record<string, string>> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function escape(text: string): string {
  return text.replace(/[&<>"']/g, (ch) => ESCAPES[ch] ?? ch);
}

/** How a reminder was handled on another computer, as the reminder card reports it. */
export type ElsewhereHow = 'done' | 'moved' | 'deleted';

export const CARD_TEXTS = {
  /** The quick snooze choices. */
  quick: {
    half: '半小时后',
    hour: '1 小时后',
    three: '3 小时后',
    tonight: '今晚 8 点',
    tmrMorning: '明早 9 点',
    tmrAfternoon: '明天下午 2 点',
    monday: '下周一 9 点',
  },
  /** The computer's name, or "别的电脑" when it is not known. */
  elsewhere: (computer: string | null | undefined, how: ElsewhereHow): string =>
    `${computer || '别的电脑'}上已经${how === 'done' ? '完成了' : how === 'moved' ? '改了时间' : '删掉了'}`,
  ring: (title: string): string => `叮！${title}`,
  late: (time: string): string => `过点了 · 原定 ${time}`,
  lateAgo: minutesAgoText,
  more: (n: number): string => `还有 ${n} 条`,
  next: (titles: readonly string[]): string => `接下来：${titles.join(' · ')}`,
  urgent: '紧急',
  snoozed: (n: number): string => `已推迟 ${n} 次`,
  onlyOn: (computers: readonly string[]): string => `只在${computers.join('、')}`,
  openNote: '打开笔记',
  subs: (progress: string): string => `子项 ${progress}`,
  subsMore: (n: number): string => `还有 ${n} 项`,
  done: '完成',
  doneOnce: '完成这次',
  snooze: (n: number): string => `${n} 分钟后`,
  tomorrow: '明天再说',
  pick: '推迟到…',
  start: '开始做',
  startTip: '开始计时，做的时候不再提醒；做完了在桌面组件或主窗口里点完成',
  stillWhen: (duration: string): string => `已经做了 ${duration}`,
  stillAsk: '还在做吗？',
  stillDone: '做完了',
  still: '还在做',
  stillDrop: '没在做了',
  swapAsk: (title: string, duration: string): string => `「${title}」还在做（${duration}），先怎么办？`,
  swapDone: '标成完成，开始这条',
  swapDrop: '先放下，开始这条',
  swapNo: '算了',
  allDone: '全部完成',
  allSnooze: (n: number): string => `全部 ${n} 分钟后`,
  close: (n: number): string => `${n} 分钟后再提醒（回车 = 完成，Esc = ${n} 分钟后）`,
  pickLabel: '推迟到',
  pickHint: '打一句话，比如「周三下午」「明晚 8 点」',
  pickNone: '没看懂，换个说法？',
  pickPast: '这个时间已经过了',
  pickTo: (when: string): string => `推迟到${when}`,
  pickGo: '推迟',
  back: '返回',
  heldWhen: (n: number): string => `专注时攒了 ${n} 条`,
  heldTitle: '这些在你专注时到点了',
  later: '稍后',
  failed: (reason: string): string => `没操作成功：${reason}`,
} as const;

/** What the morning card's paragraph is about. */
export interface MorningDay {
  /** Reminders due today. */
  today: number;
  /** The most urgent one as shown ("09:00 交房租", or only the title for a whole-day one); empty for none. */
  top: string;
  /** Reminders left over from earlier days. */
  late: number;
  /** Whether every leftover is from yesterday. */
  lateAllYesterday: boolean;
}

/** `playful` is whether the mascot is on: the mascot speaks in a livelier voice than the plain twin. */
export const MORNING_TEXTS = {
  hello: (hour: number, playful: boolean): string => {
    if (hour < 11) return playful ? '早呀！' : '早上好';
    if (hour < 13) return playful ? '中午好呀！' : '中午好';
    if (hour < 18) return playful ? '下午好呀！' : '下午好';
    return playful ? '晚上好呀！' : '晚上好';
  },
  /** Markup: today's count and most urgent title, then the leftovers. */
  say: (day: MorningDay): string => {
    let text = '';
    if (day.today > 0) {
      text += `今天有 <b>${day.today} 件事</b>`;
      if (day.top) text += `，最要紧的是 <b>${escape(day.top)}</b>`;
      text += '。';
    }
    if (day.late > 0) {
      text += `${day.lateAllYesterday ? '昨天' : '之前'}还剩 ${day.late} 件没做完，要挪到今天吗？`;
    }
    return text;
  },
  /** Markup for an empty day; `shortcut` is the quick-box shortcut as shown ("Alt + Space"). */
  free: (shortcut: string, playful: boolean): string =>
    playful
      ? `今天没有安排，轻松的一天～想到什么随时按 <b>${escape(shortcut)}</b> 记下来。`
      : `今天没有安排。想到什么随时按 <b>${escape(shortcut)}</b> 记下来。`,
  notes: (allYesterday: boolean): string => (allYesterday ? '昨天记的笔记' : '最近记的笔记'),
  aiWriting: 'AI 正在写今天的开场白…',
  today: '今天',
  top: '最要紧',
  allDay: '全天',
  restMore: (n: number): string => `还有 ${n} 件…`,
  late: '之前没做完',
  moveToday: '挪到今天',
  look: '看看',
  count: (n: number): string => `${n} 件`,
  noteCount: (n: number): string => `${n} 条`,
  off: '在 设置 → 待办 里可以关掉',
  openToday: '打开今天',
  start: '开始吧',
  ok: '好的',
  close: '关掉',
} as const;

export const WRAP_TEXTS = {
  /** "All done" only when something was done and nothing is left. */
  hello: (done: number, left: number, playful: boolean): string =>
    left === 0 && done > 0 ? (playful ? '全做完啦！' : '今天的事都做完了') : playful ? '今天辛苦啦' : '今天辛苦了',
  /** Markup: what was done today and what is left. */
  say: (done: number, left: number, playful: boolean): string => {
    if (done === 0 && left === 0) return playful ? '今天没有要做的事，早点休息～' : '今天没有安排。';
    if (left > 0) {
      const head =
        done === 0 ? '今天还没有勾掉的事' : playful ? `做完了 <b>${done} 件</b>` : `今天做完 <b>${done} 件</b>`;
      return `${head}，还剩 <b>${left} 件</b>${playful ? '。剩下的挪到明天吗？' : '，挪到明天吗？'}`;
    }
    return playful ? `今天 <b>${done} 件事</b>一件不落，早点休息～` : `今天 <b>${done} 件事</b>都做完了。`;
  },
  done: '做完了',
  left: '还剩',
  doneMore: (n: number): string => `还有 ${n} 件`,
  moveTmr: '挪到明天',
  allTmr: '全部挪到明天',
  tmrHint: '挪到明天：时间不变，日期改成明天',
  finish: '收工',
  count: (n: number): string => `${n} 件`,
  failed: (reason: string): string => `没操作成功：${reason}`,
} as const;
