import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const shell = vi.hoisted(() => {
  const fake = {
    invoke: vi.fn<(cmd: string, args?: object) => Promise<unknown>>(),
    invokeRaw: vi.fn<(cmd: string, bytes: unknown, headers?: Record<string, string>) => Promise<unknown>>(),
    /** The page zoom the shell module reports (webview.setZoom's factor). */
    zoom: 1,
    pageDevicePixelRatio: (): number => (globalThis as { window?: { devicePixelRatio: number } }).window!.devicePixelRatio * fake.zoom,
  };
  return fake;
});
vi.mock('../shell', () => shell);

import { backEndSource } from '../testing/sources';
import { appApi, type AppApi } from './api';

type Method = keyof AppApi;

/** One call of a method and the command object it must send: the keys in this order, with these values. */
type Row = readonly [method: Method, args: readonly unknown[], command: string, sent: Readonly<Record<string, unknown>>];

const reminder = { id: 3, title: '交房租', due: '2027-03-08 09:00' };
const note = { id: 9, title: '周报', body: '- [ ] 写完' };
const settings = { style: 'calm', ai_key: 'k' };
const launcherConfig = { custom: [], dirs: [] };
const newOtps = [{ name: 'GitHub', secret: 'JBSWY3DPEHPK3PXP' }];

