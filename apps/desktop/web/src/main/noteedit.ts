// Editing a note in the notebook's reading pane: the edit pane around the note editor, saving 600 ms after the
// last change (and at once with Ctrl+S), the conflict with a version stored elsewhere (choose one, or leave and
// keep a conflict copy), files stored as attachments, reminders on checklist lines and the AI tidy.
//
// Invariant: `E.editor` exists exactly while `S.editing` is true; `E.note` is the note being edited (a saved note
// or the new-note draft) and `E.base` the title and body it was last known to hold in the store.
import { parseCapture } from '../parse';
import { askReminderTime } from '../catnew';
import { NOTE_TEXTS } from '../notes';
import { lostMuch } from '../md';
import { askAiTidy, createEditorToolbar, createNoteEditor, type CursorKind, type NoteEditor } from '../tidyask';
import {
  appApi, bannerHtml, buttonHtml, errorText, escapeHtml, iconSvg, newNote, newReminder, NOTE_CHANGED, NOTE_GONE, queryOne, spinnerHtml, type Note, type Reminder,
} from '../util';
import { aiOn, S, toast } from './state';
import { rowTime } from './times';

/** Files larger than this are refused. */
export const MAX_FILE_BYTES = 52_428_800;
/** Saving waits this long after the last change. */
export const SAVE_DELAY_MS = 600;

/** What the notebook view does for the editing (set once by the view). */
export const editHooks = {
  /** Draws the reading pane again. */
  redrawPane: (): void => {},
  /** The meta line's markup of a note with the folder chosen here. */
  metaHtml: (_note: Note, _tag: string | null): string => '',
  /**
   * A new note was saved for the first time: it becomes the selected note and, while it is still being edited,
   * the pending edit target; the draft is dropped.
   */
  savedNew: (_note: Note, _editing: boolean): void => {},
  /** The editing was finished: the new-note draft and the pending edit target are dropped. */
  finished: (): void => {},
  /** The note menu ("更多") while editing. */
  noteMenu: (_anchor: HTMLElement): void => {},
  /** The folder menu under the meta line's chip; `choose` gets the chosen folder (null: none). */
  folderMenu: (_anchor: HTMLElement, _current: string | null, _choose: (tag: string | null) => void): void => {},
};

/** The editing state; see the invariant above. */
const E = {
  note: null as Note | null,
  editor: null as NoteEditor | null,
  base: { title: '', body: '' },
  tag: null as string | null,
  dirty: false,
  conflict: null as Note | null,
  /**
   * Files stored during this editing (under the note being edited) whose lines have not reached a save of that
   * note yet: when this side's text ends up in a conflict copy instead, the copy takes the files it refers to.
   */
  heldFiles: [] as string[],
  aiUndo: null as { title: string; body: string } | null,
  shrunk: null as { title: string; body: string } | null,
  timer: 0,
  /** Bumped whenever an editor is made, so that late answers for an older one are dropped. */
  round: 0,
};

export function editingNote(): Note | null {
  return S.editing ? E.note : null;
}

function pane(): HTMLElement | null {
  return queryOne('#nb-doc');
}

function setState(text: string, cls: '' | 'typing' | 'bad' = ''): void {
  const el = queryOne('#ne-state');
  // Typing sets the same state on every key: the bar is only touched when it changes.
  if (!el || (el.textContent === text && el.className === cls)) return;
  el.textContent = text;
  el.className = cls;
}

function titleInput(): HTMLInputElement | null {
  return queryOne<HTMLInputElement>('#ne-title');
}

function currentTitle(): string {
  return titleInput()?.value ?? E.note?.title ?? '';
}

function currentBody(): string {
  return E.editor?.value ?? E.base.body;
}

function markDirty(): void {
  E.dirty = true;
  setState(NOTE_TEXTS.saving, 'typing');
  window.clearTimeout(E.timer);
  E.timer = window.setTimeout(() => void saveNote(), SAVE_DELAY_MS);
}

/** The due text of the not-done reminder of a checklist line of the note, for its chip; null for none. */
function lineReminder(text: string, anyState = false): Reminder | null {
  const uid = E.note?.uid;
  if (!uid) return null;
  return S.reminders.find((r) => r.note_uid === uid && r.todo === text && (anyState || !r.done)) ?? null;
}

