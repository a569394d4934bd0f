// The note window's page (note.html?id=<id>): one note in the editor, with outline, preview, reminders on
// checklist lines, attachments and conflict handling. The decisions live in note/plan.ts; this file draws the
// window and talks to the back end.
import {
  painted,
  appApi, appWindow, bannerHtml, buttonHtml, effectiveDue, enableFontZoom, errorText, escapeHtml, folderById, folderChip, folderDepth, folderPath,
  getFolders, iconSvg, isRepeating, listen, newNote, newReminder, NOTE_CHANGED, openDialog, openMenu, queryAll, queryOne, relativeTime, setFolders, spinnerHtml, tagStyle, withAdded, type Note,
  type Reminder, type Settings,
} from './util';
import { lostMuch, plainText, renderBody, setAttachmentDir, setAttachmentInfo, setChecked, setSaveAsMode, type AttachmentInfo } from './md';
import { NOTE_TEXTS, noteTimeText } from './notes';
import { askAiTidy, createEditorToolbar, createNoteEditor, EDITOR_KEYS_HELP, type NoteEditor } from './tidyask';
import { parseCapture } from './parse';
import {
  askReminderTime, keepTableDrafts, newCategoryItemHtml, openCategoryInput, openPictureViewer, tableClick, tableFilterInput, tableFormKeys,
  tableViewGetter, type TableContext,
} from './catnew';
import { attachmentAway } from './official';
import {
  DRAFT_MS, LAYOUT_KEY, beforeSave, conflictCopyTitle, draftName, fileLine, headings, lineReminder, mergeLayout, readLayout, readUnsaved,
  refreshStep, saveStart, unsavedText, type Edit, type Layout,
} from './note/plan';

const T = NOTE_TEXTS;
const SAVE_MS = 600;
const OUTLINE_MS = 250;
const RESIZE_MS = 400;
const MAX_FILE_BYTES = 52_428_800;

/**
 * The page's state. Invariants: `saved` is what the back end holds as far as this page knows (the body and title
 * last saved or taken, and the folder); `theirs` is the stored note while a conflict waits for a choice; once
 * `gone`, nothing is saved any more; `chain` is the last save started, so saves run one after another and a close
 * can wait for them.
 */
const P = {
  id: 0,
  note: null as Note | null,
  tag: null as string | null,
  tagTouched: false,
  settings: null as Settings | null,
  reminders: [] as Reminder[],
  saved: { title: '', body: '' },
  pending: false,
  gone: false,
  theirs: null as Note | null,
  aiUndo: null as { title: string; body: string } | null,
  aiHeld: null as { title: string; body: string } | null,
  chain: Promise.resolve() as Promise<unknown>,
  layout: readLayout(null) as Layout,
  focusMode: false,
};

let editor: NoteEditor;
let saveTimer: ReturnType<typeof setTimeout> | undefined;
/**
 * The draft of the unsaved text at the back end: writes go one after another (`draftChain`), at most one per
 * DRAFT_MS while typing (`draftTimer` runs while one is due); `draftSent` is the text the back end holds as far as
 * this page knows (null: no draft; undefined: not known, after a failed write).
 */
let draftTimer: ReturnType<typeof setTimeout> | undefined;
let draftChain: Promise<unknown> = Promise.resolve();
let draftSent: string | null | undefined;
let outlineTimer: ReturnType<typeof setTimeout> | undefined;
let toastTimer: ReturnType<typeof setTimeout> | undefined;

const $ = <E extends HTMLElement = HTMLElement>(id: string): E => queryOne<E>(`#${id}`)!;
const titleInput = (): HTMLInputElement => $<HTMLInputElement>('title');

function toast(text: string): void {
  const el = $('toast');
  clearTimeout(toastTimer);
  el.textContent = text;
  el.hidden = false;
  toastTimer = setTimeout(() => (el.hidden = true), 2400);
}

function state(text: string, bad = false): void {
  const el = $('state');
  el.textContent = text;
  el.classList.toggle('bad', bad);
}

function windowTitle(): void {
  const title = P.note?.title || T.winTitle;
  $('wtitle').textContent = P.note?.title ?? '';
  document.title = title;
  void appWindow.setTitle(title).catch(() => undefined);
}

// ---- Layout ----------------------------------------------------------------------------------------------------

function storedLayout(): string | null {
  try {
    return localStorage.getItem(LAYOUT_KEY);
  } catch {
    return null;
  }
}

