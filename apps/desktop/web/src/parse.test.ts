import { afterEach, describe, expect, it } from 'vitest';
import { cleanTitle, makeTime, monthdaysList, numberValue, parseClause } from './parse';
import { SOURCES } from './testing/sources';
import { setTags } from './util';

/** Wednesday 2026-03-04 10:00, the "now" of every case unless a case names another. */
const NOW = new Date(2026, 2, 4, 10, 0);

function at(text: string): Date {
  const [d, t = '00:00'] = text.split(' ');
  const [y, mo, da] = d!.split('-').map(Number) as [number, number, number];
  const [h, mi] = t.split(':').map(Number) as [number, number];
  return new Date(y, mo - 1, da, h, mi);
}

afterEach(() => setTags([]));

describe('numberValue', () => {
  it.each<[string, number | null]>([
    ['7', 7], ['07', 7], ['31', 31], ['123', null], ['十', 10], ['十五', 15], ['二十', 20], ['两十', 20],
    ['三十一', 31], ['零', 0], ['〇', 0], ['两', 2], ['九', 9], ['二三', null], ['十两', null], ['', null], ['半', null],
  ])('%s', (text, value) => {
    expect(numberValue(text)).toBe(value);
  });
});

describe('makeTime', () => {
  it.each<[string, number, number, boolean, [number, number] | null]>([
    ['下午', 3, 0, false, [15, 0]],
    ['中午', 1, 0, false, [13, 0]],
    ['中午', 12, 0, false, [12, 0]],
    ['晚上', 12, 0, false, [24, 0]],
    ['半夜', 12, 0, false, [24, 0]],
    ['凌晨', 12, 0, false, [0, 0]],
    ['凌晨', 3, 0, false, [3, 0]],
    ['', 8, 30, true, [8, 30]],
    ['下午', 25, 0, false, null],
    ['', 8, 60, false, null],
  ])('%s %i:%i', (part, hour, minute, colon, expected) => {
    const time = makeTime(part, hour, minute, colon);
    expect(time && [time.hour, time.minute]).toEqual(expected);
  });
});

describe('monthdaysList', () => {
  it.each<[string, number[]]>([
    ['1到5号', [1, 2, 3, 4, 5]],
    ['1、15号和月底', [1, 15, 32]],
    ['28-3号', [28, 3]],
    ['最后一天', [32]],
  ])('%s', (text, days) => {
    expect(monthdaysList(text)).toEqual(days);
  });
});

/** One expected item: due, title and whatever else the case pins down. */
interface Want {
  due: string;
  title?: string;
  kind?: string;
  every?: number;
  days?: number[];
  monthday?: number;
  monthdays?: number[];
  month?: number;
  nth?: number;
  detail?: string;
  guess?: string;
  allday?: boolean;
  urgent?: boolean;
}

