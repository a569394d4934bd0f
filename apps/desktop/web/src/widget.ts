// The desktop widget page (widget.html): the day at a glance, the running timer, the next reminder, today's
// to-dos, the to-read notes, the pinned programs, files, folders and links, and a capture line. It renders at load,
// on every data change (after a held check has settled), on settings changes and every 30 seconds.
import {
  appApi, appWindow, applyLookFromSettings, clockText, dateTimeKey, isOverdue, dueText, durationText, effectiveDue, errorText, escapeHtml,
  folderById, iconSvg, isDark, isRepeating, listen, mascotOn, onDarkChange, queryOne, relativeTime, setFolders, setTags,
  newestAnswers, spinnerHtml, taskHtml, timerElapsed, webview, weekdayText, type LauncherConfig, type LauncherEntry, type Note,
  type Reminder, type Settings,
} from './util';
import { plainText } from './md';
import { drawMascot } from './mascot';
import { type Device } from './parse';
import { EMPTY_STATS, LAUNCHER_UNREAD, NO_LAUNCHER, bytesKey, captureAndSave, newCaptureProgress, pastedPictures, type CaptureProgress, capturePreview, entryIcon, highlightPlain, kindLabel, shortName, type LauncherStats } from './quick';
import {
  MAX_PINS, TODAY_ROWS, addCandidates, clockOf, foldedBlocks, glassTint, isNight, lastPart, nextInText, nextReminder, pinTargets,
  linkPin, movePin, rowTime, summaryHtml, todayLists, widgetMood,
} from './widget/plan';

const FOLD_KEY = 'widget-fold';
const TOREAD_ROWS = 3;
const RENDER_MS = 30_000;
const PIN_MSG_MS = 3500;
const HOLD_MS = 600;
const SAVED_CLEAR_MS = 3000;

/**
 * The page's state. Invariants: `holdUntil` is a time in ms before which data-change renders wait; `busy` is true
 * exactly while a capture is being saved; `checked` holds the rows changed on screen whose action has not answered.
 */
const S = {
  reminders: [] as Reminder[],
  notes: [] as Note[],
  settings: null as Settings | null,
  devices: [] as Device[],
  entries: [] as LauncherEntry[],
  config: NO_LAUNCHER,
  busy: false,
  holdUntil: 0,
  mood: '' as string,
  editing: false,
  moving: false,
  checked: new Map<number, boolean>(),
  fitted: 0,
  /** The open pop-up of the pins: none, a folder's files (its pin id), the add list, the link form. */
  pop: null as null | { kind: 'folder'; id: string } | { kind: 'add' } | { kind: 'link' },
  stats: EMPTY_STATS as LauncherStats,
  /** The pin picked up while editing; null when none is being dragged. */
  dragged: null as string | null,
  /** Pasted pictures for the next capture, at most PICTURE_LIMIT, no two with the same content. */
  pics: [] as { bytes: Uint8Array<ArrayBuffer>; mime: string; key: string }[],
  /** How far the last failed capture got, kept while the same text and pictures are retried. */
  pending: null as { key: string; progress: CaptureProgress } | null,
};
const PICTURE_LIMIT = 4;

const ic = (name: Parameters<typeof iconSvg>[0], cls = 's14'): string => iconSvg(name, cls);
const el = (id: string): HTMLElement => queryOne(`#${id}`)!;

function hidden(): Set<string> {
  return new Set(S.settings?.widget_hide ?? []);
}

function folded(): Set<string> {
  return foldedBlocks(localStorage.getItem(FOLD_KEY));
}

function foldHead(block: string, icon: Parameters<typeof iconSvg>[0], title: string, extra = ''): string {
  const open = !folded().has(block);
  return (
    `<div class="w-sh"><button type="button" class="fold" data-fold="${block}" aria-expanded="${open}" title="${open ? '收起' : '展开'}">` +
    `${ic(icon)}<span>${escapeHtml(title)}</span>${ic('chevron-down', 's12 chev')}</button>${extra}</div>`
  );
}

/** A reminder as shown: done or not as the user just checked it. */
function shownDone(r: Reminder): boolean {
  return S.checked.get(r.id) ?? r.done;
}

function view(): Reminder[] {
  return S.reminders.map((r) =>
    S.checked.has(r.id) ? { ...r, done: shownDone(r), completed_at: shownDone(r) ? (r.completed_at ?? dateTimeKey(new Date())) : null } : r,
  );
}

// ---- render ----

// The markup each redrawn part was last given. A redraw that would give a part the same markup leaves it as it is:
// the widget redraws on every change event and every half minute, and a press and its release on a button the
// redraw replaced in between would not make a click.
const drawn = new WeakMap<HTMLElement, string>();

