// The quick-note page (qnote.html): a small floating card for writing a note quickly, kept as a draft until saved.
// The draft's rules live in qnote/draft.ts; this file draws the card and talks to the back end.
import {
  painted,
  appApi, appWindow, enableFontZoom, errorText, escapeHtml, folderPath, getFolders, iconSvg, listen, newNote, outerHeight, queryOne,
  setFolders, spinnerHtml, tagStyle,
} from './util';
import { attachmentUrl, lostMuch, setAttachmentDir } from './md';
import { NOTE_TEXTS } from './notes';
import { askAiTidy, createNoteEditor, type NoteEditor } from './tidyask';
import {
  DRAFT_MS, MAX_FILE_BYTES, QNOTE_DRAFT, draftText, emptyDraft, filesToBind, noteBody, nothingToSave, readDraft, shownName, type Draft,
} from './qnote/draft';

const T = NOTE_TEXTS;
/** The window closes this long after a save by the button or Ctrl+Enter. */
const CLOSE_AFTER_MS = 700;

interface Frame {
  card: HTMLElement;
  title: HTMLInputElement;
  body: HTMLElement;
  att: HTMLElement;
  tags: HTMLElement;
  tip: HTMLElement;
  tidy: HTMLButtonElement;
  attach: HTMLButtonElement;
  save: HTMLButtonElement;
  tomain: HTMLButtonElement;
  close: HTMLButtonElement;
}

/**
 * The page's state. Invariants: `draft` mirrors the card (title input, editor text, folder, strip) after every
 * change; `saving` is true while one save runs, so a second one never starts beside it. The draft reaches the back
 * end one write after another (`draftChain`), at most one per DRAFT_MS while typing (`draftTimer` runs while one
 * is due); `draftSent` is what the back end holds as far as the page knows (null: none; undefined: not known).
 */
let el: Frame;
let editor: NoteEditor;
let draft: Draft = emptyDraft();
let saving = false;
let lastHeight = 0;
let draftTimer: ReturnType<typeof setTimeout> | undefined;
let draftChain: Promise<unknown> = Promise.resolve();
let draftSent: string | null | undefined;

function storeDraft(say = true): void {
  draft.title = el.title.value;
  draft.body = editor.value;
  draftTimer ??= setTimeout(() => void flushDraft(), DRAFT_MS);
  if (say && draftText(draft) !== null) tip(T.qDraft);
}

/**
 * Writes the draft at the back end now (removed when it holds nothing). Answers when written; a failed write is
 * tried again with the next one, the card still holding everything meanwhile.
 */
function flushDraft(): Promise<unknown> {
  clearTimeout(draftTimer);
  draftTimer = undefined;
  const text = draftText(draft);
  if (text === draftSent) return draftChain;
  draftSent = text;
  draftChain = draftChain
    .then(() => appApi.keepDraft(QNOTE_DRAFT, text))
    .catch(() => {
      draftSent = undefined;
    });
  return draftChain;
}

/** Closes the card once the draft is written (it stays for the next time). */
function closeCard(): void {
  void flushDraft().then(() => appWindow.close());
}

function tip(text: string, html = false): void {
  el.tip.innerHTML = html ? text : escapeHtml(text);
}

// ---- Folder chips and the attachment strip -------------------------------------------------------------------

function drawTags(): void {
  el.tags.innerHTML = getFolders()
    .map((f) => {
      const on = draft.tag === f.id;
      return (
        `<button type="button" class="qtag${on ? ' on' : ''}" data-qtag="${escapeHtml(f.id)}" style="${tagStyle(f.color)}">` +
        `${on ? '' : '<i class="dot"></i>'}${escapeHtml(folderPath(f.id))}</button>`
      );
    })
    .join('');
  fit();
}

function drawStrip(): void {
  el.att.hidden = draft.atts.length === 0;
  el.att.innerHTML = draft.atts
    .map((a, i) => {
      const remove = `<button type="button" class="qx" data-qdrop="${i}" title="${T.qRemove}" aria-label="${T.qRemove}">${iconSvg('x', 's12')}</button>`;
      return a.image
        ? `<span class="qpic"><img src="${escapeHtml(attachmentUrl(a.file))}" alt="">${remove}</span>`
        : `<span class="qfile" title="${escapeHtml(a.name)}">${iconSvg('paperclip', 's12')}<span>${escapeHtml(a.name)}</span>${remove}</span>`;
    })
    .join('');
  fit();
}

/** Asks for the card's height plus its margins whenever it changed. */
function fit(): void {
  requestAnimationFrame(() => {
    const height = outerHeight(el.card);
    if (height === lastHeight) return;
    lastHeight = height;
    void appApi.fitWindow(height).catch(() => undefined);
  });
}

// ---- Files ---------------------------------------------------------------------------------------------------

