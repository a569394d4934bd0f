// The app API: one method per back-end command, each sending the command's own argument keys in a fixed
// order. A parameter a page leaves out is still sent, with null or the method's default, so the back end
// always reads the same object for a command.
//
// Every method answers with the command's promise as it is: it resolves with the JSON result and rejects
// with the failure value (the back end's one sentence for the user, or the shell's own text). Nothing is
// thrown here; pages turn a failure into text with `errorText` and show it where their screen says. The one
// change made on the way: times the sync server wrote (in UTC) arrive as local times (servertime.ts).
//
// The types hold the methods to the back end: each argument object must be exactly the one the back end's
// command table reads (command-table.ts, generated from that table and checked against it by
// `npm run typecheck`), and each answer is typed by command-answers.ts.
import { invoke, invokeRaw, pageDevicePixelRatio, type RawBody, type RawHeaders } from '../shell';
import type { CommandAnswers, PendingNav } from './command-answers';
import type { CommandArgs, RawCommand } from './command-table';
import type { LauncherConfig, NewOtp, Note, Reminder, Settings } from './records';
import { localDeviceTimes, localExpiry } from './servertime';

/**
 * What `openMainNav` may point the main window at besides its view; every part left out is sent as null, and so
 * is an empty search text.
 */
export type NavTarget = Partial<Omit<PendingNav, 'view'>>;

/** The page's current device-pixel ratio, which the window-sizing commands need with every call. */
function pageDpr(): number {
  return pageDevicePixelRatio();
}

/** The PNG bytes of an image data URL as bare base64 (the part after the comma); other text unchanged. */
function base64Part(data: string): string {
  if (!data.startsWith('data:')) return data;
  const comma = data.indexOf(',');
  return comma < 0 ? data : data.slice(comma + 1);
}

type JsonCommand = keyof CommandArgs;

/** Compiles only when the answers name exactly the commands of the back end's table. */
type SameKeys<A, B> = [Exclude<keyof A, keyof B>, Exclude<keyof B, keyof A>] extends [never, never] ? true : false;
type Holds<T extends true> = T;
type AnswersMatchTable = Holds<SameKeys<CommandAnswers, CommandArgs & Record<RawCommand, unknown>>>;

/** A command without arguments is called with its name alone; every other with exactly its argument object. */
type ArgList<C extends JsonCommand> = CommandArgs[C] extends Record<string, never> ? [] : [args: CommandArgs[C]];

/** `invoke` as the pages call it: each command with exactly its argument object, answering its own answer type. */
const call: <C extends JsonCommand>(command: C, ...args: ArgList<C>) => Promise<CommandAnswers[C]> = invoke;

/** `invokeRaw` for the commands that take the raw request body. */
const raw: <C extends RawCommand>(command: C, bytes: RawBody, headers?: RawHeaders) => Promise<CommandAnswers[C]> = invokeRaw;

