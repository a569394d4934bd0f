// The sync section's screens for the hosted service (the ways of joining, joining by code, by phone, by pairing
// code and by recovery code, the first password, the hosted status with its storage, space id, support code,
// contact address, join switch and deletion) and the computers and phones of a server space.
import { mascotFigure } from '../mascot';
import { formatCodeInput, isEmail, pollUntil, quotaSizeText, usedPercent } from '../official';
import { qrSvg } from '../otp';
import {
  appApi, copyText, errorText, escapeHtml, mascotOn, openDialog, queryOne, relativeTime, secondClick, spinnerHtml, switchHtml,
  type Account,
} from '../util';
import { TERMS_URLS } from './search';
import { actButton, card, groupHead, ic, row, setBanner, settingSwitch } from './settings';
import { S, toast } from './state';
import {
  SWITCH_NOTE, SY, busyRun, dialogRun, inviteRows, moreGroup, serverRow, crumbs, fieldRow, focusLater, foot, forgetWarning, localDataNote, mergeChoice, modal, msgLine, nameRow,
  openStep, passwordInput, primary, recoveryDialog, refreshStatus, replaceChosen, screenHead, syncMsg, syncState,
  typedName, val,
} from './syncparts';
import { atDeviceLimit, deviceLimitIn, hhmm, phoneDigits, phoneSystem, type SyncScreen } from './synctexts';

const OLD_PW = '当时在别的电脑上设的那个';
const CONTACT_URL = (TERMS_URLS['sync_terms'] ?? '').replace(/\/[^/]*$/, '/contact');
const EMAIL_PURPOSE = '只用来通知空间快满了、服务有变动这类事，不发广告';

function account(): Account | null {
  return S.sync?.account ?? null;
}

/** Joining by code is on: offered and on, and not turned off by the user. */
function joinOn(a: Account): boolean {
  return !!a.join && !a.join_off;
}

// ---- Joining screens ---------------------------------------------------------------------------------------------

/** Opens the ways of joining the hosted service. */
export function openWays(): void {
  openStep({ step: 'ways' });
}

function switchNote(): string {
  return syncState() !== 'off' ? setBanner('soft', { text: SWITCH_NOTE }) : '';
}

function waysScreen(): string {
  const opt = (row: string, icon: Parameters<typeof ic>[0], title: string, sub: string, tag = ''): string =>
    `<button type="button" class="way" data-act="oj-way" data-row="${row}">${ic(icon, 's20')}<span class="wt"><b>${escapeHtml(title)}` +
    `${tag ? `<span class="wtag hot">${escapeHtml(tag)}</span>` : ''}</b><small>${escapeHtml(sub)}</small></span>${ic('chevron-right', 's16')}</button>`;
  return (
    crumbs([['同步', 'sync'], ['趣布同步']]) +
    screenHead('把这台电脑加进趣布同步', '选一种，最后都输同一个同步密码。') +
    switchNote() +
    '<div class="ways">' +
    opt('official_join', 'ticket', '兑换码 + 同步密码', '开通时拿到的兑换码，加上同步密码', '最方便') +
    opt('official_phone', 'smartphone', '用手机加入', '加过手机的：手机上点「我的 → 加一台电脑」，输这台电脑显示的 8 位数字') +
    opt('official_pair', 'link', '配对码', '在已经同步的电脑上「再加一台电脑」生成，24 小时内有效') +
    opt('official_recover', 'key-round', '恢复码', 'QBR- 开头那一串，恢复卡上印着；什么设备都不在手边时用') +
    '</div>' +
    msgLine() +
    foot('sy-crumb-sync')
  );
}

function joinCrumbs(last: string): string {
  return crumbs([['同步', 'sync'], ['趣布同步', 'ways'], [last]]);
}

function ojoinScreen(): string {
  return (
    joinCrumbs('兑换码') +
    screenHead('用兑换码加入', '兑换码用来找到你的空间，真正解开数据的是同步密码。') +
    card(
      fieldRow('兑换码', '', `<input type="text" class="field mono" id="oj-code" aria-label="兑换码" spellcheck="false" autocomplete="off">`, {
        under: '<small class="smsg err" id="oj-code-msg"></small>',
      }) +
        fieldRow('同步密码', OLD_PW, passwordInput('sy-pw', { label: '同步密码' })) +
        nameRow(),
    ) +
    mergeChoice('server') +
    msgLine() +
    foot('oj-back', primary('加入', 'oj-go'))
  );
}

function phoneScreen(): string {
  const flow = SY.flow!;
  let panel: string;
  if (flow.gone) {
    panel = setBanner('warn', { text: flow.gone, actions: actButton('再要一个', 'ph-again') });
  } else if (!flow.wait) {
    panel = `<div class="pwait">${spinnerHtml()}<span>正在要数字…</span></div>`;
  } else {
    panel =
      `<div class="pcode"><b class="digits mono">${escapeHtml(phoneDigits(flow.wait.code))}</b>` +
      `<p>手机上会显示 4 个字，和下面一样才点「一样，允许」：</p><b class="words">${escapeHtml(flow.wait.words)}</b>` +
      `<div class="pwait">${spinnerHtml()}<span>${escapeHtml(`等手机允许 · ${hhmm(flow.wait.expires_at)} 前有效`)}</span></div></div>`;
  }
  return (
    joinCrumbs('用手机') +
    screenHead('用手机加入', '打开手机上的趣布（加到主屏幕的那个），点「我的 → 加一台电脑」，输下面的数字。') +
    panel +
    setBanner('soft', { text: '手机上没加趣布？换一种方式加入，或者回到已经同步的电脑上「设置 → 同步 → 手机」添加。' }) +
    msgLine() +
    foot('oj-back')
  );
}

