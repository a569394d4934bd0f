// The title left of a clause once its time words are consumed: reminder phrases, stray prepositions and
// particles, and leftover punctuation are taken away (cleanTitle).

/** What a consumed phrase is replaced by while a clause is read: later patterns see it and skip it. */
export const MARK = '\u0001';
export const MARKS = MARK + MARK;

const REMINDER_PHRASES = [
  '提醒一下我', '提醒一下', '提醒我', '提醒', '通知我', '告诉我', '叫我', '记得要', '记得', '别忘记', '别忘了',
  '别忘', '不要忘记', '不要忘了', '不要忘', '帮我', '一下', '到时候', '的时候',
];
const PHRASE_RE = new RegExp(REMINDER_PHRASES.join('|'), 'g');
const HAN = '\\p{Script=Han}';
const CONTEXT_RULES: readonly RegExp[] = [
  /[从在于](?=\u0001)/gu,
  new RegExp(`(?<=${HAN})约(?=\\u0001)`, 'gu'),
  /(?<=\u0001)(?:开始|起)(?![来床飞])/gu,
  new RegExp(`(?<=\\u0001)的(?=${HAN})`, 'gu'),
];
const WORD_CHAR = /[A-Za-z0-9_]/;
const CN_MARKS = '，。、；：！？（）《》「」“”‘’【】';

/** Removes each run of markers and blanks that holds a marker, keeping a blank where words would otherwise join. */
function dropMarkerRuns(text: string): string {
  return text.replace(/[\u0001\s]*\u0001[\u0001\s]*/g, (run, offset: number, whole: string) => {
    const end = offset + run.length;
    if (offset === 0 || end === whole.length) return '';
    if (/\s/.test(run)) return ' ';
    return WORD_CHAR.test(whole[offset - 1]!) && WORD_CHAR.test(whole[end]!) ? ' ' : '';
  });
}

/** The title of a clause from the text left after its time words were consumed (markers in their place). */
export function cleanTitle(text: string): string {
  let t = text.replace(PHRASE_RE, MARKS);
  for (const rule of CONTEXT_RULES) t = t.replace(rule, MARKS);
  t = dropMarkerRuns(t);
  t = t.replace(new RegExp(`\\s*([${CN_MARKS}])\\s*`, 'g'), '$1');
  t = t.replace(/([，、；：,;:])[，、；：,;:]+/g, '$1');
  t = t.replace(/（）|\(\)/g, '');
  t = t.replace(/^[\s，,。.、；;:：!！?？)）\-—~～]+/, '');
  t = t.replace(/^(?:需要|还要|要|得|是(?!否))(?=[\s\S]{2})/, '');
  let before: string;
  do {
    before = t;
    t = t.replace(/[\s，,。.、；;:：!！\-—~～的了吧啊哦呀嘛呢]+$/, '');
  } while (t !== before);
  return t.replace(/\s+/g, ' ').trim();
}
