// The 2FA view: the stored codes as cards with their countdown, copying, pinning, renaming, reordering and
// deleting them, the secret dialogs with the QR code, and the add form that takes a pasted QR picture, a pasted
// link or typed fields. The back end computes every code; the view only shows what `list_otps` gives.
import {
  appApi, bannerHtml, buttonHtml, errorText, escapeHtml, fieldHtml, hotkeyLabel, iconSvg, openDialog, queryAll, queryOne,
  secondClick, selectHtml, type DialogHandle, type OtpFound, type OtpItem,
} from '../util';
import { countdownRing, groupCode, letterBadge, qrSvg, SOON_MS } from '../otp';
import { addedToast, addPlan, droppedOrder, msLeft, otpBanner, secretGroups, submitLabel, takesPaste } from './otpplan';
import { S, toast } from './state';

const TIP_KEY = 'otp-tip-off';
const TICK_MS = 1000;
/** The secret dialog closes itself after this many seconds. */
const SECRET_S = 60;

/**
 * The view's state. Invariants: `items` is the last list `list_otps` gave (empty after a failure) and `arrived`
 * the page time it arrived; `renaming` and `dragging` name listed ids or are null.
 */
const V = {
  items: [] as OtpItem[],
  clockOff: null as number | null,
  arrived: 0,
  renaming: null as number | null,
  dragging: null as number | null,
  /** What the rename form holds, kept over a redraw of the list. */
  renameDraft: null as { name: string; acct: string } | null,
  loading: null as Promise<void> | null,
};

/** The open add form: its mode and what was recognised from the last paste. */
let form: { mode: 'add' | 'import'; found: OtpFound | null; asked: number } | null = null;

function section(): HTMLElement | null {
  return queryOne('.pg[data-view="otp"]');
}

function shown(): boolean {
  return S.view === 'otp';
}

const fail = (e: unknown): void => toast(`没成：${errorText(e)}`);

/** Builds the view's frame once and starts the one-second tick. */
export function buildOtp(): void {
  const pg = section();
  if (!pg) return;
  pg.innerHTML =
    `<header class="vh"><div class="vt"><h3>2FA</h3><span id="otp-sub" class="sub"></span></div>` +
    buttonHtml('从别的验证器搬过来', { id: 'otp-import', icon: iconSvg('download', 's14') }) +
    buttonHtml('添加', { id: 'otp-new', kind: 'pri', icon: iconSvg('plus', 's14') }) +
    `</header><div id="otp-banner" hidden></div><div class="vb"><div id="otp-list"></div></div>` +
    `<form id="otp-add" novalidate hidden></form>`;
  pg.addEventListener('click', (e) => void viewClick(e));
  bindDrag(pg.querySelector<HTMLElement>('#otp-list')!);
  bindForm(pg.querySelector<HTMLFormElement>('#otp-add')!);
  setInterval(tick, TICK_MS);
}

/** Fetches the list again (a failure gives an empty list), sets the sidebar counter and draws the view when shown. */
export function loadOtp(): Promise<void> {
  V.loading ??= appApi
    .listOtps()
    .then(
      (answer) => {
        V.items = answer.items;
        V.clockOff = answer.clock_off;
      },
      () => {
        V.items = [];
        V.clockOff = null;
      },
    )
    .then(() => {
      V.arrived = Date.now();
      V.loading = null;
      if (V.renaming !== null && !V.items.some((o) => o.id === V.renaming)) V.renaming = null;
      const count = queryOne('#n-otp');
      if (count) count.textContent = V.items.length ? String(V.items.length) : '';
      if (shown()) drawOtp();
    });
  return V.loading;
}

function tipOff(): boolean {
  try {
    return localStorage.getItem(TIP_KEY) === '1';
  } catch {
    return false;
  }
}

