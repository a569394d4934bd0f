// The onboarding screen for joining a sync that another computer already runs: a shared cloud-drive folder, the
// user's own server with a pairing line, or the hosted service (account code, a phone, a pairing line or the
// recovery code). The page (onboard.ts) owns the frame, the banner and busy; this module keeps the screen's fields
// and runs its commands. Passwords and codes live only in these fields, never in the page's storage.
import { appApi, buttonHtml, errorText, escapeHtml, fieldHtml, iconSvg, spinnerHtml, timeOf, type FolderProbe, type IconName } from '../util';
import { pollUntil } from '../official';
import { errBanner, type Banner } from './banner';

export const JOIN_TEXTS = {
  title: '加入同步',
  intro: '选另一台电脑在用的同步，输同一个同步密码，那边的提醒和笔记就会过来。',
  modes: { folder: '网盘文件夹', server: '自建服务器', official: '趣布同步' },
  join: '加入',
  joining: '正在加入…',
  password: '同步密码',
  passwordLine: '当时在另一台电脑上设的那个',
  name: '这台电脑叫什么',
  nameLine: '别的电脑上显示这个名字',
  space: (n: number) => `有趣布数据 · ${n} 台电脑`,
  empty: '没有趣布数据',
  bad: '用不了',
  finding: '正在找这台电脑上的网盘…',
  noneFound: '没找到常见的网盘文件夹',
  noneFoundLine: '坚果云、OneDrive、百度网盘同步空间、Dropbox 装好并登录以后会出现在这里',
  other: '选别的文件夹…',
  otherLine: 'NAS 共享、Syncthing、U 盘都行',
  pickTitle: '选另一台电脑同步用的那个文件夹',
  emptyText: '这个文件夹里还没有趣布的数据。要选另一台电脑同步用的那个（里面有「趣布数据」或者「趣布同步」文件夹）。',
  pairing: '配对码',
  pairingLine: '在已经同步的电脑上「设置 → 同步 → 再加一台电脑」里生成，24 小时内有效',
  otherWay: '换一种方式',
  waysIntro: '选一种，最后都输同一个同步密码。家里那台关着也能加。',
  easiest: '最方便',
  account: '兑换码',
  pairIntro: '在已经开通趣布同步的电脑上生成配对码粘贴过来，哪台在同步的电脑都行。',
  recIntro: '用开通趣布同步时保存的恢复码加入，不用别的电脑开着。恢复码像总钥匙，只在自己的电脑上输。',
  recovery: '恢复码',
  recoveryLine: 'QBR- 开头的那一串，恢复卡上印着',
  newPassword: '新的同步密码（一般空着）',
  newPasswordLine: '记得原来的就空着；忘了才填，至少 8 位',
  phoneIntro: '打开手机上的趣布（加到主屏幕的那个），点「我的 → 加一台电脑」，输下面的数字。手机上显示的 4 个字和这里一样才点「允许」：',
  asking: '正在要数字…',
  phoneWait: (time: string) => `等手机允许 · ${time} 前有效`,
  again: '再要一个',
  expired: '这个数字过期了，再要一个',
  phoneOk: '手机允许了，最后输同步密码',
  needRecovery: '输入恢复码',
  shortPassword: '同步密码至少 8 位',
  needAccount: '先填兑换码',
  needPassword: '输入同步密码',
  needFolder: '先选一个有趣布数据的文件夹',
  needPairing: '先粘贴配对码',
  joinedTitle: '加入同步了',
  joinedOfficial: '趣布同步的提醒和笔记正在过来，数据多的话要等一会儿。',
  joined: '别的电脑上的提醒和笔记正在过来，数据多的话要等一会儿。',
  recoveryTitle: '这是这个同步的恢复码，请存好',
  recoveryText: '电脑全丢了、忘了同步密码时靠它找回数据。之后在「设置 → 同步」里也能换一个新的。',
} as const;

export type JoinMode = 'folder' | 'server' | 'official';
export type OfficialWay = 'ways' | 'code' | 'phone' | 'phonepw' | 'pair' | 'rec';