function changeLayout(change: Partial<Layout>): void {
  P.layout = { ...P.layout, ...change };
  try {
    localStorage.setItem(LAYOUT_KEY, mergeLayout(storedLayout(), change));
  } catch {
    // The layout then lasts only as long as this window.
  }
  applyLayout();
}

function applyLayout(): void {
  $('outline').hidden = !P.layout.outline;
  $('preview').hidden = !P.layout.preview;
  $('t-outline').classList.toggle('on', P.layout.outline);
  $('t-preview').classList.toggle('on', P.layout.preview);
  drawOutline();
}

// ---- Meta line, outline and preview ----------------------------------------------------------------------------

function linkedReminder(): Reminder | null {
  const id = P.note?.reminder_id;
  return id ? (P.reminders.find((r) => r.id === id) ?? null) : null;
}

function drawMeta(): void {
  const note = P.note;
  if (!note) return;
  const chip = P.tag && folderPath(P.tag)
    ? `<button type="button" id="m-cat" class="tag" style="${tagStyle(folderById(P.tag)?.color)}" title="${T.catTip}">${escapeHtml(folderPath(P.tag))}</button>`
    : `<button type="button" id="m-cat" class="tag dashed" title="${T.catTip}">${iconSvg('plus', 's12')}${T.noCat}</button>`;
  const when = relativeTime(note.updated_at);
  const r = linkedReminder();
  const link = r
    ? `<button type="button" id="m-rem" class="mlink" title="${T.linkedTip}">${iconSvg('bell', 's12')}${escapeHtml(T.linked(`${noteTimeText(effectiveDue(r), new Date())} ${r.title}`))}</button>`
    : '';
  const words = [...plainText(editor.value).replace(/\s+/g, '')].length;
  $('meta').innerHTML = `${chip}<span>${escapeHtml(when ? T.edited(when) : '')}</span>${link}<span class="grow"></span><span>${T.words(words)}</span>`;
}

function drawOutline(): void {
  const box = $('outline');
  if (!box.hidden) {
    const hs = headings(editor.value);
    box.innerHTML =
      `<div class="ohd">${T.outline}</div>` +
      (hs.length
        ? hs.map((h) => `<button type="button" class="oh l${h.level}" data-line="${h.line}">${escapeHtml(plainText(h.text))}</button>`).join('')
        : `<p class="onone">${T.outlineEmpty}</p>`);
    markOutline();
  }
  drawPreview();
}

/** Marks the heading whose line is the last one at or above the point 60 pixels below the column's top. */
function markOutline(): void {
  const col = $('ncol');
  const top = col.getBoundingClientRect().top + 60;
  let current: HTMLElement | null = null;
  for (const b of queryAll<HTMLElement>('#outline .oh')) {
    b.classList.remove('on');
    const line = editor.view.state.doc.line(Math.min(Number(b.dataset['line']) + 1, editor.view.state.doc.lines));
    const coords = editor.view.coordsAtPos(line.from);
    if (coords && coords.top <= top) current = b;
  }
  (current ?? queryOne('#outline .oh'))?.classList.add('on');
}

function tableContext(): TableContext {
  return {
    uid: P.note?.uid ?? '',
    body: () => editor.value,
    render: drawPreview,
    save: (text) => {
      editor.setValue(text);
      typed();
    },
    toast,
    root: () => $('preview'),
  };
}

function drawPreview(): void {
  const box = $('preview');
  if (box.hidden) return;
  const top = box.scrollTop;
  const body = editor.value;
  box.innerHTML = body.trim() ? `<div class="qbd">${renderBody(body, '', () => '', tableViewGetter(P.note?.uid ?? ''))}</div>` : `<p class="pnone">${T.previewEmpty}</p>`;
  keepTableDrafts(box, P.note?.uid ?? '');
  box.scrollTop = top;
}

// ---- Saving ------------------------------------------------------------------------------------------------------

function edit(): Edit {
  return { title: titleInput().value, body: editor.value, tag: P.tag };
}

/**
 * Keeps the text not yet stored as the note's draft at the back end (or drops the draft once everything is
 * stored): while typing at most once per DRAFT_MS, else (`now`) at once. Answers when the write is done; a failed
 * write is tried again with the next one, and the text is still in the editor meanwhile.
 */
