// The settings' sync section: the sync box (choosing a way, folder sync, an own server, unlocking, the keys
// screens, the status screens and the "更多" group), the encrypted backup box, and the section's redrawing on
// status changes. The hosted service's screens and the computers and phones are main/sethosted.ts.
import {
  appApi, errorText, escapeHtml, openDialog, relativeTime, secondClick, selectHtml, type BackupStatus, type FolderProbe, type SyncStatus,
} from '../util';
import { backupTime } from './datatexts';
import {
  drawPhoneSec, hostedAct, hostedScreen, hostedStatus, invitePressed, openWays, pairScreenRows, runPair,
} from './sethosted';
import {
  SET, actButton, card, defineSection, groupHead, ic, openSettings, row, setBanner, setSetting, settingsShown,
} from './settings';
import { S, toast } from './state';
import {
  SWITCH_NOTE, SY, SYNC_HINT, busyRun, statusEventCame, dialogRun, inviteRows, moreGroup, serverRow, copySecret, crumbs, fieldRow, focusLater, foot, forgetWarning, mergeChoice, modal, msgLine,
  nameRow, openStep, passwordInput, primary, recoveryDialog, refreshStatus, replaceChosen, screenHead, syncMsg,
  syncState, typedName, updateMeter, val,
} from './syncparts';
import { driveBadge, monthDayTime, sameFolder, statusRedraws, syncNeedsAttention, syncScreen } from './synctexts';

const FOLDER_WAIT = '别的电脑上的改动要等网盘传完才过来，几秒到几分钟。一台处理了提醒，另一台可能还会弹，同步过来后自动消失。';

function box(id: string): HTMLElement | null {
  return document.getElementById(id);
}

function sectionOn(): boolean {
  return settingsShown() && SET.sec === 'sync' && !SET.query;
}

// ---- The sync box ----------------------------------------------------------------------------------------------

/** Draws the sync box, the phone section and the backup box. */
function drawAll(): void {
  drawSyncBox();
  drawPhoneSec();
  void drawBackupBox();
}

function drawSyncBox(): void {
  const el = box('sync-box');
  if (!el) return;
  const screen = syncScreen(S.sync, SY.flow?.step ?? null);
  const head = `<h3 class="sh">同步</h3><p class="shint">${escapeHtml(SYNC_HINT)}</p>`;
  let html = '';
  switch (screen) {
    case 'choose': html = chooseScreen(); break;
    case 'pick': html = pickScreen(); break;
    case 'first': case 'join': html = folderJoinScreen(screen); break;
    case 'server': html = serverScreen(); break;
    case 'keys': html = keysScreen(); break;
    case 'unlock': html = unlockScreen(); break;
    case 'folder': html = folderStatus(); break;
    case 'server-status': html = serverStatus(); break;
    case 'hosted': html = hostedStatus(); break;
    default: html = hostedScreen(screen);
  }
  el.innerHTML = head + html;
  if (screen === 'folder') void loadFolderDevices();
  if (screen === 'pick' && SY.flow?.cands === undefined) void loadCandidates();
}

function whenNotOff(note: string): string {
  return syncState() !== 'off' ? setBanner('soft', { text: note }) : '';
}

function chooseScreen(): string {
  const way = (id: string, icon: Parameters<typeof ic>[0], title: string, text: string, tag: string): string =>
    `<button type="button" class="way" data-act="sy-way" data-way="${id}">${ic(icon, 's20')}<span class="wt"><b>${escapeHtml(title)}</b>` +
    `<small>${escapeHtml(text)}</small></span><span class="wtag">${escapeHtml(tag)}</span>${ic('chevron-right', 's16')}</button>`;
  return (
    whenNotOff(SWITCH_NOTE) +
    `<div class="ways" data-row="way">` +
    way('official', 'cloud', '趣布同步', '我们提供的同步服务：装好就能用，手机也能看提醒和笔记。', '几台电脑 + 手机') +
    way('folder', 'folder-sync', '网盘文件夹', '坚果云、OneDrive、百度网盘同步盘、NAS 都行，我只往一个文件夹里写。', '几台电脑 · 免费') +
    way('server', 'server', '自建服务器', '自己有服务器的话，照部署文档装上。能用手机。', '几台电脑 + 手机 · 免费') +
    '</div>' +
    `<div class="banner info soft phnote">${ic('smartphone')}<div>想在手机上看提醒和笔记、从手机发东西过来，要用趣布同步或自建服务器。</div></div>` +
    msgLine() +
    (syncState() !== 'off' ? foot('sy-close') : '')
  );
}