const WAYS: ReadonlyArray<{ way: OfficialWay; icon: IconName; title: string; line: string }> = [
  { way: 'code', icon: 'ticket', title: '兑换码 + 同步密码', line: '' },
  { way: 'phone', icon: 'smartphone', title: '用手机加入', line: '加过手机的：手机上点「我的 → 加一台电脑」，输这里显示的 8 位数字' },
  { way: 'pair', icon: 'link', title: '配对码', line: '在已经同步的电脑上「再加一台电脑」生成，24 小时内有效' },
  { way: 'rec', icon: 'key-round', title: '恢复码', line: 'QBR- 开头那一串，恢复卡上印着；什么设备都不在手边时用' },
];

interface Candidate {
  label: string;
  path: string;
  probe: FolderProbe;
}

/** The screen's fields. `candidates` is null until loaded; `pollToken` 0 means no phone poll is wanted. */
export interface JoinState {
  mode: JoinMode;
  sub: OfficialWay;
  candidates: Candidate[] | null;
  probe: FolderProbe | null;
  password: string;
  pairing: string;
  account: string;
  recovery: string;
  newPassword: string;
  name: string;
  wait: { code: string; words: string; expires_at: string } | null;
  gone: string;
  pollToken: number;
}

export function newJoinState(): JoinState {
  return {
    mode: 'folder', sub: 'ways', candidates: null, probe: null, password: '', pairing: '', account: '', recovery: '',
    newPassword: '', name: '', wait: null, gone: '', pollToken: 0,
  };
}

/** What the screen needs of the page around it. */
export interface JoinHost {
  readonly join: JoinState;
  busy(): boolean;
  setBusy(busy: boolean): void;
  onSyncScreen(): boolean;
  setBanner(banner: Banner | null): void;
  render(): void;
  /** Focuses the element of the selector once the screen is drawn. */
  focus(selector: string): void;
  /** A join succeeded: the page carries the banner to the try screen. */
  joined(banner: Banner): void;
}

/** Which field names the input events write to. */
export type JoinField = 'password' | 'pairing' | 'account' | 'recovery' | 'newPassword' | 'name';

function inputHtml(field: JoinField, label: string, line: string, o: { password?: boolean; placeholder?: string; mono?: boolean } = {}, j: JoinState): string {
  const id = `ob-${field}`;
  const input = fieldHtml({
    id, type: o.password ? 'password' : 'text', value: j[field], data: { field },
    autocomplete: o.password ? 'new-password' : 'off', ...(o.placeholder ? { placeholder: o.placeholder } : {}),
    ...(o.mono ? { cls: 'mono' } : {}),
  });
  return `<div class="ob-field"><label for="${id}">${escapeHtml(label)}</label>${input}${line ? `<div class="fhelp">${escapeHtml(line)}</div>` : ''}</div>`;
}

function sharedFieldsHtml(j: JoinState): string {
  return `<div class="ob-two">${inputHtml('password', JOIN_TEXTS.password, JOIN_TEXTS.passwordLine, { password: true }, j)}` +
    `${inputHtml('name', JOIN_TEXTS.name, JOIN_TEXTS.nameLine, {}, j)}</div>`;
}

function folderStateText(p: FolderProbe): string {
  if (p.state === 'space') return JOIN_TEXTS.space(p.devices);
  if (p.state === 'empty') return JOIN_TEXTS.empty;
  return p.error || JOIN_TEXTS.bad;
}

/** The name of the folder holding `dir`. */
function parentName(dir: string): string {
  const parts = dir.replace(/[\\/]+$/, '').split(/[\\/]/);
  return parts.length >= 2 ? parts[parts.length - 2] || dir : dir;
}

function candidateHtml(c: Candidate, probed: boolean): string {
  const bad = c.probe.state === 'bad';
  return `<button type="button" class="ob-cand${probed ? ' on' : ''}" data-act="cand" data-path="${escapeHtml(c.path)}"${bad ? ' disabled' : ''}>` +
    `${iconSvg('folder')}<span class="ob-cand-t"><b>${escapeHtml(c.label)}</b><small>${escapeHtml(c.path)}</small></span>` +
    `<span class="ob-cand-s">${escapeHtml(folderStateText(c.probe))}</span></button>`;
}