/** Gives `box` the markup `html` unless it has it already; true when it was drawn anew. */
function drawInto(box: HTMLElement, html: string): boolean {
  if (drawn.get(box) === html) return false;
  drawn.set(box, html);
  box.innerHTML = html;
  return true;
}

function render(): void {
  const now = new Date();
  const hide = hidden();
  const fold = folded();
  const list = view();
  for (const part of document.querySelectorAll<HTMLElement>('[data-part]')) part.classList.toggle('off', hide.has(part.dataset.part!));
  for (const block of ['today', 'toread', 'pins']) queryOne(`[data-part="${block}"]`)?.classList.toggle('folded', fold.has(block));
  const mascot = mascotOn();
  el('w-day').textContent = `${now.getMonth() + 1} 月 ${now.getDate()} 日`;
  el('w-wd').textContent = weekdayText(now);
  drawInto(el('w-sub'), summaryHtml(list, now, mascot));
  drawPeek(list, now, mascot);
  drawRunning(list);
  drawNext(list, now);
  const { pending, done } = todayLists(list, now);
  const allOk = !isNight(now) && pending.length === 0 && done.length > 0 && !hide.has('today');
  el('allok').hidden = !allOk;
  el('allok').textContent = allOk ? (mascot ? `${done.length} 件都做完了，喝口水歇会儿` : `${done.length} 件都做完了`) : '';
  el('sec-today').hidden = allOk;
  drawToday(pending, done, now);
  drawToread();
  drawPins();
  queryOne('[data-act="edit"]')?.toggleAttribute('hidden', hide.has('pins'));
}

function drawPeek(list: Reminder[], now: Date, mascot: boolean): void {
  const peek = el('peek');
  document.body.classList.toggle('no-cat', !mascot);
  peek.hidden = !mascot;
  if (!mascot) return;
  const mood = widgetMood(list, now);
  if (mood === S.mood) return;
  const play = !matchMedia('(prefers-reduced-motion: reduce)').matches && (mood === 'sleep' || (mood === 'happy' && S.mood !== ''));
  S.mood = mood;
  drawMascot(peek, mood, play);
}

function drawRunning(list: Reminder[]): void {
  const box = el('run');
  const r = list.find((x) => x.started_at && !x.done);
  box.hidden = !r;
  if (!r) return;
  box.dataset.id = String(r.id);
  drawInto(box,
    `<div class="run-h">${ic('timer')}<span class="dot"></span><span>正在做 · ${escapeHtml(clockOf(r.started_at))} 开始</span></div>` +
    `<div class="run-t">${escapeHtml(r.title)}</div><div class="run-c" id="run-clock"></div>` +
    `<div class="run-b"><button type="button" class="btn sm pri" data-run="done">完成</button>` +
    `<button type="button" class="btn sm" data-run="drop" title="不做了：停掉计时，回到普通待办">放下</button></div>`);
  // The clock runs on between redraws (each second, below): drawn apart, so that its buttons stay as they are.
  el('run-clock').textContent = clockText(timerElapsed(r));
}

function drawNext(list: Reminder[], now: Date): void {
  const box = el('next');
  const r = nextReminder(list, now);
  box.hidden = !r || hidden().has('next');
  if (!r) return;
  box.dataset.id = String(r.id);
  const when = nextInText(effectiveDue(r), now) ?? dueText(effectiveDue(r));
  drawInto(box, `${ic('bell')}<span class="nt">${escapeHtml(r.title)}</span><span class="nw">${escapeHtml(when)}</span>`);
}

/** A row of today; `done` for the rows of the done list (a repeating reminder done today is one of them). */
function rowHtml(r: Reminder, now: Date, done: boolean): string {
  let time: string;
  let late = false;
  if (done) {
    const used = r.used_sec ? `用了 ${durationText(r.used_sec)} ` : '';
    time = used + clockOf(r.completed_at ?? r.last_done_at ?? effectiveDue(r));
  } else if (r.started_at) {
    time = `<span class="dot"></span>${durationText(Math.floor(timerElapsed(r) / 1000))}`;
  } else {
    time = escapeHtml(rowTime(r, now));
    late = isOverdue(r, now);
  }
  // A repeating reminder done today has moved on to its next time: it cannot be taken back from here.
  const locked = done && !r.done && isRepeating(r.repeat);
  return (
    `<div class="w-row${done ? ' done' : ''}" data-id="${r.id}">` +
    taskHtml(done, { label: done ? '取消完成' : '完成', disabled: locked, data: { check: String(r.id) } }) +
    `<span class="w-tt">${escapeHtml(r.title)}</span><span class="w-tm${late ? ' late' : ''}">${time}</span></div>`
  );
}