function phonePwScreen(): string {
  return (
    joinCrumbs('用手机') +
    screenHead('手机允许了，最后输同步密码', '输当时设的那个同步密码，这台电脑就加进来了。') +
    card(fieldRow('同步密码', OLD_PW, passwordInput('sy-pw', { label: '同步密码' })) + nameRow()) +
    mergeChoice('server') +
    msgLine() +
    foot('oj-back', primary('加入', 'pp-go'))
  );
}

/** The rows of pairing by a pairing line: the code, the name, the password (and, for an own server, its repeat). */
export function pairScreenRows(hosted = false): string {
  return (
    fieldRow(
      '配对码',
      hosted ? '' : '在已经同步的电脑上「设置 → 同步 → 再加一台电脑」里生成，24 小时内有效',
      `<input type="text" class="field mono" id="sy-code" placeholder="quibra://…" aria-label="配对码" spellcheck="false" autocomplete="off">`,
    ) +
    nameRow() +
    fieldRow('同步密码', hosted ? OLD_PW : '至少 8 位，每台电脑都用这一个', passwordInput('sy-pw', { fresh: !hosted, meter: !hosted, label: '同步密码' })) +
    (hosted ? '' : fieldRow('再输一次', '', passwordInput('sy-pw2', { fresh: true, label: '再输一次' })))
  );
}

function pairScreen(): string {
  return (
    joinCrumbs('配对码') +
    screenHead(
      '用配对码加入趣布同步',
      '在已经开通趣布同步的电脑上「设置 → 同步 → 再加一台电脑」生成配对码，粘贴过来，再输同一个同步密码。哪台在同步的电脑都能生成，不用是第一台。',
    ) +
    switchNote() +
    card(pairScreenRows(true)) +
    mergeChoice('server') +
    msgLine() +
    foot('oj-back', primary('加入', 'sy-pair'))
  );
}

function recoverScreen(): string {
  const note = localDataNote();
  return (
    joinCrumbs('恢复码') +
    screenHead(
      '用恢复码加入趣布同步',
      '不用别的电脑开着：家里、公司的电脑什么时候都能各自加进来；原来的电脑都没了（坏了、重装了）也用这个。别的电脑照常同步。',
    ) +
    switchNote() +
    card(
      fieldRow('恢复码', '开通时让你保存的那一串，QBR- 开头；恢复卡上印着',
        `<input type="text" class="field mono" id="sy-rc" placeholder="QBR-…" aria-label="恢复码" spellcheck="false" autocomplete="off">`) +
        nameRow() +
        fieldRow('新的同步密码（一般空着）', '记得原来的同步密码就空着，这台电脑用原来的。忘了才填新的，别的电脑和手机下次要输新密码',
          passwordInput('sy-pw', { fresh: true, meter: true, label: '新的同步密码' })) +
        fieldRow('再输一次', '', passwordInput('sy-pw2', { fresh: true, label: '再输一次' })),
    ) +
    (note ? `<p class="shint">${escapeHtml(note)}</p>` : '') +
    setBanner('warn', { text: '恢复码像总钥匙，有它就能解开所有数据。只在自己的电脑上输，别拍照发给别人。' }) +
    msgLine() +
    foot('oj-back', primary('加入', 'rc-go'))
  );
}

function setupScreen(): string {
  return (
    screenHead('设一个同步密码', '每台电脑、手机都用这一个密码解开数据。设好以后给你一个恢复码，请存好。') +
    card(
      fieldRow('同步密码', '至少 8 位，每台电脑都用这一个', passwordInput('sy-pw', { fresh: true, meter: true, label: '同步密码' })) +
        fieldRow('再输一次', '', passwordInput('sy-pw2', { fresh: true, label: '再输一次' })),
    ) +
    setBanner('soft', { text: '再长一点（10 位以上），以后在别的电脑上用兑换码 + 同步密码就能加入。现在这样也能用，只是加电脑要用手机、配对码或恢复码。' }) +
    forgetWarning('') .replace(
      '我们也解不开。请记在密码管理器或纸上；真忘了，可以在已经同步的电脑上换一个新的。',
      '我们也解不开，帮不了你找回。请记在密码管理器或纸上；真忘了，可以在已经同步的电脑上换一个新的，或者用下一步给你的恢复码找回。',
    ) +
    msgLine() +
    foot(null, primary('下一步', 'su-go'))
  );
}

/** The screen of a hosted step (or the first-password screen). */
export function hostedScreen(screen: SyncScreen): string {
  switch (screen) {
    case 'ways': return waysScreen();
    case 'ojoin': return ojoinScreen();
    case 'phone': return phoneScreen();
    case 'phonepw': return phonePwScreen();
    case 'pair': return pairScreen();
    case 'recover': return recoverScreen();
    case 'setup': return setupScreen();
    default: return '';
  }
}

