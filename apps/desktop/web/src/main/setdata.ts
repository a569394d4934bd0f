// The settings' data section (trash entry, export, restore, 2FA backup, the daily local backup, the data folder
// and its move) and about section (version and updates, the release notes, help links, the onboarding checklist,
// documents, diagnostics, licences).
import { mascotHead } from '../mascot';
import {
  appApi, appVersion, checkHtml, errorText, escapeHtml, isOn, listen, openDialog, parseDateTime, progressHtml,
  queryOne, radioHtml, setOn, type DialogHandle, type UpdateState,
} from '../util';
import { backupTime, moveSize } from './datatexts';
import { TERMS_URLS } from './search';
import { SYNC_TERMS_SUB } from './setcat';
import {
  SET, actButton, card, defineSection, drawSettings, groupHead, row, sectionHead, setBanner, settingSwitch, settingsShown,
} from './settings';
import { S, hooks, toast, tryToast } from './state';

function modal(): HTMLElement {
  return queryOne('#modal')!;
}

function errLine(id = 'dlg-err'): string {
  return `<p class="smsg err" id="${id}" role="alert"></p>`;
}

function setErr(dlg: DialogHandle, text: string, id = 'dlg-err'): void {
  const line = dlg.root.querySelector(`#${id}`);
  if (line) line.textContent = text;
}

/** The dialog after something was written: the path, "打开所在文件夹" and "好了". */
function writtenDialog(title: string, path: string, o: { text?: string; extra?: string } = {}): void {
  const done = openDialog(modal(), {
    title,
    ...(o.text ? { text: o.text } : {}),
    body: `<code class="pathline">${escapeHtml(path)}</code>${o.extra ?? ''}`,
    actions: [
      { label: '打开所在文件夹', act: 'reveal' },
      { label: '好了', act: 'ok', kind: 'pri', close: true, focus: true },
    ],
  });
  done.root.querySelector('[data-act="reveal"]')?.addEventListener('click', () => void tryToast(appApi.revealPath(path)));
}

/**
 * Runs a dialog's long command: the dialog is sticky and the button shows the busy text meanwhile; a failure
 * unlocks both and shows its text (after the prefix) in the error line. Answers whether the work succeeded.
 */
async function stickyRun(dlg: DialogHandle, button: HTMLButtonElement, busy: string, work: () => Promise<unknown>, prefix = ''): Promise<boolean> {
  const label = button.textContent ?? '';
  dlg.sticky = true;
  button.disabled = true;
  button.textContent = busy;
  try {
    await work();
    return true;
  } catch (err) {
    dlg.sticky = false;
    button.disabled = false;
    button.textContent = label;
    setErr(dlg, `${prefix}${errorText(err)}`);
    return false;
  }
}

function trashCount(): number {
  return S.trash.reminders.length + S.trash.notes.length + S.trash.otps.length;
}

// ---- Data ----------------------------------------------------------------------------------------------------------

let dirInfo: Awaited<ReturnType<typeof appApi.dataDirInfo>> | null = null;

defineSection('data', {
  async build() {
    const [info, backups] = await Promise.all([appApi.dataDirInfo().catch(() => null), appApi.localBackups().catch(() => null)]);
    dirInfo = info;
    const n = trashCount();
    let html = sectionHead('数据', '提醒和笔记都存在这台电脑上；每天自动备份一份，保留最近 7 天。');
    if (info?.notice) html += setBanner(info.notice.includes('没搬成') ? 'err' : 'ok', { text: info.notice });
    html += card(
      row('trash', actButton('打开', 'trash'), { sub: n ? `${n} 条，放满 30 天后自动彻底删除` : '空的' }) +
        row('export', actButton('导出…', 'export')) +
        row('restore', actButton('选择导出包…', 'restore')) +
        row('otp_backup', actButton('导出备份', 'otp-backup')) +
        row('otp_restore', actButton('选文件…', 'otp-restore')) +
        row('autobackup', backups ? actButton('打开文件夹', 'backups', { data: { dir: backups.dir } }) : '', {
          sub: `${backups?.last ? `最近一次：${backupTime(backups.last, new Date())}` : '还没备份过，今天晚些时候会备份一份'} · 留 7 天`,
        }) +
        (info
          ? row(
              'data_dir',
              actButton('打开', 'dir-open') + (info.custom ? actButton('搬回默认位置', 'dir-home') : '') + actButton('换一个文件夹', 'dir-pick'),
              { local: true, sub: `${info.dir}${info.custom ? '' : '（默认位置）'}` },
            )
          : ''),
    );
    return html;
  },
  async act(act, el) {
    if (act === 'trash') hooks.go('trash');
    else if (act === 'export') await exportAll();
    else if (act === 'restore') await restore();
    else if (act === 'otp-backup') otpBackup();
    else if (act === 'otp-restore') await otpRestore();
    else if (act === 'backups') await tryToast(appApi.openPath(el.dataset['dir'] ?? ''));
    else if (act === 'dir-open') {
      const path = await tryToast(appApi.dataPath());
      if (path) await tryToast(appApi.revealPath(path));
    } else if (act === 'dir-pick') await moveFolder(false);
    else if (act === 'dir-home') await moveFolder(true);
  },
});