/**
 * Starts editing `note` in the pane; `target` puts the cursor (line −1 is the title; the word is selected),
 * `find` makes the editor find the search text. Any editor before is destroyed without saving.
 */
export function startEditing(note: Note, target: { line: number; word: string } | null = null, find = ''): void {
  stopEditor();
  const root = pane();
  if (!root) return;
  E.note = note;
  E.base = { title: note.title, body: note.body };
  E.tag = note.tag;
  E.dirty = false;
  E.conflict = null;
  E.heldFiles = [];
  E.aiUndo = null;
  E.shrunk = null;
  E.round++;
  const saved = note.id !== 0;
  root.innerHTML =
    `<div class="nbdoc-in editing"><div id="ne-bar"><div id="ne-tools"></div><span class="sp"></span><span id="ne-state"></span>` +
    buttonHtml(NOTE_TEXTS.aiButton, { size: 'sm', kind: 'ghost', icon: iconSvg('sparkles', 's14'), data: { ne: 'ai' }, ...(aiOn() ? {} : { cls: 'off', title: NOTE_TEXTS.aiNoKey }) }) +
    (saved ? buttonHtml(NOTE_TEXTS.doneEdit, { size: 'sm', kind: 'pri', title: NOTE_TEXTS.doneTip, data: { ne: 'done' } }) : '') +
    buttonHtml(NOTE_TEXTS.more, { size: 'sm', kind: 'ghost', iconOnly: true, icon: iconSvg('ellipsis', 's16'), data: { ne: 'more' } }) +
    `</div><div id="ne-conf" hidden></div><div id="ne-ai" hidden></div>` +
    `<input id="ne-title" class="ne-title" type="text" autocomplete="off" spellcheck="false" placeholder="${escapeHtml(NOTE_TEXTS.title)}" aria-label="${escapeHtml(NOTE_TEXTS.title)}" value="${escapeHtml(note.title)}">` +
    `<div id="ne-meta"></div><div id="ne-body"></div></div>`;
  setState(saved ? NOTE_TEXTS.autoSave : '');
  drawMeta();
  const body = root.querySelector<HTMLElement>('#ne-body')!;
  const round = E.round;
  let marks: (c: ReadonlySet<CursorKind>) => void = () => {};
  const editor = createNoteEditor(body, note.body, {
    onChange: () => markDirty(),
    onFiles: (files) => void storeFiles(files, round),
    onMessage: (m) => toast(m),
    todoDue: (text) => {
      const r = lineReminder(text);
      return r ? rowTime(r, new Date(), true) || '待办' : null;
    },
    onTodoRemind: (text, anchor) => void lineRemind(text, anchor),
    onTodoToggle: (text, done) => void lineToggled(text, done),
    onRemindText: (text, anchor) => void remindFromText(text, anchor),
    onCursor: (c) => marks(c),
    topMargin: 56,
    onEscape: () => finishEditing(),
  });
  E.editor = editor;
  S.editing = true;
  marks = createEditorToolbar(root.querySelector<HTMLElement>('#ne-tools')!, () => E.editor);

  const title = titleInput()!;
  title.addEventListener('input', () => markDirty());
  title.addEventListener('keydown', (e) => {
    if (e.isComposing) return;
    if (e.key === 'Enter' || e.key === 'ArrowDown') {
      e.preventDefault();
      editor.gotoLine(0);
    } else if (e.key === 'Escape' && saved) {
      e.preventDefault();
      finishEditing();
    }
  });
  root.querySelector('#ne-bar')!.addEventListener('click', (e) => {
    const b = (e.target as Element).closest<HTMLElement>('[data-ne]');
    if (!b) return;
    const act = b.dataset['ne'];
    if (act === 'done') finishEditing();
    else if (act === 'ai') void aiTidy(b as HTMLButtonElement);
    else if (act === 'more') editHooks.noteMenu(b);
  });
  root.querySelector('#ne-conf')!.addEventListener('click', (e) => {
    const b = (e.target as Element).closest<HTMLElement>('[data-cf]');
    if (b?.dataset['cf'] === 'theirs') useTheirs();
    else if (b?.dataset['cf'] === 'mine') void keepMine();
  });
  root.querySelector('#ne-ai')!.addEventListener('click', (e) => {
    const b = (e.target as Element).closest<HTMLElement>('[data-ai]');
    if (b) aiBanner(b.dataset['ai'] ?? '');
  });
  root.querySelector('#ne-meta')!.addEventListener('click', (e) => {
    const chip = (e.target as Element).closest<HTMLElement>('[data-nb="cat"]');
    if (!chip) return;
    e.stopPropagation();
    editHooks.folderMenu(chip, E.tag, (tag) => {
      E.tag = tag;
      drawMeta();
      markDirty();
    });
  });

  if (target && target.line < 0) title.focus();
  else if (target) editor.placeAt(target.line, target.word);
  else if (saved && find.trim() !== '') {
    editor.find(find);
    editor.focus();
  } else if (saved) editor.focus();
  else title.focus();
}

