// The main page's frame: texts and icons of the markup, the sidebar, switching views, navigation targets, the
// notice banner, the title-bar sync button and the search palette.
import { snippet } from '../md';
import { mascotHead } from '../mascot';
import {
  appApi, bannerHtml, buttonHtml, errorText, escapeHtml, getTags, iconSvg, isIconName, isRepeating, mascotOn, progressHtml, queryAll,
  queryOne, repeatText, tagStyle, type PendingNav,
} from '../util';
import { drawList, showUndated } from './list';
import { chooseNotice, paletteHits, syncButton, TERMS_URLS, type Notice } from './search';
import { S, VIEWS, hooks, toast, type View } from './state';
import { reminderDigest, rowTime, todayCount, type ReminderDigest } from './times';

/** The page's interface texts by key. */
export const TEXTS: Readonly<Record<string, string>> = {
  brand: '趣布', search: '搜索待办和笔记', searchTip: '待办和笔记一起搜（Ctrl + K）', syncTip: '同步的情况，点一下去设置',
  min: '最小化', max: '最大化', close: '关到托盘（趣布还在面板的通知区域里）', today: '今天', reminders: '待办', notes: '笔记本',
  tagsSec: '待办分类', tagsEdit: '管理分类', nfSec: '笔记文件夹', nfNew: '新建文件夹', focus: '专注', focusToggle: '开关专注',
  settings: '设置', newRem: '新建待办', rmTodo: '还没做的', rmUndated: '没定时间', rmCycle: '周期', rmDone: '做完的',
  newNote: '新笔记', nbSearch: '搜标题和正文', nbFull: '完整', nbTitles: '只看标题', otp: '2FA', otpNew: '添加',
  otpImport: '从别的验证器搬过来', trash: '回收站', trashSub: '放满 30 天后自动彻底删除', trashEmpty: '清空回收站',
  back: '回到设置', palPh: '搜待办和笔记', capLabel: '随手记',
  capPh: '随手记一句：写上时间就到点叫你，别的放进待办；「笔记」开头的存进笔记本',
};

/** Fills `data-t`, `data-tt`, `data-tp` and `data-ic` elements. */
export function fillTexts(root: ParentNode = document): void {
  for (const el of queryAll('[data-t]', root)) el.textContent = TEXTS[el.dataset['t'] ?? ''] ?? '';
  for (const el of queryAll('[data-tt]', root)) {
    const text = TEXTS[el.dataset['tt'] ?? ''] ?? '';
    el.title = text;
    if (!el.textContent?.trim()) el.setAttribute('aria-label', text);
  }
  for (const el of queryAll<HTMLInputElement>('[data-tp]', root)) el.placeholder = TEXTS[el.dataset['tp'] ?? ''] ?? '';
  for (const el of queryAll('[data-ic]', root)) {
    const name = el.dataset['ic'] ?? '';
    if (isIconName(name) && !el.querySelector(':scope > svg')) el.insertAdjacentHTML('afterbegin', iconSvg(name, 's16'));
  }
}

// ---- Views and sidebar ------------------------------------------------------------------------------

export function go(view: View): void {
  if (S.view === 'notes' && view !== 'notes') hooks.leaveNotes();
  queryOne('#menu')?.setAttribute('hidden', '');
  S.view = view;
  for (const pg of queryAll('.pg[data-view]')) {
    const on = pg.dataset['view'] === view;
    pg.hidden = !on;
    if (on) pg.querySelector('.vb')?.scrollTo({ top: 0 });
  }
  if (view === 'reminders') drawList();
  if (view === 'otp') void hooks.loadOtp();
  hooks.viewShown(view);
  if (view === 'notes') hooks.drawNotes();
  drawSidebar();
}

/** Draws the sidebar; `digest`, when given, is the reminder list's digest at this moment (one walk for the page). */
export function drawSidebar(digest: ReminderDigest = reminderDigest(S.reminders, new Date())): void {
  const { split, notDone, repeating, byTag } = digest;
  const set = (id: string, n: number): void => {
    const el = queryOne(id);
    if (el) el.textContent = n ? String(n) : '';
  };
  set('#n-today', todayCount(split));
  set('#n-rem', notDone);
  set('#n-notes', S.notes.length);
  const inNotes = S.view === 'notes';
  for (const id of ['#tags-sec', '#side-tags']) queryOne(id)?.toggleAttribute('hidden', inNotes);
  for (const id of ['#nf-sec', '#side-folders']) queryOne(id)?.toggleAttribute('hidden', !inNotes);
  const tags = queryOne('#side-tags');
  if (tags) {
    tags.innerHTML = getTags()
      .map((t) => {
        const n = t.id === 'cycle' ? repeating : byTag.get(t.id) ?? 0;
        const on = S.view === 'reminders' && S.rTag === t.id;
        return `<button type="button" class="stag${on ? ' on' : ''}" data-tagnav="${escapeHtml(t.id)}" style="${tagStyle(t.color)}"><i class="sq"></i><span>${escapeHtml(t.name)}</span><span class="num">${n || ''}</span></button>`;
      })
      .join('');
  }
  const current = S.view === 'trash' ? 'settings' : S.view;
  for (const b of queryAll('.sbar .nv[data-view]')) {
    const on = b.dataset['view'] === current && !(current === 'reminders' && S.rTag !== null);
    if (on) b.setAttribute('aria-current', 'page');
    else b.removeAttribute('aria-current');
  }
}

