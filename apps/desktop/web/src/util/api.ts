// The app API: one method per back-end command, each sending the command's own argument keys in a fixed
// order. A parameter a page leaves out is still sent, with null or the method's default, so the back end
// always reads the same object for a command.
//
// Every method answers with the command's promise as it is: it resolves with the JSON result and rejects
// with the failure value (the back end's one sentence for the user, or the shell's own text). Nothing is
// thrown here; pages turn a failure into text with `errorText` and show it where their screen says.
import { invoke, invokeRaw, type RawBody } from '../shell';

/** A whole record a command takes as one argument (a reminder, a note, the settings, …). */
type Whole = object;

/** What `openMainNav` may point the main window at besides its view; every part left out is sent as null. */
export interface NavTarget {
  noteId?: number | null;
  reminderId?: number | null;
  /** A sub-view, such as a settings section. */
  sub?: string | null;
  /** A row inside the view to show once. */
  row?: string | null;
  /** A search text; the empty text is sent as null. */
  find?: string | null;
}

/** The page's current device-pixel ratio, which the window-sizing commands need with every call. */
function pageDpr(): number {
  return typeof window === 'undefined' ? 1 : window.devicePixelRatio;
}

/** The PNG bytes of an image data URL as bare base64 (the part after the comma); other text unchanged. */
function base64Part(data: string): string {
  if (!data.startsWith('data:')) return data;
  const comma = data.indexOf(',');
  return comma < 0 ? data : data.slice(comma + 1);
}

function call<T>(command: string, args: object = {}): Promise<T> {
  return invoke<T>(command, args);
}

