// The notebook view: the folder tree in the sidebar, the folder chips, the search and the note list, and the
// reading pane where a note is shown rendered and where its editing starts; note selection, the note and
// folder menus, moving notes and folders by drag and drop, and turning a note into a to-do.
import { keepTableDrafts, openCategoryInput, openTableGrid, tableClick, tableFilterInput, tableFormKeys, tableViewGetter, type TableContext } from '../catnew';
import { attachmentUrl, checklistItems, highlightText, renderBody, setChecked, snippet, watchPictures } from '../md';
import { mascotFigure } from '../mascot';
import { NOTE_TEXTS } from '../notes';
import { EDITOR_KEYS_HELP } from '../tidyask';
import {
  MAX_FOLDERS, MAX_FOLDER_DEPTH, TAG_COLORS, appApi, buttonHtml, childFolders, emptyHtml, errorText, escapeHtml, fieldHtml,
  folderById, folderDepth, folderPath, getFolders, getTags, iconSvg, mascotOn, newNote, newReminder, openDialog, openMenu,
  queryAll, queryOne, relativeTime, secondClick, setFolders, tagStyle, withAdded, type MenuItem, type Note, type TagDef,
} from '../util';
import {
  countText, filterNotes, folderCount, folderDrop, hasFolder, liveFilter, moveToast, newFolderColor, newFolderId, noteBadges,
  pictureThumbs, reparent, type NoteBadge,
} from './nbplan';
import { aiTidy, discardEditing, editHooks, editingNote, endEditing, followStore, formatNow, startEditing } from './noteedit';
import { S, aiOn, attempt, hooks, toast, tryToast } from './state';
import { rowTime } from './times';

const LOOK_KEY = 'nb-look';
const CLOSED_KEY = 'nf-closed';

/**
 * The view's own state. Invariants: `draft` is a note not yet saved (id 0) or null; `target` is the pending edit
 * target of the selected note; `picked` holds ids of listed notes only after a draw.
 */
const N = {
  draft: null as Note | null,
  target: null as { line: number; word: string } | null,
  highlight: null as { id: number; q: string; done: boolean } | null,
  picked: new Set<number>(),
  anchor: null as number | null,
  folderInput: null as { mode: 'new'; parent: string | null } | { mode: 'ren'; id: string } | null,
  folderValue: '',
  /** The note drawn in the pane last, to keep its scroll position. */
  shown: null as number | null,
};

function section(): HTMLElement | null {
  return queryOne('.pg[data-view="notes"]');
}

function selected(): Note | null {
  return S.notes.find((n) => n.id === S.noteId) ?? null;
}

function titlesOnly(): boolean {
  try {
    return localStorage.getItem(LOOK_KEY) === 'titles';
  } catch {
    return false;
  }
}