function candRow(c: { label: string; path: string; probe: FolderProbe }, i: number): string {
  const badge = driveBadge(c.label);
  const bad = c.probe.state === 'bad';
  const probe =
    c.probe.state === 'space' ? `<span class="ok">有趣布数据 · ${c.probe.devices} 台电脑</span>`
    : c.probe.state === 'empty' ? '<span>没有趣布数据</span>'
    : `<span class="bad">${escapeHtml(c.probe.error || '用不了')}</span>`;
  return (
    `<button type="button" class="cand" data-act="sy-cand" data-i="${i}"${bad ? ' disabled' : ''}>` +
    `<span class="badge ${badge.color}">${escapeHtml(badge.text)}</span><span class="ct"><b>${escapeHtml(c.label)}</b>` +
    `<small>${escapeHtml(c.path)}</small></span><small class="cprobe">${probe}</small></button>`
  );
}

function pickScreen(): string {
  const cands = SY.flow?.cands;
  const list =
    cands === undefined || cands === null ? `<p class="muted">正在找这台电脑上的网盘…</p>`
    : cands.length ? cands.map(candRow).join('')
    : `<div class="none"><b>没找到常见的网盘文件夹</b><small>坚果云、OneDrive、百度网盘同步空间、Dropbox 装好并登录以后会出现在这里</small></div>`;
  return (
    crumbs([['同步', 'sync'], ['网盘文件夹']]) +
    screenHead('选一个网盘会同步的文件夹', '我会在里面建一个「趣布数据」文件夹，只用这一个。网盘客户端要开着，别的电脑上的改动才传得过来。') +
    `<div class="cands" id="sy-cands">${list}</div>` +
    card(
      fieldRow(
        '别的文件夹',
        'NAS 共享、Syncthing、U 盘都行；选一个，或者粘贴文件夹的位置',
        `<input type="text" class="field" id="sy-path" placeholder="/mnt/nas/同步" aria-label="文件夹的位置" spellcheck="false">` +
          `<span class="btns">${actButton('用这个', 'sy-use')}${actButton('选择…', 'sy-browse')}</span>`,
      ),
    ) +
    setBanner('warn', { text: '坚果云免费版每月有上传和下载流量上限，图片和文件多的话可能不够用。' }) +
    msgLine() +
    foot('sy-crumb-sync')
  );
}

async function loadCandidates(): Promise<void> {
  const flow = SY.flow;
  if (!flow) return;
  flow.cands = null;
  let cands: { label: string; path: string; probe: FolderProbe }[] = [];
  try {
    cands = await appApi.syncFolderCandidates();
  } catch (e) {
    syncMsg(errorText(e));
  }
  if (SY.flow !== flow) return;
  flow.cands = cands;
  const list = box('sy-cands');
  if (list) list.innerHTML = cands.length
    ? cands.map(candRow).join('')
    : `<div class="none"><b>没找到常见的网盘文件夹</b><small>坚果云、OneDrive、百度网盘同步空间、Dropbox 装好并登录以后会出现在这里</small></div>`;
}

/** Checks a chosen folder: "empty" opens "first", a folder with data "join". */
async function chooseFolder(path: string): Promise<void> {
  if (!path.trim()) {
    syncMsg('先选一个文件夹，或者粘贴它的位置');
    return;
  }
  let probe: FolderProbe;
  try {
    probe = await appApi.syncFolderProbe(path.trim());
  } catch (e) {
    syncMsg(errorText(e));
    return;
  }
  if (probe.state === 'bad') {
    syncMsg(probe.error || '这个文件夹用不了');
    return;
  }
  openStep({ step: probe.state === 'empty' ? 'first' : 'join', probe });
  focusLater('sy-pw');
}