function drawBanner(): void {
  const box = queryOne('#otp-banner');
  if (!box) return;
  const b = otpBanner(V.clockOff, V.items.length, tipOff(), S.settings?.hk_otp ? hotkeyLabel(S.settings.hk_otp) : '');
  box.hidden = b === null;
  if (!b) {
    box.innerHTML = '';
  } else if (b.kind === 'warn') {
    box.innerHTML = bannerHtml('warn', { text: b.text, icon: iconSvg('clock-alert', 's16') });
  } else {
    box.innerHTML = bannerHtml('info', {
      text: b.text,
      icon: iconSvg('info', 's16'),
      actions: buttonHtml('知道了', { size: 'sm', data: { otptip: '' } }),
    });
  }
}

function cardHtml(o: OtpItem, now: number): string {
  if (o.id === V.renaming) {
    const draft = V.renameDraft ?? { name: o.name, acct: o.acct };
    return (
      `<div class="oc ren" data-oc="${o.id}">${letterBadge(o.name, 'lg')}<div class="ot">` +
      fieldHtml({ cls: 'oren-name', value: draft.name, maxLength: 40, placeholder: '比如 GitHub', label: '名字' }) +
      fieldHtml({ cls: 'oren-acct', value: draft.acct, maxLength: 80, placeholder: '可以不写', label: '账号' }) +
      `</div><div class="oacts">${buttonHtml('存好', { kind: 'pri', size: 'sm', data: { orensave: '' } })}` +
      `${buttonHtml('取消', { size: 'sm', data: { orencancel: '' } })}</div></div>`
    );
  }
  const left = msLeft(o.left_ms, V.arrived, now);
  const soon = left <= SOON_MS ? ' soon' : '';
  const pin = o.pinned ? iconSvg('pin', 's14 opin') : '';
  const ha = (label: string, icon: Parameters<typeof iconSvg>[0], data: string, cls = ''): string =>
    `<button type="button" class="ha${cls}" data-${data}="" title="${label}" aria-label="${label}">${iconSvg(icon, 's14')}</button>`;
  return (
    `<div class="oc" data-oc="${o.id}" draggable="true" tabindex="0" title="点一下复制验证码">${letterBadge(o.name, 'lg')}` +
    `<div class="ot"><b>${escapeHtml(o.name)}${pin}</b><small>${escapeHtml(o.acct)}</small></div>` +
    `<span class="ocode num${soon}">${escapeHtml(groupCode(o.code))}</span>` +
    `<span class="oring">${countdownRing(left, o.period, 24)}</span>` +
    `<div class="hov">${ha(o.pinned ? '取消置顶' : '置顶', o.pinned ? 'pin-off' : 'pin', 'opin')}` +
    `${ha('改名', 'pencil', 'oren')}${ha('查看密钥', 'key-round', 'osec')}` +
    `<button type="button" class="ha red" data-odel="" title="删除" aria-label="删除">${iconSvg('trash-2', 's14')}<span>删除</span></button></div></div>`
  );
}

/** Draws the sub-line, the banner and the list. */
export function drawOtp(): void {
  const list = queryOne('#otp-list');
  if (!list) return;
  const sub = queryOne('#otp-sub');
  if (sub) sub.textContent = V.items.length ? `${V.items.length} 个` : '';
  drawBanner();
  if (V.items.length === 0) {
    list.innerHTML =
      `<div class="empty oempty">${iconSvg('shield', 's32')}<b>还没有 2FA</b>` +
      `<span>网站开 2FA 时会给一个二维码：截下来，粘到快捷框里，或者点右上角「添加」</span></div>`;
    return;
  }
  const open = list.querySelector<HTMLElement>(`.oc.ren[data-oc="${V.renaming ?? ''}"]`);
  V.renameDraft = open
    ? { name: open.querySelector<HTMLInputElement>('.oren-name')?.value ?? '', acct: open.querySelector<HTMLInputElement>('.oren-acct')?.value ?? '' }
    : null;
  const now = Date.now();
  list.innerHTML = `<div class="ocs">${V.items.map((o) => cardHtml(o, now)).join('')}</div>`;
  const name = list.querySelector<HTMLInputElement>('.oren-name');
  if (name && !open) {
    name.focus();
    name.select();
  } else if (name) {
    name.focus();
  }
  V.renameDraft = null;
}