function keepUnsaved(now = false): Promise<unknown> {
  if (!now) {
    draftTimer ??= setTimeout(() => void keepUnsaved(true), DRAFT_MS);
    return draftChain;
  }
  clearTimeout(draftTimer);
  draftTimer = undefined;
  const note = P.note;
  if (!note) return draftChain;
  const text = unsavedText(note.uid, { title: titleInput().value, body: editor.value }, P.saved);
  if (text === draftSent) return draftChain;
  draftSent = text;
  draftChain = draftChain
    .then(() => appApi.keepDraft(draftName(P.id), text))
    .catch(() => {
      draftSent = undefined;
    });
  return draftChain;
}

/** Marks pending edits and restarts the save and outline timers. */
function typed(): void {
  if (P.gone) return;
  void keepUnsaved();
  P.pending = true;
  state(T.saving);
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => void save(), SAVE_MS);
  clearTimeout(outlineTimer);
  outlineTimer = setTimeout(() => {
    drawOutline();
    drawMeta();
  }, OUTLINE_MS);
}

/** Queues a save after the ones already running; answers when this one is done. */
function save(forced = false): Promise<unknown> {
  clearTimeout(saveTimer);
  P.chain = P.chain.then(() => saveNow(forced)).catch(() => undefined);
  return P.chain;
}

async function saveNow(forced: boolean): Promise<void> {
  P.pending = false;
  const note = P.note;
  if (!note) return;
  const now = edit();
  const start = saveStart({ gone: P.gone, theirs: P.theirs !== null, forced, now, saved: { ...P.saved, tag: note.tag } });
  if (start === 'gone') return;
  if (start === 'pick') {
    state(T.pickFirst, true);
    return;
  }
  if (start === 'same') {
    state(T.saved);
    return;
  }
  try {
    if (!forced) {
      const stored = await appApi.getNote(P.id);
      const step = beforeSave(stored, P.saved.body);
      if (step === 'gone') {
        await refresh();
        return;
      }
      if (step === 'conflict' && stored) {
        startConflict(stored);
        return;
      }
    }
    // An unforced save writes only over the body this window last saved or loaded: the back end compares and
    // writes in one step, so a version saved elsewhere after the look above still opens the conflict.
    const answer = await appApi.saveNote({ ...note, title: now.title, body: now.body, tag: now.tag }, forced ? null : P.saved.body);
    P.note = answer;
    P.saved = { title: now.title, body: now.body };
    void keepUnsaved(true);
    state(P.pending ? T.saving : T.saved);
    windowTitle();
    drawMeta();
  } catch (err) {
    if (!forced && errorText(err) === NOTE_CHANGED) {
      const stored = await appApi.getNote(P.id).catch(() => null);
      if (stored) {
        startConflict(stored);
        return;
      }
    }
    state(T.saveFail(errorText(err)), true);
  }
}

// ---- Refresh and conflicts -------------------------------------------------------------------------------------

async function loadAttachmentInfo(): Promise<void> {
  const [atts, devices] = await Promise.all([appApi.listAttachments().catch(() => []), appApi.listDevices().catch(() => [])]);
  const byFile = new Map(atts.map((a) => [a.file, a]));
  setAttachmentInfo((file): AttachmentInfo | null => {
    const a = byFile.get(file);
    return a ? attachmentAway(a, devices) : null;
  });
}

async function loadReminders(): Promise<void> {
  P.reminders = (await appApi.listReminders().catch(() => P.reminders)).filter((r) => !r.deleted_at);
}

async function refresh(): Promise<void> {
  let stored: Note | null;
  try {
    stored = await appApi.getNote(P.id);
  } catch {
    return;
  }
  await Promise.all([loadReminders(), loadAttachmentInfo()]);
  editor.refresh();
  if (!stored) {
    P.gone = true;
    state('');
    showBar(
      bannerHtml('err', {
        text: T.noteGone,
        icon: iconSvg('trash-2', 's16'),
        actions: buttonHtml(T.closeWin, { size: 'sm', kind: 'pri', data: { nact: 'close' } }),
      }),
    );
    return;
  }
  const held = P.note!;
  P.note = { ...held, pinned_at: stored.pinned_at, reminder_id: stored.reminder_id };
  if (!P.tagTouched) P.tag = stored.tag;
  drawPin();
  drawMeta();
  const step = refreshStep({
    stored, savedBody: P.saved.body, savedTitle: P.saved.title, heldTitle: held.title, editorBody: editor.value, titleInput: titleInput().value,
  });
  if (step === 'none') return;
  if (step === 'title' || step === 'keep-title') {
    P.note = { ...P.note, title: stored.title, updated_at: stored.updated_at };
    if (step === 'title') {
      titleInput().value = stored.title;
      P.saved.title = stored.title;
      windowTitle();
    }
    return;
  }
  if (step === 'take') {
    takeTheirs(stored);
    return;
  }
  startConflict(stored);
}