export function sidebarClick(t: HTMLElement): void {
  const nav = t.closest<HTMLElement>('.nv[data-view]');
  if (nav) {
    const view = nav.dataset['view'] as View;
    if (view === 'reminders') S.rTag = null;
    go(view);
    return;
  }
  const tag = t.closest<HTMLElement>('[data-tagnav]');
  if (tag) {
    const id = tag.dataset['tagnav'] ?? null;
    S.rTag = S.view === 'reminders' && S.rTag === id ? null : id;
    if (S.rMode === 'done') S.rMode = 'todo';
    go('reminders');
    return;
  }
  if (t.closest('#tags-edit')) hooks.openSettings('remind', 'tags');
}

/** Applies a navigation target from `take_nav` or the `nav` event. */
export function applyNav(nav: PendingNav): void {
  const r = nav.reminderId !== null ? S.reminders.find((x) => x.id === nav.reminderId) : undefined;
  if (r) {
    go('reminders');
    hooks.openView(r);
    return;
  }
  if (nav.noteId !== null && S.notes.some((n) => n.id === nav.noteId)) {
    hooks.openNote(nav.noteId, nav.find ?? '');
    return;
  }
  if (nav.view === 'todos') {
    showUndated();
    return;
  }
  if (nav.view === 'otp' && nav.sub === 'add') {
    go('otp');
    hooks.openOtpAdd(nav.find ?? '');
    return;
  }
  if (nav.view === 'settings') {
    hooks.openSettings(nav.sub ?? '', nav.row ?? '');
    return;
  }
  // The notebook shown on one folder (the widget's "还有 n 条" under a folder).
  if (nav.view === 'notes' && nav.sub) S.nCat = nav.sub;
  go((VIEWS as readonly string[]).includes(nav.view) ? (nav.view as View) : 'today');
}

// ---- Banner and sync button ----------------------------------------------------------------------------

let shown: Notice | null = null;

export function drawBanner(): void {
  const box = queryOne('#banner');
  if (!box) return;
  shown = chooseNotice({ update: S.update, sync: S.sync, hotkey: S.hotkey, terms: S.terms, dismissed: S.dismissed });
  if (!shown) {
    box.hidden = true;
    box.innerHTML = '';
  } else {
    const n = shown;
    const icon = iconSvg(n.tone === 'info' ? 'info' : n.tone === 'err' ? 'circle-alert' : 'triangle-alert', 's16');
    const actions =
      n.buttons.map((b) => buttonHtml(b.label, { size: 'sm', ...(b.pri ? { kind: 'pri' as const } : {}), data: { bact: b.act } })).join('') +
      (n.closable ? buttonHtml('知道了', { size: 'sm', kind: 'ghost', iconOnly: true, icon: iconSvg('x', 's14'), data: { bact: 'close' } }) : '');
    box.hidden = false;
    box.innerHTML = bannerHtml(n.tone, { ...(n.title ? { title: n.title } : {}), text: n.text, icon, actions });
    if (n.progress !== undefined) box.querySelector('.banner > div')?.insertAdjacentHTML('beforeend', progressHtml(n.progress));
  }
  const sb = syncButton(S.sync);
  const btn = queryOne('#tsync');
  if (btn) {
    btn.hidden = sb === null;
    btn.className = sb ? sb.cls : '';
    const text = queryOne('#tsync-text');
    if (text) text.textContent = sb?.text ?? '';
    if (S.sync) btn.title = [S.sync.device, S.sync.server, S.sync.error].filter(Boolean).join(' · ') || (TEXTS['syncTip'] ?? '');
  }
}

export async function bannerClick(act: string): Promise<void> {
  const n = shown;
  if (!n) return;
  try {
    if (act === 'close') {
      if (n.kind === 'update') S.update = await appApi.updateDismiss().then(() => (S.update ? { ...S.update, dismissed: true } : null));
      else S.dismissed.add(n.kind);
    } else if (act === 'download') await appApi.updateDownload();
    else if (act === 'install') await appApi.updateInstall();
    else if (act === 'hotkey-settings') hooks.openSettings('general', 'hk_flash');
    else if (act === 'sync-settings') hooks.openSettings('sync');
    else if (act === 'terms-seen' && n.terms) {
      await appApi.termsSeen(n.terms.key, n.terms.version);
      if (S.terms) {
        const key = n.terms.key as 'terms' | 'privacy' | 'sync_terms';
        S.terms = { ...S.terms, [key]: { ...S.terms[key], notice: null } };
      }
    } else if (act.startsWith('terms-url:')) await appApi.openUrl(TERMS_URLS[act.slice(10)] ?? '');
    else if (act === 'notes' && S.update) hooks.releaseNotes();
  } catch (e) {
    toast(errorText(e));
  }
  drawBanner();
}

