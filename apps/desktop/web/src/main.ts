// The main window's page (index.html): title bar, sidebar, the views, the reminder drawer, the search palette and
// the menu, dialog and toast layers. The parts live in main/; this file starts the page and wires its events.
import {
  appApi, appVersion, appWindow, copyText, enableFontZoom, errorText, holdLayoutUntilFontLoaded, listen, pageFontLoaded,
  painted, queryOne, setFolders, setTags,
  applyLookFromSettings, type Checklist, type FocusStatus, type PendingNav, type Settings, type SyncStatus, type UpdateState,
} from './util';
import './parse';
import './quick';
import { setAttachmentDir, setAttachmentInfo, setGridEditing, setSaveAsMode } from './md';
import { NOTE_TEXTS } from './notes';
import './tidyask';
import { openPictureViewer } from './catnew';
import './official';
import { mascotHead } from './mascot';
import './otp';
import './sound';
import { closeDrawer, drawerOpen, openEditDrawer, openNoteDraftDrawer, openViewDrawer, submitDrawer } from './main/drawer';
import {
  applyNav, bannerClick, bindPalette, closePalette, drawBanner, drawSidebar, fillTexts, go, openPalette, palOpen, sidebarClick,
} from './main/frame';
import { fetchLists, firstLists } from './mainlists';
import { buildList, drawList, loadTip, noteFresh, showUndated } from './main/list';
import { buildNotebook, clearNotePicks, drawNotebook, leaveNotebook, newNoteHere, noteWindowsChanged, openNote } from './main/notebook';
import { saveNow } from './main/noteedit';
import { clearPicks, tickRunning } from './main/rows';
import { buildOtp, loadOtp, openOtpAdd } from './main/otpview';
import { focusSettingsSearch, renderSettingsViews, settingsChanged, startSettingsViews, syncStatusChanged } from './main/setup';
import { S, hooks, toast } from './main/state';
import { reminderDigest } from './main/times';
import { autoTidy, buildToday, drawFocus, drawToday, focusCapture, setChecklist, toggleFocus } from './main/today';

const REFRESH_MS = 60_000;
const RUNNING_MS = 30_000;

/**
 * Redraws the page. The reminder list and the notebook are drawn only while their view is shown: switching to one
 * draws it (`go`), and a long list drawn into a hidden view would hold the page, and at start its window, for seconds.
 */
function renderAll(): void {
  // One walk over the reminders for the fresh rows, the sidebar's counts and the day split.
  const now = new Date();
  const digest = reminderDigest(S.reminders, now);
  noteFresh(digest.open);
  drawSidebar(digest);
  drawToday(now, digest);
  if (S.view === 'reminders') drawList();
  if (S.view === 'notes') drawNotebook();
  drawFocus();
  void loadOtp();
  renderSettingsViews();
}

/** Takes the lists (asked now, or already asked at start) and draws the page with them. */
async function reload(asked: ReturnType<typeof fetchLists> = fetchLists()): Promise<void> {
  const [reminders, notes, trash, inbox, devices, atts] = await asked;
  // Both lists hold live records only: the back end leaves the trash out.
  S.reminders = reminders;
  S.notes = notes;
  S.trash = trash;
  S.inbox = inbox;
  S.devices = devices;
  S.atts = new Map(atts.map((a) => [a.file, a]));
  setAttachmentInfo((file) => {
    const a = S.atts.get(file);
    return a ? { size: a.size, local: a.local, ...(a.local || !a.only_on ? {} : { away: a.only_on }) } : null;
  });
  renderAll();
  autoTidy();
}

/** Reloads now, or once more after the reload that is running (several events in a row give two reloads at most). */
let reloading: Promise<void> | null = null;
let reloadAgain = false;
function scheduleReload(): void {
  if (reloading) {
    reloadAgain = true;
    return;
  }
  reloading = reload()
    .catch((e: unknown) => toast(errorText(e)))
    .finally(() => {
      reloading = null;
      if (reloadAgain) {
        reloadAgain = false;
        scheduleReload();
      }
    });
}

function wireHooks(): void {
  hooks.go = go;
  hooks.renderSidebar = drawSidebar;
  hooks.reload = reload;
  hooks.openView = openViewDrawer;
  hooks.openEdit = openEditDrawer;
  hooks.openNoteDraft = openNoteDraftDrawer;
  hooks.openNote = openNote;
  hooks.newNote = newNoteHere;
  hooks.showUndated = showUndated;
  hooks.loadOtp = loadOtp;
  hooks.openOtpAdd = (secret) => openOtpAdd('add', secret);
  hooks.renderAll = renderAll;
  hooks.renderUpdate = drawBanner;
  hooks.drawNotes = drawNotebook;
  hooks.leaveNotes = leaveNotebook;
}

function inEditor(t: EventTarget | null): boolean {
  return t instanceof Element && !!t.closest('.cm-editor, .grid-ed');
}

function layerOpen(id: string): boolean {
  return !(queryOne(id)?.hidden ?? true);
}

