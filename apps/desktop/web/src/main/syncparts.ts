// The pieces every sync screen shares: the section's state, breadcrumbs, heads, field rows with the password meter,
// the name row and the merge choice, the message line, busy buttons, copying a master secret, and the
// recovery-code dialog with its card image.
import { qrModules } from '../otp';
import {
  appApi, checkHtml, errorText, escapeHtml, isOn, openDialog, queryOne, relativeTime, setOn, type DialogHandle, type FolderProbe,
} from '../util';
import { cardCodeLines, cardFileName, hostOnly, meterText, type SyncStep } from './synctexts';
import { actButton, card, groupHead, ic, row, setBanner } from './settings';
import { S, toast } from './state';

/** An open step of the sync screens and what it carries. */
export interface SyncFlow {
  step: SyncStep;
  /** "pick": the candidates once they came. */
  cands?: { label: string; path: string; probe: FolderProbe }[] | null;
  /** "first", "join": the folder's probe. */
  probe?: FolderProbe;
  /** "phone": the offered digits or why they are gone. */
  wait?: { code: string; words: string; expires_at: string } | null;
  gone?: string;
  /** Counts the phone steps opened, so that a wait ends when its step is left. */
  turn?: number;
}

/**
 * The sync section's state. Invariants: `flow` is null on the status screens; `byRecovery` is meaningful only on
 * the unlock screen of a server; `phoneMode` is the mode the phone section was last drawn in.
 * Secrets (recovery codes, pairing lines, passwords) are never kept here nor in the page's storage.
 */
export const SY = {
  flow: null as SyncFlow | null,
  byRecovery: false,
  phoneMode: '',
  /** Redraws the whole sync section (set by the section's module). */
  redraw: (): void => {},
};

export const SYNC_HINT = '让几台电脑用同一份提醒和笔记。不管选哪种，内容都先在这台电脑上用同步密码加密，网盘和服务器都看不到。';

export function syncState(): string {
  return S.sync?.state ?? 'off';
}

/** Opens a step (or closes every step with null) and redraws. */
export function openStep(flow: SyncFlow | null): void {
  SY.flow = flow;
  SY.redraw();
}

// Every change of the sync state sends a `sync-status` event, and answers travel apart from events: an answer to a
// status request during which an event came may be older than that event.
let statusEvents = 0;

/** Counts a `sync-status` event (the page's listener calls it for each). */
export function statusEventCame(): void {
  statusEvents += 1;
}

/** Fetches the status and redraws; an answer is dropped when an event brought the state while it was on its way. */
export async function refreshStatus(): Promise<void> {
  const asked = statusEvents;
  const got = await appApi.syncStatus().catch(() => null);
  if (got && statusEvents === asked) S.sync = got;
  SY.redraw();
}

/** A breadcrumb line: parts with a target are buttons (`data-act` "sy-crumb", `data-to`). */
export function crumbs(parts: ReadonlyArray<readonly [string, string?]>): string {
  return (
    `<nav class="crumbs" aria-label="位置">` +
    parts
      .map(([label, to]) =>
        to ? `<button type="button" class="crumb" data-act="sy-crumb" data-to="${escapeHtml(to)}">${escapeHtml(label)}</button>` : `<span>${escapeHtml(label)}</span>`,
      )
      .join(ic('chevron-right', 's14')) +
    '</nav>'
  );
}

/** A screen's head and hint. */
export function screenHead(title: string, hint: string, row = ''): string {
  return `<h4 class="syh"${row ? ` data-row="${escapeHtml(row)}"` : ''}>${escapeHtml(title)}</h4>${hint ? `<p class="shint">${escapeHtml(hint)}</p>` : ''}`;
}

/** A labelled field row: label, explanation and the input (with an optional line under it). */
export function fieldRow(label: string, sub: string, input: string, o: { id?: string; under?: string } = {}): string {
  return (
    `<div class="srow sfield"${o.id ? ` data-row="${escapeHtml(o.id)}"` : ''}><div><span class="sl">${escapeHtml(label)}</span>` +
    `${sub ? `<small>${escapeHtml(sub)}</small>` : ''}</div><div class="sctl col">${input}${o.under ?? ''}</div></div>`
  );
}

/** A password input; with `meter` a length meter below it. */
export function passwordInput(id: string, o: { fresh?: boolean; meter?: boolean; label?: string } = {}): string {
  return (
    `<input type="password" class="field" id="${id}" autocomplete="${o.fresh ? 'new-password' : 'current-password'}"` +
    ` spellcheck="false"${o.label ? ` aria-label="${escapeHtml(o.label)}"` : ''}${o.meter ? ` data-meter="${id}-m"` : ''}>` +
    (o.meter ? `<small class="meter" id="${id}-m" aria-live="polite"></small>` : '')
  );
}