// ---- Palette ---------------------------------------------------------------------------------------------

let palSel = 0;

export function palOpen(): boolean {
  return !(queryOne('#pal')?.hidden ?? true);
}

export function openPalette(): void {
  queryOne('#menu')?.setAttribute('hidden', '');
  const pal = queryOne('#pal');
  const dim = queryOne('#pdim');
  const input = queryOne<HTMLInputElement>('#pal-in');
  if (!pal || !dim || !input) return;
  pal.hidden = false;
  dim.hidden = false;
  input.value = '';
  palSel = 0;
  drawPalette();
  input.focus();
}

export function closePalette(): void {
  queryOne('#pal')?.setAttribute('hidden', '');
  queryOne('#pdim')?.setAttribute('hidden', '');
}

function mark(text: string, q: string): string {
  if (!q) return escapeHtml(text);
  const at = text.toLowerCase().indexOf(q.toLowerCase());
  if (at < 0) return escapeHtml(text);
  return `${escapeHtml(text.slice(0, at))}<mark>${escapeHtml(text.slice(at, at + q.length))}</mark>${escapeHtml(text.slice(at + q.length))}`;
}

export function drawPalette(): void {
  const res = queryOne('#pal-res');
  const q = queryOne<HTMLInputElement>('#pal-in')?.value.trim() ?? '';
  if (!res) return;
  const now = new Date();
  let html = '';
  if (q === '') {
    const notes = S.notes.slice(0, 4);
    html = notes.length
      ? `<div class="plabel">最近记的</div>${notes.map((n) => noteRow(n.id, n.title, n.body, '')).join('')}`
      : '<p class="pnone">输入要找的字，待办和笔记一起搜</p>';
  } else {
    const hits = paletteHits(q, S.notes, S.reminders);
    if (hits.notes.length) html += `<div class="plabel">笔记 · ${hits.notes.length}</div>${hits.notes.map((n) => noteRow(n.id, n.title, n.body, q)).join('')}`;
    if (hits.reminders.length) {
      html += `<div class="plabel">待办 · ${hits.reminders.length}</div>`;
      html += hits.reminders
        .map((r) => {
          const parts = [r.done ? '做完了' : rowTime(r, now) || '没定时间'];
          if (isRepeating(r.repeat)) parts.push(repeatText(r.repeat, r.due_at));
          const tag = getTags().find((t) => t.id === r.tag);
          if (tag) parts.push(tag.name);
          return `<div class="prow" role="option" data-prem="${r.id}">${iconSvg(isRepeating(r.repeat) ? 'repeat' : 'bell', 's16')}<div class="t"><b>${mark(r.title, q)}</b><small>${escapeHtml(parts.join(' · '))}</small></div><kbd>↵</kbd></div>`;
        })
        .join('');
    }
    if (!html) {
      html = !mascotOn() ? '<p class="pnone">没有找到，换个说法试试。</p>' : `<p class="pnone">${mascotHead('bad', 32)}没找到呀，换个说法试试？</p>`;
    }
  }
  res.innerHTML = html;
  const rows = queryAll('.prow', res);
  if (rows.length) {
    palSel = ((palSel % rows.length) + rows.length) % rows.length;
    rows[palSel]!.classList.add('on');
    rows[palSel]!.setAttribute('aria-selected', 'true');
    rows[palSel]!.scrollIntoView({ block: 'nearest' });
  }
}

function noteRow(id: number, title: string, body: string, q: string): string {
  const snip = body.trim() ? snippet(body, q) : '空白笔记';
  return `<div class="prow" role="option" data-pnote="${id}">${iconSvg('file-text', 's16')}<div class="t"><b>${title ? mark(title, q) : '空白笔记'}</b><small>${snip}</small></div><kbd>↵</kbd></div>`;
}

function openRow(row: HTMLElement): void {
  const q = queryOne<HTMLInputElement>('#pal-in')?.value.trim() ?? '';
  closePalette();
  if (row.dataset['pnote']) {
    hooks.openNote(Number(row.dataset['pnote']), q);
    return;
  }
  const r = S.reminders.find((x) => x.id === Number(row.dataset['prem']));
  if (r) {
    go('reminders');
    hooks.openEdit({ ...r });
  }
}

export function bindPalette(): void {
  const input = queryOne<HTMLInputElement>('#pal-in');
  input?.addEventListener('input', () => {
    palSel = 0;
    drawPalette();
  });
  input?.addEventListener('keydown', (e) => {
    const rows = queryAll('#pal-res .prow');
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      palSel += e.key === 'ArrowDown' ? 1 : -1;
      drawPalette();
    } else if (e.key === 'Enter' && !e.isComposing) {
      e.preventDefault();
      const row = rows[palSel];
      if (row) openRow(row);
    }
  });
  queryOne('#pal-res')?.addEventListener('click', (e) => {
    const row = (e.target as HTMLElement).closest<HTMLElement>('.prow');
    if (row) openRow(row);
  });
  queryOne('#pdim')?.addEventListener('click', closePalette);
}