// Every method with the arguments a page passes, and the exact object the back end must receive.
// Rows that leave optional parameters out check the null or default that is sent in their place.
const ROWS: readonly Row[] = [
  // Reminders and scheduling
  ['listReminders', [], 'list_reminders', {}],
  ['saveReminder', [reminder], 'save_reminder', { reminder }],
  ['deleteReminder', [3], 'delete_reminder', { id: 3 }],
  ['reminderAction', [3, 'snooze', '2027-03-08 10:00'], 'reminder_action', { id: 3, action: 'snooze', until: '2027-03-08 10:00' }],
  ['reminderAction', [3, 'done'], 'reminder_action', { id: 3, action: 'done', until: null }],
  ['getQueue', [], 'get_queue', {}],
  ['heldReminders', [], 'held_reminders', {}],
  ['focusBatch', [], 'focus_batch', {}],
  ['reminderChangedOn', [3], 'reminder_changed_on', { id: 3 }],
  ['soundPick', [], 'sound_pick', {}],
  ['getFocus', [], 'get_focus', {}],
  ['setFocus', [true], 'set_focus', { on: true }],
  ['wrapStatus', [], 'wrap_status', {}],
  ['wrapDone', [], 'wrap_done', {}],
  // Notes and attachments
  ['listNotes', [], 'list_notes', {}],
  ['getNote', [9], 'get_note', { id: 9 }],
  ['saveNote', [note], 'save_note', { note, baseBody: null }],
  ['saveNote', [note, '原文'], 'save_note', { note, baseBody: '原文' }],
  ['pinNote', [9, false], 'pin_note', { id: 9, on: false }],
  ['deleteNote', [9], 'delete_note', { id: 9 }],
  ['clearTag', ['work'], 'clear_tag', { tag: 'work', notes: false }],
  ['clearTag', ['nf-2', true], 'clear_tag', { tag: 'nf-2', notes: true }],
  ['setNoteTag', [9, 'nf-2'], 'set_note_tag', { id: 9, tag: 'nf-2' }],
  ['deleteNoteFolder', ['nf-2'], 'delete_note_folder', { id: 'nf-2' }],
  ['listTrash', [], 'list_trash', {}],
  ['trashAction', ['note', 9, 'restore'], 'trash_action', { kind: 'note', id: 9, action: 'restore' }],
  ['emptyTrash', [], 'empty_trash', {}],
  ['linkNoteReminder', [9, 3], 'link_note_reminder', { id: 9, reminderId: 3 }],
  ['reminderToNote', [3, '交房租', '转账', 'nf-2'], 'reminder_to_note', { id: 3, title: '交房租', body: '转账', tag: 'nf-2' }],
  ['noteToReminder', [9, 'work'], 'note_to_reminder', { id: 9, tag: 'work' }],
  ['undoConvert', [true, 3, 9], 'undo_convert', { toNote: true, reminderId: 3, noteId: 9 }],
  ['todoPicsTip', [], 'todo_pics_tip', {}],
  ['todoPicsTipClear', [], 'todo_pics_tip_clear', {}],
  ['listAttachments', [], 'list_attachments', {}],
  ['attachFiles', [['a1.png', 'b2.pdf'], 'note-uid'], 'attach_files', { files: ['a1.png', 'b2.pdf'], noteUid: 'note-uid' }],
  ['getDraft', ['qnote'], 'get_draft', { name: 'qnote' }],
  ['keepDraft', ['note:n-uid', '{"title":"t"}'], 'keep_draft', { name: 'note:n-uid', text: '{"title":"t"}' }],
  ['keepDraft', ['qnote', null], 'keep_draft', { name: 'qnote', text: null }],
  ['attachmentDir', [], 'attachment_dir', {}],
  ['attachReminderPics', [['a1.png'], 'rem-uid'], 'reminder_attach_pics', { files: ['a1.png'], reminderUid: 'rem-uid' }],
  ['dropReminderPic', ['a1.png'], 'reminder_drop_pic', { file: 'a1.png' }],
  ['openAttachment', ['a1.png'], 'open_attachment', { file: 'a1.png' }],
  ['saveAttachmentAs', ['b2.pdf'], 'save_attachment_as', { file: 'b2.pdf' }],
  ['savePng', ['趣布恢复码_2027-03-08.png', 'data:image/png;base64,iVBORw0KGgo='], 'save_png', { name: '趣布恢复码_2027-03-08.png', data: 'iVBORw0KGgo=' }],
  ['savePng', ['card.png', 'iVBORw0KGgo='], 'save_png', { name: 'card.png', data: 'iVBORw0KGgo=' }],
  ['inboxToNote', [12], 'inbox_to_note', { id: 12 }],
  // Desktop shell
  ['openWindow', ['qnote'], 'open_window', { name: 'qnote' }],
  ['openMainNav', ['notes', { noteId: 9, reminderId: 3, sub: 'general', row: 'style', find: '周报' }], 'open_main_nav', { view: 'notes', noteId: 9, reminderId: 3, sub: 'general', row: 'style', find: '周报' }],
  ['openMainNav', ['today'], 'open_main_nav', { view: 'today', noteId: null, reminderId: null, sub: null, row: null, find: null }],
  ['openMainNav', ['notes', { noteId: 9, find: '' }], 'open_main_nav', { view: 'notes', noteId: 9, reminderId: null, sub: null, row: null, find: null }],
  ['takeNav', [], 'take_nav', {}],
  ['mainReset', [], 'main_reset', {}],
  ['takeFlashText', [], 'take_flash_text', {}],
  ['fitWindow', [320], 'fit_window', { height: 320, dpr: 1.25 }],
  ['showQuiet', [], 'show_quiet', {}],
  ['flashMoved', [], 'flash_moved', {}],
  ['flashPosReset', [], 'flash_pos_reset', {}],
  ['widgetShow', [[255, 252, 248, 200]], 'widget_show', { tint: [255, 252, 248, 200], dpr: 1.25 }],
  ['widgetPlace', [], 'widget_place', { reset: false }],
  ['widgetPlace', [true], 'widget_place', { reset: true }],
  ['widgetOff', [], 'widget_off', {}],
  ['widgetGlassOk', [], 'widget_glass_ok', {}],
  ['openNoteWindow', [9], 'open_note_window', { id: 9 }],
  ['noteWindows', [], 'note_windows', {}],
  ['hotkeyNotice', [], 'hotkey_notice', {}],
  ['openUrl', ['https://example.com/a?b=1'], 'open_url', { url: 'https://example.com/a?b=1' }],
  ['openPath', ['/home/me/a.txt'], 'open_path', { path: '/home/me/a.txt' }],
  ['revealPath', ['/home/me/a.txt'], 'reveal_path', { path: '/home/me/a.txt' }],
  ['pickFolder', ['选同步文件夹'], 'pick_folder', { title: '选同步文件夹' }],
  ['pickPath', [true], 'pick_path', { folder: true }],
  // App core, local store and settings
  ['isTestCopy', [], 'is_test_copy', {}],
  ['getSettings', [], 'get_settings', {}],
  ['saveSettings', [settings], 'save_settings', { settings }],
  ['addCategory', ['note_cats', '读书'], 'add_category', { field: 'note_cats', name: '读书' }],
  ['dataPath', [], 'data_path', {}],
  ['dataDirInfo', [], 'data_dir_info', {}],
  ['dataDirPick', [], 'data_dir_pick', {}],
  ['dataDirHomeCheck', [], 'data_dir_home_check', {}],
  ['dataDirMove', ['move', '/data/quibra'], 'data_dir_move', { pick: 'move', dir: '/data/quibra' }],
  ['localBackups', [], 'local_backups', {}],
  // Launcher and file search
  ['launcherList', [], 'launcher_list', {}],
  ['launcherStats', [], 'launcher_stats', {}],
  ['launcherOpen', ['app:calc'], 'launcher_open', { id: 'app:calc', how: 'open', query: null }],
  ['launcherOpen', ['app:calc', 'dir', 'jsq'], 'launcher_open', { id: 'app:calc', how: 'dir', query: 'jsq' }],
  ['launcherRescan', [], 'launcher_rescan', {}],
  ['launcherDirs', [], 'launcher_dirs', {}],
  ['launcherScanDirs', [], 'launcher_scan_dirs', {}],
  ['launcherSave', [launcherConfig], 'launcher_save', { config: launcherConfig }],
  ['launcherResolve', [['/a.desktop']], 'launcher_resolve', { paths: ['/a.desktop'] }],
  ['folderPeek', ['/home/me'], 'folder_peek', { path: '/home/me' }],
  ['openFlashSearch', [], 'open_flash_search', {}],
  ['fileSearch', ['报告'], 'file_search', { q: '报告' }],
  ['fileAct', ['/home/me/报告.docx', 'open'], 'file_act', { path: '/home/me/报告.docx', how: 'open' }],
  ['fileToNote', ['/home/me/a.md'], 'file_to_note', { path: '/home/me/a.md' }],
  ['everythingStatus', [], 'everything_status', {}],
  ['everythingEnable', [], 'everything_enable', { fromFile: false }],
  ['everythingEnable', [true], 'everything_enable', { fromFile: true }],
  ['everythingDisable', [], 'everything_disable', {}],
  ['everythingOpenTheirs', [], 'everything_open_theirs', {}],
  // Two-factor codes
  ['listOtps', [], 'list_otps', {}],
  ['otpRecognize', ['otpauth://totp/x?secret=AB'], 'otp_recognize', { text: 'otpauth://totp/x?secret=AB' }],
  ['addOtps', [newOtps], 'add_otps', { items: newOtps }],
  ['renameOtp', [4, 'GitHub', 'me@example.com'], 'rename_otp', { id: 4, name: 'GitHub', acct: 'me@example.com' }],
  ['pinOtp', [4, true], 'pin_otp', { id: 4, pinned: true }],
  ['reorderOtps', [[4, 2, 7]], 'reorder_otps', { ids: [4, 2, 7] }],
  ['deleteOtp', [4], 'delete_otp', { id: 4 }],
  ['copyOtp', [4], 'copy_otp', { id: 4, paste: false }],
  ['copyOtp', [4, true], 'copy_otp', { id: 4, paste: true }],
  ['otpSecret', [4], 'otp_secret', { id: 4 }],
  ['copyOtpSecret', [4], 'copy_otp_secret', { id: 4, uri: false }],
  ['copyOtpSecret', [4, true], 'copy_otp_secret', { id: 4, uri: true }],
  ['copySyncSecret', ['QBR-1'], 'copy_sync_secret', { text: 'QBR-1' }],
  ['takeFlashOtp', [], 'take_flash_otp', {}],
  ['otpBackupExport', ['pw'], 'otp_backup_export', { password: 'pw' }],
  ['otpBackupPick', [], 'otp_backup_pick', {}],
  ['otpBackupImport', ['/b.qb2fa', 'pw'], 'otp_backup_import', { path: '/b.qb2fa', password: 'pw' }],
  // Export, restore and diagnostics
  ['exportDefault', [], 'export_default', {}],
  ['exportPick', ['/home/me/趣布.zip'], 'export_pick', { path: '/home/me/趣布.zip' }],
  ['exportAll', ['/home/me/趣布.zip'], 'export_all', { path: '/home/me/趣布.zip', withOtp: false }],
  ['exportAll', ['/home/me/趣布.zip', true], 'export_all', { path: '/home/me/趣布.zip', withOtp: true }],
  ['restorePick', [], 'restore_pick', {}],
  ['restorePeek', ['/home/me/趣布.zip'], 'restore_peek', { path: '/home/me/趣布.zip' }],
  ['restoreApply', ['/home/me/趣布.zip', false], 'restore_apply', { path: '/home/me/趣布.zip', replace: false }],
  ['diagPrepare', [], 'diag_prepare', {}],
  ['diagExport', [], 'diag_export', {}],
  // Sync engine and keys
  ['syncStatus', [], 'sync_status', {}],
  ['syncPair', ['quibra://pair', 'pw', '书房', true], 'sync_pair', { code: 'quibra://pair', password: 'pw', name: '书房', replace: true, recovery: null }],
  ['syncUnlock', ['pw'], 'sync_unlock', { password: 'pw', recovery: null }],
  ['syncUnlock', ['', 'ABCD-EFGH'], 'sync_unlock', { password: '', recovery: 'ABCD-EFGH' }],
  ['syncNow', [], 'sync_now', {}],
  ['syncNewRecovery', [], 'sync_new_recovery', {}],
  ['syncChangePassword', ['new-pw'], 'sync_change_password', { password: 'new-pw' }],
  ['syncStop', [], 'sync_stop', {}],
  ['syncInvite', [], 'sync_invite', {}],
  ['listDevices', [], 'list_devices', {}],
  // Folder sync and encrypted backup
  ['syncFolderCandidates', [], 'sync_folder_candidates', {}],
  ['syncFolderProbe', ['/cloud/趣布'], 'sync_folder_probe', { path: '/cloud/趣布' }],
  ['syncFolderStart', ['/cloud/趣布', 'pw', '书房', false], 'sync_folder_start', { path: '/cloud/趣布', password: 'pw', name: '书房', replace: false }],
  ['syncFolderDevices', [], 'sync_folder_devices', {}],
  ['backupStatus', [], 'backup_status', {}],
  ['backupStart', ['/backup', 'pw'], 'backup_start', { path: '/backup', password: 'pw' }],
  ['backupNow', [], 'backup_now', {}],
  ['backupOff', [], 'backup_off', {}],
  // Hosted sync account and phone inbox
  ['officialJoin', ['A1B2', 'pw', '书房', false], 'official_join', { code: 'A1B2', password: 'pw', name: '书房', replace: false }],
  ['officialJoinOn', ['pw'], 'official_join_on', { password: 'pw' }],
  ['officialJoinOff', [], 'official_join_off', {}],
  ['officialPhoneStart', ['书房'], 'official_phone_start', { name: '书房' }],
  ['officialPhonePoll', [], 'official_phone_poll', {}],
  ['officialPhoneJoin', ['pw', '书房', true], 'official_phone_join', { password: 'pw', name: '书房', replace: true }],
  ['officialRecover', ['ABCD-EFGH', '书房'], 'official_recover', { recovery: 'ABCD-EFGH', name: '书房', password: '' }],
  ['officialRecover', ['ABCD-EFGH', '书房', 'pw'], 'official_recover', { recovery: 'ABCD-EFGH', name: '书房', password: 'pw' }],
  ['officialEmail', ['  me@example.com \n'], 'official_email', { email: 'me@example.com' }],
  ['officialEmail', [' \t '], 'official_email', { email: null }],
  ['officialDelete', ['pw'], 'official_delete', { password: 'pw' }],
  ['officialSupportCode', [], 'official_support_code', {}],
  ['officialAccount', [], 'official_account', {}],
  ['pcList', [], 'pc_list', {}],
  ['pcRevoke', ['pc-7'], 'pc_revoke', { id: 'pc-7' }],
  ['phoneList', [], 'phone_list', {}],
  ['phoneAdd', ['小米'], 'phone_add', { name: '小米' }],
  ['phoneRevoke', ['ph-2'], 'phone_revoke', { id: 'ph-2' }],
  ['inboxList', [], 'inbox_list', {}],
  ['inboxDone', [12], 'inbox_done', { id: 12 }],
  ['inboxDelete', [12], 'inbox_delete', { id: 12 }],
  // Updates, terms, onboarding and AI
  ['updateStatus', [], 'update_status', {}],
  ['updateCheck', [], 'update_check', {}],
  ['updateDownload', [], 'update_download', {}],
  ['updateDismiss', [], 'update_dismiss', {}],
  ['updateInstall', [], 'update_install', {}],
  ['updateNotice', [], 'update_notice', {}],
  ['termsInfo', [], 'terms_info', {}],
  ['termsSeen', ['privacy', '2027-01'], 'terms_seen', { key: 'privacy', version: '2027-01' }],
  ['onboardInfo', [], 'onboard_info', {}],
  ['onboardOpen', [], 'onboard_open', {}],
  ['onboardDone', [], 'onboard_done', {}],
  ['onboardGuideNote', ['上手指南', '正文'], 'onboard_guide_note', { title: '上手指南', body: '正文' }],
  ['checklistGet', [], 'checklist_get', {}],
  ['checklistHide', [true], 'checklist_hide', { hidden: true }],
  ['aiParse', ['明天9点开会'], 'ai_parse', { text: '明天9点开会', devices: [] }],
  ['aiParse', ['明天9点开会', ['书房', '公司']], 'ai_parse', { text: '明天9点开会', devices: ['书房', '公司'] }],
  ['aiMorning', ['今天有 3 件事'], 'ai_morning', { context: '今天有 3 件事' }],
  ['aiTest', [settings], 'ai_test', { settings }],
  ['aiTidyNote', ['周报', '正文'], 'ai_tidy_note', { title: '周报', body: '正文', ask: '' }],
  ['aiTidyNote', ['周报', '正文', '分条'], 'ai_tidy_note', { title: '周报', body: '正文', ask: '分条' }],
];