function closedFolders(): Set<string> {
  try {
    const list: unknown = JSON.parse(localStorage.getItem(CLOSED_KEY) ?? '[]');
    return new Set(Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string') : []);
  } catch {
    return new Set();
  }
}

function narrow(): boolean {
  return window.innerWidth < 860;
}

// ---- Frame ------------------------------------------------------------------------------------------------

/** Builds the view's frame once and binds its events. */
export function buildNotebook(): void {
  const pg = section();
  if (!pg) return;
  pg.innerHTML =
    `<header class="vh"><div class="vt"><h3>笔记本</h3><span id="nb-count" class="sub"></span></div>` +
    `<div id="nb-look" class="seg" role="group" aria-label="显示方式">` +
    `<button type="button" data-nblook="full">完整</button><button type="button" data-nblook="titles">只看标题</button></div>` +
    buttonHtml('新笔记', { kind: 'pri', id: 'new-note', icon: iconSvg('plus', 's14') }) +
    `</header><div id="nb-sel" class="selbar" hidden></div>` +
    `<div class="nbk"><div class="nbl">` +
    fieldHtml({ id: 'nb-search', type: 'search', placeholder: '搜标题和正文', label: '搜标题和正文', icon: iconSvg('search', 's16'), autocomplete: 'off' }) +
    `<div id="nb-cats"></div><div id="nb-items" role="list"></div></div><div id="nb-doc"></div></div>`;
  editHooks.redrawPane = drawPane;
  editHooks.metaHtml = (note, tag) => metaHtml(note, tag);
  editHooks.savedNew = (note, editing) => {
    N.draft = null;
    S.noteId = note.id;
    if (editing) N.target = { line: -2, word: '' };
  };
  editHooks.finished = () => {
    N.draft = null;
    N.target = null;
  };
  editHooks.folderMenu = folderPickMenu;
  editHooks.noteMenu = (anchor) => noteMenu(anchor);

  pg.querySelector('#nb-search')!.addEventListener('input', (e) => {
    S.q = (e.target as HTMLInputElement).value;
    void endEditing();
    N.draft = null;
    drawNotebook();
  });
  pg.addEventListener('click', (e) => void click(e));
  pg.addEventListener('dblclick', dblclick);
  pg.addEventListener('contextmenu', contextMenu);
  pg.addEventListener('input', (e) => {
    const ctx = tableCtx();
    if (ctx && !S.editing) tableFilterInput(e.target as Element, ctx);
  });
  pg.addEventListener('keydown', (e) => {
    const ctx = tableCtx();
    if (ctx && !S.editing && tableFormKeys(e, ctx)) return;
    if (e.key === 'Enter' && (e.target as Element).id === 'ne-view' && !S.editing) {
      e.preventDefault();
      editAt({ line: 0, word: '' });
    }
  });
  pg.addEventListener('dragstart', dragStart);
  watchPictures(pg);
  const side = queryOne('#side-folders');
  side?.addEventListener('click', (e) => treeClick(e));
  side?.addEventListener('keydown', treeKey);
  side?.addEventListener('dragstart', dragStart);
  queryOne('#nf-new')?.addEventListener('click', () => startFolderInput({ mode: 'new', parent: null }));
  for (const root of [side, pg.querySelector<HTMLElement>('#nb-cats')]) {
    root?.addEventListener('dragover', dragOver);
    root?.addEventListener('dragleave', dragLeave);
    root?.addEventListener('drop', (e) => void drop(e));
  }
}

// ---- Entry points ------------------------------------------------------------------------------------

/** Opens a note in the notebook, with a text to highlight. */
export function openNote(id: number, find = ''): void {
  void endEditing();
  if (S.noteId !== id || find.trim() !== '') N.target = null;
  N.highlight = find.trim() !== '' ? { id, q: find.trim(), done: false } : null;
  S.noteId = id;
  N.draft = null;
  S.q = '';
  const input = queryOne<HTMLInputElement>('#nb-search');
  if (input) input.value = '';
  hooks.go('notes');
}

/** Starts a new note in the current folder. */
export function newNoteHere(): void {
  void endEditing();
  S.q = '';
  const input = queryOne<HTMLInputElement>('#nb-search');
  if (input) input.value = '';
  const tag = S.nCat !== 'all' && S.nCat !== 'none' ? S.nCat : null;
  N.draft = newNote({ tag });
  N.target = null;
  hooks.go('notes');
  queryOne<HTMLInputElement>('#ne-title')?.focus();
}

/** Shows the notebook filtered by a folder ("all", "none" or a folder id). */
export function showFolder(filter: string): void {
  void endEditing();
  S.nCat = filter;
  hooks.go('notes');
}

/** Leaving the notebook: the editing ends and an unsaved draft is dropped. */
export function leaveNotebook(): void {
  void endEditing();
  N.draft = null;
}

/** Opens a note in its own window; editing here ends first and the note counts as in a window. */
export async function openOwnWindow(id: number): Promise<void> {
  if (editingNote()?.id === id) {
    await endEditing();
    if (!S.noteWins.includes(id)) S.noteWins = [...S.noteWins, id];
    drawPane();
  }
  try {
    await appApi.openNoteWindow(id);
  } catch (e) {
    toast(`没打开：${errorText(e)}`);
  }
}

/** Turns a note into an undated to-do (unsaved changes are saved first). */
export async function convertToTodo(note: Note): Promise<void> {
  if (editingNote()?.id === note.id) await endEditing();
  const folder = folderById(note.tag);
  const tag = folder ? (getTags().find((t) => t.name === folder.name)?.id ?? null) : null;
  const r = await tryToast(appApi.noteToReminder(note.id, tag));
  if (!r) return;
  toast(`「${note.title || '空白笔记'}」转成了待办（在「没定时间」里），笔记进了回收站`, () => appApi.undoConvert(false, r.id, note.id));
  await hooks.reload();
}

/** A `note-windows` event: the pane is drawn again unless a note without a window of its own is being edited. */
export function noteWindowsChanged(): void {
  const editing = editingNote();
  if (S.view === 'notes' && !(editing && !S.noteWins.includes(editing.id))) drawPane();
}

/** Clears the note selection; whether there was one (Escape). */
export function clearNotePicks(): boolean {
  if (N.picked.size === 0) return false;
  N.picked.clear();
  drawNotebook();
  return true;
}

// ---- Drawing ---------------------------------------------------------------------------------------------

/** Draws the notebook: count, chips, list, selection bar, folder tree and (in the view) the pane. */
export function drawNotebook(): void {
  const pg = section();
  if (!pg) return;
  S.nCat = liveFilter(S.nCat);
  const searching = S.q.trim() !== '';
  const list = filterNotes(S.notes, S.nCat, S.q);
  const ids = new Set(S.notes.map((n) => n.id));
  for (const id of N.picked) if (!ids.has(id)) N.picked.delete(id);
  const count = pg.querySelector('#nb-count');
  if (count) count.textContent = countText(S.notes.length, list.length, searching);
  for (const b of pg.querySelectorAll<HTMLElement>('[data-nblook]')) {
    const on = (b.dataset['nblook'] === 'titles') === titlesOnly();
    b.setAttribute('aria-pressed', String(on));
    b.classList.toggle('on', on);
  }
  if (!N.draft && !(S.editing && editingNote()?.id === S.noteId) && list.length > 0 && !list.some((n) => n.id === S.noteId)) {
    S.noteId = list[0]!.id;
  }
  drawChips();
  drawItems(list, searching);
  drawSelBar();
  drawTree();
  if (S.view !== 'notes') return;
  if (S.editing) {
    if (!followStore()) drawPane();
  } else drawPane();
}

function folderSquare(tag: string | null): string {
  const f = folderById(tag);
  return f ? `<i class="sq" style="${tagStyle(f.color)}" title="${escapeHtml(folderPath(f.id))}"></i>` : '<i class="sq none"></i>';
}

const BADGES: Record<NoteBadge, [Parameters<typeof iconSvg>[0], string]> = {
  todo: ['bell', '有待办'],
  image: ['image', '有图片'],
  table: ['table', '有表格'],
  file: ['paperclip', '有文件'],
};

function itemHtml(n: Note, searching: boolean, titles: boolean): string {
  const q = S.q.trim();
  const on = !N.draft && n.id === S.noteId;
  const title = n.title.trim() ? highlightText(escapeHtml(n.title), q) : '空白笔记';
  let second = '';
  if (!titles || searching) {
    const thumbs = searching ? [] : pictureThumbs(n.body);
    if (thumbs.length) {
      second = `<span class="thumbs">${thumbs.map((f) => `<img src="${escapeHtml(attachmentUrl(f))}" data-thumb="${escapeHtml(f)}" alt="" loading="lazy">`).join('')}</span>`;
    } else if (n.body.trim()) {
      const hit = q !== '' && !n.title.toLowerCase().includes(q.toLowerCase());
      second = `<span class="sn${hit ? ' hit' : ''}">${snippet(q ? n.body : n.body.slice(0, 600), q, 80)}</span>`;
    } else second = '<span class="sn">空白笔记</span>';
  }
  const badges = noteBadges(n, S.reminders)
    .map((b) => `<span class="bd" title="${BADGES[b][1]}">${iconSvg(BADGES[b][0], 's12')}</span>`)
    .join('');
  const f = folderById(n.tag);
  return (
    `<button type="button" class="nbi${on ? ' on' : ''}${N.picked.has(n.id) ? ' pick' : ''}" data-nid="${n.id}" draggable="true" role="listitem"` +
    ` style="${tagStyle(f?.color ?? 'gray')}" title="双击在单独的窗口里编辑">` +
    `<span class="l1">${folderSquare(n.tag)}<b class="t">${title}</b>${n.pinned_at ? iconSvg('pin', 's12') : ''}</span>` +
    `${second}<span class="l3"><span class="tm">${escapeHtml(relativeTime(n.updated_at))}</span>${badges}</span></button>`
  );
}

/** The items drawn at once; the rest follow in batches after the first frame, so a long list shows at once. */
const FIRST_ITEMS = 150;
const ITEM_BATCH = 1500;
/** Bumped by every drawing of the list, so that batches of an older one stop. */
let listRound = 0;

function drawItems(list: readonly Note[], searching: boolean): void {
  const box = queryOne('#nb-items');
  if (!box) return;
  const titles = titlesOnly() && !searching;
  box.classList.toggle('titles', titles);
  const round = ++listRound;
  if (list.length > 0) {
    box.innerHTML = list.slice(0, FIRST_ITEMS).map((n) => itemHtml(n, searching, titles)).join('');
    const more = (from: number): void => {
      if (round !== listRound || from >= list.length) return;
      box.insertAdjacentHTML('beforeend', list.slice(from, from + ITEM_BATCH).map((n) => itemHtml(n, searching, titles)).join(''));
      setTimeout(() => more(from + ITEM_BATCH), 0);
    };
    if (list.length > FIRST_ITEMS) requestAnimationFrame(() => setTimeout(() => more(FIRST_ITEMS), 0));
    return;
  }
  const fig = mascotFigure('normal');
  if (searching) box.innerHTML = emptyHtml(mascotOn() ? '没找到呀，换个说法试试？' : '没有找到，换个说法试试。', '', fig);
  else if (S.nCat !== 'all' && S.notes.length > 0) box.innerHTML = emptyHtml('这个分类里还没有笔记。点右上角「新笔记」，就记在这个分类里。', '', fig);
  else {
    const key = S.settings?.hk_qnote ? String(S.settings.hk_qnote) : '';
    box.innerHTML = emptyHtml('笔记本还空着', key ? `点右上角「新笔记」写一条，或者在哪儿都能按 ${key} 随手记` : '点右上角「新笔记」写一条', fig);
  }
}

function drawChips(): void {
  const box = queryOne('#nb-cats');
  if (!box) return;
  if (!narrow()) {
    box.innerHTML = '';
    return;
  }
  const chip = (filter: string, label: string, color: string | null): string =>
    `<button type="button" class="tag nbc" data-nbcat="${escapeHtml(filter)}" data-nfdrop="${filter === 'all' || filter === 'none' ? '' : escapeHtml(filter)}"` +
    ` aria-pressed="${S.nCat === filter}"${color ? ` style="${tagStyle(color)}"` : ''}>${color ? '<i class="sq"></i>' : ''}${escapeHtml(label)}</button>`;
  const without = S.notes.filter((n) => !hasFolder(n)).length;
  box.innerHTML =
    chip('all', '全部', null) +
    getFolders().map((f) => chip(f.id, folderPath(f.id), f.color)).join('') +
    (without > 0 && without < S.notes.length ? chip('none', '没分类', null) : '');
}

function drawSelBar(): void {
  const bar = queryOne('#nb-sel');
  if (!bar) return;
  bar.hidden = N.picked.size === 0;
  bar.innerHTML = N.picked.size
    ? `<b>已选 ${N.picked.size} 篇</b><span class="hint">拖到左边文件夹上也行</span><span class="sp"></span>` +
      buttonHtml('移到文件夹', { size: 'sm', icon: iconSvg('chevron-down', 's14'), data: { nbsel: 'move' } }) +
      buttonHtml('删除', { size: 'sm', kind: 'danger', data: { nbsel: 'delete' } }) +
      buttonHtml('取消', { size: 'sm', kind: 'ghost', data: { nbsel: 'cancel' } })
    : '';
}

function drawTree(): void {
  const box = queryOne('#side-folders');
  if (!box) return;
  const shut = closedFolders();
  const row = (filter: string, icon: Parameters<typeof iconSvg>[0], label: string, n: number): string =>
    `<button type="button" class="nfr${S.nCat === filter ? ' on' : ''}" data-nf="${filter}" data-nfdrop="" role="treeitem">` +
    `${iconSvg(icon, 's16')}<span class="nm">${escapeHtml(label)}</span><span class="num">${n || ''}</span></button>`;
  let html = row('all', 'layers', '全部', S.notes.length);
  const input = (): string =>
    `<input id="nf-in" class="field catin" maxlength="8" placeholder="文件夹名字" autocomplete="off" value="${escapeHtml(N.folderValue)}">`;
  const walk = (parent: string | null, depth: number): void => {
    for (const f of childFolders(parent)) {
      const kids = childFolders(f.id).length > 0;
      const open = !shut.has(f.id);
      const renaming = N.folderInput?.mode === 'ren' && N.folderInput.id === f.id;
      html +=
        `<div class="nfr nff${S.nCat === f.id ? ' on' : ''}" data-nf="${escapeHtml(f.id)}" data-nfdrop="${escapeHtml(f.id)}" role="treeitem" tabindex="0"` +
        `${renaming ? '' : ' draggable="true"'}${kids ? ` aria-expanded="${open}"` : ''} style="${tagStyle(f.color)};--d:${depth}" title="${escapeHtml(folderPath(f.id))}">` +
        `${kids ? `<button type="button" class="chev" data-nfchev="${escapeHtml(f.id)}" tabindex="-1">${iconSvg(open ? 'chevron-down' : 'chevron-right', 's14')}</button>` : '<span class="chev"></span>'}` +
        `<i class="sq"></i>${renaming ? input() : `<span class="nm">${escapeHtml(f.name)}</span>`}` +
        `<span class="num">${folderCount(S.notes, f.id) || ''}</span>` +
        `<button type="button" class="nfm" data-nfmenu="${escapeHtml(f.id)}" title="更多" aria-label="更多" tabindex="-1">${iconSvg('ellipsis', 's14')}</button></div>`;
      if (open && depth < MAX_FOLDER_DEPTH - 1) walk(f.id, depth + 1);
      if (N.folderInput?.mode === 'new' && N.folderInput.parent === f.id && open) html += `<div class="nfr nfnew" style="--d:${depth + 1}">${input()}</div>`;
    }
  };
  walk(null, 0);
  if (N.folderInput?.mode === 'new' && N.folderInput.parent === null) html += `<div class="nfr nfnew" style="--d:0">${input()}</div>`;
  const without = S.notes.filter((n) => !hasFolder(n)).length;
  if (without > 0) html += row('none', 'inbox', '没分类', without);
  const hadFocus = document.activeElement?.id === 'nf-in';
  box.innerHTML = html;
  const inp = box.querySelector<HTMLInputElement>('#nf-in');
  if (inp) bindFolderInput(inp, !hadFocus);
}

// ---- The reading pane ---------------------------------------------------------------------------------

function tableCtx(): TableContext | null {
  const note = selected();
  if (!note) return null;
  return {
    uid: note.uid,
    body: () => selected()?.body ?? '',
    render: drawPane,
    save: (text) => void saveBody(note.id, text),
    toast: (m) => toast(m),
    root: () => queryOne('#nb-doc') ?? document,
  };
}

async function saveBody(id: number, body: string): Promise<void> {
  const note = S.notes.find((n) => n.id === id);
  if (!note) return;
  try {
    const saved = await appApi.saveNote({ ...note, body });
    const i = S.notes.findIndex((n) => n.id === id);
    if (i >= 0) S.notes[i] = saved;
    drawPane();
  } catch (e) {
    toast(`没存上：${errorText(e)}`);
  }
}

export function metaHtml(note: Note, tag: string | null): string {
  const f = folderById(tag);
  const chip = f
    ? `<button type="button" class="tag" style="${tagStyle(f.color)}" data-nb="cat" title="改分类"><i class="sq"></i>${escapeHtml(folderPath(f.id))}</button>`
    : `<button type="button" class="tag nocat" data-nb="cat" title="改分类">${iconSvg('plus', 's12')}分类</button>`;
  let out = chip;
  if (note.id !== 0) out += `<span class="ed">${escapeHtml(NOTE_TEXTS.edited(relativeTime(note.updated_at)))}</span>`;
  if (note.pinned_at) out += `<span class="pn">${iconSvg('pin', 's12')}置顶</span>`;
  const r = note.reminder_id !== null ? S.reminders.find((x) => x.id === note.reminder_id) : undefined;
  if (r) out += `<button type="button" class="lnkb" data-nb="linked" title="改这条提醒">关联提醒：${escapeHtml(`${rowTime(r, new Date(), true)} ${r.title}`.trim())}</button>`;
  return out;
}

/** The chip of a checklist line's not-done reminder, or its "set reminder" button. */
function lineExtra(note: Note): (line: number, text: string, done: boolean) => string {
  return (line, text, done) => {
    const r = S.reminders.find((x) => x.note_uid === note.uid && x.todo === text && !x.done);
    if (r) return `<button type="button" class="rchip" data-nbrem="${r.id}" title="改这条提醒">${iconSvg('bell', 's12')}${escapeHtml(rowTime(r, new Date(), true) || '待办')}</button>`;
    return done || text === '' ? '' : `<button type="button" class="rset" data-nbset="${line}" title="到点提醒我做这件事">${iconSvg('bell-plus', 's12')}设提醒</button>`;
  };
}

/** Draws the reading pane: the editor for the draft or the pending edit target, else the read view. */
export function drawPane(): void {
  const root = queryOne('#nb-doc');
  if (!root) return;
  const before = S.notes.find((n) => n.id === N.shown);
  if (before && !S.editing) keepTableDrafts(root, before.uid);
  const note = N.draft ?? selected();
  const list = filterNotes(S.notes, S.nCat, S.q);
  if (!note || (note !== N.draft && !list.some((n) => n.id === note.id))) {
    if (S.editing) void endEditing();
    root.innerHTML = S.notes.length ? `<div class="nbnone">选一条笔记看看</div>` : '';
    N.shown = null;
    return;
  }
  const q = N.highlight && N.highlight.id === note.id ? N.highlight.q : S.q.trim();
  if (note.id !== 0 && S.noteWins.includes(note.id)) {
    if (S.editing) void endEditing();
    root.innerHTML =
      `<div class="nbdoc-in"><div class="banner info"><div>正在单独的窗口里编辑，这里只能看</div>${buttonHtml('切过去', { size: 'sm', data: { nb: 'win' } })}</div>` +
      `<h2 class="ne-h">${note.title ? highlightText(escapeHtml(note.title), q) : '空白笔记'}</h2>` +
      `<div id="ne-view" class="qbd">${note.body.trim() ? renderBody(note.body, q, () => '', tableViewGetter(note.uid)) : '<p class="dim">空白笔记</p>'}</div></div>`;
    N.shown = note.id;
    return;
  }
  if (note === N.draft || N.target) {
    const target = note === N.draft ? null : N.target;
    if (S.editing && editingNote() && (editingNote()!.id === note.id || (note === N.draft && editingNote()!.id === 0))) return;
    startEditing(note, target && target.line >= -1 ? target : null, q);
    return;
  }
  if (S.editing) void endEditing();
  const keep = N.shown === note.id ? root.scrollTop : 0;
  const saved = note.id !== 0;
  const bar =
    `<div id="ne-bar">` +
    (saved
      ? buttonHtml(note.pinned_at ? '取消置顶' : '置顶', { size: 'sm', kind: 'ghost', icon: iconSvg(note.pinned_at ? 'pin-off' : 'pin', 's14'), data: { nb: 'pin' }, cls: note.pinned_at ? 'on' : '' }).replace('<button', `<button aria-pressed="${!!note.pinned_at}"`) +
        buttonHtml('在单独的窗口里编辑', { size: 'sm', kind: 'ghost', iconOnly: true, icon: iconSvg('app-window', 's16'), data: { nb: 'win' } })
      : '') +
    `<span class="sp"></span><span id="ne-state"></span>` +
    buttonHtml(NOTE_TEXTS.aiButton, { size: 'sm', kind: 'ghost', icon: iconSvg('sparkles', 's14'), data: { nb: 'ai' }, ...(aiOn() ? {} : { cls: 'off', title: NOTE_TEXTS.aiNoKey }) }) +
    buttonHtml(NOTE_TEXTS.edit, { size: 'sm', kind: 'pri', icon: iconSvg('pencil', 's14'), title: NOTE_TEXTS.editTip, data: { nb: 'edit' } }) +
    buttonHtml(NOTE_TEXTS.more, { size: 'sm', kind: 'ghost', iconOnly: true, icon: iconSvg('ellipsis', 's16'), data: { nb: 'more' } }) +
    `</div>`;
  const body = note.body.trim()
    ? renderBody(note.body, q, lineExtra(note), tableViewGetter(note.uid))
    : `<p class="dim" data-ln="0">${escapeHtml(NOTE_TEXTS.viewEmpty)}</p>`;
  root.innerHTML =
    `<div class="nbdoc-in">${bar}<h2 class="ne-h" data-ln="-1">${note.title ? highlightText(escapeHtml(note.title), q) : '<span class="dim">空白笔记</span>'}</h2>` +
    `<div id="ne-meta">${metaHtml(note, note.tag)}</div><div id="ne-view" class="qbd" tabindex="0">${body}</div></div>`;
  root.scrollTop = keep;
  const fresh = N.shown !== note.id;
  N.shown = note.id;
  if ((N.highlight && N.highlight.id === note.id && !N.highlight.done) || (fresh && S.q.trim() !== '')) {
    if (N.highlight) N.highlight.done = true;
    requestAnimationFrame(() => root.querySelector('mark')?.scrollIntoView({ block: 'center' }));
  }
}

/** Starts editing the selected note at a line and word (line −1: the title), or where the editor puts it. */
function editAt(target: { line: number; word: string } | null): void {
  if (!selected()) return;
  N.target = target ?? { line: -2, word: '' };
  drawPane();
}

// ---- Clicks ---------------------------------------------------------------------------------------------

async function click(e: MouseEvent): Promise<void> {
  const t = e.target as HTMLElement;
  if (t.closest('#ne-body, .ed-tools')) return;
  const look = t.closest<HTMLElement>('[data-nblook]');
  if (look) {
    try {
      localStorage.setItem(LOOK_KEY, look.dataset['nblook'] === 'titles' ? 'titles' : 'full');
    } catch {
      // The look is only not remembered.
    }
    drawNotebook();
    return;
  }
  if (t.closest('#new-note')) return newNoteHere();
  const chip = t.closest<HTMLElement>('[data-nbcat]');
  if (chip) {
    void endEditing();
    const f = chip.dataset['nbcat'] ?? 'all';
    S.nCat = S.nCat === f ? 'all' : f;
    N.draft = null;
    drawNotebook();
    hooks.renderSidebar();
    return;
  }
  const sel = t.closest<HTMLElement>('[data-nbsel]');
  if (sel) return selAction(sel.dataset['nbsel'] ?? '', sel);
  const item = t.closest<HTMLElement>('.nbi');
  if (item) return itemClick(Number(item.dataset['nid']), e);
  if (!t.closest('#nb-doc')) return;
  const ctx = tableCtx();
  if (!S.editing && ctx) {
    const grid = t.closest<HTMLElement>('[data-tgrid]');
    if (grid) {
      openTableGrid(Number(grid.dataset['tgrid']), ctx);
      return;
    }
    if (tableClick(t, ctx)) return;
  }
  const act = t.closest<HTMLElement>('[data-nb]')?.dataset['nb'];
  const note = selected();
  if (act === 'edit') return editAt(null);
  if (act === 'ai') {
    if (!S.editing) editAt(null);
    await aiTidy();
    return;
  }
  if (act === 'more') return noteMenu(t.closest<HTMLElement>('[data-nb]')!);
  if (act === 'win' && note) return openOwnWindow(note.id);
  if (act === 'pin' && note) {
    if (await attempt(appApi.pinNote(note.id, !note.pinned_at))) {
      toast(note.pinned_at ? '取消置顶了' : '置顶了，一直排在最上面');
      await hooks.reload();
    }
    return;
  }
  if (act === 'cat' && note && !S.editing) {
    folderPickMenu(t.closest<HTMLElement>('[data-nb]')!, note.tag, (tag) => void moveNotes([note.id], tag));
    return;
  }
  if (act === 'linked' && note) {
    const r = S.reminders.find((x) => x.id === note.reminder_id);
    if (r) hooks.openView(r);
    return;
  }
  if (!note || S.editing) return;
  const box = t.closest<HTMLElement>('[data-box]');
  if (box) return toggleLine(note, Number(box.dataset['box']));
  const set = t.closest<HTMLElement>('[data-nbset]');
  if (set) {
    const item = checklistItems(note.body).find((c) => c.line === Number(set.dataset['nbset']));
    if (item) hooks.openEdit(newReminder({ title: item.text, note_uid: note.uid, todo: item.text }));
    return;
  }
  const rem = t.closest<HTMLElement>('[data-nbrem]');
  if (rem) {
    const r = S.reminders.find((x) => x.id === Number(rem.dataset['nbrem']));
    if (r) hooks.openEdit({ ...r });
  }
}

async function toggleLine(note: Note, line: number): Promise<void> {
  const item = checklistItems(note.body).find((c) => c.line === line);
  if (!item) return;
  const r = S.reminders.find((x) => x.note_uid === note.uid && x.todo === item.text && (!x.repeat || x.repeat.kind === 'none'));
  if (r && r.done === item.done) {
    if (!(await attempt(appApi.reminderAction(r.id, item.done ? 'undo' : 'done')))) return;
    if (!item.done) toast('待办勾上了，提醒也完成了');
    await hooks.reload();
    return;
  }
  await saveBody(note.id, setChecked(note.body, line, !item.done));
}

function itemClick(id: number, e: MouseEvent): void {
  const list = filterNotes(S.notes, S.nCat, S.q);
  if (e.ctrlKey || e.metaKey || e.shiftKey) {
    if (N.picked.size === 0 && S.noteId !== null && S.noteId !== id && !N.draft) N.picked.add(S.noteId);
    if (e.shiftKey) {
      const from = list.findIndex((n) => n.id === (N.anchor ?? S.noteId));
      const to = list.findIndex((n) => n.id === id);
      if (from >= 0 && to >= 0) for (let i = Math.min(from, to); i <= Math.max(from, to); i++) N.picked.add(list[i]!.id);
      else N.picked.add(id);
    } else if (N.picked.has(id)) N.picked.delete(id);
    else N.picked.add(id);
    N.anchor = id;
    drawNotebook();
    return;
  }
  N.picked.clear();
  N.anchor = id;
  if (e.detail >= 2) return;
  if (S.editing && editingNote()?.id === id && !N.draft) {
    drawNotebook();
    return;
  }
  void endEditing();
  if (S.noteId !== id) N.target = null;
  if (N.highlight && N.highlight.id !== id) N.highlight = null;
  S.noteId = id;
  N.draft = null;
  drawNotebook();
}

function dblclick(e: MouseEvent): void {
  const t = e.target as HTMLElement;
  const item = t.closest<HTMLElement>('.nbi');
  if (item) {
    void openOwnWindow(Number(item.dataset['nid']));
    return;
  }
  if (S.editing || !t.closest('#ne-view, .ne-h')) return;
  if (t.closest('button, a, input, textarea, .tblock, .att, .att-file, [data-att]')) return;
  const line = t.closest<HTMLElement>('[data-ln]');
  const word = window.getSelection()?.toString().trim() ?? '';
  editAt({ line: line ? Number(line.dataset['ln']) : 0, word: word.length <= 40 ? word : '' });
}

// ---- Menus ------------------------------------------------------------------------------------------------

function menuLayer(): HTMLElement {
  return queryOne('#menu')!;
}

/** The note menu ("更多") of the shown note, while reading or editing. */
function noteMenu(anchor: HTMLElement): void {
  const note = editingNote() ?? N.draft ?? selected();
  if (!note) return;
  const saved = note.id !== 0;
  const items: Array<MenuItem | 'sep'> = [];
  if (S.editing && saved) {
    items.push({ label: note.pinned_at ? '取消置顶' : '置顶', icon: iconSvg('pin', 's16'), data: { m: 'pin' } });
    items.push({ label: '在单独的窗口里编辑', icon: iconSvg('app-window', 's16'), data: { m: 'win' } });
  }
  if (saved) {
    items.push(
      note.reminder_id !== null
        ? { label: '以前关联的待办', icon: iconSvg('bell', 's16'), data: { m: 'linked' } }
        : { label: '转成待办', icon: iconSvg('list-todo', 's16'), hint: '', data: { m: 'todo' } },
    );
  }
  items.push({ label: '格式化', icon: iconSvg('wand-sparkles', 's16'), kbd: 'Shift Alt F', data: { m: 'fmt' } });
  items.push({ label: '快捷键', icon: iconSvg('keyboard', 's16'), data: { m: 'keys' } });
  if (saved) items.push('sep', { label: '删除', icon: iconSvg('trash-2', 's16'), danger: true, data: { m: 'del' } });
  openMenu(menuLayer(), items, { anchor }, (b) => void noteMenuPick(b.dataset['m'] ?? '', note));
  // Tips of the two entries that explain themselves at length.
  for (const [m, tip] of [['todo', NOTE_TEXTS.toTodoTip], ['fmt', NOTE_TEXTS.fmtTip]] as const) {
    const b = menuLayer().querySelector<HTMLElement>(`[data-m="${m}"]`);
    if (b) b.title = tip;
  }
}

async function noteMenuPick(m: string, note: Note): Promise<void> {
  if (m === 'pin') {
    if (await attempt(appApi.pinNote(note.id, !note.pinned_at))) {
      toast(note.pinned_at ? '取消置顶了' : '置顶了，一直排在最上面');
      await hooks.reload();
    }
  } else if (m === 'win') await openOwnWindow(note.id);
  else if (m === 'linked') {
    const r = S.reminders.find((x) => x.id === note.reminder_id);
    if (r) hooks.openView(r);
  } else if (m === 'todo') await convertToTodo(note);
  else if (m === 'fmt') {
    if (!S.editing) editAt(null);
    formatNow();
  } else if (m === 'keys') {
    const lines = EDITOR_KEYS_HELP.split('\n');
    openDialog(queryOne('#dlg')!, {
      title: '快捷键',
      body: `<ul class="keyhelp">${lines.map((l) => `<li>${escapeHtml(l)}</li>`).join('')}</ul>`,
      actions: [{ label: '关掉', act: 'close', close: true, focus: true }],
      wide: true,
    });
  } else if (m === 'del') await deleteNotes([note.id]);
}

/** Deletes notes (editing of one of them is discarded first), with undo. */
async function deleteNotes(ids: readonly number[]): Promise<void> {
  if (ids.includes(editingNote()?.id ?? -1)) discardEditing();
  const done: number[] = [];
  for (const id of ids) if (await attempt(appApi.deleteNote(id))) done.push(id);
  N.picked.clear();
  if (done.length === 0) return;
  toast(done.length > 1 ? `删了 ${done.length} 篇，在回收站里` : '删掉了，在回收站里', async () => {
    for (const id of done) await appApi.trashAction('note', id, 'restore');
    await hooks.reload();
  });
  await hooks.reload();
}

/** Moves notes into a folder (null: none), with the toast of the move. */
async function moveNotes(ids: readonly number[], tag: string | null): Promise<void> {
  const titles: string[] = [];
  for (const id of ids) {
    const n = S.notes.find((x) => x.id === id);
    if (await attempt(appApi.setNoteTag(id, tag))) titles.push(n?.title ?? '');
  }
  N.picked.clear();
  if (titles.length) toast(moveToast(titles, tag));
  await hooks.reload();
}

function folderItems(): Array<MenuItem | 'sep'> {
  return [
    ...getFolders().map((f) => ({
      label: `${'\u3000'.repeat(folderDepth(f.id))}${f.name}`,
      icon: `<i class="sq" style="${tagStyle(f.color)}"></i>`,
      data: { f: f.id },
    })),
    'sep',
    { label: '没分类', icon: iconSvg('inbox', 's16'), data: { f: '' } },
  ];
}

/** The folder menu of the note being read or edited: "不分类", the folders (the current one ticked), a new folder. */
function folderPickMenu(anchor: HTMLElement, current: string | null, choose: (tag: string | null) => void): void {
  const items: Array<MenuItem | 'sep'> = [
    { label: '不分类', icon: current === null ? iconSvg('check', 's16') : iconSvg('inbox', 's16'), data: { f: '' } },
    ...getFolders().map((f) => ({
      label: `${'\u3000'.repeat(folderDepth(f.id))}${f.name}`,
      icon: f.id === current ? iconSvg('check', 's16') : `<i class="sq" style="${tagStyle(f.color)}"></i>`,
      data: { f: f.id },
    })),
    'sep',
    { label: '新分类', icon: iconSvg('plus', 's16'), data: { f: '+' } },
  ];
  openMenu(menuLayer(), items, { anchor }, (b) => {
    const f = b.dataset['f'] ?? '';
    if (f !== '+') {
      choose(f === '' ? null : f);
      return;
    }
    // A new folder from the menu: the inline input in the menu layer, its record added and chosen.
    const layer = menuLayer();
    layer.hidden = false;
    layer.innerHTML = '<button type="button" class="mi"></button>';
    const place = layer.querySelector<HTMLElement>('.mi')!;
    const input = openCategoryInput(place, 'note_cats', (tag) => {
      layer.hidden = true;
      layer.innerHTML = '';
      const list = withAdded(getFolders(), tag);
      if (S.settings) S.settings = { ...S.settings, note_cats: list };
      setFolders(list);
      choose(tag.id);
    }, (m) => toast(m));
    input.addEventListener('blur', () => {
      if (!layer.contains(document.activeElement)) {
        layer.hidden = true;
        layer.innerHTML = '';
      }
    });
  });
}

function contextMenu(e: MouseEvent): void {
  const item = (e.target as HTMLElement).closest<HTMLElement>('.nbi');
  if (!item) return;
  e.preventDefault();
  const id = Number(item.dataset['nid']);
  const note = S.notes.find((n) => n.id === id);
  if (!note) return;
  const place = { x: e.clientX, y: e.clientY };
  if (N.picked.size > 1 && N.picked.has(id)) {
    const ids = [...N.picked];
    openMenu(menuLayer(), [{ label: '移到文件夹', icon: iconSvg('folder-input', 's16'), data: { m: 'move' } }, 'sep', { label: `删除 ${ids.length} 篇`, danger: true, icon: iconSvg('trash-2', 's16'), data: { m: 'del' } }], place, (b) => {
      if (b.dataset['m'] === 'del') void deleteNotes(ids);
      else openMenu(menuLayer(), folderItems(), place, (f) => void moveNotes(ids, f.dataset['f'] || null));
    });
    return;
  }
  N.picked.clear();
  drawSelBar();
  openMenu(
    menuLayer(),
    [
      { label: note.pinned_at ? '取消置顶' : '置顶', icon: iconSvg('pin', 's16'), data: { m: 'pin' } },
      { label: '转成待办', icon: iconSvg('list-todo', 's16'), data: { m: 'todo' } },
      { label: '移到文件夹', icon: iconSvg('folder-input', 's16'), data: { m: 'move' } },
      { label: '在单独的窗口里编辑', icon: iconSvg('app-window', 's16'), data: { m: 'win' } },
      'sep',
      { label: '删除', danger: true, icon: iconSvg('trash-2', 's16'), data: { m: 'del' } },
    ],
    place,
    (b) => {
      const m = b.dataset['m'] ?? '';
      if (m === 'move') openMenu(menuLayer(), folderItems(), place, (f) => void moveNotes([id], f.dataset['f'] || null));
      else void noteMenuPick(m, note);
    },
  );
}

function selAction(act: string, anchor: HTMLElement): void {
  const ids = [...N.picked];
  if (act === 'cancel') {
    N.picked.clear();
    drawNotebook();
  } else if (act === 'delete') void deleteNotes(ids);
  else if (act === 'move') openMenu(menuLayer(), folderItems(), { anchor }, (f) => void moveNotes(ids, f.dataset['f'] || null));
}

// ---- The folder tree ------------------------------------------------------------------------------------

/** Saves the folder list into the settings and redraws. */
async function saveFolders(list: TagDef[]): Promise<boolean> {
  if (!S.settings) return false;
  const settings = { ...S.settings, note_cats: list };
  try {
    await appApi.saveSettings(settings);
  } catch (e) {
    toast(errorText(e));
    return false;
  }
  S.settings = settings;
  setFolders(list);
  drawNotebook();
  hooks.renderSidebar();
  return true;
}

function setClosed(id: string, shut: boolean): void {
  const set = closedFolders();
  if (shut) set.add(id);
  else set.delete(id);
  try {
    localStorage.setItem(CLOSED_KEY, JSON.stringify([...set]));
  } catch {
    // Folding is only not remembered.
  }
}

function startFolderInput(input: typeof N.folderInput): void {
  N.folderInput = input;
  N.folderValue = input?.mode === 'ren' ? (folderById(input.id)?.name ?? '') : '';
  if (input?.mode === 'new' && input.parent) setClosed(input.parent, false);
  drawTree();
}

function bindFolderInput(input: HTMLInputElement, fresh: boolean): void {
  if (fresh) {
    input.focus();
    input.select();
  } else {
    input.focus();
  }
  let done = false;
  const finish = (commit: boolean): void => {
    if (done) return;
    done = true;
    const pending = N.folderInput;
    N.folderInput = null;
    if (commit && pending) void commitFolder(pending, input.value.trim());
    else drawTree();
  };
  input.addEventListener('input', () => (N.folderValue = input.value));
  input.addEventListener('keydown', (e) => {
    if (e.isComposing) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      finish(true);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      finish(false);
    }
  });
  input.addEventListener('blur', () => {
    if (input.isConnected) finish(true);
  });
}