async function addFiles(files: readonly File[]): Promise<void> {
  for (const file of files) {
    if (file.size > MAX_FILE_BYTES) {
      tip(T.tooBig(file.name));
      continue;
    }
    const name = shownName(file.name);
    tip(T.qAdding(name));
    try {
      const image = file.type.startsWith('image/');
      const stored = await appApi.saveAttachment(file, file.type || 'application/octet-stream', '', image ? '' : file.name);
      draft.atts.push({ file: stored, name, image });
      storeDraft();
      drawStrip();
    } catch (err) {
      tip(T.notSaved(name, errorText(err)));
    }
  }
  editor.focus();
}

/**
 * Takes a stored file out of the card. It belongs to no note yet, so it is dropped at the back end too; a drop
 * that fails is kept in the draft and tried again at the next save.
 */
async function dropAttachment(index: number): Promise<void> {
  const [gone] = draft.atts.splice(index, 1);
  if (!gone) return;
  draft.dropped.push(gone.file);
  storeDraft(false);
  drawStrip();
  editor.focus();
  await dropOwed();
}

/** Drops at the back end the stored files taken out of the card; those that fail stay owed. */
async function dropOwed(): Promise<void> {
  const owed = [...draft.dropped];
  for (const file of owed) {
    try {
      await appApi.dropReminderPic(file);
      draft.dropped = draft.dropped.filter((f) => f !== file);
    } catch {
      // Kept for the next try.
    }
  }
  storeDraft(false);
}

// ---- Saving --------------------------------------------------------------------------------------------------

function resetPage(): void {
  draft = emptyDraft();
  el.title.value = '';
  editor.setValue('');
  void flushDraft();
  drawTags();
  drawStrip();
  tip('');
}

/**
 * Saves the card as a note and binds its stored files to it. The note is made once: when binding fails after the
 * note was saved, the draft remembers that note, and a retry saves into it and binds again instead of making a
 * second one. Answers the saved note's id, or null when nothing was saved.
 */
async function saveNote(): Promise<number | null> {
  if (saving) return null;
  const title = el.title.value;
  const text = editor.value;
  if (nothingToSave(title, text, draft.atts)) {
    editor.focus();
    tip(T.qEmpty);
    return null;
  }
  saving = true;
  try {
    if (draft.dropped.length) await dropOwed();
    const body = noteBody(text, draft.atts);
    // Into the note an earlier, half-done save made, or a new one. The back end saves into that note only while
    // it is alive; when it was deleted meanwhile, it makes a new note and answers that one, so the retry never
    // fails for good and never writes into the trash.
    const done = draft.note;
    const note = await appApi.saveNote(newNote({ id: done?.id ?? 0, uid: done?.uid ?? '', title, body, tag: draft.tag }));
    draft.note = { id: note.id, uid: note.uid };
    storeDraft(false);
    const files = filesToBind(draft, body);
    if (files.length) await appApi.attachFiles(files, note.uid);
    tip(`${iconSvg('check', 's14')}${escapeHtml(T.qSaved(note.title))}`, true);
    return note.id;
  } catch (err) {
    tip(T.qSaveFail(errorText(err)));
    return null;
  } finally {
    saving = false;
  }
}

async function saveAndClose(): Promise<void> {
  if ((await saveNote()) === null) return;
  setTimeout(() => {
    resetPage();
    closeCard();
  }, CLOSE_AFTER_MS);
}

async function toNotebook(): Promise<void> {
  const id = await saveNote();
  if (id === null) return;
  resetPage();
  try {
    await appApi.openMainNav('notes', { noteId: id });
  } catch (err) {
    tip(errorText(err));
    return;
  }
  closeCard();
}

// ---- AI tidy ---------------------------------------------------------------------------------------------------

async function tidy(): Promise<void> {
  const body = editor.value;
  if (body.trim() === '') {
    tip(T.aiEmpty);
    return;
  }
  const ask = await askAiTidy(el.tidy);
  if (ask === null) return;
  const icon = el.tidy.innerHTML;
  el.tidy.innerHTML = spinnerHtml();
  el.tidy.disabled = true;
  tip(T.aiBusy);
  try {
    const answer = await appApi.aiTidyNote(el.title.value, body, ask);
    if (lostMuch(body, answer.body)) {
      tip(T.aiShrunk);
      return;
    }
    const kept = { title: el.title.value, body };
    el.title.value = answer.title;
    editor.setValue(answer.body);
    storeDraft(false);
    tip(`${escapeHtml(T.aiDone)} <button type="button" class="qundo">${escapeHtml(T.aiUndo)}</button>`, true);
    el.tip.querySelector('.qundo')?.addEventListener('click', () => {
      el.title.value = kept.title;
      editor.setValue(kept.body);
      storeDraft(false);
      tip(T.qTidyUndone);
    });
  } catch (err) {
    tip(T.aiFail(errorText(err)));
  } finally {
    el.tidy.innerHTML = icon;
    el.tidy.disabled = false;
  }
}

