// Web-search keys of the quick box and the helpers of the two-factor code lists.
export { matchWebKey, webKeyProblem, type WebKey, type WebKeyMatch } from './otp/webkeys';
export {
  badgeColor,
  countdownRing,
  groupCode,
  isOtpWord,
  letterBadge,
  otpMatches,
  SOON_MS,
  sortOtps,
  type OtpListEntry,
} from './otp/codes';
export { qrModules, qrSvg } from './otp/qr';
