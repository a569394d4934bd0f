// The Chinese time-expression parser: free text such as 明天下午3点开会 becomes reminders and notes,
// with no network call. Dates and recurrence come from util.
import './util';

const DIGITS: Readonly<Record<string, number>> = {
  零: 0, 〇: 0, 一: 1, 二: 2, 两: 2, 三: 3, 四: 4, 五: 5, 六: 6, 七: 7, 八: 8, 九: 9,
};

/**
 * The value of a number as the patterns write it: one or two ASCII digits, or a Chinese numeral of
 * up to three characters ([tens]十[units], or a single digit character). Null when it has none.
 */
export function numberValue(text: string): number | null {
  if (/^[0-9]{1,2}$/.test(text)) return Number(text);
  const tens = /^([一二两三四五六七八九]?)十([一二三四五六七八九]?)$/.exec(text);
  if (tens) {
    const high = tens[1] ? DIGITS[tens[1]]! : 1;
    const low = tens[2] ? DIGITS[tens[2]]! : 0;
    return high * 10 + low;
  }
  return text.length === 1 && text in DIGITS ? DIGITS[text]! : null;
}