/**
 * Before a join that replaces this computer's space: while it syncs with a hosted space of its own (an account,
 * not refused as deleted), asks whether to leave it. Answers whether to go on.
 */
async function leaveOwnSpace(): Promise<boolean> {
  const s = S.sync;
  if (!s?.official || !s.account || s.refused) return true;
  const dlg = openDialog(modal(), {
    title: '这台电脑现在在另一个趣布同步空间里',
    text: '加入以后那个空间就不用了，这台电脑上的提醒和笔记会合到要加入的空间里。',
    alert: true,
    actions: [
      { label: '先不加入', act: 'stop', close: true, focus: true },
      { label: '加入', act: 'go', kind: 'pri', close: true },
    ],
  });
  return (await dlg.closed) === 'go';
}

async function joined(text: string): Promise<void> {
  SY.flow = null;
  toast(text);
  await refreshStatus();
}

async function ojoinGo(button: HTMLElement): Promise<void> {
  const code = val('oj-code').trim();
  const line = queryOne('#oj-code-msg');
  if (line) line.textContent = '';
  if (!code) {
    if (line) line.textContent = '先填兑换码';
    return;
  }
  const pw = val('sy-pw');
  if (!pw) return syncMsg('输入同步密码');
  if (!(await leaveOwnSpace())) return;
  const done = await busyRun(button, '正在加入…', () => appApi.officialJoin(code, pw, typedName(), replaceChosen()));
  if (done) await joined('加入趣布同步了，别的电脑上的提醒和笔记正在过来');
}

async function phonePwGo(button: HTMLElement): Promise<void> {
  const pw = val('sy-pw');
  if (!pw) return syncMsg('输入同步密码');
  if (!(await leaveOwnSpace())) return;
  const done = await busyRun(button, '正在加入…', () => appApi.officialPhoneJoin(pw, typedName(), replaceChosen()));
  if (done) await joined('加入趣布同步了，别的电脑上的提醒和笔记正在过来');
}

/** Pairs by a pairing line (an own server, or the hosted service's pairing code). */
export async function runPair(button: HTMLElement): Promise<void> {
  const hosted = SY.flow?.step === 'pair';
  const code = val('sy-code').trim();
  const pw = val('sy-pw');
  if (!code) return syncMsg('先粘贴配对码');
  if ([...pw].length < 8) return syncMsg('同步密码至少 8 位');
  if (queryOne('#sy-pw2') && pw !== val('sy-pw2')) return syncMsg('两次输入的同步密码不一样');
  if (hosted && !(await leaveOwnSpace())) return;
  const done = await busyRun(button, '正在连接…', () => appApi.syncPair(code, pw, typedName(), replaceChosen()));
  if (!done) return;
  SY.flow = null;
  toast('配对好了');
  await refreshStatus();
  if (done.value) recoveryDialog(done.value, true);
}

async function recoverGo(button: HTMLElement): Promise<void> {
  const code = val('sy-rc').trim();
  const pw = val('sy-pw');
  if (!code) return syncMsg('输入恢复码');
  if (pw && [...pw].length < 8) return syncMsg('同步密码至少 8 位');
  if (pw !== val('sy-pw2')) return syncMsg('两次输入的同步密码不一样');
  if (!(await leaveOwnSpace())) return;
  const done = await busyRun(button, '正在加入…', () => appApi.officialRecover(code, typedName(), pw));
  if (!done) return;
  SY.flow = null;
  await refreshStatus();
  if (!pw) {
    toast('加入了，提醒和笔记正在过来');
    return;
  }
  const dlg = openDialog(modal(), {
    title: '加入了，同步密码也换好了',
    text: '提醒和笔记正在过来，数据多的话要等一会儿。别的电脑和手机下次要输新的同步密码。原来的电脑丢了、恢复码可能被别人看到过的话，现在换一个新的恢复码，旧的就作废了。',
    actions: [
      { label: '以后再说', act: 'later', close: true },
      { label: '换一个恢复码', act: 'new', kind: 'pri' },
    ],
  });
  dlg.root.querySelector('[data-act="new"]')?.addEventListener('click', async (e) => {
    const made = await dialogRun(dlg, e.currentTarget, '正在生成…', () => appApi.syncNewRecovery());
    if (made) recoveryDialog(made.value, false);
  });
}

async function setupGo(button: HTMLElement): Promise<void> {
  const pw = val('sy-pw');
  if ([...pw].length < 8) return syncMsg('同步密码至少 8 位');
  if (pw !== val('sy-pw2')) return syncMsg('两次输入的同步密码不一样');
  const done = await busyRun(button, '正在设…', () => appApi.syncUnlock(pw));
  if (!done) return;
  const finish = (): void => {
    SY.flow = null;
    void refreshStatus();
  };
  if (done.value) recoveryDialog(done.value, true, finish);
  else finish();
}