function folderHtml(j: JoinState): string {
  let html = '<div class="ob-cands">';
  const probedDir = j.probe?.dir ?? null;
  const isProbed = (c: Candidate): boolean => probedDir !== null && (c.path === probedDir || c.probe.dir === probedDir);
  if (j.candidates === null) {
    html += `<div class="ob-quiet">${spinnerHtml()}<span>${JOIN_TEXTS.finding}</span></div>`;
  } else {
    const list = [...j.candidates];
    if (j.probe && !list.some(isProbed)) list.push({ label: parentName(j.probe.dir), path: j.probe.dir, probe: j.probe });
    if (list.length === 0) {
      html += `<div class="ob-quiet"><b>${JOIN_TEXTS.noneFound}</b><small>${JOIN_TEXTS.noneFoundLine}</small></div>`;
    }
    for (const c of list) html += candidateHtml(c, isProbed(c));
  }
  html += `<button type="button" class="ob-cand other" data-act="pick-other">${iconSvg('folder-search')}` +
    `<span class="ob-cand-t"><b>${JOIN_TEXTS.other}</b><small>${JOIN_TEXTS.otherLine}</small></span></button></div>`;
  return html + sharedFieldsHtml(j);
}

function serverFieldsHtml(j: JoinState): string {
  return inputHtml('pairing', JOIN_TEXTS.pairing, JOIN_TEXTS.pairingLine, { placeholder: 'quibra://…', mono: true }, j) + sharedFieldsHtml(j);
}

function phoneHtml(j: JoinState): string {
  let box: string;
  if (j.gone) {
    box = `<p class="ob-gone">${escapeHtml(j.gone)}</p>${buttonHtml(JOIN_TEXTS.again, { size: 'sm', data: { act: 'phone-again' } })}`;
  } else if (!j.wait) {
    box = `<div class="ob-quiet">${spinnerHtml()}<span>${JOIN_TEXTS.asking}</span></div>`;
  } else {
    const digits = [...j.wait.code].map((d, i) => `${i === 4 ? '<i class="gap"></i>' : ''}<span>${escapeHtml(d)}</span>`).join('');
    const words = [...j.wait.words].map((w) => `<span>${escapeHtml(w)}</span>`).join('');
    box = `<div class="ob-digits" aria-label="${escapeHtml(j.wait.code)}">${digits}</div><div class="ob-digits words">${words}</div>` +
      `<div class="ob-quiet">${spinnerHtml()}<span>${escapeHtml(JOIN_TEXTS.phoneWait(timeOf(j.wait.expires_at)))}</span></div>`;
  }
  return `<p class="ob-line">${JOIN_TEXTS.phoneIntro}</p><div class="ob-wait">${box}</div>`;
}

function officialHtml(j: JoinState): string {
  const otherWay = `<button type="button" class="ob-link" data-act="ways">${iconSvg('chevron-left')}${JOIN_TEXTS.otherWay}</button>`;
  switch (j.sub) {
    case 'ways': {
      let html = `<p class="ob-line">${JOIN_TEXTS.waysIntro}</p><div class="ob-ways">`;
      WAYS.forEach((w, i) => {
        html += `<button type="button" class="ob-way" data-act="way" data-way="${w.way}">${iconSvg(w.icon)}` +
          `<span class="ob-way-t"><b>${escapeHtml(w.title)}${i === 0 ? `<em class="ob-tag">${JOIN_TEXTS.easiest}</em>` : ''}</b>` +
          `${w.line ? `<small>${escapeHtml(w.line)}</small>` : ''}</span>${iconSvg('chevron-right')}</button>`;
      });
      return `${html}</div>`;
    }
    case 'code':
      return otherWay + inputHtml('account', JOIN_TEXTS.account, '', { mono: true }, j) + sharedFieldsHtml(j);
    case 'pair':
      return `${otherWay}<p class="ob-line">${JOIN_TEXTS.pairIntro}</p>${serverFieldsHtml(j)}`;
    case 'rec':
      return `${otherWay}<p class="ob-line">${JOIN_TEXTS.recIntro}</p>` +
        inputHtml('recovery', JOIN_TEXTS.recovery, JOIN_TEXTS.recoveryLine, { placeholder: 'QBR-…', mono: true }, j) +
        `<div class="ob-two">${inputHtml('newPassword', JOIN_TEXTS.newPassword, JOIN_TEXTS.newPasswordLine, { password: true }, j)}` +
        `${inputHtml('name', JOIN_TEXTS.name, JOIN_TEXTS.nameLine, {}, j)}</div>`;
    case 'phone':
      return otherWay + phoneHtml(j);
    case 'phonepw':
      return `${otherWay}<p class="ob-line"><b>${JOIN_TEXTS.phoneOk}</b></p>${sharedFieldsHtml(j)}`;
  }
}