// ---- Start -----------------------------------------------------------------------------------------------------

async function loadSettings(): Promise<void> {
  const [settings, dir] = await Promise.all([appApi.getSettings().catch(() => null), appApi.attachmentDir().catch(() => '')]);
  setFolders(settings?.note_cats ?? []);
  setAttachmentDir(dir);
  drawTags();
  drawStrip();
}

function fillTexts(): void {
  el.title.placeholder = T.qTitle;
  el.title.setAttribute('aria-label', T.title);
  const iconButton = (b: HTMLButtonElement, icon: Parameters<typeof iconSvg>[0], title: string): void => {
    b.innerHTML = iconSvg(icon, 's16');
    b.title = title;
    b.setAttribute('aria-label', title);
  };
  iconButton(el.tomain, 'notebook-pen', T.qToMain);
  iconButton(el.close, 'x', T.qClose);
  iconButton(el.tidy, 'sparkles', T.qTidy);
  iconButton(el.attach, 'paperclip', T.qAttach);
  el.save.innerHTML = `<span>${T.qSave}</span><kbd>Ctrl ↵</kbd>`;
}

function bind(): void {
  el.title.addEventListener('input', () => storeDraft());
  el.title.addEventListener('keydown', (e) => {
    if ((e.key === 'Enter' && !e.ctrlKey && !e.isComposing) || e.key === 'ArrowDown') {
      e.preventDefault();
      editor.view.dispatch({ selection: { anchor: 0 } });
      editor.focus();
    }
  });
  el.tags.addEventListener('click', (e) => {
    const chip = (e.target as HTMLElement).closest<HTMLElement>('[data-qtag]');
    if (!chip) return;
    const id = chip.dataset['qtag'] ?? null;
    draft.tag = draft.tag === id ? null : id;
    storeDraft();
    drawTags();
  });
  el.att.addEventListener('click', (e) => {
    const x = (e.target as HTMLElement).closest<HTMLElement>('[data-qdrop]');
    if (x) void dropAttachment(Number(x.dataset['qdrop']));
  });
  el.save.addEventListener('click', () => void saveAndClose());
  el.tomain.addEventListener('click', () => void toNotebook());
  el.close.addEventListener('click', closeCard);
  el.attach.addEventListener('click', () => editor.pickFiles(false));
  el.tidy.addEventListener('click', () => void tidy());
  // Ctrl+Enter saves before the editor can take it as its to-do key.
  document.addEventListener(
    'keydown',
    (e) => {
      if (e.key !== 'Enter' || !e.ctrlKey || e.isComposing) return;
      e.preventDefault();
      e.stopPropagation();
      void saveAndClose();
    },
    true,
  );
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !e.defaultPrevented && !document.querySelector('.aiask, .lp-pop')) {
      e.preventDefault();
      closeCard();
    }
  });
  // Files dropped anywhere on the card are added; the editor hands its own drops to `onFiles`.
  el.card.addEventListener('dragover', (e) => {
    if (e.dataTransfer?.types.includes('Files')) e.preventDefault();
  });
  el.card.addEventListener('drop', (e) => {
    if (e.defaultPrevented || !e.dataTransfer?.files.length) return;
    e.preventDefault();
    void addFiles([...e.dataTransfer.files]);
  });
  new ResizeObserver(fit).observe(el.card);
}

async function start(): Promise<void> {
  const q = <E extends HTMLElement>(id: string): E => queryOne<E>(id)!;
  el = {
    card: q('#card'), title: q('#title'), body: q('#body'), att: q('#att'), tags: q('#tags'), tip: q('#tip'),
    tidy: q('#tidy'), attach: q('#attach'), save: q('#save'), tomain: q('#tomain'), close: q('#close'),
  };
  enableFontZoom();
  fillTexts();
  const stored = await appApi.getDraft(QNOTE_DRAFT).catch(() => null);
  draft = readDraft(stored);
  draftSent = stored;
  el.title.value = draft.title;
  editor = createNoteEditor(el.body, draft.body, {
    placeholder: T.qBody,
    onMessage: (text) => tip(text),
    onFiles: (files) => void addFiles(files),
    onChange: () => storeDraft(),
    onEscape: closeCard,
  });
  bind();
  await loadSettings();
  listen('qnote-open', () => {
    void loadSettings();
    editor.focus();
  });
  await painted();
  await appWindow.show().catch(() => undefined);
  await appWindow.setFocus().catch(() => undefined);
  editor.focus();
  if (draft.dropped.length) void dropOwed();
}

if (queryOne('#card')) void start().catch((e: unknown) => console.error('quick note start', e));