async function commitFolder(pending: NonNullable<typeof N.folderInput>, name: string): Promise<void> {
  const folders = [...getFolders()];
  if (name === '') return drawTree();
  const parent = pending.mode === 'new' ? pending.parent : (folderById(pending.id)?.parent ?? null);
  const sameLevel = folders.filter((f) => (f.parent && folderById(f.parent) ? f.parent : null) === (parent && folderById(parent) ? parent : null));
  if (sameLevel.some((f) => f.name === name && !(pending.mode === 'ren' && f.id === pending.id))) {
    toast(`这一层已经有「${name}」了`);
    return drawTree();
  }
  if (pending.mode === 'ren') {
    await saveFolders(folders.map((f) => (f.id === pending.id ? { ...f, name } : f)));
    return;
  }
  if (folders.length >= MAX_FOLDERS) {
    toast('笔记文件夹最多 60 个，先删掉几个');
    return drawTree();
  }
  if (parent) setClosed(parent, false);
  await saveFolders([...folders, { id: newFolderId(Date.now()), name, color: newFolderColor(parent, folders), parent }]);
}

function treeClick(e: MouseEvent): void {
  const t = e.target as HTMLElement;
  if (t.closest('#nf-in')) return;
  const chev = t.closest<HTMLElement>('[data-nfchev]');
  if (chev) {
    const id = chev.dataset['nfchev']!;
    setClosed(id, !closedFolders().has(id));
    drawTree();
    return;
  }
  const more = t.closest<HTMLElement>('[data-nfmenu]');
  if (more) return folderMenu(more.dataset['nfmenu']!, more);
  const row = t.closest<HTMLElement>('[data-nf]');
  if (row) showFolder(row.dataset['nf']!);
}