function drawMeta(): void {
  const meta = queryOne('#ne-meta');
  if (meta && E.note) meta.innerHTML = editHooks.metaHtml(E.note, E.tag);
}

/** Destroys the editor without saving anything. */
function stopEditor(): void {
  window.clearTimeout(E.timer);
  E.editor?.destroy();
  E.editor = null;
  S.editing = false;
}

/**
 * Saves the note. Stops at a pending conflict unless forced; a new note with nothing in it is saved only with
 * `even`. A failure keeps the text in the editor and shows the error.
 */
export function saveNote(o: { force?: boolean; even?: boolean } = {}): Promise<Note | null> {
  // One save at a time: a save that starts while another runs sees the store after it.
  const next = saving.then(() => saveOnce(o));
  saving = next.catch(() => null);
  return next;
}

/** The save running now (or the last one). */
let saving: Promise<unknown> = Promise.resolve();
/** New notes (drafts) and what saving them made, so that a later save of the draft updates that note. */
const savedAs = new WeakMap<Note, Note>();

async function saveOnce(o: { force?: boolean; even?: boolean }): Promise<Note | null> {
  window.clearTimeout(E.timer);
  const note = E.note;
  if (!note) return null;
  E.dirty = false;
  if (E.conflict && !o.force) {
    setState(NOTE_TEXTS.pickFirst, 'bad');
    return null;
  }
  const title = currentTitle();
  const body = currentBody();
  const tag = E.tag;
  if (note.id === 0 && title.trim() === '' && body.trim() === '' && !o.even) return null;
  if (note.id !== 0 && title === E.base.title && body === E.base.body && tag === note.tag) {
    setState(NOTE_TEXTS.saved);
    return note;
  }
  // An unforced save of a stored note writes only over the body it started from: the back end compares and writes
  // in one step, so a version saved elsewhere after the look below still opens the conflict.
  const checked = note.id !== 0 && !o.force;
  const baseBody = E.base.body;
  try {
    if (checked) {
      const stored = await appApi.getNote(note.id);
      if (stored && stored.body !== baseBody && E.note === note) {
        openConflict(stored);
        return null;
      }
    }
    const saved = await appApi.saveNote({ ...note, title, body, tag }, checked ? baseBody : null);
    if (note.id === 0) savedAs.set(note, saved);
    // The change event of this very save can come first and have `followStore` put a new object in `E.note` for
    // the same stored note: that note is still the one being edited, and the store now starts from this save.
    const stillEditing = E.note === note || (note.id !== 0 && E.note?.id === note.id);
    if (!stillEditing || E.conflict) return saved;
    E.note = saved;
    E.base = { title: saved.title, body: saved.body };
    E.heldFiles = E.heldFiles.filter((f) => !body.includes(`(att:${f})`));
    if (note.id === 0) editHooks.savedNew(saved, true);
    setState(NOTE_TEXTS.saved);
    return saved;
  } catch (e) {
    if (errorText(e) === NOTE_CHANGED && E.note === note) {
      const stored = await appApi.getNote(note.id).catch(() => null);
      if (stored && E.note === note) {
        openConflict(stored);
        return null;
      }
    }
    const message = await saveFailMessage(e, note.id);
    if (E.note === note && message === NOTE_TEXTS.savedInTrash) {
      // Stored, in the trash: nothing is owed any more.
      E.base = { title, body };
      toast(message);
      setState('');
    } else if (E.note === note) {
      E.dirty = true;
      setState(message, 'bad');
    }
    return null;
  }
}

