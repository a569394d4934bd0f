// Web-search keys of the quick box and the helpers of the two-factor code lists.
import './util';

const OTP_WORDS: ReadonlySet<string> = new Set(['2fa', 'otp', '验证码', 'yzm']);

/** Whether the text asks for the two-factor list. */
export function isOtpWord(text: string): boolean {
  return OTP_WORDS.has(text.trim().toLowerCase());
}

/** A code grouped for reading: 8 characters as 4 + 4, 6 as 3 + 3, others unchanged. */
export function groupCode(code: string): string {
  if (code.length === 8) return `${code.slice(0, 4)} ${code.slice(4)}`;
  if (code.length === 6) return `${code.slice(0, 3)} ${code.slice(3)}`;
  return code;
}