/** The three raw-body methods: bytes in, headers (or none) out. */
type RawRow = readonly [method: Method, args: readonly unknown[], command: string, headers: Readonly<Record<string, string>> | undefined];

const bytes = new Uint8Array([137, 80, 78, 71]);

const RAW_ROWS: readonly RawRow[] = [
  ['saveAttachment', [bytes, 'application/pdf', 'note-uid', '会议 记录 100%.pdf'], 'save_attachment', {
    'x-mime': 'application/pdf',
    'x-note': 'note-uid',
    'x-name': '%E4%BC%9A%E8%AE%AE%20%E8%AE%B0%E5%BD%95%20100%25.pdf',
  }],
  // The quick-note page stores files before its note exists; pasted pictures have no name.
  ['saveAttachment', [bytes, 'image/png', ''], 'save_attachment', { 'x-mime': 'image/png', 'x-note': '', 'x-name': '' }],
  ['addReminderPic', [bytes, 'image/jpeg', 'rem-uid', 'a&b=c.jpg'], 'reminder_add_pic', {
    'x-mime': 'image/jpeg',
    'x-reminder': 'rem-uid',
    'x-name': 'a%26b%3Dc.jpg',
  }],
  ['addReminderPic', [bytes, 'image/png', 'rem-uid'], 'reminder_add_pic', { 'x-mime': 'image/png', 'x-reminder': 'rem-uid', 'x-name': '' }],
  ['otpScan', [bytes], 'otp_scan', undefined],
];