/**
 * What a failed save says: a note that went to the trash elsewhere took the text there (the back end writes it,
 * then cannot answer the note alive); any other failure is named.
 */
async function saveFailMessage(e: unknown, id: number): Promise<string> {
  const text = errorText(e);
  if (text === NOTE_GONE && id !== 0) {
    const trash = await appApi.listTrash().catch(() => null);
    if (trash?.notes.some((n) => n.id === id)) return NOTE_TEXTS.savedInTrash;
  }
  return NOTE_TEXTS.saveFail(text);
}

function openConflict(stored: Note): void {
  E.conflict = stored;
  setState(NOTE_TEXTS.pickFirst, 'bad');
  const box = queryOne('#ne-conf');
  if (!box) return;
  box.hidden = false;
  box.innerHTML = bannerHtml('warn', {
    title: NOTE_TEXTS.conflict,
    text: '选一版留下；没选就走开的话，这里的另存一条「冲突副本」，两边都不丢。',
    icon: iconSvg('triangle-alert', 's16'),
    actions:
      buttonHtml(NOTE_TEXTS.useTheirs, { size: 'sm', data: { cf: 'theirs' } }) +
      buttonHtml(NOTE_TEXTS.keepMine, { size: 'sm', kind: 'pri', data: { cf: 'mine' } }),
  });
}

function closeConflict(): void {
  E.conflict = null;
  const box = queryOne('#ne-conf');
  if (box) {
    box.hidden = true;
    box.innerHTML = '';
  }
}

function useTheirs(): void {
  const stored = E.conflict;
  if (!stored) return;
  closeConflict();
  E.heldFiles = [];
  E.note = stored;
  E.base = { title: stored.title, body: stored.body };
  E.tag = stored.tag;
  const title = titleInput();
  if (title) title.value = stored.title;
  E.editor?.setValue(stored.body);
  window.clearTimeout(E.timer);
  E.dirty = false;
  drawMeta();
  setState(NOTE_TEXTS.usedTheirs);
}

async function keepMine(): Promise<void> {
  const stored = E.conflict;
  if (!stored) return;
  closeConflict();
  E.base = { title: stored.title, body: stored.body };
  E.note = { ...E.note!, updated_at: stored.updated_at };
  await saveNote({ force: true });
}

/** "完成" or Escape: ends the editing and shows the note read (a new note just redraws the pane). */
export function finishEditing(): void {
  const note = E.note;
  if (!note) return;
  const title = currentTitle();
  const body = currentBody();
  const tag = E.tag;
  void endEditing();
  editHooks.finished();
  if (note.id !== 0) {
    // The read view shows what was typed while the last save is still on its way.
    const i = S.notes.findIndex((n) => n.id === note.id);
    if (i >= 0) S.notes[i] = { ...S.notes[i]!, title, body, tag };
  }
  editHooks.redrawPane();
}

/**
 * Ends the editing: with a conflict pending the text is kept as a conflict copy; else unsaved changes are
 * saved. The editor goes at once; the save finishes in the background.
 */