function drawToday(pending: Reminder[], done: Reminder[], now: Date): void {
  const rows = [...pending, ...done];
  const more = rows.length - TODAY_ROWS;
  const body = rows.length === 0
    ? `<div class="w-none">今天没有要做的事</div>`
    : rows.slice(0, TODAY_ROWS).map((r, i) => rowHtml(r, now, i >= pending.length)).join('') + (more > 0 ? `<button type="button" class="w-more" data-more="today">还有 ${more} 条</button>` : '');
  drawInto(el('sec-today'), foldHead('today', 'sun', '今天') + `<div class="w-body">${body}</div>`);
}

function noteTitle(n: Note): string {
  if (n.title.trim()) return n.title;
  const text = [...plainText(n.body).trim()].slice(0, 30).join('');
  return text || '空白笔记';
}

function noteSub(n: Note): string {
  const m = /https?:\/\/([^/\s?#]+)/i.exec(`${n.title} ${n.body}`);
  if (m) return m[1]!.replace(/^www\./i, '');
  return relativeTime(n.created_at).replace(/\s*\d{1,2}:\d{2}$/, '');
}

function drawToread(): void {
  const box = el('sec-toread');
  const folder = folderById('toread');
  box.hidden = !folder;
  if (!folder) return;
  const notes = S.notes.filter((n) => !n.deleted_at && n.tag === 'toread').sort((a, b) => b.created_at.localeCompare(a.created_at));
  const more = notes.length - TOREAD_ROWS;
  const body = notes.length === 0
    ? `<div class="w-none">没有${escapeHtml(folder.name)}的笔记</div>`
    : notes.slice(0, TOREAD_ROWS).map((n) =>
      `<div class="w-row w-note" data-note="${n.id}"><span class="sq" style="background:var(--tc-${escapeHtml(folder.color)})"></span>` +
      `<span class="w-tt">${escapeHtml(noteTitle(n))}</span><span class="w-tm">${escapeHtml(noteSub(n))}</span></div>`).join('') +
      (more > 0 ? `<button type="button" class="w-more" data-more="toread">还有 ${more} 条</button>` : '');
  drawInto(box, foldHead('toread', 'bookmark', folder.name) + `<div class="w-body">${body}</div>`);
}

function pinnedEntries(): (LauncherEntry | null)[] {
  return S.config.pins.map((id) => S.entries.find((e) => e.id === id) ?? null);
}

function drawPins(): void {
  const edit = `<button type="button" id="pins-edit" class="btn sm"${S.editing ? '' : ' hidden'}>完成</button>`;
  const tiles = pinnedEntries()
    .map((e, i) => e ? { e, i } : null)
    .filter((x): x is { e: LauncherEntry; i: number } => x !== null)
    .map(({ e }) =>
      `<div class="pin${e.missing ? ' missing' : ''}" data-pin="${escapeHtml(e.id)}" title="${escapeHtml(`${e.name}\n${e.path}`)}">` +
      `${entryIcon(e, 'lic s30')}<span class="pn">${escapeHtml(shortName(e.name))}</span>` +
      (e.kind === 'folder' && !S.editing ? `<button type="button" class="pin-in" data-peek="${escapeHtml(e.id)}" title="看看里面的文件" aria-label="看看里面的文件">${ic('chevron-down', 's12')}</button>` : '') +
      (S.editing ? `<button type="button" class="pin-x" data-unpin="${escapeHtml(e.id)}" title="从这里拿掉" aria-label="从这里拿掉">${ic('x', 's12')}</button>` : '') +
      `</div>`).join('');
  const add = S.config.pins.length < MAX_PINS && (S.editing || S.config.pins.length === 0)
    ? `<button type="button" class="pin add" data-add title="添加程序、文件夹、文件或网址">${ic('plus', 's16')}<span class="pn">添加</span></button>` : '';
  const msg = el('pin-msg');
  const pop = el('pin-pop');
  const hint = el('drophint');
  const sec = el('sec-pins');
  const html = foldHead('pins', 'pin', '常用', edit) + `<div class="w-body"><div id="pins" class="${S.editing ? 'editing' : ''}">${tiles}${add}</div></div>`;
  if (drawInto(sec, html)) sec.append(msg, pop, hint);
}

// ---- reordering while editing ----

function pinUnder(e: PointerEvent): HTMLElement | null {
  return (document.elementFromPoint(e.clientX, e.clientY) as HTMLElement | null)?.closest<HTMLElement>('#pins .pin') ?? null;
}

function bindReorder(): void {
  document.addEventListener('pointerdown', (e) => {
    const pin = (e.target as HTMLElement).closest<HTMLElement>('#pins .pin[data-pin]');
    if (!S.editing || !pin || (e.target as HTMLElement).closest('[data-unpin]')) return;
    S.dragged = pin.dataset.pin!;
    pin.classList.add('dragged');
  });
  document.addEventListener('pointermove', (e) => {
    if (!S.dragged) return;
    const over = pinUnder(e);
    for (const p of document.querySelectorAll('#pins .pin.over')) if (p !== over) p.classList.remove('over');
    if (over && over.dataset.pin !== S.dragged) over.classList.add('over');
  });
  document.addEventListener('pointerup', (e) => {
    const dragged = S.dragged;
    if (!dragged) return;
    S.dragged = null;
    for (const p of document.querySelectorAll('#pins .pin.over, #pins .pin.dragged')) p.classList.remove('over', 'dragged');
    const over = pinUnder(e);
    if (!over && !(e.target as HTMLElement).closest('#pins')) return;
    const target = over && !over.matches('[data-add]') ? over.dataset.pin ?? null : null;
    const pins = movePin(S.config.pins, dragged, target);
    if (pins) void saveConfig({ ...S.config, pins }, '');
  });
}

// ---- pin pop-ups ----

function closePop(): void {
  S.pop = null;
  el('pin-pop').hidden = true;
  el('pin-pop').innerHTML = '';
  void fit();
}

const FILE_KINDS: [RegExp, Parameters<typeof iconSvg>[0]][] = [
  [/\.(png|jpe?g|gif|webp|bmp|heic|svg)$/i, 'image'],
  [/\.(xlsx?|csv|et)$/i, 'sheet'],
];

async function openFolderPop(id: string): Promise<void> {
  if (S.pop?.kind === 'folder' && S.pop.id === id) return closePop();
  const entry = S.entries.find((e) => e.id === id);
  if (!entry) return;
  S.pop = { kind: 'folder', id };
  const pop = el('pin-pop');
  pop.hidden = false;
  try {
    const peek = await appApi.folderPeek(entry.path);
    const rows = peek.files.map((f) => {
      const icon = f.dir ? 'folder' : (FILE_KINDS.find(([re]) => re.test(f.name))?.[1] ?? 'file-text');
      return `<button type="button" class="pop-row" data-file="${escapeHtml(f.path)}">${ic(icon)}<span class="w-tt">${escapeHtml(f.name)}</span>` +
        `<span class="w-tm">${escapeHtml(relativeTime(dateTimeKey(new Date(f.modified))))}</span></button>`;
    }).join('');
    const rest = peek.total > peek.files.length
      ? `<div class="w-none">还有 ${peek.total - peek.files.length} 个，打开文件夹看全部</div>`
      : peek.files.length === 0 ? `<div class="w-none">文件夹是空的</div>` : '';
    pop.innerHTML = rows + rest + `<button type="button" class="pop-row" data-openpin="${escapeHtml(id)}">${ic('folder-open')}<span>打开「${escapeHtml(entry.name)}」文件夹</span></button>`;
  } catch (e) {
    pop.innerHTML = `<div class="w-none err">${escapeHtml(errorText(e))}</div>`;
  }
  void fit();
}

function drawAddList(query: string): void {
  const list = addCandidates(S.entries, S.config, S.stats, query);
  const box = queryOne('#pop-list');
  if (!box) return;
  box.innerHTML = list.length === 0
    ? `<div class="w-none">没找到，可以用下面的按钮选</div>`
    : list.map((e, i) =>
      `<button type="button" class="pop-row${query.trim() && i === 0 ? ' hi' : ''}" data-cand="${escapeHtml(e.id)}">${entryIcon(e, 'lic s16')}` +
      `<span class="w-tt">${highlightPlain(e.name, query)}</span><span class="w-tm">${escapeHtml(kindLabel(e))}</span></button>`).join('');
  void fit();
}

async function openAddPop(): Promise<void> {
  S.pop = { kind: 'add' };
  S.stats = await appApi.launcherStats().catch(() => S.stats);
  const pop = el('pin-pop');
  pop.hidden = false;
  pop.innerHTML =
    `<input id="pop-q" type="text" placeholder="搜程序、文件夹…" aria-label="搜程序、文件夹…" autocomplete="off"><div id="pop-list"></div>` +
    `<div class="pop-btns"><button type="button" class="btn sm" data-pick="folder">选文件夹…</button>` +
    `<button type="button" class="btn sm" data-pick="file">选文件…</button><button type="button" class="btn sm" data-link>加网址…</button></div>` +
    `<div class="w-none">也可以直接把文件、文件夹拖到组件上</div>`;
  const q = pop.querySelector<HTMLInputElement>('#pop-q')!;
  q.addEventListener('input', () => drawAddList(q.value));
  q.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing) return;
    e.preventDefault();
    const first = addCandidates(S.entries, S.config, S.stats, q.value)[0];
    if (first) void pickCandidate(first.id);
  });
  drawAddList('');
  q.focus();
}

