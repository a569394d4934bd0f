// Adding two-factor codes from the quick box, decided without the page: which texts go to recognition, which
// recognition the add row offers, what the row says, what Enter on it does, and the lines of the added card.
import type { NewOtp, OtpFound, OtpItem } from '../util';

/** One recognised code: the fields of a new code, its current code and whether it is stored already. */
export type OtpCandidate = OtpFound['items'][number];

/** Always the last line of the added card. */
export const RECOVERY_LINE = '网站给的恢复码记下来了吗？手机丢了、趣布的数据没了，靠它登录。';

/**
 * Whether a text is worth sending to recognition: an otpauth or migration link (any case), or at least 16
 * characters of ASCII letters, digits 2 to 7 and blanks holding a digit (a secret, perhaps in groups).
 */
export function looksLikeOtp(text: string): boolean {
  const low = text.toLowerCase();
  if (low.startsWith('otpauth://') || low.startsWith('otpauth-migration://')) return true;
  return [...text].length >= 16 && /^[A-Za-z2-7 \t\u3000]+$/.test(text) && /\d/.test(text);
}

/** The recognition the add row offers: the text's own first, else the first picture in the strip that holds one. */
export function offeredFound(textFound: OtpFound | null, pictureFounds: readonly (OtpFound | undefined)[]): OtpFound | null {
  return textFound ?? pictureFounds.find((f): f is OtpFound => f !== undefined) ?? null;
}

const freshOf = (found: OtpFound): OtpCandidate[] => found.items.filter((i) => !i.exists);

/** "这 {n} 个 2FA 都已经有了" or "这个 2FA 已经有了"; empty when there is no item at all. */
function allKnownText(count: number): string {
  if (count === 0) return '';
  return count === 1 ? '这个 2FA 已经有了' : `这 ${count} 个 2FA 都已经有了`;
}

/** The add row: its title, its sub-line and the current code shown at its right (empty for none). */
export interface AddRowText {
  title: string;
  sub: string;
  code: string;
}

export function addRowText(found: OtpFound): AddRowText {
  if (found.bare) return { title: '添加 2FA：用这串密钥', sub: '回车后在主窗口里写个名字', code: '' };
  const only = found.items[0];
  if (found.items.length === 1 && found.skipped.length === 0 && only) {
    const title = `添加 2FA：${only.name}${only.acct ? `（${only.acct}）` : ''}`;
    if (only.exists) return { title, sub: '这个 2FA 已经有了', code: '' };
    return { title, sub: '加好后网站要你确认的话，验证码就是右边这个', code: only.code };
  }
  const fresh = freshOf(found).length;
  const title = fresh > 0 || found.items.length === 0 ? `导入 ${fresh} 个 2FA` : allKnownText(found.items.length);
  const skipped = found.skipped.length > 0 ? `；${found.skipped.join('、')} 趣布不支持，留在原来的 App 里` : '';
  return { title, sub: `从别的验证器搬过来${skipped}`, code: '' };
}

/** What Enter on the add row does. */
export type AddStep =
  | { kind: 'nav'; secret: string }
  | { kind: 'known'; message: string }
  | { kind: 'add'; items: NewOtp[] }
  | { kind: 'none' };

/**
 * A bare secret is named in the main window's two-factor view; codes that are all stored already are only said;
 * the new ones are added. A recognition without any item (every entry left out) has nothing to add.
 */
export function addStep(found: OtpFound): AddStep {
  const first = found.items[0];
  if (found.bare && first) return { kind: 'nav', secret: first.secret };
  const fresh = freshOf(found);
  if (fresh.length === 0) {
    const message = allKnownText(found.items.length);
    return message ? { kind: 'known', message } : { kind: 'none' };
  }
  return {
    kind: 'add',
    items: fresh.map(({ name, acct, secret, digits, period, algo }) => ({ name, acct, secret, digits, period, algo })),
  };
}

/** The added card's title and, for one code whose current code is known, the line that gives it. */
export function addedLines(sent: readonly NewOtp[], answer: { ids: readonly number[]; skipped: number }, code: string): { title: string; codeLine: string } {
  const one = sent.length === 1 ? sent[0] : undefined;
  if (one) return { title: `加好了 ${one.name} 的 2FA`, codeLine: code ? `网站要你确认的话，验证码是 ${code}` : '' };
  const known = answer.skipped > 0 ? `，${answer.skipped} 个已经有了` : '';
  return { title: `导入了 ${answer.ids.length} 个 2FA${known}`, codeLine: '' };
}

/** The current code of the one added entry: from the list fetched after adding, else from the recognition. */
export function addedCode(id: number | undefined, list: readonly Pick<OtpItem, 'id' | 'code'>[], recognised: string): string {
  return list.find((item) => item.id === id)?.code || recognised;
}

/** The title of the note the recovery codes go into. */
export function recoveryNoteTitle(sent: readonly NewOtp[]): string {
  return sent.length === 1 ? `${sent[0]!.name} 恢复码` : '2FA 恢复码';
}