function folderJoinScreen(step: 'first' | 'join'): string {
  const probe = SY.flow?.probe;
  const first = step === 'first';
  return (
    crumbs([['同步', 'sync'], ['网盘文件夹', 'pick'], [first ? '第一台电脑' : '加入']]) +
    (first
      ? screenHead('这是第一台电脑', `${probe?.dir ?? ''} 里还没有数据。设一个同步密码，以后别的电脑选同一个文件夹、输同一个密码就能加入。`)
      : screenHead('加入已经在用的同步', `这个文件夹里已经有 ${probe?.devices ?? 0} 台电脑的数据。输入当时设的同步密码。`)) +
    card(
      fieldRow('同步密码', first ? '至少 8 位，每台电脑都用这一个' : '', passwordInput('sy-pw', { fresh: first, meter: first, label: '同步密码' })) +
        (first ? fieldRow('再输一次', '', passwordInput('sy-pw2', { fresh: true, label: '再输一次' })) : '') +
        nameRow(),
    ) +
    (first ? forgetWarning() : mergeChoice('folder')) +
    msgLine() +
    foot('sy-crumb-pick', primary(first ? '开始同步' : '加入', 'sy-folder-go'))
  );
}

async function folderGo(button: HTMLElement): Promise<void> {
  const flow = SY.flow;
  if (!flow?.probe) return;
  const first = flow.step === 'first';
  const pw = val('sy-pw');
  if (first) {
    if ([...pw].length < 8) return syncMsg('同步密码至少 8 位');
    if (pw !== val('sy-pw2')) return syncMsg('两次输入的同步密码不一样');
  } else if (!pw) return syncMsg('输入同步密码');
  const done = await busyRun(button, first ? '正在建…' : '正在核对…', () =>
    appApi.syncFolderStart(flow.probe!.dir, pw, typedName(), first ? false : replaceChosen()),
  );
  if (!done) return;
  SY.flow = null;
  toast(first ? '开始同步了' : '加入了');
  await refreshStatus();
}

function serverScreen(): string {
  return (
    crumbs([['同步', 'sync'], ['自建服务器']]) +
    screenHead('连上自己的服务器', '在已经同步的电脑上生成一个配对码粘贴过来；第一台电脑在服务器上执行 quibra-server invite --new-space 拿配对码。') +
    card(pairScreenRows()) +
    mergeChoice('server') +
    forgetWarning() +
    msgLine() +
    foot('sy-crumb-sync', primary('开始同步', 'sy-pair'))
  );
}

function kindHead(): string {
  const s = S.sync;
  return s?.kind === 'folder' ? '同步 · 网盘文件夹' : s?.official ? '同步 · 趣布同步' : '同步 · 自建服务器';
}

const DIAG_LINK = '<button type="button" class="linkbtn" data-act="sy-diag">一直这样？导出诊断信息发给作者</button>';

function keysScreen(): string {
  const s = S.sync!;
  const retry = s.state === 'keys_retry';
  const banner = retry
    ? setBanner('warn', {
        title: '暂时读不到同步钥匙，正在重试',
        text: '密钥文件这次没读出来，30 秒后再试，这台电脑上的数据都在。一直这样的话，导出诊断信息发给作者。',
        actions: `${s.error ? `<small class="errsmall">${escapeHtml(s.error)}</small>` : ''}${DIAG_LINK}`,
      })
    : setBanner('warn', {
        title: '这台电脑上的同步钥匙不见了',
        text: '可能重装过系统，或者数据是从别的电脑拷过来的。这台电脑上的提醒和笔记都在，重新加入一次就好。',
        actions: actButton('重新加入', 'sy-rejoin', { kind: 'pri' }),
      });
  return banner + screenHead(kindHead(), '') + msgLine() + moreGroup('', false);
}