function treeKey(e: KeyboardEvent): void {
  const row = (e.target as HTMLElement).closest<HTMLElement>('[data-nf]');
  if (!row || (e.target as HTMLElement).id === 'nf-in') return;
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    showFolder(row.dataset['nf']!);
  }
}

function folderMenu(id: string, anchor: HTMLElement): void {
  const f = folderById(id);
  if (!f) return;
  const third = folderDepth(id) >= MAX_FOLDER_DEPTH - 1;
  const layer = menuLayer();
  openMenu(
    layer,
    [
      { label: '新建子文件夹', icon: iconSvg('folder-plus', 's16'), disabled: third, ...(third ? { hint: '最多 3 层' } : {}), data: { m: 'sub' } },
      { label: '改名', icon: iconSvg('pencil', 's16'), data: { m: 'ren' } },
      'sep',
      { label: '删除', icon: iconSvg('trash-2', 's16'), danger: true, data: { m: 'del' } },
    ],
    { anchor },
    (b) => {
      const m = b.dataset['m'];
      if (m === 'sub') startFolderInput({ mode: 'new', parent: id });
      else if (m === 'ren') startFolderInput({ mode: 'ren', id });
    },
  );
  // The colour row, and the delete entry that asks for a second click, live in the open menu itself.
  const swatches = document.createElement('div');
  swatches.className = 'swatches';
  swatches.innerHTML = TAG_COLORS.map(
    (c) => `<button type="button" class="sw" data-color="${c}" style="${tagStyle(c)}" aria-pressed="${f.color === c}" aria-label="${c}"></button>`,
  ).join('');
  layer.querySelector('.msep')?.before(swatches);
  swatches.addEventListener('click', (e) => {
    const c = (e.target as HTMLElement).closest<HTMLElement>('[data-color]')?.dataset['color'];
    if (!c) return;
    layer.hidden = true;
    void saveFolders(getFolders().map((x) => (x.id === id ? { ...x, color: c } : x)));
  });
  const del = layer.querySelector<HTMLButtonElement>('[data-m="del"]');
  del?.addEventListener(
    'click',
    (e) => {
      e.stopPropagation();
      const up = folderById(f.parent ?? null);
      if (!secondClick(del, `再点一下删掉（里面的放回「${up ? up.name : '没分类'}」）`)) return;
      layer.hidden = true;
      void deleteFolder(f);
    },
    true,
  );
}