const CASES: [string, Want[], string?][] = [
  // The worked examples.
  ['明天下午3点开会', [{ due: '2026-03-05 15:00', title: '开会', kind: 'none', allday: false }]],
  ['8点开会', [{ due: '2026-03-04 20:00', title: '开会' }]],
  ['8点开会', [{ due: '2026-03-05 08:00' }], '2026-03-04 21:00'],
  ['8:30开会', [{ due: '2026-03-05 08:30' }]],
  ['早上8点开会', [{ due: '2026-03-05 08:00' }]],
  ['明天晚上12点睡觉', [{ due: '2026-03-06 00:00', title: '睡觉' }]],
  ['明天凌晨12点', [{ due: '2026-03-05 00:00', title: '时间到了' }]],
  ['每天8点吃药', [{ due: '2026-03-05 08:00', kind: 'daily', title: '吃药' }]],
  ['每隔一周的周五开例会', [{ due: '2026-03-06 09:00', kind: 'weekly', every: 2, days: [5], title: '开例会' }]],
  ['每两周的周五开例会', [{ due: '2026-03-06 09:00', kind: 'weekly', every: 2, days: [5] }]],
  ['隔周周五开例会', [{ due: '2026-03-06 09:00', kind: 'weekly', every: 2, days: [5] }]],
  ['每月1号和15号交报告', [{ due: '2026-03-15 09:00', kind: 'monthly', monthdays: [1, 15], title: '交报告' }]],
  ['每月1到5号', [{ due: '2026-03-05 09:00', kind: 'monthly', monthdays: [1, 2, 3, 4, 5] }]],
  ['每月最后一天', [{ due: '2026-03-31 09:00', kind: 'month_last' }]],
  ['每月最后一个周五', [{ due: '2026-03-27 09:00', kind: 'month_nth', nth: -1, days: [5] }]],
  ['奶奶的农历生日是冬月十二', [{ due: '2026-12-20 09:00', kind: 'lunar_yearly', month: 11, monthday: 12, title: '奶奶的生日' }]],
  ['农历八月十五', [{ due: '2026-09-25 09:00', kind: 'none', detail: '农历八月十五', allday: true }]],
  ['周五交报告', [{ due: '2026-03-06 09:00', title: '交报告', allday: true }]],
  ['周一交报告', [{ due: '2026-03-09 09:00', allday: true }]],
  ['这周一交报告', [{ due: '2026-03-02 09:00' }]],
  ['周五之前交报告', [{ due: '2026-03-05 15:00', title: '交报告', detail: '截止：3月6日（周五）' }]],
  ['今天之前交报告', [{ due: '2026-03-04 16:00', detail: '截止：3月4日（周三）' }]],
  ['周五下午3点开会，提前一天提醒我', [
    { due: '2026-03-05 15:00', title: '准备：开会', detail: '事情本身在 3月6日 15:00' },
    { due: '2026-03-06 15:00', title: '开会', detail: '' },
  ]],
  ['一会儿提醒我喝水', [{ due: '2026-03-04 10:30', title: '喝水' }]],
  ['晚点提醒我', [{ due: '2026-03-04 12:00', title: '时间到了' }]],
  ['明天一会儿', [{ due: '2026-03-05 09:00', allday: true }]],
  ['一个半小时后提醒我', [{ due: '2026-03-04 11:30' }]],
  ['1.5小时后', [{ due: '2026-03-04 11:30' }]],
  ['改天下午3点去看奶奶', [{ due: '2026-03-05 15:00', title: '去看奶奶', guess: '没听清具体时间，先定在明天 15:00' }]],
  ['提醒我交水费', [{ due: '2026-03-04 11:00', title: '交水费', guess: '没说什么时候，先定在 1 小时后（11:00）' }]],
  // The detail line of a range is built from the final ring time.
  ['3到5点开会', [{ due: '2026-03-04 15:00', title: '开会', detail: '15:00–17:00' }]],
  ['有急事，明天9点回电话', [{ due: '2026-03-05 09:00', urgent: true, title: '回电话' }]],
  // Deadlines.
  ['明天下午5点前交报告', [{ due: '2026-03-05 15:00', title: '交报告', detail: '截止：3月5日（周四）17:00' }]],
  ['9点前交报告', [{ due: '2026-03-04 19:00', detail: '截止：3月4日（周三）21:00' }]],
  ['截止到周五交报告', [{ due: '2026-03-05 15:00', title: '交报告', detail: '截止：3月6日（周五）' }]],
  ['周五为止提交材料', [{ due: '2026-03-05 15:00', title: '提交材料' }]],
  ['周五前交报告，提前一天提醒我', [{ due: '2026-03-05 09:00', title: '交报告', detail: '截止：3月6日（周五）' }]],
  ['明天中午前回复', [{ due: '2026-03-05 10:00', detail: '截止：3月5日（周四）12:00' }]],
  ['三天前的事', []],
  // Relative days.
  ['后天上午10点体检', [{ due: '2026-03-06 10:00', title: '体检' }]],
  ['大后天交房租', [{ due: '2026-03-07 09:00', allday: true }]],
  ['今晚8点看电影', [{ due: '2026-03-04 20:00', title: '看电影' }]],
  ['明早跑步', [{ due: '2026-03-05 09:00', title: '跑步', allday: false }]],
  ['过两天去取快递', [{ due: '2026-03-06 09:00', title: '去取快递' }]],
  ['3天后还书', [{ due: '2026-03-07 10:00', title: '还书' }]],
  ['半个月后复查', [{ due: '2026-03-19 10:00' }]],
  ['2个月后续签', [{ due: '2026-05-04 10:00' }]],
  ['10分钟后关火', [{ due: '2026-03-04 10:10', title: '关火' }]],
  ['过半小时叫我', [{ due: '2026-03-04 10:30' }]],
  ['一刻钟后出门', [{ due: '2026-03-04 10:15' }]],
  // Weekdays and 下周.
  ['下周三下午2点面试', [{ due: '2026-03-11 14:00', title: '面试' }]],
  ['下下周一交方案', [{ due: '2026-03-16 09:00' }]],
  ['星期天爬山', [{ due: '2026-03-08 09:00', title: '爬山' }]],
  ['周三8点开会', [{ due: '2026-03-04 20:00' }]],
  ['周三早上8点开会', [{ due: '2026-03-11 08:00' }]],
  ['这周末大扫除', [{ due: '2026-03-07 09:00', title: '大扫除' }]],
  ['下周末去郊游', [{ due: '2026-03-14 09:00' }]],
  ['下周交报告', [{ due: '2026-03-09 09:00', guess: '没听清具体时间，先定在3月9日（周一）9:00' }]],
  // Month ends and days of the month.
  ['月底交报告', [{ due: '2026-03-31 09:00' }]],
  ['下个月底交报告', [{ due: '2026-04-30 09:00' }]],
  ['下个月5号交报告', [{ due: '2026-04-05 09:00' }]],
  ['本月2号交报告', [{ due: '2026-04-02 09:00' }]],
  ['下个月初交报告', [{ due: '2026-04-01 09:00', guess: '' }]],
  ['下个月交报告', [{ due: '2026-04-01 09:00', guess: '没听清具体时间，先定在4月1日（周三）9:00' }]],
  ['年底体检', [{ due: '2026-12-31 09:00' }]],
  ['3月15号交房租', [{ due: '2026-03-15 09:00' }]],
  ['2月1日交房租', [{ due: '2027-02-01 09:00' }]],
  ['3/20 交材料', [{ due: '2026-03-20 09:00', title: '交材料' }]],
  ['4-1 交材料', [{ due: '2026-04-01 09:00' }]],
  ['12号交电费', [{ due: '2026-03-12 09:00' }]],
  ['2号交电费', [{ due: '2026-04-02 09:00' }]],
  ['2027年5月1日出发', [{ due: '2027-05-01 09:00', title: '出发' }]],
  ['2025-01-02 补材料', [{ due: '2025-01-02 09:00' }]],
  ['明年3月1号续费', [{ due: '2027-03-01 09:00' }]],
  // Lunar dates.
  ['每年农历正月初一拜年', [{ due: '2027-02-06 09:00', kind: 'lunar_yearly', month: 1, monthday: 1, title: '拜年' }]],
  ['农历腊月廿三', [{ due: '2027-01-30 09:00', detail: '农历腊月廿三' }]],
  ['阴历8月15日', [{ due: '2026-09-25 09:00' }]],
  // Ranges.
  ['下午2点到4点开会', [{ due: '2026-03-04 14:00', detail: '14:00–16:00' }]],
  ['明天9:00-11:30评审', [{ due: '2026-03-05 09:00', detail: '09:00–11:30', title: '评审' }]],
  ['晚上10点到11点值班', [{ due: '2026-03-04 22:00', detail: '22:00–23:00', title: '值班' }]],
  ['11点到1点午休', [{ due: '2026-03-04 11:00', detail: '11:00–13:00', title: '午休' }]],
  // Repeats.
  ['每周一三五早上7点跑步', [{ due: '2026-03-06 07:00', kind: 'weekly', days: [1, 3, 5], every: 0 }]],
  ['每周二和周四健身', [{ due: '2026-03-05 09:00', kind: 'weekly', days: [2, 4] }]],
  ['每3天浇水', [{ due: '2026-03-07 09:00', kind: 'interval', every: 3 }]],
  ['每隔2天浇水', [{ due: '2026-03-07 09:00', kind: 'interval', every: 3 }]],
  ['工作日早上9点站会', [{ due: '2026-03-05 09:00', kind: 'weekdays', title: '站会' }]],
  ['每个工作日早上9点站会', [{ due: '2026-03-05 09:00', kind: 'weekdays', title: '站会' }]],
  ['周一到周五每天10点半喝水', [{ due: '2026-03-04 10:30', kind: 'weekdays' }]],
  ['每晚10点复盘', [{ due: '2026-03-04 22:00', kind: 'daily' }]],
  ['每年3月8日买花', [{ due: '2026-03-08 09:00', kind: 'yearly', month: 3, monthday: 8 }]],
  ['每年的今天纪念', [{ due: '2027-03-04 09:00', kind: 'yearly', month: 3, monthday: 4 }]],
  ['每月15号交房租', [{ due: '2026-03-15 09:00', kind: 'monthly', monthday: 15 }]],
  ['每月第二个周六加班', [{ due: '2026-03-14 09:00', kind: 'month_nth', nth: 2, days: [6] }]],
  ['每周开周会', [{ due: '2026-03-11 09:00', kind: 'weekly', days: [3] }]],
  ['每天早晚各吃一次药', [
    { due: '2026-03-05 09:00', kind: 'daily', title: '吃药' },
    { due: '2026-03-04 20:00', kind: 'daily', title: '吃药' },
  ]],
  ['明天8点和下午3点各打一次电话', [
    { due: '2026-03-05 08:00', title: '打电话' },
    { due: '2026-03-05 15:00', title: '打电话' },
  ]],
  // Advance notice.
  ['明天下午3点开会，提前半小时提醒我', [{ due: '2026-03-05 14:30', title: '开会', detail: '事情本身在 3月5日 15:00' }]],
  ['3月10日考试，提前一周准备', [
    { due: '2026-03-04 10:10', title: '准备：考试' },
    { due: '2026-03-10 09:00', title: '考试', allday: true },
  ]],
  // Urgency words.
  ['紧急：明天9点回电话', [{ due: '2026-03-05 09:00', urgent: true, title: '回电话' }]],
  ['明天务必交报告', [{ due: '2026-03-05 09:00', urgent: true, allday: false }]],
  ['明天不紧急的事', [{ due: '2026-03-05 09:00', urgent: false, allday: true }]],
  // Undated and vague.
  ['改天去看奶奶', [{ due: '9999-12-31 23:59', title: '去看奶奶' }]],
  ['有空的时候整理照片', [{ due: '9999-12-31 23:59', title: '整理照片' }]],
  ['过几天去看牙', [{ due: '2026-03-07 09:00', title: '去看牙', guess: '没听清具体时间，先定在3月7日（周六）9:00' }]],
  // Month-day forms that are not dates.
  ['坐1号线去公司', []],
  ['快一点', []],
  ['一点儿也不急', []],
  ['写工作日志', []],
  ['买牛奶', []],
  ['开会讨论方案', []],
  ['这个会议议程', []],
];