export async function endEditing(): Promise<void> {
  if (!E.editor) return;
  const note = E.note;
  const title = currentTitle();
  const body = currentBody();
  const tag = E.tag;
  const conflict = E.conflict;
  const held = E.heldFiles;
  stopEditor();
  E.conflict = null;
  E.heldFiles = [];
  if (!note) return;
  /** Saves this side's text as a conflict copy, which takes the files it refers to that no save stored yet. */
  const saveCopy = async (copyTitle: string): Promise<void> => {
    const copy = await appApi.saveNote(newNote({ title: NOTE_TEXTS.conflictCopy(copyTitle), body, tag }));
    const files = held.filter((f) => body.includes(`(att:${f})`));
    if (files.length) await appApi.attachFiles(files, copy.uid);
  };
  // After the save that may be running: it may have made the draft a note, or moved the base on.
  const work = saving.then(async () => {
    const target = savedAs.get(note) ?? note;
    const base = E.note && E.note.id === target.id ? E.base : { title: note.title, body: note.body };
    if (conflict) {
      await saveCopy(title || note.title).catch(() => undefined);
      return;
    }
    // Whatever differs from the stored text is saved, also after a save that failed.
    if (target.id === 0 && title.trim() === '' && body.trim() === '') return;
    if (target.id !== 0 && title === base.title && body === base.body && tag === target.tag) return;
    try {
      if (target.id !== 0) {
        const stored = await appApi.getNote(target.id);
        if (stored && stored.body !== base.body) {
          // Changed elsewhere meanwhile: nothing typed is lost, it becomes a copy beside the stored note.
          await saveCopy(title || target.title);
          return;
        }
      }
      const saved = await appApi.saveNote({ ...target, title, body, tag }, target.id !== 0 ? base.body : null);
      if (target.id === 0) editHooks.savedNew(saved, false);
    } catch (e) {
      if (errorText(e) === NOTE_CHANGED) {
        // Changed elsewhere after the look above, as the back end found at the write: the copy again.
        await saveCopy(title || target.title).catch((copyError: unknown) => toast(NOTE_TEXTS.saveFail(errorText(copyError))));
        return;
      }
      toast(await saveFailMessage(e, target.id));
    }
  });
  saving = work.catch(() => null);
  await work;
}

/** Drops the editing without saving anything (before deleting, converting or opening the note elsewhere). */
export function discardEditing(): void {
  E.dirty = false;
  E.conflict = null;
  stopEditor();
}

/** Ctrl+S: saves at once. */
export function saveNow(): void {
  if (S.editing) void saveNote();
}

/**
 * After the data were loaded again while editing: the pin, the linked reminder and the time follow the store,
 * the folder too unless it was changed here; another version of the text replaces the editor's silently while
 * nothing was typed here, else it opens the conflict. Gives false when the editing had to end.
 */
export function followStore(): boolean {
  const note = E.note;
  if (!note || !E.editor) return false;
  E.editor.refresh();
  refreshAiButton();
  if (note.id === 0) {
    drawMeta();
    return true;
  }
  const stored = S.notes.find((n) => n.id === note.id);
  if (!stored || S.noteWins.includes(note.id)) {
    // Gone (to the trash elsewhere): what was typed and not stored yet is saved into it there, not dropped.
    const typed = E.dirty || currentBody() !== E.base.body || currentTitle() !== E.base.title;
    if (!stored && !typed) discardEditing();
    else void endEditing();
    return false;
  }
  if (E.tag === note.tag) E.tag = stored.tag;
  E.note = { ...note, tag: stored.tag, pinned_at: stored.pinned_at, reminder_id: stored.reminder_id, updated_at: stored.updated_at, uid: stored.uid };
  drawMeta();
  if (E.conflict) return true;
  if (stored.body === E.base.body && stored.title === E.base.title) return true;
  const title = titleInput();
  if (stored.body === E.base.body) {
    if (title && title.value === E.base.title) title.value = stored.title;
    E.base = { ...E.base, title: stored.title };
    return true;
  }
  // The store holds just what the editor has: this editor's own save, whose answer the change event outran. It is
  // where the next save starts from, not another version.
  if (stored.body === currentBody() && stored.title === currentTitle()) {
    E.base = { title: stored.title, body: stored.body };
    return true;
  }
  if (currentBody() === E.base.body && currentTitle() === E.base.title) {
    E.base = { title: stored.title, body: stored.body };
    if (title) title.value = stored.title;
    E.editor.setValue(stored.body);
    window.clearTimeout(E.timer);
    E.dirty = false;
    setState(NOTE_TEXTS.usedTheirs);
    return true;
  }
  openConflict(stored);
  return true;
}