async function moveFolder(back: boolean): Promise<void> {
  let choice;
  try {
    choice = back ? await appApi.dataDirHomeCheck() : await appApi.dataDirPick();
  } catch (e) {
    toast(errorText(e));
    return;
  }
  if (!choice) return;
  if (!choice.kind) {
    openDialog(modal(), { title: '这里不行', text: choice.msg, actions: [{ label: '关掉', act: 'close', close: true, focus: true }] });
    return;
  }
  const current = dirInfo?.dir ?? '';
  const quibra = choice.kind === 'quibra';
  const title = quibra ? '那里已经有趣布的数据' : back ? '把数据搬回默认位置？' : '把数据搬到这里？';
  const text = quibra
    ? `<p>${escapeHtml(`${choice.dir} 里已经有趣布的数据（比如重装系统前用的）。换过去以后用那里的提醒和笔记；现在这份不动，还留在 ${current}。`)}</p>` +
      setBanner('warn', { text: '开着同步的话，两份数据不一样时会合到一起' })
    : `<p>${escapeHtml(`要搬到：${choice.dir}`)}<br>${escapeHtml(`现在的数据一共 ${moveSize(choice.size)}。点「搬过去」以后趣布先关掉，搬好了自己重新打开，数据多的话要等一会儿。原来那里搬完就删掉，只留一个小文件记着搬到哪了。`)}</p>`;
  const action = quibra ? '换过去' : back ? '搬回去' : '搬过去';
  const dlg = openDialog(modal(), {
    title,
    body: `${text}<p>同步不受影响：同步的钥匙存在这台电脑上趣布自己的密钥文件里，不跟着数据文件夹搬。</p>${errLine()}`,
    actions: [
      { label: '取消', act: 'cancel', close: true },
      { label: action, act: 'move', kind: 'pri' },
    ],
  });
  dlg.root.querySelector<HTMLButtonElement>('[data-act="move"]')?.addEventListener('click', (e) => {
    void stickyRun(dlg, e.currentTarget as HTMLButtonElement, '正在关掉趣布…', () => appApi.dataDirMove(choice.pick, choice.dir));
  });
}