function takeTheirs(stored: Note): void {
  P.note = stored;
  P.tag = stored.tag;
  P.tagTouched = false;
  P.saved = { title: stored.title, body: stored.body };
  titleInput().value = stored.title;
  editor.setValue(stored.body);
  P.pending = false;
  clearTimeout(saveTimer);
  void keepUnsaved(true);
  state(T.usedTheirs);
  windowTitle();
  drawMeta();
  drawOutline();
}

function showBar(html: string): void {
  const bar = $('nbar');
  bar.innerHTML = html;
  bar.hidden = html === '';
}

function startConflict(stored: Note): void {
  P.theirs = stored;
  state(T.pickFirst, true);
  showBar(
    bannerHtml('warn', {
      title: T.conflict,
      text: T.conflictSub,
      icon: iconSvg('triangle-alert', 's16'),
      actions: buttonHtml(T.useTheirs, { size: 'sm', data: { nact: 'theirs' } }) + buttonHtml(T.keepMine, { size: 'sm', kind: 'pri', data: { nact: 'mine' } }),
    }),
  );
}

function resolveConflict(mine: boolean): void {
  const theirs = P.theirs;
  if (!theirs) return;
  P.theirs = null;
  showBar('');
  if (mine) {
    P.saved.body = theirs.body;
    P.note = { ...P.note!, updated_at: theirs.updated_at };
    void save(true);
  } else {
    takeTheirs(theirs);
  }
  drawOutline();
}

/**
 * What a close waits for: the saves already running, then a last save of pending edits, then the conflict copy
 * when a conflict waits undecided, also one that this last save found (the copy's failure is ignored).
 */
async function beforeClose(): Promise<void> {
  clearTimeout(saveTimer);
  await P.chain;
  if (P.gone || !P.note) return;
  const now = edit();
  if (!P.theirs && (P.pending || now.body !== P.saved.body || now.title !== P.saved.title)) await save();
  if (!P.theirs || P.gone || !P.note) {
    await keepUnsaved(true);
    return;
  }
  const copied = await appApi
    .saveNote(newNote({ title: conflictCopyTitle(now.title, P.note.title), body: now.body, tag: now.tag }))
    .then(() => true, () => false);
  P.theirs = null;
  // The copy holds the text now; without it the text stays kept for the next window of this note.
  if (copied) P.saved = { title: now.title, body: now.body };
  await keepUnsaved(true);
}

// ---- Files, reminders, AI -----------------------------------------------------------------------------------------

async function addFiles(files: readonly File[]): Promise<void> {
  const uid = P.note?.uid ?? '';
  for (const file of files) {
    if (file.size > MAX_FILE_BYTES) {
      toast(T.tooBig(file.name));
      continue;
    }
    try {
      const image = file.type.startsWith('image/');
      const stored = await appApi.saveAttachment(file, file.type || 'application/octet-stream', uid, image ? '' : file.name);
      editor.insertLine(fileLine(stored, file.name, image));
    } catch (err) {
      toast(T.notSaved(file.name, errorText(err)));
    }
  }
  await loadAttachmentInfo();
  editor.refresh();
  editor.focus();
}

function lineTime(text: string): string | null {
  const r = P.note ? lineReminder(P.reminders, P.note.uid, text) : null;
  return r ? noteTimeText(effectiveDue(r), new Date()) : null;
}

async function afterReminderChange(): Promise<void> {
  await loadReminders();
  editor.refresh();
  drawMeta();
}

async function setLineReminder(text: string, anchor: HTMLElement): Promise<void> {
  const note = P.note;
  if (!note) return;
  const existing = lineReminder(P.reminders, note.uid, text);
  const answer = await askReminderTime({ anchor, title: text, due: existing ? effectiveDue(existing) : '', canDelete: !!existing });
  if (answer === null) return;
  try {
    if (answer === 'delete') {
      if (existing) await appApi.deleteReminder(existing.id);
      toast(T.rpDeleted);
    } else {
      await save();
      if (existing) await appApi.saveReminder({ ...existing, due_at: answer.due, snoozed_until: null, vague: false });
      else await appApi.saveReminder(newReminder({ title: text, due_at: answer.due, note_uid: note.uid, todo: text }));
      toast(T.rpSaved(noteTimeText(answer.due, new Date())));
    }
  } catch (err) {
    toast(T.notDone(errorText(err)));
  }
  await afterReminderChange();
}