/** Starts (or restarts) the phone join: the digits, then polling until the phone agrees or the digits expire. */
async function startPhone(): Promise<void> {
  const flow = { step: 'phone' as const, wait: null, gone: '' } as NonNullable<typeof SY.flow>;
  openStep(flow);
  try {
    flow.wait = await appApi.officialPhoneStart(typedName());
  } catch (e) {
    flow.gone = errorText(e);
  }
  if (SY.flow !== flow) return;
  SY.redraw();
  if (!flow.wait) return;
  const wanted = (): boolean => SY.flow === flow && !flow.gone;
  let end: 'ok' | 'expired' | 'stop';
  try {
    end = await pollUntil(flow.wait.expires_at, wanted, () => appApi.officialPhonePoll());
  } catch (e) {
    if (SY.flow !== flow) return;
    flow.gone = errorText(e);
    SY.redraw();
    return;
  }
  if (end === 'ok') {
    openStep({ step: 'phonepw' });
    focusLater('sy-pw');
  } else if (end === 'expired' && SY.flow === flow) {
    flow.gone = '这个数字过期了，再要一个';
    SY.redraw();
  }
}

// ---- The hosted status --------------------------------------------------------------------------------------------

function storagePanel(a: Account): string {
  const pct = usedPercent(a.used, a.quota);
  const level = pct !== null && (pct >= 100 || a.storage === 'full') ? 'err' : pct !== null && (pct >= 90 || a.storage === 'near_full') ? 'warn' : '';
  const sizes = [a.max_image ? `单个图片 ${quotaSizeText(a.max_image)}（超过的压缩后再传）` : '', a.max_file ? `单个文件 ${quotaSizeText(a.max_file)}` : '']
    .filter(Boolean)
    .join('、');
  let notes = '';
  if (a.storage === 'near_full')
    notes += `<p class="snote">${ic('info', 's14')}<span>快满了：大头一般是图片和文件。删掉笔记里不要的附件、清空回收站就能腾出地方。</span></p>`;
  if (a.storage === 'full')
    notes += `<p class="snote err">${ic('circle-alert', 's14')}<span>空间满了：新加的图片和文件先留在这台电脑上，文字照常同步。</span></p>`;
  const held = S.sync?.held_files ?? 0;
  if (held) notes += `<p class="snote">${ic('info', 's14')}<span>${escapeHtml(`有 ${held} 个图片和文件先留在这台电脑上，腾出地方后自动传上去。`)}</span></p>`;
  const big = S.sync?.only_here_files ?? 0;
  if (big)
    notes += `<p class="snote">${ic('paperclip', 's14')}<span>${escapeHtml(`有 ${big} 个文件超过 ${a.max_file ? quotaSizeText(a.max_file) : '太大'}，趣布同步不传，只在这台电脑上（笔记里照常能打开）。`)}</span></p>`;
  return (
    `<div class="store" data-row="account"><div class="used"><b>${escapeHtml(quotaSizeText(a.used))}</b>` +
    `<span>${escapeHtml(a.quota ? ` / ${quotaSizeText(a.quota)}` : ' · 不限容量')}</span></div>` +
    (pct !== null ? `<div class="meterbar ${level}"><i style="width:${pct.toFixed(1)}%"></i></div>` : '') +
    `<div class="sfoot2"><span>${escapeHtml(a.max_devices ? `${a.devices} / ${a.max_devices} 台设备（电脑和手机一起算）` : `${a.devices} 台设备`)}</span>` +
    `<button type="button" class="linkbtn" data-act="oh-devices">看设备</button>${sizes ? `<span class="sizes">${escapeHtml(sizes)}</span>` : ''}</div>` +
    notes +
    '</div>'
  );
}

/** The hosted status screen. */
export function hostedStatus(): string {
  const s = S.sync!;
  const a = account();
  let html = '';
  if (s.state === 'outdated')
    html += setBanner('warn', { title: '这个版本太旧了，同步先停了', text: '旧版本可能把同步的数据弄乱。更新趣布以后自动接着同步，其他功能照常用。' });
  else if (s.state === 'offline')
    html += setBanner('warn', { title: '连不上服务器', text: '可能是没网，或者服务器没开。改动先存在这台电脑上，连上了自动传过去。' });
  if (a && a.devices <= 1) {
    const points = [
      ...(joinOn(a) ? ['在那台电脑上选「趣布同步 → 兑换码」，输空间的兑换码和同步密码'] : []),
      '加过手机的，也能用手机帮它加进来',
      '或者现在生成一个配对码发给自己，24 小时内都能用',
    ];
    html +=
      `<div class="tipcard">${mascotOn() ? `<span class="cat mascot tipcat">${mascotFigure('wave')}</span>` : ''}<div><b>另一台电脑在别处？不用带着这台</b>` +
      `<ul>${points.map((p) => `<li>${escapeHtml(p)}</li>`).join('')}</ul>${actButton('再加一台电脑', 'oh-add-pc', { kind: 'pri' })}</div></div>`;
  }
  if (a && a.join !== undefined && !joinOn(a) && !a.join_off)
    html += setBanner('warn', {
      title: '输一次同步密码，以后在别的电脑上用兑换码就能加入',
      text: '不用再带配对码、恢复码。这一项是新加的，所以要你输一次。',
      actions: actButton('输同步密码…', 'oh-join-on'),
    });
  html += screenHead('同步 · 趣布同步', '改动一两秒就到别的电脑和手机。', 'official');
  if (a) html += storagePanel(a);
  html += '<div id="sy-limit"></div>';
  html += card(
    serverRow() +
      row('now', actButton('立即同步', 'sy-now'), { label: '这台电脑', sub: s.device }) +
      (a?.space ? row('space_id', `<span class="sval mono">${escapeHtml(a.space)}</span>${actButton('复制', 'oh-copy-space')}`, { sub: '联系客服时告诉对方' }) : '') +
      row('support', actButton('要核对码', 'oh-support', { id: 'oh-support' }), { sub: '给你一个 6 位核对码，发给客服，客服就能找到你的空间' }) +
      (a && a.email !== undefined
        ? row('email', actButton(a.email ? '修改' : '填写', 'oh-email'), { sub: `${a.email || '没留'} · ${EMAIL_PURPOSE}` })
        : ''),
  );
  html += msgLine();
  const joinRow =
    a && a.join !== undefined
      ? row(
          'join',
          switchHtml(joinOn(a), { label: '新电脑用兑换码 + 同步密码就能加入', data: { act: 'oh-join' } }),
          { sub: joinOn(a) ? '关掉更安全，但加电脑只能用手机、配对码、恢复码' : '关着：加电脑用手机、配对码或恢复码。打开要输一次同步密码（10 位以上）' },
        )
      : '';
  html += moreGroup(
    inviteRows() + joinRow + row('recovery', actButton('换一个恢复码', 'sy-new-rc')) + row('delete_server', actButton('删掉…', 'oh-delete', { kind: 'danger' })),
    true,
  );
  return html;
}