function callMethod(method: Method, args: readonly unknown[]): Promise<unknown> {
  return (appApi[method] as (...a: readonly unknown[]) => Promise<unknown>)(...args);
}

beforeEach(() => {
  shell.invoke.mockReset().mockResolvedValue(null);
  shell.invokeRaw.mockReset().mockResolvedValue(null);
  vi.stubGlobal('window', { devicePixelRatio: 1.25 });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('appApi sends each command with exactly its keys', () => {
  it.each(ROWS.map((row, i) => [i, ...row] as const))('#%i %s', async (_i, method, args, command, sent) => {
    await callMethod(method, args);
    expect(shell.invokeRaw).not.toHaveBeenCalled();
    expect(shell.invoke).toHaveBeenCalledTimes(1);
    const [gotCommand, gotArgs] = shell.invoke.mock.calls[0]!;
    expect(gotCommand).toBe(command);
    // A command without arguments is called with its name alone; `invoke` then posts {} (see shell.test.ts).
    expect(Object.keys(gotArgs ?? {})).toEqual(Object.keys(sent));
    expect(gotArgs ?? {}).toStrictEqual(sent);
  });

  it.each(RAW_ROWS.map((row, i) => [i, ...row] as const))('raw #%i %s', async (_i, method, args, command, headers) => {
    await callMethod(method, args);
    expect(shell.invoke).not.toHaveBeenCalled();
    expect(shell.invokeRaw).toHaveBeenCalledTimes(1);
    const [gotCommand, gotBytes, gotHeaders] = shell.invokeRaw.mock.calls[0]!;
    expect(gotCommand).toBe(command);
    expect(gotBytes).toBe(bytes);
    expect(gotHeaders === undefined ? undefined : Object.keys(gotHeaders)).toEqual(headers && Object.keys(headers));
    expect(gotHeaders).toStrictEqual(headers);
  });

  it('carries a file name through x-name whole, whatever characters it has', async () => {
    for (const name of ['会议 记录 100%.pdf', 'a+b #1?.txt', '%E4%BC%9A.txt', 'naïve — 📎.png']) {
      shell.invokeRaw.mockClear();
      await appApi.saveAttachment(bytes, 'text/plain', 'n', name);
      const header = shell.invokeRaw.mock.calls[0]![2]!['x-name']!;
      expect(header).toMatch(/^[\x21-\x7e]*$/); // a valid header value: printable ASCII only
      expect(decodeURIComponent(header)).toBe(name);
    }
  });

  it('sends the device-pixel ratio the page has at the time of the call', async () => {
    vi.stubGlobal('window', { devicePixelRatio: 2 });
    await appApi.fitWindow(100);
    await appApi.widgetShow([0, 0, 0, 0]);
    expect(shell.invoke.mock.calls.map((c) => (c[1] as { dpr: number }).dpr)).toEqual([2, 2]);
  });

  it('counts the page zoom into the ratio, as a browser zoom would report it', async () => {
    vi.stubGlobal('window', { devicePixelRatio: 2 });
    shell.zoom = 1.1;
    try {
      await appApi.fitWindow(100);
    } finally {
      shell.zoom = 1;
    }
    expect((shell.invoke.mock.calls[0]![1] as { dpr: number }).dpr).toBeCloseTo(2.2);
  });
});

describe('appApi answers', () => {
  it('resolves with the command result as it came', async () => {
    const list = [{ id: 1 }, { id: 2 }];
    shell.invoke.mockResolvedValueOnce(list);
    await expect(appApi.listReminders()).resolves.toBe(list);
    shell.invokeRaw.mockResolvedValueOnce('a1b2.png');
    await expect(appApi.saveAttachment(bytes, 'image/png', 'n')).resolves.toBe('a1b2.png');
  });

  // The test zone is China's (UTC+8); the server writes UTC.
  it.each([
    ['syncInvite', 'sync_invite', { code: 'quibra://h:1/k/t', expires_at: '2026-12-18 23:53' }, { code: 'quibra://h:1/k/t', expires_at: '2026-12-19 07:53' }],
    ['officialPhoneStart', 'official_phone_start', { code: '12345678', words: '春夏秋冬', expires_at: '2026-12-17 23:58' }, { code: '12345678', words: '春夏秋冬', expires_at: '2026-12-18 07:58' }],
    ['officialSupportCode', 'official_support_code', { code: '123456', expires_at: '2026-12-18 00:03' }, { code: '123456', expires_at: '2026-12-18 08:03' }],
    ['pcList', 'pc_list', [{ id: 'a', name: 'A', me: true, created_at: '2026-12-17 23:52:00', last_seen: null }], [{ id: 'a', name: 'A', me: true, created_at: '2026-12-18 07:52:00', last_seen: null }]],
    ['phoneList', 'phone_list', [{ id: 'p', name: 'P', created_at: '2026-12-17 23:52:00', last_seen: '2026-12-18 00:00:01' }], [{ id: 'p', name: 'P', created_at: '2026-12-18 07:52:00', last_seen: '2026-12-18 08:00:01' }]],
  ] as const)('%s hands over the server’s UTC times as local ones', async (method, command, answer, local) => {
    shell.invoke.mockResolvedValueOnce(structuredClone(answer));
    await expect(callMethod(method, method === 'officialPhoneStart' ? ['书房'] : [])).resolves.toEqual(local);
    expect(shell.invoke.mock.calls[0]![0]).toBe(command);
  });

  it.each([
    ['a sentence of the back end', '这条提醒已经不在了'],
    ['a refusal of the shell', 'Command held_reminders not allowed by ACL'],
    ['an unknown command', 'Command list_reminders not found'],
  ])('rejects with %s unchanged', async (_what, failure) => {
    shell.invoke.mockRejectedValueOnce(failure);
    await expect(appApi.heldReminders()).rejects.toBe(failure);
    shell.invokeRaw.mockRejectedValueOnce(failure);
    await expect(appApi.otpScan(bytes)).rejects.toBe(failure);
  });
});

/** The back end's commands and their argument keys, read from its command table, and how many rows it has. */
async function backEndCommands(): Promise<{ commands: Map<string, string[]>; rows: number }> {
  const text = await backEndSource('core/command_table.cpp');
  const commands = new Map<string, string[]>();
  for (const match of text.matchAll(/^\s*\{"([a-z_0-9]+)", \{(.*)\}, Runs::\w+\},$/gm)) {
    const keys = [...match[2]!.matchAll(/\{"([A-Za-z]*)", ArgKind::(\w+)/g)].map((k) => (k[2] === 'Raw' ? '<raw>' : k[1]!));
    commands.set(match[1]!, keys);
  }
  return { commands, rows: text.match(/Runs::/g)?.length ?? 0 };
}

describe('appApi and the back end agree', () => {
  it('has exactly one method per back-end command, sending the command table keys', async () => {
    const { commands, rows } = await backEndCommands();
    // Every row of the table was read, once: a row the pattern missed would go unchecked.
    expect(rows).toBeGreaterThan(0);
    expect(commands.size).toBe(rows);

    // Which command each method calls, and with which keys, as the rows above exercise them.
    const methods = new Map<Method, { command: string; keys: string[] }>();
    for (const [method, args] of ROWS) {
      shell.invoke.mockClear();
      await callMethod(method, args);
      const [command, sent] = shell.invoke.mock.calls[0]!;
      methods.set(method, { command, keys: Object.keys(sent ?? {}) });
    }
    for (const [method, args] of RAW_ROWS) {
      shell.invokeRaw.mockClear();
      await callMethod(method, args);
      methods.set(method, { command: shell.invokeRaw.mock.calls[0]![0], keys: ['<raw>'] });
    }
    expect([...methods.keys()].sort()).toEqual(Object.keys(appApi).sort());

    const byCommand = new Map<string, Method[]>();
    for (const [method, { command }] of methods) byCommand.set(command, [...(byCommand.get(command) ?? []), method]);
    const problems: string[] = [];
    for (const [command, keys] of commands) {
      const found = byCommand.get(command) ?? [];
      if (found.length !== 1) problems.push(`${command}: ${found.length} methods (${found.join(', ')})`);
      else if (methods.get(found[0]!)!.keys.join(',') !== keys.join(',')) {
        problems.push(`${command}: sends [${methods.get(found[0]!)!.keys.join(', ')}], the table reads [${keys.join(', ')}]`);
      }
    }
    for (const command of byCommand.keys()) if (!commands.has(command)) problems.push(`${command}: not a back-end command`);
    expect(problems).toEqual([]);
  });
});