/** Updates the meter of a password input after typing. */
export function updateMeter(input: HTMLInputElement): void {
  const id = input.dataset['meter'];
  if (!id) return;
  const el = document.getElementById(id);
  if (!el) return;
  const m = meterText(input.value);
  el.textContent = m.text;
  el.classList.toggle('ok', m.ok);
}

/** The name row, filled with this computer's name or the default one. */
export function nameRow(): string {
  const name = S.sync?.device || S.sync?.default_name || '';
  return fieldRow(
    '这台电脑叫什么',
    '别的电脑上显示这个名字；「到公司提醒我」也靠它',
    `<input type="text" class="field" id="sy-name" value="${escapeHtml(name)}" aria-label="这台电脑叫什么" spellcheck="false">`,
  );
}

export function typedName(): string {
  return (queryOne<HTMLInputElement>('#sy-name')?.value ?? '').trim() || S.sync?.device || S.sync?.default_name || '';
}

function localCounts(): { r: number; n: number } {
  return { r: S.reminders.length, n: S.notes.length };
}

/** Whether this computer has reminders or notes. */
export function hasLocalData(): boolean {
  const c = localCounts();
  return c.r + c.n > 0;
}

/** The local-data note of the recovery screen, or "". */
export function localDataNote(): string {
  const c = localCounts();
  return c.r + c.n ? `这台电脑上已经有的 ${c.r} 条提醒、${c.n} 条笔记会和服务器上的合在一起。` : '';
}

/** The merge choice, shown only when this computer has reminders or notes. */
export function mergeChoice(source: 'folder' | 'server'): string {
  if (!hasLocalData()) return '';
  const c = localCounts();
  const option = (value: string, label: string, sub: string, on: boolean): string =>
    `<label class="mchoice"><input type="radio" name="sy-merge" value="${value}"${on ? ' checked' : ''}>` +
    `<span><b>${escapeHtml(label)}</b><small>${escapeHtml(sub)}</small></span></label>`;
  return (
    `<div class="merge" role="radiogroup" aria-label="加入时怎么处理"><p>${escapeHtml(`这台电脑上已经有 ${c.r} 条提醒、${c.n} 条笔记，加入时怎么处理`)}</p>` +
    option('merge', '合并', '两边的都留下，同一条以后改的为准', true) +
    option('replace', source === 'folder' ? '用文件夹里的替换这台电脑' : '用服务器上的替换这台电脑', '先把这台电脑的数据备份到 backups 文件夹', false) +
    '</div>'
  );
}

/** The replace flag the merge choice gives (false when it is not shown). */
export function replaceChosen(): boolean {
  return queryOne<HTMLInputElement>('input[name="sy-merge"]:checked')?.value === 'replace';
}

/** The forget warning of a new sync password. */
export function forgetWarning(extra = '能打开这个文件夹、又知道同步密码的人就能看到内容，密码别太简单。'): string {
  return setBanner('warn', {
    title: '忘了同步密码就找不回来',
    text: `我们也解不开。请记在密码管理器或纸上；真忘了，可以在已经同步的电脑上换一个新的。${extra}`,
  });
}

/** The message line of a screen. */
export function msgLine(id = 'sync-msg'): string {
  return `<p class="smsg" id="${id}" role="alert"></p>`;
}

/** Shows a message in `#sync-msg` (error style, or ok style); toasts it when the line is absent. */
export function syncMsg(text: string, ok = false, id = 'sync-msg'): void {
  const line = queryOne(`#${id}`);
  if (!line) {
    if (text) toast(text);
    return;
  }
  line.textContent = text;
  line.className = `smsg ${ok ? 'ok' : 'err'}`;
}

/** A screen's foot: "返回" (when given) and its action. */
export function foot(back: string | null, action = ''): string {
  return `<div class="sfoot">${back !== null ? `<button type="button" class="btn" data-act="${escapeHtml(back)}">返回</button>` : ''}${action}</div>`;
}

/** The primary action button of a screen. */
export function primary(label: string, act: string, id = 'sy-go'): string {
  return `<button type="button" class="btn pri" id="${id}" data-act="${escapeHtml(act)}"><span>${escapeHtml(label)}</span></button>`;
}

/** The value of an input of the page. */
export function val(id: string): string {
  return queryOne<HTMLInputElement>(`#${id}`)?.value ?? '';
}

/** Focuses an input of the page once it is drawn. */
export function focusLater(id: string): void {
  requestAnimationFrame(() => queryOne<HTMLInputElement>(`#${id}`)?.focus());
}

/**
 * Runs a command with the button disabled and showing the busy text; the button comes back afterwards (when still
 * in the page). A failure is handed to `fail` (the screen's message line by default). Answers the result or null.
 */