function openLinkPop(): void {
  S.pop = { kind: 'link' };
  const pop = el('pin-pop');
  pop.hidden = false;
  pop.innerHTML =
    `<input id="link-url" type="text" placeholder="网址，比如 https://…" aria-label="网址，比如 https://…" autocomplete="off">` +
    `<input id="link-name" type="text" placeholder="名字（可以不填）" aria-label="名字（可以不填）" autocomplete="off">` +
    `<div class="pop-btns"><button type="button" class="btn sm pri" data-linkadd>加上</button><button type="button" class="btn sm" data-popclose>取消</button></div>`;
  pop.querySelector<HTMLInputElement>('#link-url')!.focus();
  void fit();
}

async function pickCandidate(id: string): Promise<void> {
  const entry = S.entries.find((e) => e.id === id);
  if (!entry) return;
  if (S.config.pins.includes(id)) return pinMessage(`「${entry.name}」已经在这里了`);
  if (S.config.pins.length >= MAX_PINS) return pinMessage(`最多放 ${MAX_PINS} 个，先拿掉一个`, true);
  closePop();
  await saveConfig({ ...S.config, pins: [...S.config.pins, id] }, `「${entry.name}」放上来了`);
}

async function pinItems(items: { target: string; name: string }[]): Promise<void> {
  const out = pinTargets(S.config, items);
  if (out.added.length === 0) return;
  closePop();
  await saveConfig(out.config, out.message);
}