function unlockScreen(): string {
  const s = S.sync!;
  const server = s.kind === 'server';
  const recovery = server && (s.need_recovery || SY.byRecovery);
  const where = s.kind === 'folder' ? `${s.device} · 同步文件夹 ${s.folder}` : `${s.device} · 服务器 ${s.server}`;
  return (
    setBanner('warn', {
      title: recovery ? '这台电脑已经开启同步，还差恢复码' : '这台电脑已经开启同步，还差同步密码',
      text: '输了才能接着同步；提醒和笔记照常能用。',
    }) +
    screenHead(s.kind === 'folder' ? '同步 · 网盘文件夹' : s.official ? '同步 · 趣布同步' : '同步 · 自建服务器', '') +
    card(
      row('now', '', { label: '这台电脑', sub: where }) +
        (recovery
          ? fieldRow(
              '恢复码',
              s.need_recovery ? '这台电脑是用服务器上生成的配对码加入的，要用恢复码解锁' : '开通同步时让你保存的那一串，QBR- 开头',
              `<input type="text" class="field mono" id="sy-rc" placeholder="QBR-…" aria-label="恢复码" spellcheck="false" autocomplete="off">` +
                actButton('解锁', 'sy-unlock-rc', { kind: 'pri' }),
            )
          : fieldRow('同步密码', '', passwordInput('sy-pw', { label: '同步密码' }) + actButton('解锁', 'sy-unlock', { kind: 'pri' }))) +
        (server && !recovery ? fieldRow('忘了同步密码', '用开通同步时保存的恢复码解锁', actButton('用恢复码', 'sy-by-rc')) : '') +
        fieldRow('不想同步了', '只删掉这台电脑上的同步设置，提醒和笔记都还在', actButton('停止同步', 'sy-stop', { kind: 'danger' })),
    ) +
    msgLine()
  );
}

async function unlock(button: HTMLElement, recovery: boolean): Promise<void> {
  if (recovery) {
    const code = val('sy-rc').trim();
    if (!code) return syncMsg('输入恢复码');
    const done = await busyRun(button, '正在核对…', () => appApi.syncUnlock('', code));
    if (!done) return;
    SY.byRecovery = false;
  } else {
    const pw = val('sy-pw');
    if (!pw) return syncMsg('输入同步密码');
    if (!(await busyRun(button, '正在核对…', () => appApi.syncUnlock(pw)))) return;
  }
  toast('解锁了');
  await refreshStatus();
}

function lastSynced(s: SyncStatus): string {
  const when = relativeTime(s.last_online);
  if (!when) return s.device;
  return s.state === 'offline' ? `${s.device} · 上次同步：${when}` : `${s.device} · ${when}同步过`;
}

function folderStatus(): string {
  const s = S.sync!;
  let html = '';
  if (s.state === 'offline') {
    html += setBanner('err', {
      title: '我找不到同步文件夹了',
      text: `可能是网盘没登录、文件夹被移走或者改了名。你的数据都在，找回来我就接着同步。${s.error && s.error !== '找不到同步文件夹' ? ` ${s.error}` : ''}`,
      actions: DIAG_LINK + actButton('重新选文件夹…', 'sy-repick') + actButton('再试一次', 'sy-retry'),
    });
  } else if (s.state === 'outdated') html += outdatedBanner();
  const quiet = s.state === 'offline' || s.state === 'outdated';
  html += screenHead('同步 · 网盘文件夹', quiet ? '' : FOLDER_WAIT);
  html += card(
    row('folder', actButton('打开', 'sy-open-folder'), { label: '同步文件夹', sub: s.folder }) +
      row('now', actButton('立即同步', 'sy-now'), { label: '这台电脑', sub: lastSynced(s) }),
  );
  html += groupHead('几台电脑', { row: 'devices' }) + `<p class="shint">每台电脑最后一次出现的时间。很久没更新，可能是那台电脑没开，或者网盘没在传</p>`;
  html += `<div class="srows devs" id="sy-devs"><p class="muted">正在读取…</p></div>`;
  const beat = String(S.settings?.folder_beat_hours ?? 6);
  html += card(
    row('beat', selectHtml([{ value: '1', label: '1 小时' }, { value: '6', label: '6 小时' }, { value: '12', label: '12 小时' }], beat, {
      label: '没有改动时，多久更新一次出现时间', cls: 'ssel', id: 'sy-beat',
    }), { local: true }),
  );
  return html + msgLine() + moreGroup('', true);
}

async function loadFolderDevices(): Promise<void> {
  let html: string;
  try {
    const list = await appApi.syncFolderDevices();
    const now = Date.now();
    html = list.length
      ? list
          .map((d) => {
            const seen = d.last_seen ? Date.parse(d.last_seen.replace(' ', 'T')) : NaN;
            const fresh = d.me || (Number.isFinite(seen) && now - seen < 24 * 3600 * 1000);
            return (
              `<div class="srow dev"><div><span class="sl">${escapeHtml(d.name)}${d.me ? '<small class="me">这台</small>' : ''}</span></div>` +
              `<span class="when ${fresh ? 'fresh' : 'stale'}">${escapeHtml(relativeTime(d.last_seen) || '还没出现过')}</span></div>`
            );
          })
          .join('')
      : '<p class="muted">还没有电脑写过数据</p>';
  } catch (e) {
    html = `<p class="smsg err">${escapeHtml(`读不出来：${errorText(e)}`)}</p>`;
  }
  const el = box('sy-devs');
  if (el) el.innerHTML = html;
}