/** Every second while the view shows codes: a code that ran out fetches the list again; else rings are updated. */
function tick(): void {
  if (!shown() || V.items.length === 0 || V.loading) return;
  const now = Date.now();
  if (V.items.some((o) => msLeft(o.left_ms, V.arrived, now) <= 0)) {
    void loadOtp();
    return;
  }
  for (const o of V.items) {
    const card = queryOne(`#otp-list .oc[data-oc="${o.id}"]:not(.ren)`);
    if (!card) continue;
    const left = msLeft(o.left_ms, V.arrived, now);
    card.querySelector('.ocode')?.classList.toggle('soon', left <= SOON_MS);
    const ring = card.querySelector('.oring');
    if (ring) ring.innerHTML = countdownRing(left, o.period, 24);
  }
}

// ---- Card clicks -----------------------------------------------------------------------------------------

async function viewClick(e: MouseEvent): Promise<void> {
  const t = e.target as HTMLElement;
  if (t.closest('#otp-add')) return;
  if (t.closest('#otp-new')) return openOtpAdd('add');
  if (t.closest('#otp-import')) return openOtpAdd('import');
  if (t.closest('[data-otptip]')) {
    try {
      localStorage.setItem(TIP_KEY, '1');
    } catch {
      // Without storage the tip only hides until the next drawing.
    }
    queryOne('#otp-banner')?.setAttribute('hidden', '');
    return;
  }
  const card = t.closest<HTMLElement>('.oc');
  if (!card) return;
  const o = V.items.find((x) => x.id === Number(card.dataset['oc']));
  if (!o) return;
  if (card.classList.contains('ren')) {
    if (t.closest('[data-orensave]')) await saveRename(card, o);
    else if (t.closest('[data-orencancel]')) cancelRename();
    return;
  }
  try {
    if (t.closest('[data-opin]')) {
      await appApi.pinOtp(o.id, !o.pinned);
      toast(o.pinned ? `${o.name} 取消置顶了` : `${o.name} 放在最前面了`);
    } else if (t.closest('[data-odel]')) {
      if (!secondClick(t.closest<HTMLElement>('[data-odel]')!, '再点一次删掉')) return;
      await appApi.deleteOtp(o.id);
      toast(`删掉了 ${o.name}，回收站里留 30 天`);
    } else if (t.closest('[data-oren]')) {
      V.renaming = o.id;
      drawOtp();
    } else if (t.closest('[data-osec]')) {
      await showSecret(o);
    } else if (!t.closest('button, input')) {
      await appApi.copyOtp(o.id, false);
      toast(`复制了 ${o.name} 的验证码，20 秒后从剪贴板里清掉`);
    }
  } catch (err) {
    fail(err);
  }
}

async function saveRename(card: HTMLElement, o: OtpItem): Promise<void> {
  const name = card.querySelector<HTMLInputElement>('.oren-name')?.value.trim() ?? '';
  const acct = card.querySelector<HTMLInputElement>('.oren-acct')?.value.trim() ?? '';
  try {
    await appApi.renameOtp(o.id, name, acct);
    V.renaming = null;
    await loadOtp();
  } catch (err) {
    fail(err);
  }
}

function cancelRename(): void {
  V.renaming = null;
  drawOtp();
}

function renameKeys(e: KeyboardEvent): void {
  const card = (e.target as HTMLElement).closest<HTMLElement>('.oc.ren');
  if (!card || e.isComposing) return;
  if (e.key === 'Enter') {
    e.preventDefault();
    const o = V.items.find((x) => x.id === Number(card.dataset['oc']));
    if (o) void saveRename(card, o);
  } else if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    cancelRename();
  }
}

// ---- Reordering ------------------------------------------------------------------------------------------