async function lineChecked(text: string, done: boolean): Promise<void> {
  const r = P.note ? lineReminder(P.reminders, P.note.uid, text, true) : null;
  if (!r || r.done === done || isRepeating(r.repeat)) return;
  try {
    await save();
    await appApi.reminderAction(r.id, done ? 'done' : 'undo');
    if (done) toast(T.rpTodoDone);
  } catch (err) {
    toast(T.notDone(errorText(err)));
  }
  await afterReminderChange();
}

async function textToReminder(text: string, anchor: HTMLElement): Promise<void> {
  const parsed = parseCapture(text, new Date()).find((i) => i.type === 'reminder' && !i.due.startsWith('9999-'));
  const timed = parsed && parsed.type === 'reminder' ? parsed : null;
  const title = timed && text.includes(timed.title) ? timed.title : text;
  const answer = await askReminderTime({ anchor, title, ...(timed ? { phrase: text } : {}) });
  if (answer === null || answer === 'delete') return;
  try {
    await save();
    const same = timed && timed.due === answer.due;
    await appApi.saveReminder(newReminder({
      title, due_at: answer.due,
      ...(same ? { repeat: timed.repeat, urgent: timed.urgent, tag: timed.tag, detail: timed.detail } : {}),
    }));
    toast(T.rpSaved(noteTimeText(answer.due, new Date())));
  } catch (err) {
    toast(T.notDone(errorText(err)));
  }
  await afterReminderChange();
}

function aiBar(html: string): void {
  const bar = $('aibar');
  bar.innerHTML = html;
  bar.hidden = html === '';
}

function applyAi(result: { title: string; body: string }): void {
  P.aiUndo = { title: titleInput().value, body: editor.value };
  titleInput().value = result.title;
  editor.setValue(result.body);
  typed();
  aiBar(
    bannerHtml('ok', {
      title: T.aiDone,
      text: T.aiDoneSub,
      icon: iconSvg('sparkles', 's16'),
      actions: buttonHtml(T.aiUndo, { size: 'sm', data: { aact: 'undo' } }) +
        buttonHtml(T.close, { size: 'sm', kind: 'ghost', iconOnly: true, icon: iconSvg('x', 's14'), data: { aact: 'close' } }),
    }),
  );
}

async function tidy(): Promise<void> {
  const body = editor.value;
  if (!body.trim()) {
    toast(T.aiEmpty);
    return;
  }
  if (!P.settings?.ai_key) {
    toast(T.aiNoKey);
    return;
  }
  const button = $<HTMLButtonElement>('b-tidy');
  const ask = await askAiTidy(button);
  if (ask === null) return;
  button.innerHTML = `${spinnerHtml()}${T.aiBusy}`;
  button.disabled = true;
  aiBar('');
  try {
    const answer = await appApi.aiTidyNote(titleInput().value, body, ask);
    if (lostMuch(body, answer.body)) {
      P.aiHeld = answer;
      aiBar(
        bannerHtml('warn', {
          title: T.aiShrunk,
          text: T.aiShrunkSub,
          icon: iconSvg('triangle-alert', 's16'),
          actions: buttonHtml(T.aiUse, { size: 'sm', data: { aact: 'use' } }) + buttonHtml(T.aiDrop, { size: 'sm', data: { aact: 'drop' } }),
        }),
      );
    } else {
      applyAi(answer);
    }
  } catch (err) {
    toast(T.aiFail(errorText(err)));
  } finally {
    button.disabled = false;
    drawTidy();
  }
}

function drawTidy(): void {
  const b = $<HTMLButtonElement>('b-tidy');
  const on = !!P.settings?.ai_key;
  b.innerHTML = `${iconSvg('sparkles', 's14')}<span>${T.aiButton}</span>`;
  b.classList.toggle('faded', !on);
  b.title = on ? '' : T.aiNoKey;
}

function aiClick(act: string): void {
  if (act === 'use' && P.aiHeld) {
    const held = P.aiHeld;
    P.aiHeld = null;
    applyAi(held);
  } else if (act === 'undo' && P.aiUndo) {
    titleInput().value = P.aiUndo.title;
    editor.setValue(P.aiUndo.body);
    P.aiUndo = null;
    typed();
    aiBar('');
  } else {
    P.aiHeld = null;
    aiBar('');
  }
}