export async function busyRun<T>(button: HTMLElement | null, busy: string, work: () => Promise<T>, fail: (text: string) => void = (t) => syncMsg(t)): Promise<{ value: T } | null> {
  const b = button as HTMLButtonElement | null;
  const html = b?.innerHTML ?? '';
  if (b) {
    b.disabled = true;
    b.textContent = busy;
  }
  try {
    return { value: await work() };
  } catch (e) {
    fail(errorText(e));
    return null;
  } finally {
    if (b?.isConnected) {
      b.disabled = false;
      b.innerHTML = html;
    }
  }
}

/**
 * Runs a dialog's command: the dialog is sticky and the button busy meanwhile; a failure goes to the dialog's error
 * line (`errId`, else a toast); success closes the dialog. Answers the result or null.
 */
export async function dialogRun<T>(dlg: DialogHandle, button: EventTarget | null, busy: string, work: () => Promise<T>, errId = ''): Promise<{ value: T } | null> {
  dlg.sticky = true;
  const done = await busyRun(button as HTMLElement | null, busy, work, errId ? (t) => syncMsg(t, false, errId) : (t) => toast(t));
  dlg.sticky = false;
  if (done) dlg.close('done');
  return done;
}

function modal(): HTMLElement {
  return queryOne('#modal')!;
}

/**
 * Copies a master secret (a recovery code, a pairing line): through the back end, which marks it for clipboard
 * managers as one they must not keep and takes it off the clipboard 20 s later, as with 2FA codes. The page keeps
 * no copy of it anywhere.
 */
export async function copySecret(text: string, done: string): Promise<void> {
  try {
    await appApi.copySyncSecret(text);
    toast(done);
  } catch (e) {
    toast(errorText(e));
  }
}

// ---- Rows the status screens share ------------------------------------------------------------------------------

export const SWITCH_NOTE = '换同步方式：先把现在这里还没拉到的拉下来，再把这台电脑的数据推到新地方。别的电脑要各自去换；旧地方的数据不会自动删，都换好以后可以自己删掉。';

/** The server row: a dot, the state text and its detail, the address on the right. */
export function serverRow(): string {
  const s = S.sync!;
  const online = s.state === 'online';
  const dot = online && !s.error ? 'ok' : online || s.state === 'offline' || s.state === 'outdated' ? 'bad' : 'busy';
  const text = { connecting: '正在连接…', online: '连上了', offline: '连不上服务器', outdated: '这个版本太旧，同步先停了' }[s.state] ?? '正在连接…';
  const detail =
    s.state === 'offline' ? [s.error, s.last_online ? `上次连上：${relativeTime(s.last_online)}` : ''].filter(Boolean).join(' · ')
    : online && s.error ? s.error
    : online && s.last_online ? `连上于 ${relativeTime(s.last_online)}`
    : '';
  const host = s.official ? hostOnly(s.server) : s.server;
  return (
    `<div class="srow" data-row="server"><div><span class="sl"><span class="sdot ${dot}" aria-hidden="true"></span>${escapeHtml(text)}</span>` +
    `${detail ? `<small>${escapeHtml(detail)}</small>` : ''}</div><div class="sctl"><span class="sval mono">${escapeHtml(host)}</span></div></div>`
  );
}

/** The "再加一台电脑" row and its result box. */
export function inviteRows(): string {
  return (
    row('invite', actButton('生成配对码', 'sy-invite', { id: 'sy-invite' }), { sub: '粘贴到那台电脑的「设置 → 同步」里，24 小时内有效，用一次就作废' }) +
    '<div class="ibox" id="sy-ibox" hidden></div>'
  );
}

/** The "更多" group: the given rows, then change password (when `chpw`), switch and stop. */
export function moreGroup(rows: string, chpw: boolean): string {
  const folder = S.sync?.kind === 'folder';
  const others = folder ? '别的电脑' : '别的电脑和手机';
  return (
    groupHead('更多') +
    card(
      rows +
        (chpw ? row('chpw', actButton('换密码…', 'sy-chpw'), { sub: `不用输旧密码；${others}照常同步，以后新加入的电脑用新密码` }) : '') +
        row('switch', actButton('换…', 'sy-switch'), { sub: '把这台电脑的数据推到新地方；别的电脑要各自去换' }) +
        row('stop', actButton('停止同步', 'sy-stop', { kind: 'danger' }), {
          sub: folder ? '只删掉这台电脑上的设置，文件夹和本机数据都不动' : '只删掉这台电脑上的配对信息，提醒和笔记都还在',
        }),
    )
  );
}

// ---- The recovery-code dialog and its card -------------------------------------------------------------------------

const CARD_W = 640;
const CARD_H = 400;

