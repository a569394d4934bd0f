// What each back-end command answers, as the pages receive it: the shared records (records.ts), lists of them,
// small answer records, and null where the command answers null (a command that only acts). The keys are exactly
// the commands of the back end's table (command-table.ts); api.ts checks that at the type level.
//
// Times are local-time texts; counts are whole numbers.
import type { TagDef } from './categories';
import type { Note, Reminder, Settings } from './records';

/** The focus state: manual focus on, automatic quiet on, quiet now in effect, number of reminders held. */
export interface FocusStatus {
  manual: boolean;
  auto: boolean;
  active: boolean;
  held: number;
}

/** Where the main window is sent to; every part not given is null. */
export interface PendingNav {
  view: string;
  noteId: number | null;
  reminderId: number | null;
  /** A sub-view, such as a settings section. */
  sub: string | null;
  /** A row inside the view to show once. */
  row: string | null;
  /** A search text. */
  find: string | null;
}

/** The check of a data folder the user chose; `kind` empty = not usable (`msg` says why), "quibra" = holds data. */
export interface DirChoice {
  pick: string;
  dir: string;
  kind: string;
  msg: string;
  /** Bytes of the current data that would move. */
  size: number;
}

/** One attachment row as `list_attachments` lists it. */
export interface AttachmentEntry {
  uid: string;
  file: string;
  name: string;
  mime: string;
  size: number;
  /** The file is on this computer. */
  local: boolean;
  only_on: string | null;
}

/** One app-index entry of the launcher. */
export interface LauncherEntry {
  id: string;
  name: string;
  /** "app", "store", "scan", "desk", or for the user's own entries "link", "folder", "file". */
  kind: string;
  path: string;
  /** Per name segment, every lower-case reading. */
  pys: string[][];
  /** An image address, or empty. */
  icon: string;
  junk: boolean;
  missing: boolean;
  runs: number;
  /** A desktop entry in the "System" or "Settings" menu category: one of the desktop's own tools. */
  system: boolean;
}

/** One file-search hit; `modified` is "%Y-%m-%d %H:%M". */
export interface FileHit {
  path: string;
  name: string;
  dir: string;
  folder: boolean;
  size: number | null;
  /** Local time "%Y-%m-%d %H:%M"; null when the engine gave none. */
  modified: string | null;
}

/** One scanned program folder: whether it exists, the programs found and those left out. */
export interface ScanDir {
  dir: string;
  found: boolean;
  got: string[];
  skipped: string[];
}

/** One stored two-factor code as listed, with its current and next code. */
export interface OtpItem {
  id: number;
  name: string;
  acct: string;
  digits: number;
  period: number;
  algo: string;
  pinned: boolean;
  pos: number;
  used_at: string | null;
  code: string;
  next: string;
  left_ms: number;
}

/** What a link, a text or a QR picture holds in two-factor codes. */
export interface OtpFound {
  items: { name: string; acct: string; secret: string; digits: number; period: number; algo: string; code: string; exists: boolean }[];
  skipped: string[];
  /** The text was a bare secret. */
  bare: boolean;
}

/** The sync state as the tray and the pages see it. */
export interface SyncStatus {
  /** "off", "locked", "connecting", "keys_retry", "keys_lost", "online", "offline" or "outdated". */
  state: string;
  kind: string;
  server: string;
  folder: string;
  error: string;
  official: boolean;
  account: Account | null;
  held_files: number;
  only_here_files: number;
  need_setup: boolean;
  refused: boolean;
  need_recovery: boolean;
  device: string;
  last_online: string | null;
  default_name: string;
}

/** The hosted-service account of the sync space. */
export interface Account {
  /** The account belongs to the hosted service. */
  official: boolean;
  /** The space id, beginning "S-". */
  space: string;
  /** Bytes stored and allowed; a quota of 0 = no limit. */
  used: number;
  quota: number;
  /** "near_full", "full", or null when there is room. */
  storage: string | null;
  devices: number;
  max_devices: number;
  /** Largest picture and file in bytes; 0 = no limit. */
  max_image: number;
  max_file: number;
  /** Absent when the service does not offer it. */
  email?: string | null;
  /** Joining with a code and the sync password is on; absent when not offered. */
  join?: boolean;
  /** The user turned joining with a code off. */
  join_off: boolean;
}

/** One item a phone left in the inbox; `images` are the file names of its stored attachments. */
export interface InboxItem {
  id: number;
  uid: string;
  /** The phone's name. */
  phone: string;
  received_at: string;
  sent_at: string | null;
  text: string;
  images: string[];
}

/** A folder that folder sync could use: "space" holds synced data, "empty", or "bad" (`error` says why). */
export interface FolderProbe {
  state: string;
  dir: string;
  devices: number;
  error: string;
}