async function deleteFolder(f: TagDef): Promise<void> {
  const up = folderById(f.parent ?? null);
  const n = await tryToast(appApi.deleteNoteFolder(f.id));
  if (n === null) return;
  if (S.nCat === f.id) S.nCat = up ? up.id : 'all';
  toast(`删掉了「${f.name}」${n ? `，${n} 篇笔记放回了「${up ? up.name : '没分类'}」` : ''}`);
  await hooks.reload();
}

// ---- Drag and drop ---------------------------------------------------------------------------------------

let dragged: { kind: 'notes'; ids: number[] } | { kind: 'folder'; id: string } | null = null;

function dragStart(e: DragEvent): void {
  const t = e.target as HTMLElement;
  const item = t.closest<HTMLElement>('.nbi');
  if (item) {
    const id = Number(item.dataset['nid']);
    dragged = { kind: 'notes', ids: N.picked.has(id) && N.picked.size > 1 ? [...N.picked] : [id] };
  } else {
    const row = t.closest<HTMLElement>('.nff[data-nf]');
    if (!row) return;
    dragged = { kind: 'folder', id: row.dataset['nf']! };
  }
  e.dataTransfer?.setData('text/plain', '');
  if (e.dataTransfer) e.dataTransfer.effectAllowed = 'move';
}