export const appApi = {
  // ---- Reminders and scheduling ----
  listReminders: <T = unknown>() => call<T>('list_reminders'),
  saveReminder: <T = unknown>(reminder: Whole) => call<T>('save_reminder', { reminder }),
  deleteReminder: <T = unknown>(id: number) => call<T>('delete_reminder', { id }),
  /** `until` is a time text for the actions that take one (snoozing to a time), else null. */
  reminderAction: <T = unknown>(id: number, action: string, until: string | null = null) =>
    call<T>('reminder_action', { id, action, until }),
  getQueue: <T = unknown>() => call<T>('get_queue'),
  heldReminders: <T = unknown>() => call<T>('held_reminders'),
  focusBatch: <T = unknown>() => call<T>('focus_batch'),
  reminderChangedOn: <T = unknown>(id: number) => call<T>('reminder_changed_on', { id }),
  soundPick: <T = unknown>() => call<T>('sound_pick'),
  getFocus: <T = unknown>() => call<T>('get_focus'),
  setFocus: <T = unknown>(on: boolean) => call<T>('set_focus', { on }),
  wrapStatus: <T = unknown>() => call<T>('wrap_status'),
  wrapDone: <T = unknown>() => call<T>('wrap_done'),

  // ---- Notes and attachments ----
  listNotes: <T = unknown>() => call<T>('list_notes'),
  getNote: <T = unknown>(id: number) => call<T>('get_note', { id }),
  saveNote: <T = unknown>(note: Whole) => call<T>('save_note', { note }),
  pinNote: <T = unknown>(id: number, on: boolean) => call<T>('pin_note', { id, on }),
  deleteNote: <T = unknown>(id: number) => call<T>('delete_note', { id }),
  /** `tag` is a category or note-folder id; `notes` says which of the two lists it belongs to. */
  clearTag: <T = unknown>(tag: string, notes = false) => call<T>('clear_tag', { tag, notes }),
  setNoteTag: <T = unknown>(id: number, tag: string | null) => call<T>('set_note_tag', { id, tag }),
  deleteNoteFolder: <T = unknown>(id: string) => call<T>('delete_note_folder', { id }),
  listTrash: <T = unknown>() => call<T>('list_trash'),
  trashAction: <T = unknown>(kind: string, id: number, action: string) => call<T>('trash_action', { kind, id, action }),
  emptyTrash: <T = unknown>() => call<T>('empty_trash'),
  linkNoteReminder: <T = unknown>(id: number, reminderId: number) => call<T>('link_note_reminder', { id, reminderId }),
  reminderToNote: <T = unknown>(id: number, title: string, body: string, tag: string | null) =>
    call<T>('reminder_to_note', { id, title, body, tag }),
  noteToReminder: <T = unknown>(id: number, tag: string | null) => call<T>('note_to_reminder', { id, tag }),
  undoConvert: <T = unknown>(toNote: boolean, reminderId: number, noteId: number) =>
    call<T>('undo_convert', { toNote, reminderId, noteId }),
  todoPicsTip: <T = unknown>() => call<T>('todo_pics_tip'),
  todoPicsTipClear: <T = unknown>() => call<T>('todo_pics_tip_clear'),
  /**
   * Stores a file's bytes as an attachment of a note. `noteUid` is empty while the note does not exist
   * yet; `name` is the file's name on the user's disk, empty for pasted pictures.
   */
  saveAttachment: <T = unknown>(bytes: RawBody, mime: string, noteUid: string, name = '') =>
    invokeRaw<T>('save_attachment', bytes, {
      'x-mime': mime,
      'x-note': noteUid,
      'x-name': encodeURIComponent(name),
    }),
  listAttachments: <T = unknown>() => call<T>('list_attachments'),
  /** `files` are stored attachment file names. */
  attachFiles: <T = unknown>(files: readonly string[], noteUid: string) => call<T>('attach_files', { files, noteUid }),
  attachmentDir: <T = unknown>() => call<T>('attachment_dir'),
  /** Stores a picture's bytes for a reminder; `name` as for `saveAttachment`. */
  addReminderPic: <T = unknown>(bytes: RawBody, mime: string, reminderUid: string, name = '') =>
    invokeRaw<T>('reminder_add_pic', bytes, {
      'x-mime': mime,
      'x-reminder': reminderUid,
      'x-name': encodeURIComponent(name),
    }),
  attachReminderPics: <T = unknown>(files: readonly string[], reminderUid: string) =>
    call<T>('reminder_attach_pics', { files, reminderUid }),
  dropReminderPic: <T = unknown>(file: string) => call<T>('reminder_drop_pic', { file }),
  openAttachment: <T = unknown>(file: string) => call<T>('open_attachment', { file }),
  saveAttachmentAs: <T = unknown>(file: string) => call<T>('save_attachment_as', { file }),
  /** `data` is the picture as a data URL (or already its base64 part); the back end takes the base64 part. */
  savePng: <T = unknown>(name: string, data: string) => call<T>('save_png', { name, data: base64Part(data) }),
  inboxToNote: <T = unknown>(id: number) => call<T>('inbox_to_note', { id }),

  // ---- Desktop shell ----
  openWindow: <T = unknown>(name: string) => call<T>('open_window', { name }),
  openMainNav: <T = unknown>(view: string, target: NavTarget = {}) =>
    call<T>('open_main_nav', {
      view,
      noteId: target.noteId ?? null,
      reminderId: target.reminderId ?? null,
      sub: target.sub ?? null,
      row: target.row ?? null,
      find: target.find || null,
    }),
  takeNav: <T = unknown>() => call<T>('take_nav'),
  mainReset: <T = unknown>() => call<T>('main_reset'),
  takeFlashText: <T = unknown>() => call<T>('take_flash_text'),
  /** `height` in CSS pixels; the page's device-pixel ratio goes with it. */
  fitWindow: <T = unknown>(height: number) => call<T>('fit_window', { height, dpr: pageDpr() }),
  showQuiet: <T = unknown>() => call<T>('show_quiet'),
  flashMoved: <T = unknown>() => call<T>('flash_moved'),
  flashPosReset: <T = unknown>() => call<T>('flash_pos_reset'),
  /** `tint` is four bytes: red, green, blue, alpha. */
  widgetShow: <T = unknown>(tint: readonly number[]) => call<T>('widget_show', { tint, dpr: pageDpr() }),
  widgetPlace: <T = unknown>(reset = false) => call<T>('widget_place', { reset }),
  widgetOff: <T = unknown>() => call<T>('widget_off'),
  widgetGlassOk: <T = unknown>() => call<T>('widget_glass_ok'),
  openNoteWindow: <T = unknown>(id: number) => call<T>('open_note_window', { id }),
  noteWindows: <T = unknown>() => call<T>('note_windows'),
  hotkeyNotice: <T = unknown>() => call<T>('hotkey_notice'),
  openUrl: <T = unknown>(url: string) => call<T>('open_url', { url }),
  openPath: <T = unknown>(path: string) => call<T>('open_path', { path }),
  revealPath: <T = unknown>(path: string) => call<T>('reveal_path', { path }),
  /** `title` is the folder dialog's title. */
  pickFolder: <T = unknown>(title: string) => call<T>('pick_folder', { title }),
  /** `folder` picks a folder instead of a file. */
  pickPath: <T = unknown>(folder: boolean) => call<T>('pick_path', { folder }),

  // ---- App core, local store and settings ----
  isTestCopy: <T = unknown>() => call<T>('is_test_copy'),
  getSettings: <T = unknown>() => call<T>('get_settings'),
  saveSettings: <T = unknown>(settings: Whole) => call<T>('save_settings', { settings }),
  /** `field` is "tags" (reminder categories) or "note_cats" (note folders). */
  addCategory: <T = unknown>(field: string, name: string) => call<T>('add_category', { field, name }),
  dataPath: <T = unknown>() => call<T>('data_path'),
  dataDirInfo: <T = unknown>() => call<T>('data_dir_info'),
  dataDirPick: <T = unknown>() => call<T>('data_dir_pick'),
  dataDirHomeCheck: <T = unknown>() => call<T>('data_dir_home_check'),
  dataDirMove: <T = unknown>(pick: string, dir: string) => call<T>('data_dir_move', { pick, dir }),
  localBackups: <T = unknown>() => call<T>('local_backups'),

  // ---- Launcher and file search ----
  launcherList: <T = unknown>() => call<T>('launcher_list'),
  launcherStats: <T = unknown>() => call<T>('launcher_stats'),
  /** `query` is the text typed in the quick box when the entry was opened from there. */
  launcherOpen: <T = unknown>(id: string, how = 'open', query: string | null = null) =>
    call<T>('launcher_open', { id, how, query }),
  launcherRescan: <T = unknown>() => call<T>('launcher_rescan'),
  launcherDirs: <T = unknown>() => call<T>('launcher_dirs'),
  launcherScanDirs: <T = unknown>() => call<T>('launcher_scan_dirs'),
  launcherSave: <T = unknown>(config: Whole) => call<T>('launcher_save', { config }),
  launcherResolve: <T = unknown>(paths: readonly string[]) => call<T>('launcher_resolve', { paths }),
  folderPeek: <T = unknown>(path: string) => call<T>('folder_peek', { path }),
  openFlashSearch: <T = unknown>() => call<T>('open_flash_search'),
  fileSearch: <T = unknown>(q: string) => call<T>('file_search', { q }),
  fileAct: <T = unknown>(path: string, how: string) => call<T>('file_act', { path, how }),
  fileToNote: <T = unknown>(path: string) => call<T>('file_to_note', { path }),
  everythingStatus: <T = unknown>() => call<T>('everything_status'),
  everythingEnable: <T = unknown>(fromFile = false) => call<T>('everything_enable', { fromFile }),
  everythingDisable: <T = unknown>() => call<T>('everything_disable'),
  everythingOpenTheirs: <T = unknown>() => call<T>('everything_open_theirs'),

  // ---- Two-factor codes ----
  listOtps: <T = unknown>() => call<T>('list_otps'),
  otpRecognize: <T = unknown>(text: string) => call<T>('otp_recognize', { text }),
  /** Reads codes from a picture's bytes (a QR image); sent without headers. */
  otpScan: <T = unknown>(bytes: RawBody) => invokeRaw<T>('otp_scan', bytes),
  addOtps: <T = unknown>(items: readonly Whole[]) => call<T>('add_otps', { items }),
  renameOtp: <T = unknown>(id: number, name: string, acct: string) => call<T>('rename_otp', { id, name, acct }),
  pinOtp: <T = unknown>(id: number, pinned: boolean) => call<T>('pin_otp', { id, pinned }),
  reorderOtps: <T = unknown>(ids: readonly number[]) => call<T>('reorder_otps', { ids }),
  deleteOtp: <T = unknown>(id: number) => call<T>('delete_otp', { id }),
  copyOtp: <T = unknown>(id: number, paste = false) => call<T>('copy_otp', { id, paste }),
  otpSecret: <T = unknown>(id: number) => call<T>('otp_secret', { id }),
  copyOtpSecret: <T = unknown>(id: number, uri = false) => call<T>('copy_otp_secret', { id, uri }),
  takeFlashOtp: <T = unknown>() => call<T>('take_flash_otp'),
  otpBackupExport: <T = unknown>(password: string) => call<T>('otp_backup_export', { password }),
  otpBackupPick: <T = unknown>() => call<T>('otp_backup_pick'),
  otpBackupImport: <T = unknown>(path: string, password: string) => call<T>('otp_backup_import', { path, password }),

  // ---- Export, restore and diagnostics ----
  exportDefault: <T = unknown>() => call<T>('export_default'),
  /** `path` is the suggested path the dialog starts from. */
  exportPick: <T = unknown>(path: string) => call<T>('export_pick', { path }),
  exportAll: <T = unknown>(path: string, withOtp = false) => call<T>('export_all', { path, withOtp }),
  restorePick: <T = unknown>() => call<T>('restore_pick'),
  restorePeek: <T = unknown>(path: string) => call<T>('restore_peek', { path }),
  restoreApply: <T = unknown>(path: string, replace: boolean) => call<T>('restore_apply', { path, replace }),
  diagPrepare: <T = unknown>() => call<T>('diag_prepare'),
  diagExport: <T = unknown>() => call<T>('diag_export'),

  // ---- Sync engine and keys ----
  syncStatus: <T = unknown>() => call<T>('sync_status'),
  /** Pairing from the pages never carries a recovery code: it is always sent as null. */
  syncPair: <T = unknown>(code: string, password: string, name: string, replace: boolean) =>
    call<T>('sync_pair', { code, password, name, replace, recovery: null }),
  syncUnlock: <T = unknown>(password: string, recovery: string | null = null) =>
    call<T>('sync_unlock', { password, recovery }),
  syncNow: <T = unknown>() => call<T>('sync_now'),
  syncNewRecovery: <T = unknown>() => call<T>('sync_new_recovery'),
  syncChangePassword: <T = unknown>(password: string) => call<T>('sync_change_password', { password }),
  syncStop: <T = unknown>() => call<T>('sync_stop'),
  syncInvite: <T = unknown>() => call<T>('sync_invite'),
  listDevices: <T = unknown>() => call<T>('list_devices'),

  // ---- Folder sync and encrypted backup ----
  syncFolderCandidates: <T = unknown>() => call<T>('sync_folder_candidates'),
  syncFolderProbe: <T = unknown>(path: string) => call<T>('sync_folder_probe', { path }),
  syncFolderStart: <T = unknown>(path: string, password: string, name: string, replace: boolean) =>
    call<T>('sync_folder_start', { path, password, name, replace }),
  syncFolderDevices: <T = unknown>() => call<T>('sync_folder_devices'),
  backupStatus: <T = unknown>() => call<T>('backup_status'),
  backupStart: <T = unknown>(path: string, password: string) => call<T>('backup_start', { path, password }),
  backupNow: <T = unknown>() => call<T>('backup_now'),
  backupOff: <T = unknown>() => call<T>('backup_off'),

  // ---- Hosted sync account and phone inbox ----
  /** `code` is the account code. */
  officialJoin: <T = unknown>(code: string, password: string, name: string, replace: boolean) =>
    call<T>('official_join', { code, password, name, replace }),
  officialJoinOn: <T = unknown>(password: string) => call<T>('official_join_on', { password }),
  officialJoinOff: <T = unknown>() => call<T>('official_join_off'),
  officialPhoneStart: <T = unknown>(name: string) => call<T>('official_phone_start', { name }),
  officialPhonePoll: <T = unknown>() => call<T>('official_phone_poll'),
  officialPhoneJoin: <T = unknown>(password: string, name: string, replace: boolean) =>
    call<T>('official_phone_join', { password, name, replace }),
  officialRecover: <T = unknown>(recovery: string, name: string, password = '') =>
    call<T>('official_recover', { recovery, name, password }),
  /** The e-mail text with its outer blanks removed; a blank text clears the address (sent as null). */
  officialEmail: <T = unknown>(email: string) => call<T>('official_email', { email: email.trim() || null }),
  officialDelete: <T = unknown>(password: string) => call<T>('official_delete', { password }),
  officialSupportCode: <T = unknown>() => call<T>('official_support_code'),
  officialAccount: <T = unknown>() => call<T>('official_account'),
  pcList: <T = unknown>() => call<T>('pc_list'),
  pcRevoke: <T = unknown>(id: string) => call<T>('pc_revoke', { id }),
  phoneList: <T = unknown>() => call<T>('phone_list'),
  phoneAdd: <T = unknown>(name: string) => call<T>('phone_add', { name }),
  phoneRevoke: <T = unknown>(id: string) => call<T>('phone_revoke', { id }),
  inboxList: <T = unknown>() => call<T>('inbox_list'),
  inboxDone: <T = unknown>(id: number) => call<T>('inbox_done', { id }),
  inboxDelete: <T = unknown>(id: number) => call<T>('inbox_delete', { id }),

  // ---- Updates, terms, onboarding and AI ----
  updateStatus: <T = unknown>() => call<T>('update_status'),
  updateCheck: <T = unknown>() => call<T>('update_check'),
  updateDownload: <T = unknown>() => call<T>('update_download'),
  updateDismiss: <T = unknown>() => call<T>('update_dismiss'),
  updateInstall: <T = unknown>() => call<T>('update_install'),
  updateNotice: <T = unknown>() => call<T>('update_notice'),
  termsInfo: <T = unknown>() => call<T>('terms_info'),
  termsSeen: <T = unknown>(key: string, version: string) => call<T>('terms_seen', { key, version }),
  onboardInfo: <T = unknown>() => call<T>('onboard_info'),
  onboardOpen: <T = unknown>() => call<T>('onboard_open'),
  onboardDone: <T = unknown>() => call<T>('onboard_done'),
  onboardGuideNote: <T = unknown>(title: string, body: string) => call<T>('onboard_guide_note', { title, body }),
  checklistGet: <T = unknown>() => call<T>('checklist_get'),
  checklistHide: <T = unknown>(hidden: boolean) => call<T>('checklist_hide', { hidden }),
  /** `devices` are the names of the user's computers, so that the AI can tell them from the text. */
  aiParse: <T = unknown>(text: string, devices: readonly string[] = []) => call<T>('ai_parse', { text, devices }),
  aiMorning: <T = unknown>(context: string) => call<T>('ai_morning', { context }),
  /** `settings` is a whole settings record holding the AI fields being tried. */
  aiTest: <T = unknown>(settings: Whole) => call<T>('ai_test', { settings }),
  aiTidyNote: <T = unknown>(title: string, body: string, ask = '') => call<T>('ai_tidy_note', { title, body, ask }),
};

/** The app API's type, for pages and tests that hand it around. */
export type AppApi = typeof appApi;
