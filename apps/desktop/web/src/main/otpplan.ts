// The 2FA view's decisions without the page: the banner over the list, the time a code has left, the order a
// dropped card makes, the secret in groups, and what the add form sends or says.
import type { NewOtp, OtpFound } from '../util';

/** From this many seconds of difference on, the view warns that this computer's clock is off. */
export const CLOCK_WARN_S = 30;

/** The banner over the list: a warning, the tip, or none. */
export type OtpBanner = { kind: 'warn'; text: string } | { kind: 'tip'; text: string } | null;

/**
 * The clock warning while the clock is at least 30 s off (`clockOff` positive when this computer is ahead); else,
 * with codes and the tip not dismissed, the tip (naming the 2FA shortcut when one is set); else nothing.
 */
export function otpBanner(clockOff: number | null, count: number, tipOff: boolean, shortcut: string): OtpBanner {
  if (clockOff !== null && Math.abs(clockOff) >= CLOCK_WARN_S) {
    const way = clockOff > 0 ? '快' : '慢';
    return {
      kind: 'warn',
      text: `这台电脑的时间${way}了 ${Math.abs(clockOff)} 秒，验证码可能不对。到系统设置的「日期和时间」里打开「自动设置日期和时间」`,
    };
  }
  if (count === 0 || tipOff) return null;
  const key = shortcut ? `，或者按 ${shortcut}` : '';
  return { kind: 'tip', text: `点卡片复制验证码。平时在快捷框里打 2fa${key} 更快。` };
}

/** Milliseconds a code still has: what the list said, less the time since the list arrived; never below 0. */
export function msLeft(leftMs: number, arrivedAt: number, now: number): number {
  return Math.max(0, leftMs - Math.max(0, now - arrivedAt));
}

/**
 * The id order after dropping `dragged` on `target`: the order without the dragged id, with it put in at the
 * target's place (before the target). Null when nothing changes (dropped on itself, or an unknown id).
 */
export function droppedOrder(ids: readonly number[], dragged: number, target: number): number[] | null {
  if (dragged === target || !ids.includes(dragged) || !ids.includes(target)) return null;
  const rest = ids.filter((id) => id !== dragged);
  rest.splice(rest.indexOf(target), 0, dragged);
  return rest.every((id, i) => id === ids[i]) ? null : rest;
}

/** The secret in groups of four characters separated by blanks. */
export function secretGroups(secret: string): string {
  return (secret.match(/.{1,4}/g) ?? []).join(' ');
}

/** What the add form's submit does: show an error line, or send these items. */
export type AddPlan = { error: string } | { items: NewOtp[] };

/**
 * With a recognised list, its new items (or "都已经有了…" when none is new); without one, the typed fields
 * (the secret first, then the name must be given).
 */
export function addPlan(found: OtpFound | null, fields: NewOtp): AddPlan {
  if (found && !found.bare) {
    const fresh = found.items.filter((i) => !i.exists);
    if (fresh.length === 0) return { error: '都已经有了，没有重复加' };
    return { items: fresh.map(({ name, acct, secret, digits, period, algo }) => ({ name, acct, secret, digits, period, algo })) };
  }
  const secret = fields.secret.trim();
  const name = fields.name.trim();
  if (!secret) return { error: '先填密钥，或者粘贴二维码截图' };
  if (!name) return { error: '先写上名字' };
  return { items: [{ name, acct: fields.acct.trim(), secret, digits: fields.digits, period: fields.period, algo: fields.algo }] };
}

/** The toast after `add_otps`. */
export function addedToast(answer: { ids: readonly number[]; skipped: number }): string {
  if (answer.ids.length === 0) return '都已经有了，没有重复加';
  return `加好了 ${answer.ids.length} 个 2FA${answer.skipped ? `，${answer.skipped} 个已经有了` : ''}`;
}

/** The toast after importing a backup file. */
export function restoredToast(answer: { ids: readonly number[]; skipped: number }): string {
  if (answer.ids.length === 0) return '备份里的都已经有了，没有重复加';
  return `导回了 ${answer.ids.length} 个 2FA${answer.skipped ? `，${answer.skipped} 个已经有了` : ''}`;
}

/** The submit button of the add form: "添加 {n} 个" when a recognised list has more than one new item. */
export function submitLabel(found: OtpFound | null): string {
  const fresh = found && !found.bare ? found.items.filter((i) => !i.exists).length : 0;
  return fresh > 1 ? `添加 ${fresh} 个` : '添加';
}

/**
 * Whether a paste in the add form is taken over: an image always; text beginning with "otpauth" (any case)
 * always; other plain text only when it is not pasted into an input field.
 */
export function takesPaste(hasImage: boolean, text: string, intoField: boolean): boolean {
  if (hasImage) return true;
  if (text.trim().toLowerCase().startsWith('otpauth')) return true;
  return text.trim() !== '' && !intoField;
}