function refreshAiButton(): void {
  const b = queryOne<HTMLElement>('#ne-bar [data-ne="ai"]');
  if (!b) return;
  b.classList.toggle('off', !aiOn());
  if (aiOn()) b.removeAttribute('title');
  else b.title = NOTE_TEXTS.aiNoKey;
}

/**
 * Makes sure the note exists in the store (a new one is saved even when empty); its uid, or null. The save is the
 * ordinary one: a version stored elsewhere meanwhile opens the conflict instead of being written over.
 */
async function ensureSaved(): Promise<string | null> {
  if (E.note && E.note.id !== 0 && !E.dirty) return E.note.uid;
  const saved = await saveNote({ even: true });
  return saved?.uid ?? (E.note && E.note.id !== 0 ? E.note.uid : null);
}

/** Files dropped, pasted or picked: each stored as an attachment of the note and linked at the cursor. */
async function storeFiles(files: readonly File[], round: number): Promise<void> {
  for (const file of files) {
    if (file.size > MAX_FILE_BYTES) {
      toast(NOTE_TEXTS.tooBig(file.name));
      continue;
    }
    try {
      const uid = await ensureSaved();
      if (uid === null) throw new Error(queryOne('#ne-state')?.textContent || '没存上');
      const image = file.type.startsWith('image/');
      const stored = await appApi.saveAttachment(await file.arrayBuffer(), file.type || 'application/octet-stream', uid, image ? '' : file.name);
      if (round !== E.round || !E.editor) return;
      E.heldFiles.push(stored);
      const name = file.name.replace(/[[\]]/g, '_') || '文件';
      E.editor.insertLine(image ? `![](att:${stored})` : `[${name}](att:${stored})`);
    } catch (e) {
      toast(NOTE_TEXTS.notSaved(file.name, errorText(e)));
    }
  }
  E.editor?.focus();
}

/** Sets or changes the reminder of a checklist line. */
async function lineRemind(text: string, anchor: HTMLElement): Promise<void> {
  const existing = lineReminder(text);
  const answer = await askReminderTime({ anchor, title: text, due: existing?.due_at ?? '', canDelete: existing !== null });
  if (answer === null) return;
  try {
    if (answer === 'delete') {
      if (existing) await appApi.deleteReminder(existing.id);
      toast(NOTE_TEXTS.rpDeleted);
      return;
    }
    const uid = E.dirty || E.note?.id === 0 ? await ensureSaved() : (E.note?.uid ?? null);
    if (!uid) return;
    const saved = existing
      ? await appApi.saveReminder({ ...existing, due_at: answer.due, snoozed_until: null, vague: false })
      : await appApi.saveReminder(newReminder({ title: text, note_uid: uid, todo: text, due_at: answer.due }));
    toast(NOTE_TEXTS.rpSaved(rowTime(saved, new Date(), true)));
  } catch (e) {
    toast(NOTE_TEXTS.notDone(errorText(e)));
  }
}

/** A checklist line flipped in the editor: its reminder (without a rule) follows. */
async function lineToggled(text: string, done: boolean): Promise<void> {
  const r = lineReminder(text, true);
  if (!r || (r.repeat && r.repeat.kind !== 'none') || r.done === done) return;
  try {
    await saveNote();
    await appApi.reminderAction(r.id, done ? 'done' : 'undo');
    if (done) toast(NOTE_TEXTS.rpTodoDone);
  } catch (e) {
    toast(NOTE_TEXTS.notDone(errorText(e)));
  }
}

/** "设成提醒" on selected text: a reminder of its own, not tied to the note. */
async function remindFromText(text: string, anchor: HTMLElement): Promise<void> {
  const parsed = parseCapture(text, new Date()).find((i) => i.type === 'reminder');
  const title = parsed && parsed.type === 'reminder' && parsed.title && text.includes(parsed.title) ? parsed.title : text;
  const answer = await askReminderTime({ anchor, title, phrase: text });
  if (answer === null || answer === 'delete') return;
  try {
    if (E.dirty || E.note?.id === 0) await ensureSaved();
    const same = parsed && parsed.type === 'reminder' && parsed.due === answer.due;
    const fields: Partial<Reminder> = { title, due_at: answer.due };
    if (same && parsed.type === 'reminder') {
      Object.assign(fields, { repeat: parsed.repeat ?? null, urgent: parsed.urgent, tag: parsed.tag, detail: parsed.detail });
    }
    const saved = await appApi.saveReminder(newReminder(fields));
    toast(NOTE_TEXTS.rpSaved(rowTime(saved, new Date(), true)));
  } catch (e) {
    toast(NOTE_TEXTS.notDone(errorText(e)));
  }
}