function bindDrag(list: HTMLElement): void {
  list.addEventListener('keydown', renameKeys);
  const clear = (): void => {
    for (const c of queryAll('.oc.drag, .oc.drop', list)) c.classList.remove('drag', 'drop');
  };
  list.addEventListener('dragstart', (e) => {
    const card = (e.target as HTMLElement).closest<HTMLElement>('.oc:not(.ren)');
    if (!card) return;
    V.dragging = Number(card.dataset['oc']);
    card.classList.add('drag');
    e.dataTransfer?.setData('text/plain', '');
    if (e.dataTransfer) e.dataTransfer.effectAllowed = 'move';
  });
  list.addEventListener('dragover', (e) => {
    const card = (e.target as HTMLElement).closest<HTMLElement>('.oc');
    if (!card || V.dragging === null) return;
    e.preventDefault();
    for (const c of queryAll('.oc.drop', list)) if (c !== card) c.classList.remove('drop');
    card.classList.add('drop');
  });
  list.addEventListener('drop', (e) => {
    const card = (e.target as HTMLElement).closest<HTMLElement>('.oc');
    const dragged = V.dragging;
    V.dragging = null;
    clear();
    if (!card || dragged === null) return;
    e.preventDefault();
    const order = droppedOrder(V.items.map((o) => o.id), dragged, Number(card.dataset['oc']));
    if (!order) return;
    appApi.reorderOtps(order).then(() => toast('顺序换好了'), fail);
  });
  list.addEventListener('dragend', () => {
    V.dragging = null;
    clear();
  });
}

// ---- Secret dialogs ----------------------------------------------------------------------------------------

function dialogLayer(): HTMLElement | null {
  return queryOne('#dlg');
}

async function showSecret(o: OtpItem): Promise<void> {
  const layer = dialogLayer();
  if (!layer) return;
  const ask = openDialog(layer, {
    title: `查看「${o.name}」的密钥？`,
    text: '密钥给了别人，对方就能一直生成你的验证码。只在搬到别的验证器、抄一份存底时看，看完别截图发给别人。',
    alert: true,
    actions: [
      { label: '取消', act: 'cancel', close: true, focus: true },
      { label: '查看', act: 'ok', kind: 'pri', close: true },
    ],
  });
  ask.root.querySelector('[data-act="ok"]')?.insertAdjacentHTML('afterbegin', iconSvg('key-round', 's14'));
  if ((await ask.closed) !== 'ok') return;
  let secret: Awaited<ReturnType<typeof appApi.otpSecret>>;
  try {
    secret = await appApi.otpSecret(o.id);
  } catch (err) {
    fail(err);
    return;
  }
  openSecretDialog(layer, o.id, secret);
}

function openSecretDialog(layer: HTMLElement, id: number, s: { name: string; acct: string; secret: string; uri: string }): void {
  const row = (label: string, value: string, uri: boolean): string =>
    `<div class="osrow"><span class="osl">${label}</span><code class="num">${escapeHtml(value)}</code>` +
    buttonHtml('复制', { size: 'sm', icon: iconSvg('copy', 's14'), data: { scopy: uri ? '1' : '0' } }) + '</div>';
  const handle = openDialog(layer, {
    title: `「${s.name}」的密钥${s.acct ? ` · ${s.acct}` : ''}`,
    wide: true,
    body:
      `<div class="osqr">${qrSvg(s.uri, 4, 2, '密钥的二维码')}</div>` +
      `<p>用手机上的验证器（Google、微软这些）扫这个二维码，就搬过去了</p>` +
      row('密钥', secretGroups(s.secret), false) + row('完整链接', s.uri, true),
    actions: [{ label: `关上（${SECRET_S} 秒后自己关）`, act: 'close', close: true, focus: true }],
  });
  handle.root.classList.add('osecret');
  handle.root.addEventListener('click', (e) => {
    const b = (e.target as HTMLElement).closest<HTMLElement>('[data-scopy]');
    if (!b) return;
    appApi.copyOtpSecret(id, b.dataset['scopy'] === '1').then(() => toast('复制好了，20 秒后从剪贴板清掉'), fail);
  });
  closeLater(handle);
}