/** The device-limit banner in place of a pairing code or a new phone. */
function limitBanner(n: number, where = 'sy-limit'): void {
  const el = queryOne(`#${where}`);
  const html = setBanner('warn', {
    title: `这个空间已经有 ${n} 台设备了，先作废不用的`,
    text: '在下面「电脑」「手机」里作废不用的，空出来就能加新的。',
    actions: `<button type="button" class="linkbtn" data-act="oh-devices">看设备</button>`,
  });
  if (el) el.innerHTML = html;
  else toast(`这个空间已经有 ${n} 台设备了，先作废不用的`);
}

/** Before a pairing code: at the device maximum the banner shows instead. Answers whether to go on. */
export function invitePressed(): boolean {
  const n = atDeviceLimit(S.sync);
  if (n === null) return true;
  limitBanner(n);
  return false;
}

function joinOnDialog(): void {
  const dlg = openDialog(modal(), {
    title: '打开「用兑换码加入」',
    text: '输一次同步密码（10 位以上、不太常见），以后新电脑填兑换码 + 同步密码就能加入。不到 10 位的，先在下面「换同步密码」换一个长一点的。',
    body: `${passwordInput('jo-pw', { label: '同步密码' })}${msgLine('jo-err')}`,
    actions: [
      { label: '取消', act: 'cancel', close: true },
      { label: '打开', act: 'jo-go', kind: 'pri' },
    ],
  });
  dlg.root.querySelector('[data-act="jo-go"]')?.addEventListener('click', async (e) => {
    const pw = dlg.root.querySelector<HTMLInputElement>('#jo-pw')?.value ?? '';
    if (!pw) return syncMsg('输入同步密码', false, 'jo-err');
    const done = await dialogRun(dlg, e.currentTarget, '正在打开…', () => appApi.officialJoinOn(pw), 'jo-err');
    if (!done) return;
    toast('打开了：新电脑填兑换码 + 同步密码就能加入');
    await refreshStatus();
  });
}

function joinOffDialog(): void {
  const dlg = openDialog(modal(), {
    title: '关掉「用兑换码加入」？',
    text: '关掉以后，服务器上那份用同步密码锁着的钥匙会删掉；就算服务器被人整个拿走，没有空间密钥也解不开你的数据。',
    body: '<p>代价：以后加电脑要旧电脑开着（配对码）、用手机，或者用恢复码。</p>',
    actions: [
      { label: '不关了', act: 'cancel', close: true, focus: true },
      { label: '关掉', act: 'jf-go', kind: 'danger' },
    ],
  });
  dlg.root.querySelector('[data-act="jf-go"]')?.addEventListener('click', async (e) => {
    const done = await dialogRun(dlg, e.currentTarget, '正在关…', () => appApi.officialJoinOff());
    if (!done) return;
    toast('关掉了');
    await refreshStatus();
  });
}

function deleteDialog(): void {
  const dlg = openDialog(modal(), {
    title: '删掉服务器上的数据？',
    alert: true,
    body:
      '<ul><li>每台电脑、手机都停止同步，每台电脑上的提醒和笔记不动；手机网页里存的下次打开时清掉</li><li>服务器上的马上删，备份里的 14 天后过期</li></ul>' +
      `<label class="dfield"><span>输同步密码确认</span>${passwordInput('dl-pw', { label: '输同步密码确认' })}</label>${msgLine('dl-err')}`,
    actions: [
      { label: '取消', act: 'cancel', close: true },
      { label: '删掉', act: 'dl-go', kind: 'danger', solid: true },
    ],
  });
  dlg.root.querySelector('[data-act="dl-go"]')?.addEventListener('click', async (e) => {
    const pw = dlg.root.querySelector<HTMLInputElement>('#dl-pw')?.value ?? '';
    if (!pw) return syncMsg('输入同步密码', false, 'dl-err');
    const done = await dialogRun(dlg, e.currentTarget, '正在删…', () => appApi.officialDelete(pw), 'dl-err');
    if (!done) return;
    SY.flow = null;
    toast('服务器上的数据删掉了，这台电脑回到不同步');
    await refreshStatus();
  });
}