/** The encrypted backup into a folder. */
export interface BackupStatus {
  on: boolean;
  dir: string;
  last: string;
  error: string;
}

/** The updater's state. */
export interface UpdateState {
  /** "idle", "checking", "available", "downloading", "ready" or "too_old". */
  state: string;
  current: string;
  version: string;
  notes: string;
  date: string;
  size: number;
  got: number;
  checking: boolean;
  error: string;
  checked_at: string;
  too_old: boolean;
  dismissed: boolean;
}

/** One terms document: the date of its last change, the notice of a coming version, whether the change is in force. */
export interface TermsDoc {
  recent: string | null;
  notice: { version: string; effective: string; summary: string } | null;
  started: boolean;
}

/** The onboarding checklist. */
export interface Checklist {
  items: { id: string; done: boolean }[];
  done: number;
  total: number;
  hidden: boolean;
}

/** A code that expires; the back end passes the server's UTC expiry on, and appApi hands it over as local time. */
export interface ExpiringCode {
  code: string;
  expires_at: string;
}

/** A device of the sync space; times as for ExpiringCode, `last_seen` null when it was never seen. */
export interface DeviceEntry {
  id: string;
  name: string;
  created_at: string;
  last_seen: string | null;
}

/** Every command's answer. */
export interface CommandAnswers {
  // ---- App core, local store and settings ----
  is_test_copy: boolean;
  add_category: TagDef;
  data_dir_home_check: DirChoice;
  data_dir_info: { dir: string; home: string; custom: boolean; notice: string | null };
  data_dir_move: null;
  data_dir_pick: DirChoice | null;
  data_path: string;
  get_settings: Settings;
  local_backups: { dir: string; last: string } | null;
  save_settings: null;

  // ---- Reminders and scheduling ----
  delete_reminder: null;
  focus_batch: number[];
  get_focus: FocusStatus;
  get_queue: Reminder[];
  held_reminders: Reminder[];
  list_reminders: Reminder[];
  reminder_action: Reminder;
  /** The name of the device that last changed it; null when that was this computer. */
  reminder_changed_on: string | null;
  save_reminder: Reminder;
  set_focus: FocusStatus;
  /** The stored sound's full path; null when cancelled. */
  sound_pick: string | null;
  wrap_done: null;
  wrap_status: boolean;

  // ---- Notes and attachments ----
  attach_files: null;
  attachment_dir: string;
  /** The number of rows that lost the tag. */
  clear_tag: number;
  delete_note: null;
  /** The number of notes that lost the folder. */
  delete_note_folder: number;
  /** The number of entries purged. */
  empty_trash: number;
  /** The draft kept under the name, or null. */
  get_draft: string | null;
  get_note: Note | null;
  /** The new note's id. */
  inbox_to_note: number;
  keep_draft: null;
  link_note_reminder: null;
  list_attachments: AttachmentEntry[];
  list_notes: Note[];
  list_trash: { reminders: Reminder[]; notes: Note[]; otps: { id: number; name: string; acct: string; deleted_at: string }[] };
  note_to_reminder: Reminder;
  /** True when the file was shown in its folder, false when it was opened with its program. */
  open_attachment: boolean;
  pin_note: null;
  /** The picture's file name. */
  reminder_add_pic: string;
  reminder_attach_pics: null;
  reminder_drop_pic: null;
  reminder_to_note: Note;
  /** The stored file name. */
  save_attachment: string;
  /** The chosen path; null when cancelled. */
  save_attachment_as: string | null;
  save_note: Note;
  save_png: string | null;
  set_note_tag: null;
  todo_pics_tip: number;
  todo_pics_tip_clear: null;
  trash_action: null;
  undo_convert: null;

  // ---- Desktop shell ----
  fit_window: null;
  flash_moved: null;
  flash_pos_reset: null;
  hotkey_notice: string | null;
  main_reset: null;
  note_windows: number[];
  open_main_nav: null;
  open_note_window: null;
  open_path: null;
  open_url: null;
  open_window: null;
  pick_folder: string | null;
  pick_path: string | null;
  reveal_path: null;
  show_quiet: null;
  take_flash_text: string | null;
  take_nav: PendingNav | null;
  widget_glass_ok: boolean;
  widget_off: null;
  widget_place: null;
  /** Whether the glass look is on. */
  widget_show: boolean;