function outdatedBanner(): string {
  return setBanner('warn', { title: '这个版本太旧了，同步先停了', text: '旧版本可能把同步的数据弄乱。更新趣布以后自动接着同步，其他功能照常用。' });
}

function serverStatus(): string {
  const s = S.sync!;
  let html = '';
  if (s.state === 'outdated') html += outdatedBanner();
  else if (s.state === 'offline')
    html += setBanner('warn', { title: '连不上服务器', text: '可能是没网，或者服务器没开。改动先存在这台电脑上，连上了自动传过去。', actions: DIAG_LINK });
  html += screenHead('同步 · 自建服务器', '改动一两秒就到别的电脑和手机。');
  html += '<div id="sy-limit"></div>';
  html += card(serverRow() + row('now', actButton('立即同步', 'sy-now'), { label: '这台电脑', sub: s.device }));
  return html + msgLine() + moreGroup(inviteRows() + row('recovery', actButton('换一个恢复码', 'sy-new-rc')), true);
}

async function makeInvite(button: HTMLElement): Promise<void> {
  if (!invitePressed()) return;
  const b = button as HTMLButtonElement;
  b.disabled = true;
  try {
    const invite = await appApi.syncInvite();
    const ibox = box('sy-ibox');
    if (!ibox) return;
    ibox.hidden = false;
    ibox.innerHTML =
      `<code class="mono" id="sy-icode">${escapeHtml(invite.code)}</code>` +
      `<p>${escapeHtml(`${monthDayTime(invite.expires_at)} 前有效。另一台电脑上要输入同一个同步密码`)}</p>` +
      `<button type="button" class="btn sm" id="sy-icopy">${ic('copy', 's14')}<span>复制</span></button>`;
    ibox.querySelector('#sy-icopy')?.addEventListener('click', () => void copySecret(invite.code, '已复制配对码'));
  } catch (e) {
    hostedAct.limitFailure(errorText(e));
  } finally {
    if (b.isConnected) b.disabled = false;
  }
}

async function newRecovery(button: HTMLElement): Promise<void> {
  if (!secondClick(button, '确认换？旧的会作废')) return;
  const done = await busyRun(button, '正在生成…', () => appApi.syncNewRecovery());
  if (done) recoveryDialog(done.value, false);
}

function changePassword(): void {
  const others = S.sync?.kind === 'folder' ? '别的电脑' : '别的电脑和手机';
  const dlg = openDialog(modal(), {
    title: '换同步密码',
    text: `这台电脑上有全部数据，所以不用输旧密码。只是换一把锁，数据不用重新上传；${others}照常同步，以后新加入的电脑用新密码。`,
    body:
      `<label class="dfield"><span>新的同步密码 <small>至少 8 位</small></span>${passwordInput('cp-pw', { fresh: true, meter: true, label: '新的同步密码' })}</label>` +
      `<label class="dfield"><span>再输一次</span>${passwordInput('cp-pw2', { fresh: true, label: '再输一次' })}</label>` +
      msgLine('cp-err'),
    actions: [
      { label: '取消', act: 'cancel', close: true },
      { label: '换密码', act: 'cp-go', kind: 'pri' },
    ],
  });
  dlg.root.addEventListener('input', (e) => updateMeter(e.target as HTMLInputElement));
  dlg.root.querySelector('[data-act="cp-go"]')?.addEventListener('click', async (e) => {
    const pw = (dlg.root.querySelector<HTMLInputElement>('#cp-pw')?.value) ?? '';
    const err = (t: string): void => syncMsg(t, false, 'cp-err');
    if ([...pw].length < 8) return err('同步密码至少 8 位');
    if (pw !== dlg.root.querySelector<HTMLInputElement>('#cp-pw2')?.value) return err('两次输入的不一样');
    const done = await dialogRun(dlg, e.currentTarget, '正在换…', () => appApi.syncChangePassword(pw), 'cp-err');
    if (!done) return;
    toast('同步密码换好了');
  });
}