function emailDialog(): void {
  const current = account()?.email ?? '';
  const dlg = openDialog(modal(), {
    title: '通知邮箱',
    text: EMAIL_PURPOSE,
    body:
      `<label class="dfield"><span>邮箱</span><input type="email" class="field" id="em-addr" value="${escapeHtml(current)}" aria-label="邮箱" spellcheck="false"></label>` +
      msgLine('em-err'),
    actions: [
      ...(current ? [{ label: '删掉邮箱', act: 'em-del', kind: 'danger' as const }] : []),
      { label: '取消', act: 'cancel', close: true },
      { label: '保存', act: 'em-go', kind: 'pri' },
    ],
  });
  const save = async (button: HTMLElement, address: string): Promise<void> => {
    if (address && !isEmail(address)) return syncMsg('邮箱的样子像 name@example.com', false, 'em-err');
    const done = await dialogRun(dlg, button, '正在存…', () => appApi.officialEmail(address), 'em-err');
    if (!done) return;
    if (S.sync) S.sync = { ...S.sync, account: done.value };
    if (!SY.flow) SY.redraw();
    toast(address ? '邮箱存好了' : '邮箱删掉了，以后不再发通知');
  };
  dlg.root.querySelector('[data-act="em-go"]')?.addEventListener('click', (e) =>
    void save(e.currentTarget as HTMLElement, (dlg.root.querySelector<HTMLInputElement>('#em-addr')?.value ?? '').trim()),
  );
  dlg.root.querySelector('[data-act="em-del"]')?.addEventListener('click', (e) => void save(e.currentTarget as HTMLElement, ''));
}

async function supportCode(button: HTMLElement): Promise<void> {
  const done = await busyRun(button, '正在要…', () => appApi.officialSupportCode());
  if (!done) return;
  const { code, expires_at } = done.value;
  const space = account()?.space ?? '';
  const dlg = openDialog(modal(), {
    title: '联系客服',
    text: '把下面这个核对码和空间编号发给客服（在官网「联系我们」里找客服），客服用它们确认这个空间是你的。只是问问题的话不用。',
    body:
      `<div class="rcode"><code>${escapeHtml(code)}</code><div class="rcacts"><button type="button" class="btn sm" data-act="sc-copy">${ic('copy', 's14')}<span>复制核对码</span></button></div></div>` +
      `<p class="shint">${escapeHtml(`10 分钟内有效（${hhmm(expires_at)} 前），发给客服。再要一个，这个就作废了。`)}</p>` +
      (space ? `<p>空间编号 <code class="mono">${escapeHtml(space)}</code></p>` : ''),
    actions: [
      { label: '去找客服', act: 'sc-go' },
      { label: '好了', act: 'ok', kind: 'pri', close: true, focus: true },
    ],
  });
  dlg.root.querySelector('[data-act="sc-copy"]')?.addEventListener('click', async () => {
    await copyText(code);
    toast('已复制核对码');
  });
  dlg.root.querySelector('[data-act="sc-go"]')?.addEventListener('click', () => void appApi.openUrl(CONTACT_URL).catch(() => undefined));
}

// ---- Computers and phones ----------------------------------------------------------------------------------------

function phoneMode(): string {
  const s = S.sync;
  const state = s?.state ?? 'off';
  if (state === 'off' || state === 'locked' || SY.flow) return 'none';
  if (s?.kind === 'server' && (state === 'online' || state === 'offline' || state === 'connecting')) return 'list';
  return s?.kind === 'folder' ? 'folder' : 'noserver';
}

const PHONE_HINT =
  '手机上看到有用的东西，发到趣布，回到电脑再整理。在手机网页里输一次同步密码，还能在手机上看提醒和笔记、记笔记、加提醒（手机上不弹提醒）。内容都在手机上加密和解密，服务器看不到。';

/** Draws the computers and phones when their mode changed since the last drawing. */
export function drawPhoneSec(): void {
  const el = document.getElementById('phone-sec');
  if (!el) return;
  const mode = phoneMode();
  if (mode === SY.phoneMode) return;
  SY.phoneMode = mode;
  panel = null;
  if (mode === 'none') {
    el.innerHTML = '';
    return;
  }
  if (mode !== 'list') {
    el.innerHTML =
      groupHead('手机', { row: 'phone' }) +
      `<p class="shint">${escapeHtml(mode === 'folder' ? '网盘文件夹方式用不了手机：手机要连服务器（趣布同步或自建服务器）。' : '要先连上服务器（趣布同步或自建服务器），才能添加手机。')}</p>`;
    return;
  }
  el.innerHTML =
    groupHead('电脑', { row: 'pcs' }) +
    '<p class="shint">用着这个同步的电脑。丢了、不用了的作废掉：它就同步不了了，上面的数据还在。</p>' +
    '<div class="srows" id="pc-list"><p class="muted">正在读取…</p></div>' +
    groupHead('手机', { row: 'phone' }) +
    `<p class="shint">${escapeHtml(PHONE_HINT)}</p>` +
    card(row('inbox_auto', settingSwitch('inbox_auto'))) +
    '<div id="ph-limit"></div><div class="srows" id="ph-list"><p class="muted">正在读取…</p></div><div id="ph-panel" hidden></div>' +
    msgLine('ph-msg');
  void loadPcs();
  void loadPhones();
}