  // ---- Launcher and file search ----
  everything_disable: null;
  everything_enable: null;
  everything_open_theirs: null;
  everything_status: { engine: string; ours: boolean; service: boolean; theirs: boolean; urls: string[] };
  file_act: null;
  /** `idle`: where the user's own index program is, when it is installed but did not answer; else null. */
  file_search: { engine: string; hits: FileHit[]; idle: string | null };
  /** The new note's id. */
  file_to_note: number;
  /** `total` counts every visible entry; `files` are the six changed last; `modified` in Unix milliseconds. */
  folder_peek: { total: number; files: { name: string; path: string; dir: boolean; modified: number }[] };
  launcher_dirs: ScanDir[];
  launcher_list: LauncherEntry[];
  launcher_open: null;
  launcher_rescan: null;
  /** The user's own entries for the usable paths, shortcuts resolved to their targets. */
  launcher_resolve: { name: string; target: string; args?: string }[];
  launcher_save: null;
  launcher_scan_dirs: ScanDir[];
  launcher_stats: {
    n: Record<string, number>;
    last: Record<string, number>;
    q: Record<string, [string, number]>;
  };
  open_flash_search: null;

  // ---- Two-factor codes ----
  add_otps: { ids: number[]; skipped: number };
  copy_otp: null;
  copy_otp_secret: null;
  copy_sync_secret: null;
  delete_otp: null;
  list_otps: { items: OtpItem[]; clock_off: number | null };
  otp_backup_export: string | null;
  otp_backup_import: { ids: number[]; skipped: number };
  otp_backup_pick: string | null;
  otp_recognize: OtpFound | null;
  otp_scan: OtpFound | null;
  otp_secret: { name: string; acct: string; secret: string; uri: string };
  pin_otp: null;
  rename_otp: null;
  reorder_otps: null;
  take_flash_otp: boolean;

  // ---- Export, restore and diagnostics ----
  diag_export: string;
  diag_prepare: { name: string; path: string; desc: string }[];
  export_all: { path: string; reminders: number; notes: number; attachments: number; otps: number; missing: string[] };
  export_default: string;
  export_pick: string | null;
  restore_apply: { reminders: number; notes: number; attachments: number; backup: string | null };
  restore_peek: {
    app: string;
    format: number;
    version: string;
    exported_at: string;
    reminders: number;
    notes: number;
    attachments: number;
    sync_on: boolean;
  };
  restore_pick: string | null;

  // ---- Sync engine and keys ----
  list_devices: { uid: string; name: string; me: boolean }[];
  sync_change_password: null;
  sync_invite: ExpiringCode;
  sync_new_recovery: string;
  sync_now: null;
  /** A recovery code to show once, or null. */
  sync_pair: string | null;
  sync_status: SyncStatus;
  sync_stop: null;
  sync_unlock: string | null;

  // ---- Folder sync and encrypted backup ----
  backup_now: BackupStatus;
  backup_off: null;
  backup_start: BackupStatus;
  backup_status: BackupStatus;
  sync_folder_candidates: { label: string; path: string; probe: FolderProbe }[];
  sync_folder_devices: { name: string; last_seen: string; me: boolean }[];
  sync_folder_probe: FolderProbe;
  sync_folder_start: null;

  // ---- Hosted sync account and phone inbox ----
  inbox_delete: null;
  inbox_done: null;
  inbox_list: InboxItem[];
  official_account: Account;
  official_delete: null;
  official_email: Account;
  official_join: null;
  official_join_off: null;
  official_join_on: null;
  official_phone_join: null;
  /** True once the phone allowed the join. */
  official_phone_poll: boolean;
  official_phone_start: ExpiringCode & { words: string };
  official_recover: null;
  official_support_code: ExpiringCode;
  pc_list: (DeviceEntry & { me: boolean })[];
  pc_revoke: null;
  phone_add: { url: string; ca_url: string; fingerprint: string };
  phone_list: DeviceEntry[];
  phone_revoke: null;

  // ---- Updates, terms, onboarding and AI ----
  ai_morning: string;
  /** The AI's items as it wrote them; the page checks every field itself. */
  ai_parse: { items: Readonly<Record<string, unknown>>[] };
  ai_test: string;
  ai_tidy_note: { title: string; body: string };
  checklist_get: Checklist;
  checklist_hide: Checklist;
  onboard_done: null;
  onboard_guide_note: null;
  onboard_info: {
    first: boolean;
    flash: string;
    flash_ok: boolean;
    moved_from: string | null;
    sync_on: boolean;
    backup: boolean;
  };
  onboard_open: null;
  terms_info: { terms: TermsDoc; privacy: TermsDoc; sync_terms: TermsDoc };
  terms_seen: null;
  update_check: UpdateState;
  update_dismiss: null;
  update_download: null;
  update_install: null;
  /** Once after an update the text "趣布已经更新到 " and the version; else null or empty. */
  update_notice: string | null;
  update_status: UpdateState;
}