async function stopSync(button: HTMLElement): Promise<void> {
  if (!secondClick(button, '确认停止？')) return;
  const done = await busyRun(button, '正在停止…', () => appApi.syncStop());
  if (!done) return;
  SY.flow = null;
  SY.byRecovery = false;
  toast('已经停止同步了');
  await refreshStatus();
}

// ---- The backup box --------------------------------------------------------------------------------------------

let backupShown = '';
let backupPathRow = false;

function backupHidden(): boolean {
  const step = SY.flow?.step;
  return (!!step && step !== 'choose') || syncState() === 'locked';
}

function syncing(): boolean {
  return syncState() !== 'off';
}

async function drawBackupBox(force = false): Promise<void> {
  const el = box('backup-box');
  if (!el) return;
  if (backupHidden()) {
    el.hidden = true;
    el.innerHTML = '';
    backupShown = '';
    return;
  }
  let st: BackupStatus | null = null;
  let err = '';
  try {
    st = await appApi.backupStatus();
  } catch (e) {
    err = errorText(e);
  }
  const html = st ? (st.on ? backupOn(st) : backupOff()) : setBanner('err', { text: err });
  const target = box('backup-box');
  if (!target || (!force && html === backupShown && !target.hidden)) return;
  backupShown = html;
  target.hidden = false;
  target.innerHTML = html;
}

function backupOff(): string {
  const folderSync = S.sync?.kind === 'folder' && syncing();
  return (
    groupHead('备份', { row: 'backup' }) +
    `<p class="shint">另存一份加密的完整数据到网盘、NAS 或 U 盘，只往里写、不从里面读。${syncing() ? '' : '不同步也能开，要设一个密码。'}</p>` +
    card(
      row('backup_on', actButton('选地方…', 'bk-pick'), { label: '另存一份备份', sub: '每天的本机自动备份（留 7 天）照旧，这个是放到别处的' }) +
        (backupPathRow
          ? fieldRow(
              '放在哪',
              `网盘、NAS、U 盘都行，粘贴文件夹的位置；我会在里面建一个「趣布数据」文件夹${folderSync ? '。要和同步用的不是同一个' : ''}`,
              `<input type="text" class="field" id="bk-path" placeholder="/mnt/nas/趣布备份" aria-label="放在哪" spellcheck="false">${actButton('下一步', 'bk-next')}`,
            )
          : ''),
    ) +
    msgLine('bk-msg')
  );
}

function backupOn(st: BackupStatus): string {
  const pw = syncing() ? '同步密码' : '备份密码';
  const last = st.last ? backupTime(st.last, new Date()) : '还没写过';
  return (
    groupHead('备份', { row: 'backup' }) +
    `<p class="shint">${escapeHtml(`同步的地方坏了，在任意一台电脑上把同步方式换成「网盘文件夹」、选这个文件夹、输${pw}，就能接着用`)}</p>` +
    card(
      row('backup_dir', actButton('打开', 'bk-open', { data: { dir: st.dir } }), { label: '备份文件夹', sub: st.dir }) +
        row('backup_last', actButton('现在备份', 'bk-now'), {
          label: '上次备份',
          sub: `${last} · 有改动时最多每 30 分钟写一次，图片和文件随时写`,
        }).replace('</small></div>', `</small>${st.error ? `<em class="old">${escapeHtml(st.error)}</em>` : ''}</div>`) +
        row('backup_off', actButton('关掉备份', 'bk-off', { kind: 'danger' }), { label: '不备份了', sub: '只停止往里写，已经写进去的不删' }),
    ) +
    msgLine('bk-msg')
  );
}

async function backupPick(): Promise<void> {
  let path: string | null = null;
  try {
    path = await appApi.pickFolder('备份放在哪');
  } catch (e) {
    syncMsg(errorText(e), false, 'bk-msg');
    return;
  }
  if (!path) {
    backupPathRow = true;
    await drawBackupBox(true);
    focusLater('bk-path');
    return;
  }
  await backupTest(path);
}