async function exportAll(): Promise<void> {
  const [path, otps] = await Promise.all([tryToast(appApi.exportDefault()), appApi.listOtps().then((l) => l.items, () => [])]);
  if (path === null) return;
  let target = path;
  const n = otps.length;
  const withOtp = n
    ? `<div class="ckrow" id="ex-otp-row">${checkHtml(false, { label: `带上 2FA 密钥（${n} 个）`, id: 'ex-otp' })}<div><span>带上 2FA 密钥（${n} 个）</span><small id="ex-otp-line">默认不带。带上的话，文件里是明文密钥</small></div></div>`
    : '';
  const dlg = openDialog(modal(), {
    title: '导出全部',
    text: '提醒、笔记、图片和文件打包成一个 zip：离开趣布也能看，也能再导回趣布。回收站里的不导出。',
    body:
      setBanner('warn', { text: '导出包里是全部内容的明文，没有加密，请注意保管。' }) +
      `<div class="pathrow"><span>存到</span><code id="ex-path">${escapeHtml(target)}</code><button type="button" class="btn sm" data-act="pick">换个位置…</button></div>` +
      withOtp +
      `<div id="ex-prog" hidden>${progressHtml(0)}<small id="ex-step"></small></div>${errLine()}`,
    wide: true,
    actions: [
      { label: '取消', act: 'cancel', close: true },
      { label: '导出', act: 'go', kind: 'pri' },
    ],
  });
  const root = dlg.root;
  root.querySelector('#ex-otp')?.addEventListener('click', (e) => {
    const box = e.currentTarget as HTMLElement;
    setOn(box, !isOn(box));
    const on = isOn(box);
    root.querySelector('#ex-otp-row')?.classList.toggle('warn', on);
    const line = root.querySelector('#ex-otp-line');
    if (line)
      line.textContent = on
        ? '文件里是明文密钥：谁拿到这个文件，都能生成你的验证码。只存在自己的电脑或加密的地方，别发给别人、别传网盘'
        : '默认不带。带上的话，文件里是明文密钥';
  });
  root.querySelector('[data-act="pick"]')?.addEventListener('click', async () => {
    const picked = await tryToast(appApi.exportPick(target));
    if (picked) {
      target = picked;
      const code = root.querySelector('#ex-path');
      if (code) code.textContent = picked;
    }
  });
  root.querySelector('[data-act="go"]')?.addEventListener('click', async () => {
    const buttons = Array.from(root.querySelectorAll<HTMLButtonElement>('.acts button, [data-act="pick"]'));
    dlg.sticky = true;
    for (const b of buttons) b.disabled = true;
    const prog = root.querySelector<HTMLElement>('#ex-prog')!;
    const step = root.querySelector('#ex-step')!;
    prog.hidden = false;
    step.textContent = '正在准备…';
    const stop = listen<{ stage: string; done: number; total: number }>('export-progress', (p) => {
      const bar = prog.querySelector<HTMLElement>('.prog i');
      if (bar) bar.style.width = `${p.total ? Math.min(100, (p.done / p.total) * 100) : 0}%`;
      step.textContent = p.stage === 'download' ? `先下载还没在这台电脑上的文件 ${p.done + 1} / ${p.total}` : `正在打包 ${p.done} / ${p.total}`;
    });
    const otpBox = root.querySelector('#ex-otp');
    try {
      const r = await appApi.exportAll(target, !!otpBox && isOn(otpBox));
      stop();
      dlg.close('done');
      exported(r);
    } catch (e) {
      stop();
      dlg.sticky = false;
      prog.hidden = true;
      for (const b of buttons) b.disabled = false;
      setErr(dlg, `没导出来：${errorText(e)}`);
    }
  });
}

function exported(r: Awaited<ReturnType<typeof appApi.exportAll>>): void {
  const counts = `提醒 ${r.reminders} 条、笔记 ${r.notes} 条、附件 ${r.attachments} 个${r.otps ? `，2FA ${r.otps} 个` : ''}`;
  const k = r.missing.length;
  const names = `${r.missing.slice(0, 3).join('、')}${k > 3 ? ' 等' : ''}`;
  const warn = k
    ? setBanner('warn', { text: `有 ${k} 个文件不在这台电脑上，也没能下载下来，没放进包里：${names}。包里的 说明.txt 列了全部；连上同步后再导一次就能补上。` })
    : '';
  writtenDialog('导出好了', r.path, { text: counts, extra: warn });
}