// ---- Controls ------------------------------------------------------------------------------------------------------

function drawPin(): void {
  const b = $('t-pin');
  const on = !!P.note?.pinned_at;
  b.innerHTML = iconSvg(on ? 'pin-off' : 'pin', 's16');
  b.title = on ? T.unpin : T.pin;
  b.setAttribute('aria-label', b.title);
  b.classList.toggle('on', on);
}

async function togglePin(): Promise<void> {
  const note = P.note;
  if (!note) return;
  const on = !note.pinned_at;
  try {
    await appApi.pinNote(note.id, on);
    P.note = { ...note, pinned_at: on ? 'now' : null };
    drawPin();
    toast(on ? T.pinned : T.unpinned);
  } catch (err) {
    toast(T.notDone(errorText(err)));
  }
}

async function setFocusMode(on: boolean): Promise<void> {
  P.focusMode = on;
  document.body.classList.toggle('focus', on);
  await appWindow.setFullscreen(on).catch(() => undefined);
  editor.focus();
}

function folderMenu(anchor: HTMLElement): void {
  const layer = $('menu');
  const items = [
    { label: T.catNone, data: { cat: '' } },
    ...getFolders().map((f) => ({ label: folderPath(f.id).split(' / ').pop() ?? f.name, data: { cat: f.id }, hint: P.tag === f.id ? '✓' : '' })),
    { label: T.newCat, icon: iconSvg('plus', 's14'), data: { cat: '+' } },
  ];
  openMenu(layer, items, { anchor }, (item) => {
    const id = item.dataset['cat'] ?? '';
    if (id === '+') {
      const stub = document.createElement('span');
      stub.innerHTML = newCategoryItemHtml();
      const holder = stub.firstElementChild as HTMLElement;
      $('meta').prepend(holder);
      openCategoryInput(holder, 'note_cats', (tag) => {
        setFolders(withAdded(getFolders(), tag));
        pickFolder(tag.id);
        holder.remove();
      }, (message) => toast(message)).focus();
      return;
    }
    pickFolder(id || null);
  });
  // Indent the folders by their depth and colour their labels like their chips.
  for (const b of queryAll<HTMLElement>('.mi[data-cat]', layer)) {
    const id = b.dataset['cat'] ?? '';
    if (!id || id === '+') continue;
    b.style.paddingLeft = `${10 + folderDepth(id) * 14}px`;
    b.querySelector('span')!.outerHTML = folderChip(id) || b.querySelector('span')!.outerHTML;
  }
}

function pickFolder(id: string | null): void {
  P.tag = id;
  P.tagTouched = true;
  drawMeta();
  typed();
}

function moreMenu(anchor: HTMLElement): void {
  openMenu($('menu'), [
    { label: T.fmt, icon: iconSvg('wand-sparkles', 's14'), kbd: 'Shift Alt F', data: { more: 'fmt' } },
    { label: T.keys, icon: iconSvg('keyboard', 's14'), data: { more: 'keys' } },
  ], { anchor }, (item) => {
    if (item.dataset['more'] === 'fmt') editor.format();
    else
      openDialog($('dlg'), {
        title: T.keys,
        body: `<pre class="keys">${escapeHtml(EDITOR_KEYS_HELP)}</pre>`,
        actions: [{ label: T.close, act: 'close', close: true, focus: true }],
      });
  });
  queryOne('#menu .mi[data-more="fmt"]')?.setAttribute('title', T.fmtTip);
}

function previewClick(e: MouseEvent): void {
  const t = e.target as HTMLElement;
  const ctx = tableContext();
  if (t.closest('.tblock, .tmenu') && tableClick(t, ctx)) return;
  const href = t.closest<HTMLElement>('[data-href]');
  if (href) {
    appApi.openUrl(href.dataset['href'] ?? '').catch((err: unknown) => toast(errorText(err)));
    return;
  }
  const copy = t.closest<HTMLElement>('[data-copy]');
  if (copy) {
    const text = (copy.dataset['copy'] ?? '').replace(/\s+/g, ' ');
    void navigator.clipboard.writeText(copy.dataset['copy'] ?? '').catch(() => undefined);
    toast(T.copied(text));
    return;
  }
  const check = t.closest<HTMLElement>('[data-box]');
  if (check) {
    const line = Number(check.dataset['box']);
    const text = editor.value.split('\n')[line] ?? '';
    const done = !/\[[xX]\]/.test(text);
    editor.setValue(setChecked(editor.value, line, done));
    typed();
    const label = text.replace(/^\s*[-*]\s+\[[ xX]\]\s*/, '');
    void lineChecked(label, done);
    return;
  }
  const img = t.closest<HTMLImageElement>('img[data-att]');
  if (img) {
    openPictureViewer(img, toast);
    return;
  }
  const saveAs = t.closest<HTMLElement>('[data-saveas]');
  if (saveAs) {
    appApi.saveAttachmentAs(saveAs.dataset['saveas'] ?? '').then((path) => path && toast(T.lbSaved(path)), (err: unknown) => toast(errorText(err)));
    return;
  }
  const file = t.closest<HTMLElement>('[data-file], [data-att]');
  if (file) {
    appApi.openAttachment(file.dataset['file'] ?? file.dataset['att'] ?? '').then(
      (revealed) => revealed && toast(T.fileRevealed),
      (err: unknown) => toast(errorText(err)),
    );
  }
}

