// Helpers of the hosted-sync screens: the account code as it is typed, the e-mail check, size and
// date texts, where an attachment too large to sync lives, and the polling loop of the phone join.
import './notes';