async function restore(): Promise<void> {
  const path = await tryToast(appApi.restorePick());
  if (!path) return;
  let peek;
  try {
    peek = await appApi.restorePeek(path);
  } catch (e) {
    const dlg = openDialog(modal(), {
      title: '从导出包恢复',
      body: setBanner('err', { text: errorText(e) }) + `<code class="pathline">${escapeHtml(path)}</code>`,
      actions: [
        { label: '重新选…', act: 'again' },
        { label: '好了', act: 'ok', kind: 'pri', close: true },
      ],
    });
    dlg.root.querySelector('[data-act="again"]')?.addEventListener('click', () => {
      dlg.close('again');
      void restore();
    });
    return;
  }
  const day = peek.exported_at.slice(0, 10);
  const choice = (value: string, title: string, line: string, on: boolean, disabled: boolean): string =>
    `<div class="rchoice${disabled ? ' dis' : ''}" data-mode="${value}">${radioHtml(on, { label: title, data: { mode: value }, disabled })}<div><b>${title}</b><small>${line}</small></div></div>`;
  const dlg = openDialog(modal(), {
    title: '从导出包恢复',
    wide: true,
    body:
      `<p><b>${escapeHtml(`${day} 导出：提醒 ${peek.reminders} 条、笔记 ${peek.notes} 条、附件 ${peek.attachments} 个`)}</b></p>` +
      `<code class="pathline">${escapeHtml(path)}</code><h6>怎么恢复</h6><div role="radiogroup" aria-label="怎么恢复">` +
      choice('merge', '合并', '两边的都留下，同一条按最后修改的为准（和同步的规则一样）', true, false) +
      choice('replace', '替换', '这台电脑变成包里的样子，现在的提醒和笔记都换掉；替换前先把这台电脑的数据备份到 backups 文件夹', false, peek.sync_on) +
      '</div>' +
      (peek.sync_on
        ? setBanner('warn', { text: '开着同步，只能合并：恢复进来的会同步到别的电脑。要替换，先在 设置 → 同步 里停止同步，免得把别的电脑上的数据也一起删掉。' })
        : '') +
      `<p class="small">只用包里的数据库和附件，在 Markdown 里改过的不会导回来。</p>${errLine()}`,
    actions: [
      { label: '取消', act: 'cancel', close: true },
      { label: '合并进来', act: 'go', kind: 'pri' },
    ],
  });
  const root = dlg.root;
  let replace = false;
  const go = root.querySelector<HTMLButtonElement>('[data-act="go"]')!;
  root.addEventListener('click', (e) => {
    const c = (e.target as HTMLElement).closest<HTMLElement>('.rchoice');
    if (!c || c.classList.contains('dis') || go.disabled) return;
    replace = c.dataset['mode'] === 'replace';
    for (const r of root.querySelectorAll<HTMLElement>('.radio')) setOn(r, r.dataset['mode'] === (replace ? 'replace' : 'merge'));
    go.textContent = replace ? '替换这台电脑的数据' : '合并进来';
  });
  go.addEventListener('click', async () => {
    const buttons = Array.from(root.querySelectorAll<HTMLButtonElement>('button'));
    dlg.sticky = true;
    for (const b of buttons) b.disabled = true;
    go.textContent = '正在恢复…';
    try {
      const r = await appApi.restoreApply(path, replace);
      dlg.close('done');
      const none = r.reminders === 0 && r.notes === 0 && r.attachments === 0;
      const verb = r.backup ? '恢复了' : '合进来';
      openDialog(modal(), {
        title: '恢复好了',
        text: none ? '包里的内容这台电脑上都有了，没有要合进来的' : `${verb}提醒 ${r.reminders} 条、笔记 ${r.notes} 条、附件 ${r.attachments} 个`,
        body: r.backup ? `<p>原来的数据备份在：</p><code class="pathline">${escapeHtml(r.backup)}</code>` : '',
        actions: [{ label: '好了', act: 'ok', kind: 'pri', close: true, focus: true }],
      });
    } catch (e) {
      dlg.sticky = false;
      for (const b of buttons) b.disabled = false;
      for (const r of root.querySelectorAll<HTMLButtonElement>('.rchoice.dis .radio')) r.disabled = true;
      go.textContent = replace ? '替换这台电脑的数据' : '合并进来';
      setErr(dlg, errorText(e));
    }
  });
}