function dropRow(e: DragEvent): HTMLElement | null {
  return (e.target as HTMLElement).closest<HTMLElement>('[data-nfdrop]');
}

function dragOver(e: DragEvent): void {
  const row = dropRow(e);
  if (!row || !dragged) return;
  e.preventDefault();
  for (const r of queryAll('.drop')) if (r !== row) r.classList.remove('drop');
  row.classList.add('drop');
}

function dragLeave(e: DragEvent): void {
  dropRow(e)?.classList.remove('drop');
}

async function drop(e: DragEvent): Promise<void> {
  const row = dropRow(e);
  const what = dragged;
  dragged = null;
  for (const r of queryAll('.drop')) r.classList.remove('drop');
  if (!row || !what) return;
  e.preventDefault();
  const target = row.dataset['nfdrop'] || null;
  if (what.kind === 'notes') {
    if (what.ids.length > 1) return moveNotes(what.ids, target);
    const n = S.notes.find((x) => x.id === what.ids[0]);
    if (n && (hasFolder(n) ? n.tag : null) !== target) await moveNotes(what.ids, target);
    return;
  }
  const result = folderDrop(what.id, target);
  if (result.kind === 'refuse') toast(result.message);
  if (result.kind !== 'move') return;
  if (target) setClosed(target, false);
  if (await saveFolders(reparent(getFolders(), what.id, result.parent))) toast(result.toast);
}