function keys(e: KeyboardEvent): void {
  if (e.ctrlKey && !e.shiftKey && (e.key === 's' || e.key === 'S')) {
    e.preventDefault();
    void save();
  } else if (e.ctrlKey && (e.key === 'w' || e.key === 'W')) {
    e.preventDefault();
    void appWindow.close();
  } else if (e.ctrlKey && e.shiftKey && (e.key === 'p' || e.key === 'P')) {
    e.preventDefault();
    changeLayout({ preview: !P.layout.preview });
  } else if (e.key === 'F11') {
    e.preventDefault();
    void setFocusMode(!P.focusMode);
  } else if (e.key === 'Escape' && P.focusMode && !document.querySelector('.cm-search')) {
    e.preventDefault();
    void setFocusMode(false);
  }
}

function bind(): void {
  const click = (id: string, fn: (el: HTMLElement) => void): void => $(id).addEventListener('click', () => fn($(id)));
  click('t-outline', () => changeLayout({ outline: !P.layout.outline }));
  click('t-preview', () => changeLayout({ preview: !P.layout.preview }));
  click('t-focus', () => void setFocusMode(!P.focusMode));
  click('t-pin', () => void togglePin());
  click('w-min', () => void appWindow.minimize());
  click('w-max', () => void appWindow.toggleMaximize());
  click('w-close', () => void appWindow.close());
  click('b-tidy', () => void tidy());
  click('b-more', (b) => moreMenu(b));
  $('nbar').addEventListener('click', (e) => {
    const act = (e.target as HTMLElement).closest<HTMLElement>('[data-nact]')?.dataset['nact'];
    if (act === 'close') void appWindow.destroy();
    else if (act === 'theirs' || act === 'mine') resolveConflict(act === 'mine');
  });
  $('aibar').addEventListener('click', (e) => {
    const act = (e.target as HTMLElement).closest<HTMLElement>('[data-aact]')?.dataset['aact'];
    if (act) aiClick(act);
  });
  $('meta').addEventListener('click', (e) => {
    const t = e.target as HTMLElement;
    const cat = t.closest<HTMLElement>('#m-cat');
    if (cat) folderMenu(cat);
    else if (t.closest('#m-rem') && P.note?.reminder_id) void appApi.openMainNav('reminders', { reminderId: P.note.reminder_id }).catch((err: unknown) => toast(errorText(err)));
  });
  $('outline').addEventListener('click', (e) => {
    const h = (e.target as HTMLElement).closest<HTMLElement>('.oh');
    if (h) editor.gotoLine(Number(h.dataset['line']));
  });
  $('preview').addEventListener('click', previewClick);
  $('preview').addEventListener('input', (e) => tableFilterInput(e.target as Element, tableContext()));
  $('preview').addEventListener('keydown', (e) => tableFormKeys(e, tableContext()));
  $('ncol').addEventListener('scroll', () => {
    markOutline();
    const col = $('ncol');
    const pv = $('preview');
    const span = col.scrollHeight - col.clientHeight;
    if (!pv.hidden && span > 0) pv.scrollTop = (col.scrollTop / span) * (pv.scrollHeight - pv.clientHeight);
  });
  const title = titleInput();
  title.addEventListener('input', typed);
  title.addEventListener('keydown', (e) => {
    if ((e.key === 'Enter' && !e.isComposing) || e.key === 'ArrowDown') {
      e.preventDefault();
      editor.view.dispatch({ selection: { anchor: 0 } });
      editor.focus();
    }
  });
  document.addEventListener('keydown', keys);
  let resizeTimer: ReturnType<typeof setTimeout> | undefined;
  appWindow.onResized(() => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => void storeSize(), RESIZE_MS);
  });
  appWindow.onCloseRequested(beforeClose);
}