function otpBackup(): void {
  const dlg = openDialog(modal(), {
    title: '导出 2FA 备份',
    text: '设一个密码，存成一个文件。导回时要输这个密码，忘了就打不开。',
    form: true,
    body:
      '<input class="field" type="password" id="ob-pw" placeholder="密码（至少 8 位）" aria-label="密码（至少 8 位）" autocomplete="new-password">' +
      `<input class="field" type="password" id="ob-pw2" placeholder="再输一次" aria-label="再输一次" autocomplete="new-password">${errLine()}`,
    actions: [
      { label: '取消', act: 'cancel', close: true },
      { label: '导出', act: 'go', kind: 'pri', type: 'submit' },
    ],
  });
  const go = dlg.root.querySelector<HTMLButtonElement>('[data-act="go"]')!;
  dlg.root.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (go.disabled) return;
    const pw = dlg.root.querySelector<HTMLInputElement>('#ob-pw')!.value;
    if (pw !== dlg.root.querySelector<HTMLInputElement>('#ob-pw2')!.value) {
      setErr(dlg, '两次输的不一样');
      return;
    }
    await stickyRun(dlg, go, '正在加密…', async () => {
      const path = await appApi.otpBackupExport(pw);
      dlg.close('done');
      if (path) writtenDialog('2FA 备份存好了', path, { text: '这个文件和密码分开放：文件可以放网盘，密码记在自己脑子里或密码管理器里。' });
    });
  });
}

async function otpRestore(): Promise<void> {
  const path = await tryToast(appApi.otpBackupPick());
  if (!path) return;
  const dlg = openDialog(modal(), {
    title: '从 2FA 备份导回',
    form: true,
    body:
      `<code class="pathline">${escapeHtml(path)}</code><p>输入导出这个备份时设的密码。</p>` +
      `<input class="field" type="password" id="oi-pw" placeholder="备份的密码" aria-label="备份的密码" autocomplete="off">${errLine()}`,
    actions: [
      { label: '取消', act: 'cancel', close: true },
      { label: '导回', act: 'go', kind: 'pri', type: 'submit' },
    ],
  });
  const go = dlg.root.querySelector<HTMLButtonElement>('[data-act="go"]')!;
  dlg.root.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (go.disabled) return;
    await stickyRun(dlg, go, '正在解密…', async () => {
      const r = await appApi.otpBackupImport(path, dlg.root.querySelector<HTMLInputElement>('#oi-pw')!.value);
      dlg.close('done');
      toast(r.ids.length ? `导回了 ${r.ids.length} 个 2FA${r.skipped ? `，${r.skipped} 个已经有了` : ''}` : '备份里的都已经有了，没有重复加');
    });
  });
}

// ---- About ---------------------------------------------------------------------------------------------------------

const SITE_PAGES: Readonly<Record<string, string>> = {
  docs: 'https://quibra.invalid/docs',
  faq: 'https://quibra.invalid/faq',
  contact: 'https://quibra.invalid/contact',
};

/** The components the build uses and their licences, for the licences dialog. */
export const LICENSES: readonly (readonly [string, string])[] = [
  ['ZCOOL KuaiLe（站酷快乐体，界面字体）', 'SIL Open Font License 1.1'],
  ['Lucide 图标', 'ISC'],
  ['CodeMirror、Lezer', 'MIT'],
  ['qrcode-generator', 'MIT'],
  ['SQLite', '公有领域'],
  ['Boost（Asio、Beast）', 'Boost Software License 1.0'],
  ['nlohmann/json', 'MIT'],
  ['{fmt}', 'MIT'],
  ['libcurl', 'curl License'],
  ['OpenSSL', 'Apache License 2.0'],
  ['libsodium', 'ISC'],
  ['Argon2', 'CC0 1.0 / Apache License 2.0'],
  ['libzip', 'BSD 3-Clause'],
  ['Brotli', 'MIT'],
  ['libpng', 'libpng License'],
  ['libjpeg-turbo', 'IJG / BSD 3-Clause'],
  ['stb_image_resize', 'MIT'],
  ['ZXing-C++', 'Apache License 2.0'],
  ['librsvg、cairo', 'LGPL 2.1'],
  ['libX11、libXrandr、libXtst', 'MIT'],
  ['libsystemd（sd-bus）', 'LGPL 2.1'],
];

let version = '';

