// Helpers of the hosted-sync screens: the account code as it is typed, the e-mail check, size and
// date texts, where an attachment too large to sync lives, and the polling loop of the phone join.
export {
  accountCodeProblem,
  formatAccountCode,
  formatCodeInput,
  isEmail,
  quotaSizeText,
  shortDateText,
  usedPercent,
} from './official/account';
export { attachmentAway, type AttachmentInfo, type AttachmentWhere, type DeviceEntry } from './official/away';
export { pollUntil, POLL_MS, type PollClock } from './official/poll';