let pinTimer = 0;
function pinMessage(text: string, err = false): void {
  const msg = el('pin-msg');
  msg.textContent = text;
  msg.classList.toggle('err', err);
  msg.hidden = false;
  clearTimeout(pinTimer);
  pinTimer = window.setTimeout(() => { msg.hidden = true; }, PIN_MSG_MS);
  void fit();
}

async function saveConfig(config: LauncherConfig, message: string): Promise<void> {
  // Without a record ever read, the change would be all there is to save (see the quick box).
  if (!S.settings) {
    pinMessage(`没存好：${LAUNCHER_UNREAD}`, true);
    return;
  }
  try {
    await appApi.launcherSave(config);
    S.config = config;
    S.entries = await appApi.launcherList().catch(() => S.entries);
    drawPins();
    if (message) pinMessage(message);
  } catch (e) {
    pinMessage(`没存好：${errorText(e)}`, true);
  }
}

function pinPaths(paths: readonly string[]): Promise<void> {
  return pinItems(paths.map((target) => ({ target, name: lastPart(target) })));
}

// ---- look and size ----

async function applyLook(): Promise<void> {
  const surf = getComputedStyle(document.documentElement).getPropertyValue('--surf');
  const tint = glassTint(surf, isDark(), S.settings?.widget_glass_level ?? 50);
  document.body.classList.toggle('glass', S.settings?.widget_glass === true);
  try {
    const glass = await appApi.widgetShow(tint);
    document.body.classList.toggle('glass', glass === true);
  } catch {
    // The look stays as the settings say.
  }
  await fit();
}

async function fit(): Promise<void> {
  const wrap = el('wrap');
  const menu = el('menu');
  let need = wrap.getBoundingClientRect().height;
  if (!menu.hidden) need = Math.max(need, menu.getBoundingClientRect().bottom + 12);
  const height = Math.ceil(need);
  if (height === S.fitted) return;
  S.fitted = height;
  await appApi.fitWindow(height).catch(() => {});
}

// ---- loading ----

async function applySettings(settings: Settings): Promise<void> {
  S.settings = settings;
  setTags(settings.tags);
  setFolders(settings.note_cats);
  applyLookFromSettings(settings);
  S.config = settings.launcher ?? NO_LAUNCHER;
  S.devices = await appApi.listDevices().catch(() => []) as Device[];
}