async function backupTest(path: string): Promise<void> {
  const msg = (t: string): void => syncMsg(t, false, 'bk-msg');
  if (!path.trim()) return msg('先选一个文件夹，或者粘贴它的位置');
  let probe: FolderProbe;
  try {
    probe = await appApi.syncFolderProbe(path.trim());
  } catch (e) {
    return msg(errorText(e));
  }
  if (probe.state === 'bad') return msg(probe.error || '这个文件夹用不了');
  const s = S.sync;
  if (s?.kind === 'folder' && syncing() && (sameFolder(probe.dir, s.folder) || sameFolder(path, s.folder)))
    return msg('备份要选另一个文件夹：这个是现在网盘文件夹同步用的');
  backupDialog(probe);
}

function backupDialog(probe: FolderProbe): void {
  const held = probe.state === 'space';
  const isNew = !syncing() && !held;
  const label = syncing() ? '同步密码（备份和同步用同一个密码）' : held ? '当时给它设的密码' : '密码（至少 8 位）';
  const dlg = openDialog(modal(), {
    title: '另存一份备份',
    text: `放在 ${probe.dir}。${held ? '这个文件夹里已经有趣布的数据（比如以前的备份），会沿用它的密码接着往里写。' : '我往里写一份加密的完整数据，只写不读。'}`,
    body:
      `<label class="dfield"><span>${escapeHtml(label)}</span>${passwordInput('bk-pw', { fresh: isNew, label })}</label>` +
      (isNew
        ? `<label class="dfield"><span>再输一次</span>${passwordInput('bk-pw2', { fresh: true, label: '再输一次' })}</label>` +
          setBanner('warn', { title: '忘了密码，备份就打不开了', text: '我们也解不开。请记下来。以后开同步时，这就是同步密码。' })
        : '') +
      msgLine('bk-err'),
    actions: [
      { label: '取消', act: 'cancel', close: true },
      { label: '开始备份', act: 'bk-go', kind: 'pri' },
    ],
  });
  dlg.root.querySelector('[data-act="bk-go"]')?.addEventListener('click', async (e) => {
    const err = (t: string): void => syncMsg(t, false, 'bk-err');
    const pw = dlg.root.querySelector<HTMLInputElement>('#bk-pw')?.value ?? '';
    if (!pw) return err(syncing() ? '输入同步密码' : '输入密码');
    if (isNew && [...pw].length < 8) return err('密码至少 8 位');
    if (isNew && pw !== dlg.root.querySelector<HTMLInputElement>('#bk-pw2')?.value) return err('两次输入的不一样');
    const done = await dialogRun(dlg, e.currentTarget, isNew ? '正在写…' : '正在核对…', () => appApi.backupStart(probe.dir, pw), 'bk-err');
    if (!done) return;
    backupPathRow = false;
    await drawBackupBox(true);
    toast(done.value.error ? '备份开好了，但这次没写上' : '备份好了');
  });
}

async function backupNow(button: HTMLElement): Promise<void> {
  const done = await busyRun(button, '正在备份…', () => appApi.backupNow(), (t) => toast(t));
  await drawBackupBox(true);
  if (done) toast(done.value.error ? '这次没备份上' : '备份好了');
}

async function backupOffPressed(button: HTMLElement): Promise<void> {
  if (!secondClick(button, '确认关掉？')) return;
  const done = await busyRun(button, '正在关…', () => appApi.backupOff(), (t) => toast(t));
  if (!done) return;
  toast('备份关掉了，已经写进去的还在');
  await drawBackupBox(true);
}

// ---- Clicks ------------------------------------------------------------------------------------------------------

function crumb(to: string): void {
  if (to === 'pick') {
    openStep({ step: 'pick' });
    return;
  }
  if (to === 'ways') {
    openWays();
    return;
  }
  // "同步": closes the step while off (which shows "choose"), else opens "choose".
  openStep(syncState() === 'off' ? null : { step: 'choose' });
}