/** Fills a list of the section: its rows, or the failure with "再试一次". */
async function fillList<T>(id: string, load: () => Promise<T[]>, rowHtml: (item: T) => string, failTitle: string, retry: string, tail = ''): Promise<void> {
  let html: string;
  try {
    html = (await load()).map(rowHtml).join('') + tail;
  } catch (e) {
    html = `<div class="srow"><div><span class="sl">${escapeHtml(failTitle)}</span><small>${escapeHtml(errorText(e))}</small></div><div class="sctl">${actButton('再试一次', retry)}</div></div>`;
  }
  const el = document.getElementById(id);
  if (!el) return;
  const typed = queryOne<HTMLInputElement>('#ph-name')?.value;
  el.innerHTML = html;
  const name = queryOne<HTMLInputElement>('#ph-name');
  if (name && typed !== undefined) name.value = typed;
}

function deviceRow(name: string, sub: string, revoke: string, id: string): string {
  return (
    `<div class="srow dev"><div><span class="sl">${escapeHtml(name)}</span><small>${escapeHtml(sub)}</small></div>` +
    `${revoke ? `<div class="sctl">${actButton('作废', revoke, { kind: 'danger', data: { id } })}</div>` : ''}</div>`
  );
}

function loadPcs(): Promise<void> {
  return fillList('pc-list', () => appApi.pcList(), (pc) =>
    deviceRow(
      `${pc.name}${pc.me ? '（这台）' : ''}`,
      `配对于 ${relativeTime(pc.created_at)} · ${pc.last_seen ? `最后连上 ${relativeTime(pc.last_seen)}` : '还没连上过'}`,
      pc.me ? '' : 'pc-revoke',
      pc.id,
    ), '读不到电脑列表', 'pc-reload');
}

function loadPhones(): Promise<void> {
  const add =
    `<div class="srow" data-row="phone_add"><div><span class="sl">添加一部手机</span><small>每部手机单独一个，丢了可以单独作废</small></div>` +
    `<div class="sctl"><input type="text" class="field short" id="ph-name" value="iPhone" aria-label="手机的名字" spellcheck="false">` +
    `${actButton('添加', 'ph-add', { kind: 'pri', id: 'ph-add' })}</div></div>`;
  return fillList('ph-list', () => appApi.phoneList(), (p) =>
    deviceRow(p.name, `添加于 ${relativeTime(p.created_at)} · ${p.last_seen ? `最后一次发送 ${relativeTime(p.last_seen)}` : '还没发过'}`, 'ph-revoke', p.id),
    '读不到手机列表', 'ph-reload', add);
}

async function afterRevoke(): Promise<void> {
  if (!S.sync?.official) return;
  const a = await appApi.officialAccount().catch(() => null);
  if (a && S.sync) S.sync = { ...S.sync, account: a };
  if (!SY.flow) SY.redraw();
}

async function revoke(button: HTMLElement, pc: boolean): Promise<void> {
  if (!secondClick(button, '确认作废？')) return;
  const id = button.dataset['id'] ?? '';
  const done = await busyRun(button, '正在作废…', () => (pc ? appApi.pcRevoke(id) : appApi.phoneRevoke(id)), (t) => toast(t));
  if (!done) return;
  toast(pc ? '作废了，那台电脑同步不了了' : '作废了，这部手机发不进来了');
  await (pc ? loadPcs() : loadPhones());
  await afterRevoke();
}

/** The new-phone panel: its link, system and name while it is open. */
let panel: { url: string; ca_url: string; fingerprint: string; name: string; system: 'iphone' | 'android' } | null = null;