/** Counts the close button down from 60 s; at 0, or when the window loses the focus, the dialog closes. */
function closeLater(handle: DialogHandle): void {
  let left = SECRET_S;
  const button = handle.root.querySelector<HTMLElement>('[data-act="close"] span') ?? handle.root.querySelector('[data-act="close"]');
  const timer = setInterval(() => {
    left -= 1;
    if (left <= 0) handle.close(null);
    else if (button) button.textContent = `关上（${left} 秒后自己关）`;
  }, 1000);
  const blur = (): void => handle.close(null);
  window.addEventListener('blur', blur);
  void handle.closed.then(() => {
    clearInterval(timer);
    window.removeEventListener('blur', blur);
  });
}

// ---- Add form ----------------------------------------------------------------------------------------------

function formEl(): HTMLFormElement | null {
  return queryOne<HTMLFormElement>('#otp-add');
}

/** Opens the add form; in add mode a given secret fills its field and the name takes the focus. */
export function openOtpAdd(mode: 'add' | 'import', secret = ''): void {
  const f = formEl();
  if (!f) return;
  form = { mode, found: null, asked: 0 };
  const add = mode === 'add';
  const choice = (v: number | string, label: string): { value: string; label: string } => ({ value: String(v), label });
  f.innerHTML =
    `<div class="oa"><header class="oa-head"><h4>${add ? '添加 2FA' : '从别的验证器搬过来'}</h4>` +
    buttonHtml('取消', { kind: 'ghost', iconOnly: true, icon: iconSvg('x', 's16'), data: { oaclose: '' } }) + '</header>' +
    `<div id="oa-drop" tabindex="0">${iconSvg('qr-code', 's24')}<div><b>${add ? '截下网站给的二维码，在这里按 Ctrl + V' : '在手机的 Google 验证器里点「转移账号 → 导出账号」，截下二维码，在这里按 Ctrl + V'}</b>` +
    `${add ? '<small>也可以粘 otpauth:// 链接</small>' : ''}</div></div><div id="oa-found" hidden></div>` +
    (add
      ? `<div class="oa-manual"><p>或者手动填：</p>` +
        `<label><span>名字</span>${fieldHtml({ id: 'oa-name', maxLength: 40, placeholder: '比如 GitHub' })}</label>` +
        `<label><span>账号</span>${fieldHtml({ id: 'oa-acct', maxLength: 80, placeholder: '可以不写' })}</label>` +
        `<label><span>密钥</span>${fieldHtml({ id: 'oa-secret', cls: 'mono', placeholder: '网站给的一串字母和数字', value: secret, autocomplete: 'off' })}</label>` +
        `<details class="oa-more"><summary>更多（一般不用改）</summary><div class="oa-opts">` +
        selectHtml([choice(6, '6 位'), choice(8, '8 位')], '6', { id: 'oa-digits', label: '位数' }) +
        selectHtml([choice(30, '30 秒'), choice(60, '60 秒')], '30', { id: 'oa-period', label: '周期' }) +
        selectHtml(['SHA1', 'SHA256', 'SHA512'].map((a) => choice(a, a)), 'SHA1', { id: 'oa-algo', label: '算法' }) +
        `</div></details></div>`
      : '') +
    `<p class="oa-note">加好后，记得把网站给的恢复码记进笔记：手机丢了、趣布的数据没了，靠它登录。</p>` +
    `<div id="oa-err" class="fhelp err" role="alert" hidden></div>` +
    `<div class="acts">${buttonHtml('取消', { data: { oaclose: '' } })}${buttonHtml('添加', { kind: 'pri', type: 'submit', id: 'oa-submit' })}</div></div>`;
  f.hidden = false;
  (secret && add ? queryOne('#oa-name') : queryOne('#oa-drop'))?.focus();
}

function closeForm(): void {
  const f = formEl();
  form = null;
  if (!f) return;
  f.hidden = true;
  f.innerHTML = '';
}

function formError(text: string): void {
  const line = queryOne('#oa-err');
  if (!line) return;
  line.textContent = text;
  line.hidden = text === '';
}