function keyboard(e: KeyboardEvent): void {
  if (e.key === 'Escape') {
    if ((e.target as Element | null)?.closest?.('.catin')) return;
    if (layerOpen('#menu')) {
      // The menu handles its own Escape; a row left open by a snooze input is closed here.
      if (!queryOne('#menu .mi')) {
        const m = queryOne('#menu')!;
        m.hidden = true;
        m.innerHTML = '';
        e.preventDefault();
        e.stopPropagation();
      }
      return;
    }
    if (layerOpen('#dlg') || layerOpen('#modal')) return;
    if (palOpen()) {
      e.preventDefault();
      e.stopPropagation();
      closePalette();
      return;
    }
    if (drawerOpen()) {
      e.preventDefault();
      e.stopPropagation();
      closeDrawer();
    }
    return;
  }
  if (e.key === 'Enter' && e.ctrlKey && drawerOpen() && (e.target as Element | null)?.closest?.('#drawer')) {
    e.preventDefault();
    e.stopPropagation();
    submitDrawer();
    return;
  }
  if ((e.key === 'k' || e.key === 'K') && e.ctrlKey && !e.altKey && !inEditor(e.target)) {
    e.preventDefault();
    e.stopPropagation();
    openPalette();
    return;
  }
  if ((e.key === 's' || e.key === 'S') && e.ctrlKey && !e.altKey && S.editing) {
    e.preventDefault();
    saveNow();
    return;
  }
  if ((e.key === 'f' || e.key === 'F') && e.ctrlKey && !e.altKey && !inEditor(e.target)) {
    e.preventDefault();
    if (S.view === 'settings') focusSettingsSearch();
    else {
      go('notes');
      queryOne<HTMLInputElement>('#nb-search')?.focus();
    }
  }
}

function escapeSelection(e: KeyboardEvent): void {
  if (e.key !== 'Escape' || e.defaultPrevented) return;
  if (layerOpen('#menu') || layerOpen('#modal') || drawerOpen()) return;
  const reminders = clearPicks();
  if (clearNotePicks() || reminders) {
    e.preventDefault();
    e.stopPropagation();
  }
}

function panelClick(e: MouseEvent): void {
  const t = e.target as HTMLElement;
  if (t.closest('#drawer, #pal, .cm-editor')) return;
  const bact = t.closest<HTMLElement>('[data-bact]');
  if (bact) {
    void bannerClick(bact.dataset['bact'] ?? '');
    return;
  }
  const img = t.closest<HTMLImageElement>('img[data-att]');
  if (img && !t.closest('[data-inbox]')) {
    openPictureViewer(img, (m) => toast(m));
    return;
  }
  const att = t.closest<HTMLElement>('[data-att]');
  if (att && !img) {
    appApi.openAttachment(att.dataset['att'] ?? '').then(
      (revealed) => revealed && toast(NOTE_TEXTS.fileRevealed),
      (err: unknown) => toast(errorText(err)),
    );
    return;
  }
  const saveAs = t.closest<HTMLElement>('[data-saveas]');
  if (saveAs) {
    appApi.saveAttachmentAs(saveAs.dataset['saveas'] ?? '').then(
      (path) => path && toast(NOTE_TEXTS.lbSaved(path)),
      (err: unknown) => toast(errorText(err)),
    );
    return;
  }
  const file = t.closest<HTMLElement>('[data-file]');
  if (file) {
    void openFile(file);
    return;
  }
  const copy = t.closest<HTMLElement>('[data-copy]');
  if (copy) {
    const text = copy.dataset['copy'] ?? '';
    void copyText(text).then(() => {
      const flat = text.replace(/\s+/g, ' ');
      toast(`复制好了：${[...flat].length > 30 ? `${[...flat].slice(0, 30).join('')}…` : flat}`);
    });
    return;
  }
  const href = t.closest<HTMLElement>('[data-href]');
  if (href) appApi.openUrl(href.dataset['href'] ?? '').catch((err: unknown) => toast(errorText(err)));
}

/** Opens a file attachment; one that is on another computer shows "正在下载…" until it is open. */
async function openFile(el: HTMLElement): Promise<void> {
  if (el.classList.contains('busy')) return;
  const name = el.dataset['file'] ?? '';
  const away = !(S.atts.get(name)?.local ?? true);
  const meta = el.querySelector('.fm');
  const before = meta?.textContent ?? '';
  if (away) {
    el.classList.add('busy');
    if (meta) meta.textContent = '正在下载…';
  }
  try {
    if (await appApi.openAttachment(name)) toast(NOTE_TEXTS.fileRevealed);
  } catch (err) {
    toast(errorText(err));
  } finally {
    el.classList.remove('busy');
    if (meta && away) meta.textContent = before;
  }
}