function updateRowHtml(): string {
  const u = S.update;
  if (!u) return row('update', actButton('检查更新', 'upd-check'));
  let sub: string;
  if (u.checking) sub = '正在检查…';
  else if (u.state === 'downloading') sub = `正在下载 ${u.version}…（${u.size > 0 ? Math.floor((u.got / u.size) * 100) : 0}%）`;
  else if (u.state === 'ready') sub = `新版本 ${u.version} 已经下载好了`;
  else if (u.error) sub = u.error;
  else if (u.state === 'available') sub = `有新版本 ${u.version}${u.size > 0 ? `（${(u.size / (1024 * 1024)).toFixed(1)} MB）` : ''}`;
  else if (u.checked_at) sub = `已经是最新版 · ${u.checked_at.slice(5, 16).replace('T', ' ')} 检查过`;
  else sub = '还没检查过';
  const old = u.too_old ? '<em class="old">这个版本太旧了，同步可能出错，请更新</em>' : '';
  let buttons = u.version && u.notes && (u.state === 'available' || u.state === 'ready') ? actButton('更新了什么', 'upd-notes') : '';
  if (u.state === 'ready') buttons += actButton('重启更新', 'upd-install', { kind: 'pri' });
  else if (u.state === 'available') buttons += actButton('更新', 'upd-download', { kind: 'pri' });
  else buttons += actButton('检查更新', 'upd-check', { disabled: u.checking || u.state === 'downloading' });
  return row('update', buttons, { sub }).replace('</small>', `</small>${old}`);
}

function drawUpdateRow(): void {
  const box = queryOne('#about-upd');
  if (box) box.innerHTML = updateRowHtml() + row('auto_update', settingSwitch('auto_update'), { local: true });
}

/** Redraws the about section's update rows (on `update-status`). */
export function renderUpdate(): void {
  if (settingsShown() && SET.sec === 'about') drawUpdateRow();
}

function termsSub(key: 'terms' | 'privacy' | 'sync_terms', line: string): string {
  const recent = S.terms?.[key]?.recent;
  if (!recent) return line;
  const d = parseDateTime(`${recent.slice(0, 10)} 00:00`);
  return d ? `${d.getMonth() + 1} 月 ${d.getDate()} 日更新 · ${line}` : line;
}

defineSection('about', {
  async build() {
    const [v, checklist, terms] = await Promise.all([
      appVersion().catch(() => S.update?.current ?? ''),
      appApi.checklistGet().catch(() => null),
      appApi.termsInfo().catch(() => null),
    ]);
    version = v || S.update?.current || '';
    if (terms) S.terms = terms;
    const shown = checklist ? !checklist.hidden : true;
    const open = (act: string): string => actButton('打开', act);
    return (
      `<div class="about"><span class="alogo">${mascotHead('normal', 56)}</span><div><h3>趣布 ${escapeHtml(version)}</h3><p>随手一记，到点叫你</p></div></div>` +
      `<div class="srows" id="about-upd"></div>` +
      groupHead('帮助') +
      card(
        row('onboard', actButton('看看', 'onboard')) +
          row('docs', open('docs')) +
          row('faq', open('faq')) +
          row('checklist', shown ? '' : actButton('找回来', 'checklist'), {
            local: true,
            sub: shown ? '在「今天」页顶上；进度只记在这台电脑上' : '已经关掉了，可以找回来',
          }),
      ) +
      groupHead('隐私、协议和问题反馈') +
      card(
        row('terms', open('terms'), { sub: termsSub('terms', '用趣布要知道的：你和我们各自负责什么') }) +
          row('sync_terms', open('sync_terms'), { sub: termsSub('sync_terms', SYNC_TERMS_SUB) }) +
          row('privacy', open('privacy'), { sub: termsSub('privacy', '趣布存了什么、什么时候联网、服务器能看到什么') }) +
          row('contact', open('contact')) +
          row('diag', actButton('导出…', 'diag')) +
          row('licenses', actButton('看看', 'licenses')),
      )
    );
  },
  after: () => drawUpdateRow(),
  async act(act, el) {
    if (act === 'upd-check') {
      (el as HTMLButtonElement).disabled = true;
      const u = await tryToast(appApi.updateCheck());
      if (u) {
        S.update = u;
        hooks.renderUpdate();
        if (u.state === 'idle' && !u.error) toast('已经是最新版');
        else if (u.state === 'available') toast(`趣布有新版本 ${u.version} 了`);
      }
      drawUpdateRow();
    } else if (act === 'upd-download') await tryToast(appApi.updateDownload());
    else if (act === 'upd-install') await tryToast(appApi.updateInstall());
    else if (act === 'upd-notes') releaseNotes();
    else if (act === 'onboard') await tryToast(appApi.onboardOpen());
    else if (act in SITE_PAGES) await tryToast(appApi.openUrl(SITE_PAGES[act]!));
    else if (act in TERMS_URLS) await tryToast(appApi.openUrl(TERMS_URLS[act]!));
    else if (act === 'checklist') {
      const c = await appApi.checklistHide(false).catch(() => null);
      if (!c) toast('没找回来，再试一次');
      else if (c.hidden) toast('清单上的都做完啦，不用再找回来了');
      else {
        toast('上手清单回到「今天」页顶上了');
        void drawSettings();
      }
    } else if (act === 'diag') await diagnostics(el as HTMLButtonElement);
    else if (act === 'licenses') {
      openDialog(modal(), {
        title: '开源许可',
        text: '趣布是开源的，也用到了这些开源软件和字体，谢谢它们：',
        body: `<div class="lics">${LICENSES.map(([n, l]) => `<div><b>${escapeHtml(n)}</b><small>${escapeHtml(l)}</small></div>`).join('')}</div>`,
        actions: [{ label: '好了', act: 'ok', kind: 'pri', close: true, focus: true }],
      });
    }
  },
});