/** The screen's body below the title: the intro, the mode switch and the mode's content. */
export function joinBodyHtml(j: JoinState): string {
  const tabs = (Object.keys(JOIN_TEXTS.modes) as JoinMode[])
    .map((m) => `<button type="button" role="tab" aria-selected="${m === j.mode}" class="${m === j.mode ? 'on' : ''}" data-act="mode" data-mode="${m}">${JOIN_TEXTS.modes[m]}</button>`)
    .join('');
  const content = j.mode === 'folder' ? folderHtml(j) : j.mode === 'server' ? serverFieldsHtml(j) : officialHtml(j);
  return `<p class="ob-sub">${JOIN_TEXTS.intro}</p><div class="seg ob-modes" role="tablist">${tabs}</div><div class="ob-mode">${content}</div>`;
}

/** Whether the join button shows (not in the hosted list of ways nor in the phone wait). */
export const joinButtonShown = (j: JoinState): boolean => !(j.mode === 'official' && (j.sub === 'ways' || j.sub === 'phone'));

/** The join's missing input, checked before any command runs; null when the join may run. */
export function joinProblem(j: JoinState): string | null {
  if (j.mode === 'official' && j.sub === 'rec') {
    if (j.recovery.trim() === '') return JOIN_TEXTS.needRecovery;
    if (j.newPassword !== '' && j.newPassword.length < 8) return JOIN_TEXTS.shortPassword;
    return null;
  }
  if (j.mode === 'official' && (j.sub === 'code' || j.sub === 'phonepw')) {
    if (j.sub === 'code' && j.account.trim() === '') return JOIN_TEXTS.needAccount;
    return j.password === '' ? JOIN_TEXTS.needPassword : null;
  }
  if (j.mode === 'folder') {
    if (j.probe?.state !== 'space') return JOIN_TEXTS.needFolder;
  } else if (j.pairing.trim() === '') {
    return JOIN_TEXTS.needPairing;
  }
  if (j.password === '') return JOIN_TEXTS.needPassword;
  if (j.mode !== 'folder' && j.password.length < 8) return JOIN_TEXTS.shortPassword;
  return null;
}

const okBanner = (text: string): Banner => ({ kind: 'ok', title: JOIN_TEXTS.joinedTitle, text });

/** Runs the join of the current mode and way (the join button or Enter). */
export async function runJoin(host: JoinHost): Promise<void> {
  const j = host.join;
  if (host.busy() || !joinButtonShown(j)) return;
  const problem = joinProblem(j);
  if (problem) {
    host.setBanner(errBanner(problem));
    host.render();
    return;
  }
  host.setBusy(true);
  host.setBanner(null);
  host.render();
  try {
    let banner = okBanner(JOIN_TEXTS.joined);
    if (j.mode === 'official' && j.sub === 'rec') {
      await appApi.officialRecover(j.recovery.trim(), j.name, j.newPassword);
      j.recovery = '';
      j.newPassword = '';
      banner = okBanner(JOIN_TEXTS.joinedOfficial);
    } else if (j.mode === 'official' && j.sub === 'code') {
      await appApi.officialJoin(j.account.trim(), j.password, j.name, false);
      j.account = '';
    } else if (j.mode === 'official' && j.sub === 'phonepw') {
      await appApi.officialPhoneJoin(j.password, j.name, false);
    } else if (j.mode === 'folder') {
      await appApi.syncFolderStart(j.probe!.dir, j.password, j.name, false);
    } else {
      const code = await appApi.syncPair(j.pairing.trim(), j.password, j.name, false);
      j.pairing = '';
      if (typeof code === 'string' && code !== '') {
        banner = { kind: 'warn', title: JOIN_TEXTS.recoveryTitle, text: JOIN_TEXTS.recoveryText, code };
      }
    }
    j.password = '';
    host.setBusy(false);
    host.joined(banner);
  } catch (e) {
    host.setBusy(false);
    host.setBanner(errBanner(errorText(e)));
    host.render();
  }
}