function drawFound(): void {
  const box = queryOne('#oa-found');
  const submit = queryOne('#oa-submit');
  if (submit) submit.textContent = submitLabel(form?.found ?? null);
  const found = form?.found;
  if (!box || !found || found.bare) return;
  const rows = found.items
    .map(
      (i) =>
        `<li>${letterBadge(i.name)}<div class="t"><b>${escapeHtml(i.name)}</b><small>${escapeHtml(i.acct)}</small></div>` +
        (i.exists ? '<span class="oa-have">已经有了</span>' : `<span class="ocode num">${escapeHtml(groupCode(i.code))}</span>`) + '</li>',
    )
    .join('');
  const skipped = found.skipped.length ? `<p class="oa-skip">${escapeHtml(found.skipped.join('、'))} 趣布不支持（按次数的、Steam 这类），留在原来的 App 里</p>` : '';
  box.hidden = false;
  box.innerHTML = `<p>${found.items.length > 1 ? `认出 ${found.items.length} 个：` : '认出来了：'}</p><ul class="oa-list">${rows}</ul>${skipped}`;
}

function foundLine(text: string): void {
  const box = queryOne('#oa-found');
  if (!box) return;
  box.hidden = false;
  box.innerHTML = `<p class="oa-wait">${escapeHtml(text)}</p>`;
}

async function recognise(image: Blob | null, text: string): Promise<void> {
  if (!form) return;
  const asked = ++form.asked;
  form.found = null;
  drawFound();
  formError('');
  foundLine('正在认…');
  let found: OtpFound | null;
  try {
    found = image ? await appApi.otpScan(image) : await appApi.otpRecognize(text);
  } catch (err) {
    if (form?.asked === asked) foundLine(errorText(err));
    return;
  }
  if (form?.asked !== asked) return;
  if (!found || (found.items.length === 0 && found.skipped.length === 0)) {
    foundLine(image ? '这张图里没认出 2FA 的二维码，换一张截清楚点的试试' : '认不出这是 2FA 的链接或密钥');
    return;
  }
  if (found.bare) {
    const box = queryOne('#oa-found');
    if (box) box.hidden = true;
    const secretField = queryOne<HTMLInputElement>('#oa-secret');
    if (secretField) secretField.value = found.items[0]?.secret ?? '';
    queryOne('#oa-name')?.focus();
    return;
  }
  form.found = found;
  drawFound();
}

function onPaste(e: ClipboardEvent): void {
  const data = e.clipboardData;
  if (!form || !data) return;
  const image = Array.from(data.files).find((f) => f.type.startsWith('image/')) ?? null;
  const text = data.getData('text/plain');
  const target = e.target as HTMLElement;
  if (!takesPaste(image !== null, text, !!target.closest('input, textarea'))) return;
  e.preventDefault();
  void recognise(image, text.trim());
}

async function submitForm(): Promise<void> {
  if (!form) return;
  const value = (id: string): string => queryOne<HTMLInputElement>(id)?.value ?? '';
  const plan = addPlan(form.found, {
    name: value('#oa-name'),
    acct: value('#oa-acct'),
    secret: value('#oa-secret'),
    digits: Number(value('#oa-digits') || 6),
    period: Number(value('#oa-period') || 30),
    algo: value('#oa-algo') || 'SHA1',
  });
  if ('error' in plan) {
    formError(plan.error);
    return;
  }
  try {
    const answer = await appApi.addOtps(plan.items);
    closeForm();
    toast(addedToast(answer));
    await loadOtp();
  } catch (err) {
    formError(`没成：${errorText(err)}`);
  }
}

function bindForm(f: HTMLFormElement): void {
  f.addEventListener('paste', onPaste);
  f.addEventListener('submit', (e) => {
    e.preventDefault();
    void submitForm();
  });
  f.addEventListener('click', (e) => {
    if ((e.target as HTMLElement).closest('[data-oaclose]')) closeForm();
  });
  f.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    closeForm();
  });
}