async function start(): Promise<void> {
  holdLayoutUntilFontLoaded();
  // Targets sent while the page starts are heard from the first moment and applied once it has drawn; the back end
  // sends them as events only after the page has asked `take_nav`, and keeps them for that question before.
  const heard: { started: boolean; early: PendingNav | null } = { started: false, early: null };
  listen<PendingNav>('nav', (n) => {
    if (heard.started) applyNav(n);
    else heard.early = n;
  });
  enableFontZoom();
  wireHooks();
  fillTexts();
  const logo = queryOne('#logo');
  if (logo) logo.innerHTML = mascotHead('normal', 22);
  queryOne('#w-min')?.addEventListener('click', () => void appWindow.minimize());
  queryOne('#w-max')?.addEventListener('click', () => void appWindow.toggleMaximize());
  // A close request, as the desktop's close: the back end keeps the window's place and frees it after a while hidden.
  queryOne('#w-close')?.addEventListener('click', () => void appWindow.close());
  buildToday();
  buildList();
  buildOtp();
  startSettingsViews();
  buildNotebook();
  bindPalette();
  queryOne('#tsearch')?.addEventListener('click', openPalette);
  queryOne('#tsync')?.addEventListener('click', () => hooks.openSettings('sync'));
  queryOne('.sbar')?.addEventListener('click', (e) => sidebarClick(e.target as HTMLElement));
  for (const id of ['#focus-sw', '#focus-ico']) queryOne(id)?.addEventListener('click', () => void toggleFocus());
  queryOne('#ddim')?.addEventListener('click', closeDrawer);
  queryOne('#main')?.addEventListener('click', panelClick);
  document.addEventListener('keydown', keyboard, true);
  document.addEventListener('keydown', escapeSelection);

  const [settings, focus, sync, dir, hotkey] = await Promise.all([
    appApi.getSettings(), appApi.getFocus(), appApi.syncStatus().catch(() => null), appApi.attachmentDir(),
    appApi.hotkeyNotice().catch(() => null),
  ]);
  S.settings = settings;
  S.focus = focus;
  S.sync = sync;
  setTags(settings.tags);
  setFolders(settings.note_cats);
  appVersion().then(
    (v) => {
      const brand = queryOne('#brand');
      if (brand) brand.title = `趣布 ${v} · 设置 → 关于 里可以检查更新`;
    },
    () => undefined,
  );
  appApi.isTestCopy().then(
    (test) => {
      if (test) queryOne('#brand')?.insertAdjacentHTML('beforeend', '<span class="tag red testtag">测试</span>');
    },
    () => undefined,
  );
  setAttachmentDir(dir);
  setGridEditing(true);
  setSaveAsMode(true);
  S.hotkey = hotkey;
  drawBanner();
  // The lists are drawn once, in the page's own font (loading since the page started).
  await pageFontLoaded();
  // The lists were asked before this module ran (mainlists), and have come meanwhile.
  await reload(firstLists);
  loadTip();
  // Asked only now, well after the event stream was opened: from this question on the back end sends targets as
  // events, and one sent before the stream is connected would be lost.
  const taken = await appApi.takeNav().catch(() => null);
  heard.started = true;
  // One heard while starting came after the one kept for the question.
  const nav = heard.early ?? taken;
  if (nav) applyNav(nav);
  // Shown once the lists are painted on the window's pixels, never blank or half drawn.
  void painted().then(() => {
    void appWindow.show().catch(() => undefined);
    void appWindow.setFocus().catch(() => undefined);
    // The capture takes the focus only when nothing else has it yet (the palette may be open already).
    const free = !document.activeElement || document.activeElement === document.body;
    if (!nav && free) focusCapture();
  });

  // Reminder changes come as `queue-changed` too (the scheduler's own changes only so); both reload the lists.
  listen('data-changed', scheduleReload);
  listen('queue-changed', scheduleReload);
  listen<Checklist>('checklist-changed', (c) => setChecklist(c));
  appApi.checklistGet().then(setChecklist, () => undefined);
  listen<FocusStatus>('focus-changed', (f) => {
    S.focus = f;
    drawFocus();
    drawToday();
  });
  listen<SyncStatus>('sync-status', (s) => {
    const before = S.sync;
    S.sync = s;
    drawBanner();
    syncStatusChanged(before, s);
  });
  listen<Settings>('settings-changed', (s) => {
    const before = S.settings;
    S.settings = s;
    applyLookFromSettings(s);
    setTags(s.tags);
    setFolders(s.note_cats);
    renderAll();
    settingsChanged(before, s);
  });
  listen<number[]>('note-windows', (ids) => {
    S.noteWins = ids;
    noteWindowsChanged();
  });
  appApi.noteWindows().then((ids) => (S.noteWins = ids), () => undefined);
  listen<UpdateState>('update-status', (u) => {
    S.update = u;
    hooks.renderUpdate();
  });
  appApi.updateStatus().then((u) => {
    S.update = u;
    hooks.renderUpdate();
  }, () => undefined);
  appApi.updateNotice().then((text) => {
    if (text) toast(text);
  }, () => undefined);
  listen<{ terms: never; privacy: never; sync_terms: never }>('terms-changed', (t) => {
    S.terms = t;
    drawBanner();
  });
  appApi.termsInfo().then((t) => {
    S.terms = t;
    drawBanner();
  }, () => undefined);

  setInterval(() => {
    drawToday();
    drawSidebar();
  }, REFRESH_MS);
  setInterval(tickRunning, RUNNING_MS);
}

if (queryOne('.frame')) void start().catch((e: unknown) => console.error('main page start', e));