export const appApi = {
  // ---- Reminders and scheduling ----
  listReminders: () => call('list_reminders'),
  saveReminder: (reminder: Reminder) => call('save_reminder', { reminder }),
  deleteReminder: (id: number) => call('delete_reminder', { id }),
  /** `until` is a time text for the actions that take one (snoozing to a time), else null. */
  reminderAction: (id: number, action: string, until: string | null = null) =>
    call('reminder_action', { id, action, until }),
  getQueue: () => call('get_queue'),
  heldReminders: () => call('held_reminders'),
  focusBatch: () => call('focus_batch'),
  reminderChangedOn: (id: number) => call('reminder_changed_on', { id }),
  soundPick: () => call('sound_pick'),
  getFocus: () => call('get_focus'),
  setFocus: (on: boolean) => call('set_focus', { on }),
  wrapStatus: () => call('wrap_status'),
  wrapDone: () => call('wrap_done'),

  // ---- Notes and attachments ----
  listNotes: () => call('list_notes'),
  getNote: (id: number) => call('get_note', { id }),
  /**
   * With `baseBody` (the body the editing started from) the back end writes nothing when the stored body is
   * another one by now and answers NOTE_CHANGED; null saves whatever is stored.
   */
  saveNote: (note: Note, baseBody: string | null = null) => call('save_note', { note, baseBody }),
  pinNote: (id: number, on: boolean) => call('pin_note', { id, on }),
  deleteNote: (id: number) => call('delete_note', { id }),
  /** `tag` is a category or note-folder id; `notes` says which of the two lists it belongs to. */
  clearTag: (tag: string, notes = false) => call('clear_tag', { tag, notes }),
  setNoteTag: (id: number, tag: string | null) => call('set_note_tag', { id, tag }),
  deleteNoteFolder: (id: string) => call('delete_note_folder', { id }),
  listTrash: () => call('list_trash'),
  trashAction: (kind: string, id: number, action: string) => call('trash_action', { kind, id, action }),
  emptyTrash: () => call('empty_trash'),
  linkNoteReminder: (id: number, reminderId: number) => call('link_note_reminder', { id, reminderId }),
  reminderToNote: (id: number, title: string, body: string, tag: string | null) =>
    call('reminder_to_note', { id, title, body, tag }),
  noteToReminder: (id: number, tag: string | null) => call('note_to_reminder', { id, tag }),
  undoConvert: (toNote: boolean, reminderId: number, noteId: number) =>
    call('undo_convert', { toNote, reminderId, noteId }),
  todoPicsTip: () => call('todo_pics_tip'),
  todoPicsTipClear: () => call('todo_pics_tip_clear'),
  /**
   * Stores a file's bytes as an attachment of a note. `noteUid` is empty while the note does not exist
   * yet; `name` is the file's name on the user's disk, empty for pasted pictures.
   */
  saveAttachment: (bytes: RawBody, mime: string, noteUid: string, name = '') =>
    raw('save_attachment', bytes, {
      'x-mime': mime,
      'x-note': noteUid,
      'x-name': encodeURIComponent(name),
    }),
  listAttachments: () => call('list_attachments'),
  /** `files` are stored attachment file names. */
  attachFiles: (files: readonly string[], noteUid: string) => call('attach_files', { files, noteUid }),
  attachmentDir: () => call('attachment_dir'),
  /**
   * What a page typed and has not saved yet, kept at the back end under `name` ("qnote", or "note:" and a note's
   * uid); null when none is kept.
   */
  getDraft: (name: string) => call('get_draft', { name }),
  /** Keeps the text under `name`, or removes the draft (null). */
  keepDraft: (name: string, text: string | null) => call('keep_draft', { name, text }),
  /** Stores a picture's bytes for a reminder; `name` as for `saveAttachment`. */
  addReminderPic: (bytes: RawBody, mime: string, reminderUid: string, name = '') =>
    raw('reminder_add_pic', bytes, {
      'x-mime': mime,
      'x-reminder': reminderUid,
      'x-name': encodeURIComponent(name),
    }),
  attachReminderPics: (files: readonly string[], reminderUid: string) =>
    call('reminder_attach_pics', { files, reminderUid }),
  dropReminderPic: (file: string) => call('reminder_drop_pic', { file }),
  openAttachment: (file: string) => call('open_attachment', { file }),
  saveAttachmentAs: (file: string) => call('save_attachment_as', { file }),
  /** `data` is the picture as a data URL (or already its base64 part); the back end takes the base64 part. */
  savePng: (name: string, data: string) => call('save_png', { name, data: base64Part(data) }),
  inboxToNote: (id: number) => call('inbox_to_note', { id }),

  // ---- Desktop shell ----
  openWindow: (name: string) => call('open_window', { name }),
  openMainNav: (view: string, target: NavTarget = {}) =>
    call('open_main_nav', {
      view,
      noteId: target.noteId ?? null,
      reminderId: target.reminderId ?? null,
      sub: target.sub ?? null,
      row: target.row ?? null,
      find: target.find || null,
    }),
  takeNav: () => call('take_nav'),
  mainReset: () => call('main_reset'),
  takeFlashText: () => call('take_flash_text'),
  /** `height` in CSS pixels; the page's device-pixel ratio goes with it. */
  fitWindow: (height: number) => call('fit_window', { height, dpr: pageDpr() }),
  showQuiet: () => call('show_quiet'),
  flashMoved: () => call('flash_moved'),
  flashPosReset: () => call('flash_pos_reset'),
  /** `tint` is four bytes: red, green, blue, alpha. */
  widgetShow: (tint: readonly [number, number, number, number]) => call('widget_show', { tint, dpr: pageDpr() }),
  widgetPlace: (reset = false) => call('widget_place', { reset }),
  widgetOff: () => call('widget_off'),
  widgetGlassOk: () => call('widget_glass_ok'),
  openNoteWindow: (id: number) => call('open_note_window', { id }),
  noteWindows: () => call('note_windows'),
  hotkeyNotice: () => call('hotkey_notice'),
  openUrl: (url: string) => call('open_url', { url }),
  openPath: (path: string) => call('open_path', { path }),
  revealPath: (path: string) => call('reveal_path', { path }),
  /** `title` is the folder dialog's title. */
  pickFolder: (title: string) => call('pick_folder', { title }),
  /** `folder` picks a folder instead of a file. */
  pickPath: (folder: boolean) => call('pick_path', { folder }),

  // ---- App core, local store and settings ----
  isTestCopy: () => call('is_test_copy'),
  getSettings: () => call('get_settings'),
  saveSettings: (settings: Settings) => call('save_settings', { settings }),
  /** `field` is "tags" (reminder categories) or "note_cats" (note folders). */
  addCategory: (field: string, name: string) => call('add_category', { field, name }),
  dataPath: () => call('data_path'),
  dataDirInfo: () => call('data_dir_info'),
  dataDirPick: () => call('data_dir_pick'),
  dataDirHomeCheck: () => call('data_dir_home_check'),
  dataDirMove: (pick: string, dir: string) => call('data_dir_move', { pick, dir }),
  localBackups: () => call('local_backups'),

  // ---- Launcher and file search ----
  launcherList: () => call('launcher_list'),
  launcherStats: () => call('launcher_stats'),
  /** `query` is the text typed in the quick box when the entry was opened from there. */
  launcherOpen: (id: string, how = 'open', query: string | null = null) =>
    call('launcher_open', { id, how, query }),
  launcherRescan: () => call('launcher_rescan'),
  launcherDirs: () => call('launcher_dirs'),
  launcherScanDirs: () => call('launcher_scan_dirs'),
  launcherSave: (config: LauncherConfig) => call('launcher_save', { config }),
  launcherResolve: (paths: readonly string[]) => call('launcher_resolve', { paths }),
  folderPeek: (path: string) => call('folder_peek', { path }),
  openFlashSearch: () => call('open_flash_search'),
  fileSearch: (q: string) => call('file_search', { q }),
  fileAct: (path: string, how: string) => call('file_act', { path, how }),
  fileToNote: (path: string) => call('file_to_note', { path }),
  everythingStatus: () => call('everything_status'),
  everythingEnable: (fromFile = false) => call('everything_enable', { fromFile }),
  everythingDisable: () => call('everything_disable'),
  everythingOpenTheirs: () => call('everything_open_theirs'),

  // ---- Two-factor codes ----
  listOtps: () => call('list_otps'),
  otpRecognize: (text: string) => call('otp_recognize', { text }),
  /** Reads codes from a picture's bytes (a QR image); sent without headers. */
  otpScan: (bytes: RawBody) => raw('otp_scan', bytes),
  addOtps: (items: readonly NewOtp[]) => call('add_otps', { items }),
  renameOtp: (id: number, name: string, acct: string) => call('rename_otp', { id, name, acct }),
  pinOtp: (id: number, pinned: boolean) => call('pin_otp', { id, pinned }),
  reorderOtps: (ids: readonly number[]) => call('reorder_otps', { ids }),
  deleteOtp: (id: number) => call('delete_otp', { id }),
  copyOtp: (id: number, paste = false) => call('copy_otp', { id, paste }),
  otpSecret: (id: number) => call('otp_secret', { id }),
  copyOtpSecret: (id: number, uri = false) => call('copy_otp_secret', { id, uri }),
  /** A master secret of sync the page shows (a recovery code, a pairing line): copied as a secret, cleared 20 s later. */
  copySyncSecret: (text: string) => call('copy_sync_secret', { text }),
  takeFlashOtp: () => call('take_flash_otp'),
  otpBackupExport: (password: string) => call('otp_backup_export', { password }),
  otpBackupPick: () => call('otp_backup_pick'),
  otpBackupImport: (path: string, password: string) => call('otp_backup_import', { path, password }),

  // ---- Export, restore and diagnostics ----
  exportDefault: () => call('export_default'),
  /** `path` is the suggested path the dialog starts from. */
  exportPick: (path: string) => call('export_pick', { path }),
  exportAll: (path: string, withOtp = false) => call('export_all', { path, withOtp }),
  restorePick: () => call('restore_pick'),
  restorePeek: (path: string) => call('restore_peek', { path }),
  restoreApply: (path: string, replace: boolean) => call('restore_apply', { path, replace }),
  diagPrepare: () => call('diag_prepare'),
  diagExport: () => call('diag_export'),

  // ---- Sync engine and keys ----
  syncStatus: () => call('sync_status'),
  /** Pairing from the pages never carries a recovery code: it is always sent as null. */
  syncPair: (code: string, password: string, name: string, replace: boolean) =>
    call('sync_pair', { code, password, name, replace, recovery: null }),
  syncUnlock: (password: string, recovery: string | null = null) =>
    call('sync_unlock', { password, recovery }),
  syncNow: () => call('sync_now'),
  syncNewRecovery: () => call('sync_new_recovery'),
  syncChangePassword: (password: string) => call('sync_change_password', { password }),
  syncStop: () => call('sync_stop'),
  syncInvite: () => call('sync_invite').then(localExpiry),
  listDevices: () => call('list_devices'),

  // ---- Folder sync and encrypted backup ----
  syncFolderCandidates: () => call('sync_folder_candidates'),
  syncFolderProbe: (path: string) => call('sync_folder_probe', { path }),
  syncFolderStart: (path: string, password: string, name: string, replace: boolean) =>
    call('sync_folder_start', { path, password, name, replace }),
  syncFolderDevices: () => call('sync_folder_devices'),
  backupStatus: () => call('backup_status'),
  backupStart: (path: string, password: string) => call('backup_start', { path, password }),
  backupNow: () => call('backup_now'),
  backupOff: () => call('backup_off'),

  // ---- Hosted sync account and phone inbox ----
  /** `code` is the account code. */
  officialJoin: (code: string, password: string, name: string, replace: boolean) =>
    call('official_join', { code, password, name, replace }),
  officialJoinOn: (password: string) => call('official_join_on', { password }),
  officialJoinOff: () => call('official_join_off'),
  officialPhoneStart: (name: string) => call('official_phone_start', { name }).then(localExpiry),
  officialPhonePoll: () => call('official_phone_poll'),
  officialPhoneJoin: (password: string, name: string, replace: boolean) =>
    call('official_phone_join', { password, name, replace }),
  officialRecover: (recovery: string, name: string, password = '') =>
    call('official_recover', { recovery, name, password }),
  /** The e-mail text with its outer blanks removed; a blank text clears the address (sent as null). */
  officialEmail: (email: string) => call('official_email', { email: email.trim() || null }),
  officialDelete: (password: string) => call('official_delete', { password }),
  officialSupportCode: () => call('official_support_code').then(localExpiry),
  officialAccount: () => call('official_account'),
  pcList: () => call('pc_list').then(localDeviceTimes),
  pcRevoke: (id: string) => call('pc_revoke', { id }),
  phoneList: () => call('phone_list').then(localDeviceTimes),
  phoneAdd: (name: string) => call('phone_add', { name }),
  phoneRevoke: (id: string) => call('phone_revoke', { id }),
  inboxList: () => call('inbox_list'),
  inboxDone: (id: number) => call('inbox_done', { id }),
  inboxDelete: (id: number) => call('inbox_delete', { id }),

  // ---- Updates, terms, onboarding and AI ----
  updateStatus: () => call('update_status'),
  updateCheck: () => call('update_check'),
  updateDownload: () => call('update_download'),
  updateDismiss: () => call('update_dismiss'),
  updateInstall: () => call('update_install'),
  updateNotice: () => call('update_notice'),
  termsInfo: () => call('terms_info'),
  termsSeen: (key: string, version: string) => call('terms_seen', { key, version }),
  onboardInfo: () => call('onboard_info'),
  onboardOpen: () => call('onboard_open'),
  onboardDone: () => call('onboard_done'),
  onboardGuideNote: (title: string, body: string) => call('onboard_guide_note', { title, body }),
  checklistGet: () => call('checklist_get'),
  checklistHide: (hidden: boolean) => call('checklist_hide', { hidden }),
  /** `devices` are the names of the user's computers, so that the AI can tell them from the text. */
  aiParse: (text: string, devices: readonly string[] = []) => call('ai_parse', { text, devices }),
  aiMorning: (context: string) => call('ai_morning', { context }),
  /** `settings` is a whole settings record holding the AI fields being tried. */
  aiTest: (settings: Settings) => call('ai_test', { settings }),
  aiTidyNote: (title: string, body: string, ask = '') => call('ai_tidy_note', { title, body, ask }),
};

/** The app API's type, for pages and tests that hand it around. */
export type AppApi = typeof appApi;