// Change events come in bursts and their loads may answer out of order: an older answer is dropped.
const loadLists = newestAnswers(() =>
  Promise.all([appApi.listReminders().catch(() => S.reminders), appApi.listNotes().catch(() => S.notes)]),
);

async function loadData(): Promise<void> {
  const lists = await loadLists();
  if (!lists) return;
  [S.reminders, S.notes] = lists;
}

let held = 0;
function renderAfterHold(): void {
  const wait = S.holdUntil - Date.now();
  clearTimeout(held);
  if (wait > 0) {
    held = window.setTimeout(renderAfterHold, wait);
    return;
  }
  render();
  void fit();
}

// ---- actions ----

async function check(id: number): Promise<void> {
  const r = S.reminders.find((x) => x.id === id);
  if (!r) return;
  const was = shownDone(r);
  S.checked.set(id, !was);
  S.holdUntil = Date.now() + HOLD_MS;
  render();
  try {
    await appApi.reminderAction(id, was ? 'undo' : 'done');
    await loadData();
  } catch {
    // The row goes back as it was.
  }
  S.checked.delete(id);
  renderAfterHold();
}

function openMenu(open: boolean): void {
  const menu = el('menu');
  menu.hidden = !open;
  void fit();
}

function setMoving(on: boolean): void {
  S.moving = on;
  document.body.classList.toggle('moving', on);
  el('movebar').hidden = !on;
  void fit();
}

async function onClick(e: MouseEvent): Promise<void> {
  const t = e.target as HTMLElement;
  if (S.moving) {
    const act = t.closest<HTMLElement>('[data-move]')?.dataset.move;
    if (act === 'reset') await appApi.widgetPlace(true).catch(() => {});
    if (act === 'ok') {
      setMoving(false);
      await appApi.widgetPlace(false).catch(() => {});
    }
    return;
  }
  const menu = el('menu');
  if (t.closest('#menu-btn')) return openMenu(menu.hidden === true);
  if (!menu.hidden) {
    const act = t.closest<HTMLElement>('[data-act]')?.dataset.act;
    openMenu(false);
    if (act === 'main') await appApi.openWindow('main').catch(() => {});
    if (act === 'move') setMoving(true);
    if (act === 'edit') {
      const fold = folded();
      fold.delete('pins');
      localStorage.setItem(FOLD_KEY, JSON.stringify([...fold]));
      S.editing = true;
      render();
    }
    if (act === 'parts') await appApi.openMainNav('settings', { sub: 'widget', row: 'parts' }).catch(() => {});
    if (act === 'off') await appApi.widgetOff().catch(() => {});
    return;
  }
  const foldBtn = t.closest<HTMLElement>('[data-fold]');
  if (foldBtn) {
    const fold = folded();
    const block = foldBtn.dataset.fold!;
    if (fold.has(block)) fold.delete(block);
    else fold.add(block);
    localStorage.setItem(FOLD_KEY, JSON.stringify([...fold]));
    render();
    return void fit();
  }
  const checkBtn = t.closest<HTMLElement>('[data-check]');
  if (checkBtn) return check(Number(checkBtn.dataset.check));
  const runBtn = t.closest<HTMLElement>('[data-run]');
  if (runBtn) {
    const id = Number(el('run').dataset.id);
    await appApi.reminderAction(id, runBtn.dataset.run!).catch(() => {});
    return;
  }
  if (t.closest('[data-nopics]')) {
    S.pics = [];
    return drawPics();
  }
  if (t.closest('#pins-edit')) {
    S.editing = false;
    return drawPins();
  }
  const unpin = t.closest<HTMLElement>('[data-unpin]');
  if (unpin) {
    const id = unpin.dataset.unpin!;
    return saveConfig({ ...S.config, pins: S.config.pins.filter((p) => p !== id) }, '');
  }
  if (t.closest('[data-add]')) return S.pop?.kind === 'add' ? closePop() : openAddPop();
  const peek = t.closest<HTMLElement>('[data-peek]');
  if (peek) return openFolderPop(peek.dataset.peek!);
  const cand = t.closest<HTMLElement>('[data-cand]');
  if (cand) return pickCandidate(cand.dataset.cand!);
  const pick = t.closest<HTMLElement>('[data-pick]');
  if (pick) {
    const path = await appApi.pickPath(pick.dataset.pick === 'folder').catch(() => null);
    if (path) await pinPaths([path]);
    return;
  }
  if (t.closest('[data-link]')) return openLinkPop();
  if (t.closest('[data-popclose]')) return closePop();
  if (t.closest('[data-linkadd]')) {
    const pin = linkPin(queryOne<HTMLInputElement>('#link-url')?.value ?? '', queryOne<HTMLInputElement>('#link-name')?.value ?? '');
    if (!pin) return pinMessage('这个网址不对，检查一下再加', true);
    return pinItems([pin]);
  }
  const file = t.closest<HTMLElement>('[data-file]');
  if (file) return void appApi.openPath(file.dataset.file!).catch((err) => pinMessage(errorText(err), true));
  const openPin = t.closest<HTMLElement>('[data-openpin]');
  if (openPin) {
    closePop();
    return void appApi.launcherOpen(openPin.dataset.openpin!).catch((err) => pinMessage(errorText(err), true));
  }
  if (t.closest('#pin-pop')) return;
  const pin = t.closest<HTMLElement>('[data-pin]');
  if (pin && !S.editing) {
    await appApi.launcherOpen(pin.dataset.pin!).catch((err) => pinMessage(errorText(err), true));
    return;
  }
  const more = t.closest<HTMLElement>('[data-more]');
  if (more) {
    if (more.dataset.more === 'today') await appApi.openMainNav('today').catch(() => {});
    else await appApi.openMainNav('notes', { sub: 'toread' }).catch(() => {});
    return;
  }
  const note = t.closest<HTMLElement>('[data-note]');
  if (note) return void appApi.openMainNav('notes', { noteId: Number(note.dataset.note) }).catch(() => {});
  const row = t.closest<HTMLElement>('.w-row[data-id], #next, #run');
  if (row?.dataset.id) await appApi.openMainNav('reminders', { reminderId: Number(row.dataset.id) }).catch(() => {});
}