describe('parseClause', () => {
  it.each(CASES)('%s', (text, wants, now) => {
    const items = parseClause(text, now ? at(now) : NOW).items;
    expect(items.map((item) => item.due)).toEqual(wants.map((want) => want.due));
    wants.forEach((want, i) => {
      const item = items[i]!;
      const { due: _due, kind, every, days, monthday, monthdays, month, nth, ...rest } = want;
      const rule = { kind, every, days, monthday, monthdays, month, nth };
      for (const [key, value] of Object.entries(rule)) {
        if (value !== undefined) expect(item.repeat[key as keyof typeof item.repeat], `${text} ${key}`).toEqual(value);
      }
      for (const [key, value] of Object.entries(rest)) expect(item[key as keyof typeof item], `${text} ${key}`).toEqual(value);
    });
  });

  it('gives the clause a date it names, for the next clause', () => {
    expect(parseClause('后天10点交报告', NOW).date).toEqual(new Date(2026, 2, 6));
    expect(parseClause('10点交报告', NOW).date).toBeNull();
  });

  it('uses a carried date for times alone', () => {
    const items = parseClause('下午3点开会', NOW, new Date(2026, 2, 6)).items;
    expect(items.map((item) => item.due)).toEqual(['2026-03-06 15:00']);
  });

  it('puts a repeating bill under cycle when that category exists', () => {
    setTags([{ id: 'cycle', name: '周期', color: 'blue' }, { id: 'work', name: '工作', color: 'blue' }]);
    expect(parseClause('每月15号交房租', NOW).items[0]!.tag).toBe('cycle');
    expect(parseClause('明天下午3点开会', NOW).items[0]!.tag).toBe('work');
  });
});