/** Formats the text in the editor (the notebook starts the editing first when needed). */
export function formatNow(): void {
  E.editor?.format();
}

/** The AI tidy of the note being edited. */
export async function aiTidy(button?: HTMLButtonElement | null): Promise<void> {
  const editor = E.editor;
  if (!editor) return;
  const b = button ?? queryOne<HTMLButtonElement>('#ne-bar [data-ne="ai"]');
  if (editor.value.trim() === '') {
    toast(NOTE_TEXTS.aiEmpty);
    return;
  }
  if (!aiOn()) {
    toast(NOTE_TEXTS.aiNoKey);
    return;
  }
  const ask = await askAiTidy(b ?? editor.view.dom);
  if (ask === null) return;
  const html = b?.innerHTML ?? '';
  if (b) {
    b.disabled = true;
    b.innerHTML = `${spinnerHtml()}${escapeHtml(NOTE_TEXTS.aiBusy)}`;
  }
  const banner = queryOne('#ne-ai');
  if (banner) banner.hidden = true;
  const round = E.round;
  const body = editor.value;
  try {
    const answer = await appApi.aiTidyNote(currentTitle(), body, ask);
    if (round !== E.round || !E.editor) return;
    if (lostMuch(body, answer.body)) {
      E.shrunk = answer;
      showAiBanner('warn', NOTE_TEXTS.aiShrunk, NOTE_TEXTS.aiShrunkSub, [
        buttonHtml(NOTE_TEXTS.aiUse, { size: 'sm', kind: 'pri', data: { ai: 'use' } }),
        buttonHtml(NOTE_TEXTS.aiDrop, { size: 'sm', data: { ai: 'drop' } }),
      ]);
    } else applyAi(answer);
  } catch (e) {
    toast(NOTE_TEXTS.aiFail(errorText(e)));
  } finally {
    if (b?.isConnected) {
      b.disabled = false;
      b.innerHTML = html;
    }
  }
}

function showAiBanner(kind: 'ok' | 'warn', title: string, text: string, actions: string[]): void {
  const box = queryOne('#ne-ai');
  if (!box) return;
  box.hidden = false;
  box.innerHTML = bannerHtml(kind, { title, text, icon: iconSvg(kind === 'ok' ? 'circle-check' : 'triangle-alert', 's16'), actions: actions.join('') });
}

function applyAi(answer: { title: string; body: string }): void {
  E.aiUndo = { title: currentTitle(), body: currentBody() };
  E.shrunk = null;
  const title = titleInput();
  if (title) title.value = answer.title;
  E.editor?.setValue(answer.body);
  markDirty();
  showAiBanner('ok', NOTE_TEXTS.aiDone, NOTE_TEXTS.aiDoneSub, [
    buttonHtml(NOTE_TEXTS.aiUndo, { size: 'sm', data: { ai: 'undo' } }),
    buttonHtml('关掉', { size: 'sm', kind: 'ghost', iconOnly: true, icon: iconSvg('x', 's14'), data: { ai: 'close' } }),
  ]);
}

function aiBanner(act: string): void {
  const box = queryOne('#ne-ai');
  const hide = (): void => {
    if (box) {
      box.hidden = true;
      box.innerHTML = '';
    }
  };
  if (act === 'use' && E.shrunk) applyAi(E.shrunk);
  else if (act === 'drop') {
    E.shrunk = null;
    hide();
  } else if (act === 'undo' && E.aiUndo) {
    const title = titleInput();
    if (title) title.value = E.aiUndo.title;
    E.editor?.setValue(E.aiUndo.body);
    E.aiUndo = null;
    markDirty();
    hide();
  } else if (act === 'close') hide();
}