/** Draws the recovery card (640 × 400 points at twice the resolution) and answers its PNG as base64. */
export function recoveryCardPng(code: string, now = new Date()): string {
  const canvas = document.createElement('canvas');
  canvas.width = CARD_W * 2;
  canvas.height = CARD_H * 2;
  const g = canvas.getContext('2d')!;
  g.scale(2, 2);
  g.fillStyle = '#fffcf8';
  g.fillRect(0, 0, CARD_W, CARD_H);
  g.strokeStyle = '#e2d6ca';
  g.lineWidth = 1;
  g.strokeRect(12.5, 12.5, CARD_W - 25, CARD_H - 25);
  const sans = '"Microsoft YaHei UI", "Segoe UI", sans-serif';
  g.fillStyle = '#2a2421';
  g.font = `600 22px ${sans}`;
  g.fillText('趣布 · 恢复码', 40, 62);
  g.fillStyle = '#6f655e';
  g.font = `13px ${sans}`;
  g.fillText(`生成于 ${now.toLocaleDateString('zh-CN')}`, 40, 88);
  const [first, second] = cardCodeLines(code);
  g.fillStyle = '#2a2421';
  g.font = '600 24px Consolas, "Cascadia Mono", monospace';
  g.fillText(first, 40, 150);
  g.fillText(second, 40, 186);
  g.fillStyle = '#6f655e';
  g.font = `13px ${sans}`;
  g.fillText('电脑全丢了、忘了同步密码时，只有它能找回数据。', 40, 250);
  g.fillText('趣布不保存它，我们也没有备份，帮不了你找回。', 40, 274);
  g.fillText('谁拿到它都能看到你的数据：收好，别发给别人。', 40, 298);
  const modules = qrModules(code);
  const cell = Math.floor(150 / modules.length);
  const size = cell * modules.length;
  const left = CARD_W - 40 - size;
  g.fillStyle = '#2a2421';
  modules.forEach((r, y) => r.forEach((dark, x) => {
    if (dark) g.fillRect(left + x * cell, 120 + y * cell, cell, cell);
  }));
  return canvas.toDataURL('image/png').replace(/^data:image\/png;base64,/, '');
}

/**
 * The recovery-code dialog: sticky until "我已经存好了" is ticked; "好了" closes it and runs `then`. The code lives
 * only in the dialog's markup and this closure.
 */
export function recoveryDialog(code: string, fresh: boolean, then: () => void = () => {}): void {
  const dlg = openDialog(modal(), {
    title: fresh ? '这是你的恢复码，请现在保存' : '新的恢复码，请现在保存',
    sticky: true,
    wide: true,
    body:
      `<div class="rcode"><code id="rc-code">${escapeHtml(code)}</code><div class="rcacts">` +
      `<button type="button" class="btn sm" data-act="rc-copy">${ic('copy', 's14')}<span>复制</span></button>` +
      `<button type="button" class="btn sm" data-act="rc-png"><span>存成图片</span></button></div></div>` +
      `<p>${escapeHtml(`电脑全丢了、忘了同步密码时，只有它能找回数据；去公司、换电脑时，旧电脑不在手边也能用它加入。我只显示这一次，我们也没有备份，帮不了你找回。${fresh ? '' : '旧的恢复码已经作废了。'}`)}</p>` +
      setBanner('warn', { text: '用手机拍下来，或者存成图片发到手机上，随身带着；也可以存进密码管理器。谁拿到它都能看到你的数据，别发给别人。' }) +
      `<div class="ckrow">${checkHtml(false, { label: '我已经存好了', id: 'rc-saved' })}<span>我已经存好了</span></div>`,
    actions: [{ label: '好了', act: 'rc-ok', kind: 'pri', close: true }],
  });
  const root = dlg.root;
  const ok = root.querySelector<HTMLButtonElement>('[data-act="rc-ok"]')!;
  ok.disabled = true;
  const box = root.querySelector<HTMLElement>('#rc-saved')!;
  const tick = (): void => {
    setOn(box, !isOn(box));
    ok.disabled = !isOn(box);
    dlg.sticky = !isOn(box);
  };
  box.addEventListener('click', tick);
  root.querySelector('.ckrow span')?.addEventListener('click', tick);
  root.querySelector('[data-act="rc-copy"]')?.addEventListener('click', () => void copySecret(code, '复制好了，存好以后记得清掉剪贴板里的'));
  root.querySelector('[data-act="rc-png"]')?.addEventListener('click', async () => {
    const now = new Date();
    try {
      const saved = await appApi.savePng(cardFileName(now), recoveryCardPng(code, now));
      if (saved) toast('恢复卡存好了，打印出来或者存进手机相册');
    } catch (e) {
      toast(`没存上：${errorText(e)}`);
    }
  });
  void dlg.closed.then((answer) => {
    if (answer === 'rc-ok') then();
  });
}

export { modal };