function drawPanel(): void {
  const el = document.getElementById('ph-panel');
  if (!el) return;
  if (!panel) {
    el.hidden = true;
    el.innerHTML = '';
    return;
  }
  const p = panel;
  const android = p.system === 'android';
  const sys = (v: string, label: string): string =>
    `<button type="button" class="segb" data-act="ph-sys" data-sys="${v}" aria-pressed="${p.system === v}">${label}</button>`;
  const step = (qrText: string, title: string, text: string, extra = ''): string =>
    `<div class="pstep">${qrSvg(qrText, 4, 2, title)}<div><b>${escapeHtml(title)}</b><p>${escapeHtml(text)}</p>${extra}</div></div>`;
  const cert = p.ca_url
    ? step(
        android ? `${p.ca_url}.crt` : p.ca_url,
        '1. 装证书（每部手机只要一次）',
        android
          ? '用 Chrome 扫左边的码下载证书 → 打开「设置」，搜「CA 证书」，选「安装证书 → CA 证书」，选刚下载的 quibra-ca.crt（不同手机菜单位置不一样）。'
          : '用相机扫左边的码，在 Safari 里「允许」下载 → 打开「设置」，点最上面的「已下载描述文件」安装 → 再到「设置 → 通用 → 关于本机 → 证书信任设置」里打开「趣布私有根证书」。',
        `<small class="mono">${escapeHtml(`安装时核对指纹：开头 ${p.fingerprint.slice(0, 11)}，结尾 ${p.fingerprint.slice(-11)}`)}</small>`,
      )
    : '';
  const page = step(
    p.url,
    p.ca_url ? '2. 打开趣布手机版' : '打开趣布手机版',
    android
      ? '用 Chrome 或 Edge 扫左边的码打开网页，点右上角的 ⋮ →「添加到主屏幕」或「安装应用」，以后从桌面图标打开。想在手机上看提醒和笔记，就在网页里输一次同步密码；只想往电脑发东西，可以不输。'
      : '扫左边的码打开网页，点 Safari 的「分享 → 添加到主屏幕」，以后从桌面图标打开。想在手机上看提醒和笔记，就在网页里输一次同步密码；只想往电脑发东西，可以不输。',
    '<p class="shint">别的 App 里看到的文字（微信聊天里的也行）：复制以后点桌面上的趣布图标，「粘贴」再「发送」。</p>',
  );
  el.hidden = false;
  el.innerHTML =
    `<div class="phpanel"><div class="phhead"><b>${escapeHtml(p.ca_url ? `在「${p.name}」上做这两步` : `在「${p.name}」上扫这个码`)}</b>` +
    `<span class="seg2" role="group" aria-label="手机的系统">${sys('iphone', 'iPhone')}${sys('android', '安卓')}</span></div>` +
    cert + page +
    `<div class="sfoot">${actButton('复制网页地址', 'ph-copy-url')}${actButton('好了', 'ph-done', { kind: 'pri' })}</div></div>`;
}

async function addPhone(button: HTMLElement): Promise<void> {
  const name = (queryOne<HTMLInputElement>('#ph-name')?.value ?? '').trim() || 'iPhone';
  const n = atDeviceLimit(S.sync);
  if (n !== null) return limitBanner(n, 'ph-limit');
  const b = button as HTMLButtonElement;
  b.disabled = true;
  try {
    const link = await appApi.phoneAdd(name);
    panel = { ...link, name, system: phoneSystem(name) };
    drawPanel();
    await loadPhones();
  } catch (e) {
    const text = errorText(e);
    const count = deviceLimitIn(text);
    if (count !== null) limitBanner(count, 'ph-limit');
    else syncMsg(text, false, 'ph-msg');
  } finally {
    if (b.isConnected) b.disabled = false;
  }
}

// ---- Clicks --------------------------------------------------------------------------------------------------------

/** What the section's handlers hand to this module. */
export const hostedAct = {
  async run(name: string, el: HTMLElement): Promise<void> {
    switch (name) {
      case 'oj-way': {
        const id = el.dataset['row'];
        if (id === 'official_join') {
          openStep({ step: 'ojoin' });
          focusLater('oj-code');
        } else if (id === 'official_phone') await startPhone();
        else if (id === 'official_pair') {
          openStep({ step: 'pair' });
          focusLater('sy-code');
        } else {
          openStep({ step: 'recover' });
          focusLater('sy-rc');
        }
        return;
      }
      case 'oj-back': return openWays();
      case 'oj-go': return ojoinGo(el);
      case 'pp-go': return phonePwGo(el);
      case 'rc-go': return recoverGo(el);
      case 'su-go': return setupGo(el);
      case 'ph-again': return startPhone();
      case 'oh-add-pc': {
        const b = queryOne<HTMLElement>('#sy-invite');
        b?.scrollIntoView({ block: 'center' });
        b?.click();
        return;
      }
      case 'oh-devices':
        queryOne('[data-row="pcs"]')?.scrollIntoView({ block: 'start' });
        return;
      case 'oh-join-on': return joinOnDialog();
      case 'oh-join': return el.getAttribute('aria-checked') === 'true' ? joinOffDialog() : joinOnDialog();
      case 'oh-delete': return deleteDialog();
      case 'oh-email': return emailDialog();
      case 'oh-support': return supportCode(el);
      case 'oh-copy-space':
        await copyText(account()?.space ?? '');
        toast('已复制空间编号');
        return;
      case 'pc-revoke': return revoke(el, true);
      case 'ph-revoke': return revoke(el, false);
      case 'pc-reload': return loadPcs();
      case 'ph-reload': return loadPhones();
      case 'ph-add': return addPhone(el);
      case 'ph-sys':
        if (panel) {
          panel.system = el.dataset['sys'] === 'android' ? 'android' : 'iphone';
          drawPanel();
        }
        return;
      case 'ph-copy-url':
        if (panel) {
          await copyText(panel.url);
          toast('复制好了，可以发到手机上用');
        }
        return;
      case 'ph-done':
        panel = null;
        drawPanel();
        return;
      default:
    }
  },
  /** Typing: the code of joining by code is formatted as it is typed. */
  input(el: HTMLInputElement): void {
    if (el.id === 'oj-code') formatCodeInput(el);
  },
  /** A failed pairing code: the device-limit banner when it names a device count, else the message line. */
  limitFailure(text: string): void {
    const n = deviceLimitIn(text);
    if (n !== null) limitBanner(n);
    else syncMsg(text);
  },
};