async function act(name: string, el: HTMLElement): Promise<void> {
  switch (name) {
    case 'sy-crumb': return crumb(el.dataset['to'] ?? 'sync');
    case 'sy-crumb-sync': return crumb('sync');
    case 'sy-crumb-pick': return crumb('pick');
    case 'sy-close': return openStep(null);
    case 'sy-way': {
      const way = el.dataset['way'];
      if (way === 'official') openWays();
      else if (way === 'folder') openStep({ step: 'pick' });
      else {
        openStep({ step: 'server' });
        focusLater('sy-code');
      }
      return;
    }
    case 'sy-cand': {
      const c = SY.flow?.cands?.[Number(el.dataset['i'])];
      if (c && c.probe.state !== 'bad') await chooseFolder(c.path);
      return;
    }
    case 'sy-use': return chooseFolder(val('sy-path'));
    case 'sy-browse': {
      const path = await appApi.pickFolder('选一个网盘会同步的文件夹').catch((e: unknown) => {
        syncMsg(errorText(e));
        return null;
      });
      if (path) await chooseFolder(path);
      return;
    }
    case 'sy-folder-go': return folderGo(el);
    case 'sy-pair': return runPair(el);
    case 'sy-unlock': return unlock(el, false);
    case 'sy-unlock-rc': return unlock(el, true);
    case 'sy-by-rc':
      SY.byRecovery = true;
      drawSyncBox();
      focusLater('sy-rc');
      return;
    case 'sy-stop': return stopSync(el);
    case 'sy-rejoin':
      if (S.sync?.official) openWays();
      else openStep({ step: 'server' });
      return;
    case 'sy-diag': return openSettings('about', 'diag');
    case 'sy-repick': return openStep({ step: 'pick' });
    case 'sy-retry':
      if (await busyRun(el, '正在看…', () => appApi.syncNow())) toast('再看一次同步文件夹');
      return;
    case 'sy-now':
      if (await busyRun(el, '正在同步…', () => appApi.syncNow())) toast('正在同步');
      return;
    case 'sy-open-folder': {
      await appApi.openPath(S.sync?.folder ?? '').catch((e: unknown) => toast(errorText(e)));
      return;
    }
    case 'sy-invite': return makeInvite(el);
    case 'sy-new-rc': return newRecovery(el);
    case 'sy-chpw': return changePassword();
    case 'sy-switch': return openStep({ step: 'choose' });
    case 'bk-pick': return backupPick();
    case 'bk-next': return backupTest(val('bk-path'));
    case 'bk-open': {
      await appApi.openPath(el.dataset['dir'] ?? '').catch((e: unknown) => toast(errorText(e)));
      return;
    }
    case 'bk-now': return backupNow(el);
    case 'bk-off': return backupOffPressed(el);
    default: await hostedAct.run(name, el);
  }
}

defineSection('sync', {
  build() {
    return '<div id="sync-box"></div><div id="phone-sec"></div><div id="backup-box" hidden></div>';
  },
  after(root) {
    SY.phoneMode = '';
    backupShown = '';
    root.addEventListener('input', (e) => {
      const t = e.target;
      if (t instanceof HTMLInputElement) {
        updateMeter(t);
        hostedAct.input(t);
      }
    });
    drawAll();
  },
  act,
  async change(el) {
    if (el.id === 'sy-beat') await setSetting('folder_beat_hours', Number(el.value) as never);
  },
  key(e, el) {
    if (e.key !== 'Enter' || e.isComposing) return;
    const go = el.closest('#sync-box, #backup-box')?.querySelector<HTMLButtonElement>('#sy-go');
    if (el.id === 'sy-path') void chooseFolder(el.value);
    else if (el.id === 'bk-path') void backupTest(el.value);
    else if ((el.id === 'sy-pw' || el.id === 'sy-rc') && S.sync?.state === 'locked' && !SY.flow && !S.sync.need_setup)
      el.closest('.srow')?.querySelector<HTMLButtonElement>('[data-act^="sy-unlock"]')?.click();
    else if (go && !go.disabled) go.click();
  },
});

SY.redraw = () => {
  if (sectionOn()) drawAll();
};

/** The section list's sync dot. */
export function drawSyncDot(): void {
  const b = document.querySelector('.snav .sn[data-sec="sync"]');
  if (!b) return;
  let dot = b.querySelector('.sdot');
  if (syncNeedsAttention(S.sync)) {
    if (!dot) {
      dot = document.createElement('span');
      dot.className = 'sdot bad';
      dot.setAttribute('title', '同步出问题了');
      b.append(dot);
    }
  } else dot?.remove();
}

/** On `sync-status`: the dot follows; the shown section redraws unless typing there would be lost. */
export function syncStatusChanged(before: SyncStatus | null, after: SyncStatus): void {
  statusEventCame();
  drawSyncDot();
  if (!sectionOn()) return;
  if (!statusRedraws(before, after, !!SY.flow)) return;
  drawAll();
}