/** Stops a running phone poll: its late answers are dropped. */
export function stopPhonePoll(j: JoinState): void {
  j.pollToken = 0;
}

let lastToken = 0;

/** Starts (or restarts) the phone wait: asks for the number, then polls until the phone allows, it expires or the user leaves. */
export async function startPhoneWait(host: JoinHost): Promise<void> {
  const j = host.join;
  j.sub = 'phone';
  j.wait = null;
  j.gone = '';
  host.setBanner(null);
  host.render();
  const token = ++lastToken;
  j.pollToken = token;
  const wanted = (): boolean => j.pollToken === token && host.onSyncScreen() && j.mode === 'official' && j.sub === 'phone';
  try {
    const wait = await appApi.officialPhoneStart(j.name);
    if (!wanted()) return;
    j.wait = wait;
    host.render();
    const poll = (): Promise<boolean> => appApi.officialPhonePoll();
    const end = await pollUntil(wait.expires_at, wanted, poll);
    if (!wanted()) return;
    if (end === 'ok') {
      j.sub = 'phonepw';
      host.render();
      host.focus('#ob-password');
    } else if (end === 'expired') {
      j.gone = JOIN_TEXTS.expired;
      host.render();
    }
  } catch (e) {
    if (!wanted()) return;
    j.gone = errorText(e);
    host.render();
  }
}

/** Probes a folder (a candidate or a picked one) and takes it when it holds a sync space. */
export async function probeFolder(host: JoinHost, path: string): Promise<void> {
  const j = host.join;
  try {
    const probe = await appApi.syncFolderProbe(path);
    if (probe.state === 'bad') {
      host.setBanner(errBanner(probe.error || JOIN_TEXTS.bad));
    } else if (probe.state === 'empty') {
      host.setBanner({ kind: 'warn', title: JOIN_TEXTS.empty, text: JOIN_TEXTS.emptyText });
    } else {
      j.probe = probe;
      host.setBanner(null);
      host.render();
      host.focus('#ob-password');
      return;
    }
  } catch (e) {
    host.setBanner(errBanner(errorText(e)));
  }
  host.render();
}

/** "选别的文件夹…": the folder picker, then the probe of the chosen folder. */
export async function pickOtherFolder(host: JoinHost): Promise<void> {
  try {
    const path = await appApi.pickFolder(JOIN_TEXTS.pickTitle);
    if (path) await probeFolder(host, path);
  } catch (e) {
    host.setBanner(errBanner(errorText(e)));
    host.render();
  }
}

/** Entering the screen: the computer's name from the sync status (unless filled), the candidates once. */
export async function enterJoin(host: JoinHost): Promise<void> {
  const j = host.join;
  if (j.name === '') {
    const status = await appApi.syncStatus().catch(() => null);
    if (status && j.name === '') j.name = status.device || status.default_name || '';
  }
  host.render();
  if (j.candidates === null) {
    j.candidates = await appApi.syncFolderCandidates().catch(() => []);
    host.render();
  }
}

/** The first field of a way, focused when the way is chosen. */
export const FIRST_FIELD: Readonly<Record<OfficialWay, string | null>> = {
  ways: null, code: '#ob-account', phone: null, phonepw: '#ob-password', pair: '#ob-pairing', rec: '#ob-recovery',
};

/** The join button's markup for the footer. */
export function joinButtonHtml(busy: boolean): string {
  return buttonHtml(busy ? JOIN_TEXTS.joining : JOIN_TEXTS.join, { kind: 'pri', icon: busy ? spinnerHtml() : '', data: { act: 'join' }, disabled: busy });
}