// ---- capture line ----

function showPreview(): void {
  const pre = el('pre');
  const text = (el('inp') as HTMLInputElement).value;
  pre.className = '';
  if (!text.trim()) {
    pre.hidden = true;
    return;
  }
  const p = capturePreview(text, S.devices);
  const parts: string[] = [];
  if (p) {
    parts.push(`待办 · ${escapeHtml(p.when)}`);
    if (p.hasNote) parts.push('顺便记一条笔记');
    if (p.device) parts.push(`只在 ${escapeHtml(p.device)}`);
  } else {
    parts.push('笔记 · 存进笔记本');
  }
  let html = `回车：<b>${parts.join('，')}</b>`;
  if (p?.guess) html += `<span class="warn"> · ${escapeHtml(p.guess)}</span>`;
  if (S.settings?.ai_key) html += ' · 回车后 AI 再确认一下';
  pre.innerHTML = html;
  pre.hidden = false;
  void fit();
}

function drawPics(): void {
  const line = el('wpics');
  line.hidden = S.pics.length === 0;
  line.innerHTML = S.pics.length === 0 ? '' : `${ic('image')}<span>已粘 ${S.pics.length} 张图</span><button type="button" class="w-more" data-nopics>不要了</button>`;
  void fit();
}

async function onPaste(e: ClipboardEvent): Promise<void> {
  for (const file of pastedPictures(e)) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const key = bytesKey(bytes);
    if (S.pics.some((p) => p.key === key)) continue;
    if (S.pics.length >= PICTURE_LIMIT) {
      const pre = el('pre');
      pre.className = 'err';
      pre.textContent = `最多带 ${PICTURE_LIMIT} 张图`;
      pre.hidden = false;
      break;
    }
    S.pics.push({ bytes, mime: file.type || 'image/png', key });
  }
  drawPics();
}

async function capture(): Promise<void> {
  const inp = el('inp') as HTMLInputElement;
  const typed = inp.value.trim();
  if ((!typed && S.pics.length === 0) || S.busy) return;
  const text = typed || '截图';
  const mode = typed ? null : 'note';
  S.busy = true;
  inp.disabled = true;
  const pre = el('pre');
  const ai = Boolean(S.settings?.ai_key) && typed !== '';
  pre.hidden = false;
  pre.className = '';
  pre.innerHTML = `${spinnerHtml()}${ai ? 'AI 正在理解…' : '正在记下…'}`;
  const key = JSON.stringify([text, mode, S.pics.map((p) => p.key)]);
  if (S.pending?.key !== key) S.pending = { key, progress: newCaptureProgress() };
  try {
    const pictures = S.pics.map((p) => ({ bytes: p.bytes, mime: p.mime }));
    const out = await captureAndSave(text, ai, S.devices, mode, pictures, S.pending.progress);
    S.pending = null;
    const r = out.reminders[0];
    const n = out.notes[0];
    let line: string;
    if (r && effectiveDue(r).startsWith('9999-')) line = `记好了，放进待办：${r.title}`;
    else if (r) line = `记好了：${dueText(effectiveDue(r))} ${r.title}${n ? '，也记了一条笔记' : ''}`;
    else line = `记好了，存进笔记本：${n?.title || text}`;
    pre.className = 'ok';
    pre.textContent = line;
    inp.value = '';
    S.pics = [];
    drawPics();
    window.setTimeout(() => {
      if (!inp.value) pre.hidden = true;
      void fit();
    }, SAVED_CLEAR_MS);
  } catch (e) {
    pre.className = 'err';
    pre.textContent = `没记下来：${errorText(e)}。再按一次回车试试`;
  }
  S.busy = false;
  inp.disabled = false;
  inp.focus();
  void fit();
}