async function storeSize(): Promise<void> {
  const [max, full, size, scale] = await Promise.all([
    appWindow.isMaximized().catch(() => true), appWindow.isFullscreen().catch(() => true), appWindow.innerSize().catch(() => null),
    appWindow.scaleFactor().catch(() => 1),
  ]);
  if (max || full || !size) return;
  changeLayout({ w: Math.round(size.width / scale), h: Math.round(size.height / scale) });
}

function fillTexts(): void {
  const icon = (id: string, name: Parameters<typeof iconSvg>[0], title: string): void => {
    const b = $(id);
    b.innerHTML = iconSvg(name, 's16');
    b.title = title;
    b.setAttribute('aria-label', title);
  };
  icon('t-outline', 'panel-left', T.outlineTip);
  icon('t-preview', 'columns-3', T.preview);
  icon('t-focus', 'maximize-2', T.focusMode);
  icon('w-min', 'minus', T.min);
  icon('w-max', 'square', T.max);
  icon('w-close', 'x', T.close);
  $('b-more').innerHTML = `${iconSvg('ellipsis', 's14')}<span>${T.more}</span>`;
  $('outline').setAttribute('aria-label', T.outline);
  titleInput().placeholder = T.title;
  titleInput().setAttribute('aria-label', T.title);
}

async function start(): Promise<void> {
  P.id = Number(new URLSearchParams(location.search).get('id'));
  if (!Number.isInteger(P.id) || P.id <= 0) return;
  enableFontZoom();
  fillTexts();
  setSaveAsMode(true);
  const [note, settings, dir, draft] = await Promise.all([
    appApi.getNote(P.id).catch(() => null), appApi.getSettings().catch(() => null), appApi.attachmentDir().catch(() => ''),
    appApi.getDraft(draftName(P.id)).catch(() => null), loadAttachmentInfo(), loadReminders(),
  ]);
  if (!note) {
    await appWindow.destroy().catch(() => undefined);
    return;
  }
  P.note = note;
  P.tag = note.tag;
  P.settings = settings;
  P.saved = { title: note.title, body: note.body };
  // Text an earlier window of this note never stored (this run or one that ended without saving it) comes back as
  // unsaved edits over the body it started from: the save then stores it, or finds the conflict when the note
  // changed elsewhere meanwhile. A draft with nothing to give back is dropped.
  const kept = readUnsaved(draft, note);
  draftSent = draft;
  if (kept) P.saved.body = kept.base;
  setFolders(settings?.note_cats ?? []);
  setAttachmentDir(dir);
  titleInput().value = kept?.title ?? note.title;
  windowTitle();
  drawPin();
  drawTidy();
  const markTools = createEditorToolbar($('bar'), () => editor);
  editor = createNoteEditor($('ed'), kept?.body ?? note.body, {
    onChange: typed,
    onFiles: (files) => void addFiles(files),
    onMessage: toast,
    todoDue: lineTime,
    onTodoRemind: (text, anchor) => void setLineReminder(text, anchor),
    onTodoToggle: (text, done) => void lineChecked(text, done),
    onRemindText: (text, anchor) => void textToReminder(text, anchor),
    onCursor: (context) => markTools(context),
    topMargin: 64,
  });
  state(T.autoSave);
  P.layout = readLayout(storedLayout());
  applyLayout();
  drawMeta();
  bind();
  await appWindow.setSize(P.layout.w, P.layout.h).catch(() => undefined);
  await appWindow.center().catch(() => undefined);
  await painted();
  await appWindow.show().catch(() => undefined);
  await appWindow.setFocus().catch(() => undefined);
  if (note.title) editor.focus();
  else titleInput().focus();
  if (kept) {
    toast(T.unsavedBack);
    typed();
  } else if (draft !== null) {
    void keepUnsaved(true);
  }
  // Refreshes wait for the saves before them, so that this page's own save never reads as a change from elsewhere.
  listen('data-changed', () => {
    P.chain = P.chain.then(refresh).catch(() => undefined);
  });
  listen<Settings>('settings-changed', (s) => {
    P.settings = s;
    setFolders(s.note_cats);
    drawTidy();
    drawMeta();
  });
}

if (queryOne('#ed')) void start().catch((e: unknown) => console.error('note window start', e));