describe('cleanTitle', () => {
  it.each([
    ['\u0001\u0001提醒我交水费', '交水费'],
    ['记得要带 \u0001\u0001 电脑。', '带 电脑'],
    ['在\u0001\u0001开会吧', '开会'],
    ['ab\u0001\u0001cd', 'ab cd'],
    ['要\u0001\u0001交报告了', '交报告'],
    ['是否\u0001\u0001', '是否'],
    ['买菜 ，，带伞', '买菜，带伞'],
    ['（）开会！', '开会'],
  ])('%j', (text, title) => {
    expect(cleanTitle(text)).toBe(title);
  });
});

describe('the weekday table', () => {
  // Seven weekday characters written out together: as a list ('日', '一', …) or inside a character class ([一…日]).
  const SPELLED = /(['"])日\1,\s*\1一\1|(['"])六\2,\s*\2[日天]\2|\[[^\]\n]*(?:一二三四五六[日天]|日一二三四五六)/;

  it('is spelled out once, in util/dates.ts (cards/dates.ts keeps its own: the cards module imports nothing)', () => {
    const spelled = Object.entries(SOURCES)
      .filter(([, text]) => SPELLED.test(text))
      .map(([file]) => file)
      .sort();
    expect(spelled).toEqual(['cards/dates.ts', 'util/dates.ts']);
  });
});