/** The release-notes dialog of the offered version (from the about section and the banner). */
export function releaseNotes(u: UpdateState | null = S.update): void {
  if (!u || !u.version) return;
  const actions: { label: string; act: string; kind?: 'pri'; close?: boolean }[] = [{ label: '以后再说', act: 'later', close: true }];
  if (u.state === 'available') actions.push({ label: '更新', act: 'download', kind: 'pri', close: true });
  else if (u.state === 'ready') actions.push({ label: '重启更新', act: 'install', kind: 'pri', close: true });
  const dlg = openDialog(modal(), {
    title: `趣布 ${u.version}`,
    wide: true,
    body:
      `<small class="rdate">${escapeHtml(u.date)}</small><div class="rnotes">${escapeHtml(u.notes.trim() || '这次没写更新了什么。')}</div>` +
      (u.size > 0 ? `<small class="rsize">安装包 ${(u.size / (1024 * 1024)).toFixed(1)} MB</small>` : ''),
    actions,
  });
  void dlg.closed.then((act) => {
    if (act === 'download') void tryToast(appApi.updateDownload());
    else if (act === 'install') void tryToast(appApi.updateInstall());
  });
}

async function diagnostics(button: HTMLButtonElement): Promise<void> {
  const label = button.innerHTML;
  button.disabled = true;
  button.textContent = '正在准备…';
  let items;
  try {
    items = await appApi.diagPrepare();
  } catch (e) {
    toast(`没导出成：${errorText(e)}`);
    return;
  } finally {
    if (button.isConnected) {
      button.disabled = false;
      button.innerHTML = label;
    }
  }
  const dlg = openDialog(modal(), {
    title: '导出诊断信息',
    wide: true,
    text: '出了问题时，把这个文件发给作者，方便找原因。趣布自己不往外发任何东西。下面这几样会放进去，可以先打开看看：',
    body:
      `<div class="ditems">${items.map((it, i) => `<div class="crow"><div class="ct"><b>${escapeHtml(it.name)}</b><small>${escapeHtml(it.desc)}</small></div><button type="button" class="btn sm" data-item="${i}">打开看看</button></div>`).join('')}</div>` +
      errLine(),
    actions: [
      { label: '取消', act: 'cancel', close: true },
      { label: '导出到桌面', act: 'go', kind: 'pri' },
    ],
  });
  dlg.root.addEventListener('click', async (e) => {
    const b = (e.target as HTMLElement).closest<HTMLButtonElement>('button[data-item], button[data-act="go"]');
    if (!b || b.disabled) return;
    if (b.dataset['item'] !== undefined) {
      const it = items[Number(b.dataset['item'])];
      if (it) await appApi.openPath(it.path).catch((err: unknown) => setErr(dlg, errorText(err)));
      return;
    }
    await stickyRun(dlg, b, '正在准备…', async () => {
      const path = await appApi.diagExport();
      dlg.close('done');
      writtenDialog('导出好了', path);
    }, '没导出成：');
  });
}