// ---- start ----

function writeStatic(): void {
  const btn = el('menu-btn');
  btn.innerHTML = ic('ellipsis', 's16');
  btn.title = '更多';
  btn.setAttribute('aria-label', '更多');
  el('menu').innerHTML =
    `<button type="button" role="menuitem" data-act="main">打开趣布</button>` +
    `<button type="button" role="menuitem" data-act="move">移动位置</button>` +
    `<button type="button" role="menuitem" data-act="edit">编辑常用</button>` +
    `<button type="button" role="menuitem" data-act="parts">设置这几块</button><hr>` +
    `<button type="button" role="menuitem" data-act="off">关掉桌面组件</button>`;
  el('movebar').innerHTML =
    `<span>按住拖到想放的地方</span><button type="button" class="btn sm" data-move="reset">放回右上角</button>` +
    `<button type="button" class="btn sm pri" data-move="ok">好了</button>`;
  el('movebar').hidden = true;
  el('in').insertAdjacentHTML('afterbegin', ic('sparkles'));
  const inp = el('inp') as HTMLInputElement;
  inp.placeholder = '写一句，回车就记好';
  inp.setAttribute('aria-label', '写一句');
  el('drophint').textContent = '松开，放到「常用」里';
}

async function start(): Promise<void> {
  if (!queryOne('#w')) {
    console.error('widget.html: the page frame is missing');
    return;
  }
  writeStatic();
  // The user's clicks and keys are taken from the first draw on: the window can be on the screen before the
  // answers below have come (the program shows it by itself when the page is slow to ask).
  document.addEventListener('click', (e) => void onClick(e));
  el('form').addEventListener('submit', (e) => {
    e.preventDefault();
    void capture();
  });
  el('inp').addEventListener('input', showPreview);
  el('inp').addEventListener('paste', (e) => void onPaste(e));
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    if (S.moving) {
      setMoving(false);
      void appApi.widgetPlace(false).catch(() => {});
    } else if (!el('menu').hidden) openMenu(false);
    else if (S.pop) closePop();
    else if (S.editing) {
      S.editing = false;
      drawPins();
    } else if (document.activeElement === el('inp') && !S.busy) {
      (el('inp') as HTMLInputElement).value = '';
      el('pre').hidden = true;
      S.pics = [];
      drawPics();
      (el('inp') as HTMLInputElement).blur();
    }
  });
  document.addEventListener('mousedown', (e) => {
    if (S.moving && e.button === 0 && !(e.target as HTMLElement).closest('button')) void appWindow.startDragging();
  });
  bindReorder();
  const [entries, settings] = await Promise.all([appApi.launcherList().catch(() => []), appApi.getSettings().catch(() => null)]);
  S.entries = entries;
  if (settings) await applySettings(settings);
  await loadData();
  render();
  await applyLook();

  new ResizeObserver(() => void fit()).observe(el('wrap'));
  onDarkChange(() => void applyLook());
  listen('data-changed', async () => {
    await loadData();
    renderAfterHold();
  });
  listen<Settings>('settings-changed', async (next) => {
    await applySettings(next);
    S.mood = '';
    render();
    await applyLook();
  });
  listen('launcher-changed', async () => {
    S.entries = await appApi.launcherList().catch(() => S.entries);
    drawPins();
  });
  webview.onDragDropEvent((ev) => {
    const showPins = !hidden().has('pins');
    el('drophint').hidden = !(showPins && (ev.type === 'enter' || ev.type === 'over'));
    if (ev.type === 'drop' && showPins && ev.paths.length > 0) void pinPaths(ev.paths);
  });
  window.setInterval(() => renderAfterHold(), RENDER_MS);
  window.setInterval(() => {
    const clock = queryOne('#run-clock');
    const r = S.reminders.find((x) => String(x.id) === el('run').dataset.id);
    if (clock && r) clock.textContent = clockText(timerElapsed(r));
  }, 1000);
}

void start();
