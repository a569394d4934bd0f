// The main page's one state record, the hooks by which its parts call one another (set once at start, so the
// parts need not import each other in a circle), and the toast.
import {
  errorText, mascotOn, queryOne, toastHtml, type AttachmentEntry, type Checklist, type FocusStatus, type InboxItem,
  type Note, type Reminder, type Settings, type SyncStatus, type TermsDoc, type UpdateState,
} from '../util';
import type { SmartResult } from '../parse';

export type View = 'today' | 'reminders' | 'notes' | 'otp' | 'settings' | 'trash';
export const VIEWS: readonly View[] = ['today', 'reminders', 'notes', 'otp', 'settings', 'trash'];

/**
 * The page state. Invariants: `reminders` and `notes` are the last lists the back end gave (live records only);
 * `picked` holds only ids of listed reminders; `drawerId` is the reminder the open drawer shows, else null.
 */
export const S = {
  reminders: [] as Reminder[],
  notes: [] as Note[],
  trash: { reminders: [] as Reminder[], notes: [] as Note[], otps: [] as unknown[] },
  inbox: [] as InboxItem[],
  devices: [] as { uid: string; name: string; me: boolean }[],
  atts: new Map<string, AttachmentEntry>(),
  settings: null as Settings | null,
  sync: null as SyncStatus | null,
  focus: null as FocusStatus | null,
  update: null as UpdateState | null,
  terms: null as { terms: TermsDoc; privacy: TermsDoc; sync_terms: TermsDoc } | null,
  hotkey: null as string | null,
  checklist: null as Checklist | null,
  view: 'today' as View,
  rMode: 'todo' as 'todo' | 'cycle' | 'done',
  rTag: null as string | null,
  noteWins: [] as number[],
  parsed: null as SmartResult | null,
  parsing: false,
  dismissed: new Set<string>(),
  /** Selected reminder rows and the anchor of a Shift range. */
  picked: new Set<number>(),
  anchor: null as number | null,
  drawerId: null as number | null,
  /** Not-done ids at the last drawing of the reminder list; null before the first. */
  seen: null as Set<number> | null,
  /** Ids to flash at the next drawing. */
  fresh: new Set<number>(),
  /** The notebook's search text, selected note and folder filter ("all", "none" or a folder id). */
  q: '',
  noteId: null as number | null,
  nCat: 'all' as string,
  /** A note is open in the editor. */
  editing: false,
};

/** What the parts offer each other; main.ts fills them in at start. */
export const hooks = {
  go: (_view: View): void => {},
  renderSidebar: (): void => {},
  reload: async (): Promise<void> => {},
  openView: (_r: Reminder): void => {},
  openEdit: (_r: Reminder, _o: EditOptions = {}): void => {},
  openNoteDraft: (_item: NoteDraft, _done: (item: NoteDraft) => void): void => {},
  openNote: (_id: number, _find = ''): void => {},
  /** Starts a new note in the notebook. */
  newNote: (): void => {},
  showUndated: (): void => {},
  loadOtp: async (): Promise<void> => {},
  openOtpAdd: (_secret: string): void => {},
  /** Redraws every view. */
  renderAll: (): void => {},
  /** Redraws the banner and the update rows of the settings. */
  renderUpdate: (): void => {},
  /** A view was switched to (the settings and the trash draw themselves then). */
  viewShown: (_view: View): void => {},
  /** Opens the settings at a section and row. */
  openSettings: (_sec: string, _row = ''): void => {},
  /** Shows the release notes of the offered version. */
  releaseNotes: (): void => {},
  /** The notebook is drawn (when its view is shown) and left (its editing ends). */
  drawNotes: (): void => {},
  leaveNotes: (): void => {},
};

/** Options of the edit drawer: in draft mode the edited reminder goes to `draft` instead of being saved. */
export interface EditOptions {
  draft?: (r: Reminder) => void;
  afterSave?: (r: Reminder) => void;
}

/** A note item of the capture preview, as the note draft drawer edits it. */
export interface NoteDraft {
  type: 'note';
  title: string;
  body: string;
  tag: string | null;
  link: boolean;
}

const TOAST_UNDO_MS = 5000;
const TOAST_PLAIN_MS = 2400;
let toastTimer: ReturnType<typeof setTimeout> | undefined;

/** Shows a toast; with an undo action a "撤销" button runs it (its failure toasted) and the toast stays 5 s. */
export function toast(text: string, undo?: () => Promise<unknown>): void {
  const el = queryOne('#toast');
  if (!el) return;
  clearTimeout(toastTimer);
  el.innerHTML = toastHtml(text, { plain: !mascotOn(), ...(undo ? { undo: '撤销' } : {}) });
  el.hidden = false;
  const hide = (): void => {
    el.hidden = true;
    el.innerHTML = '';
  };
  toastTimer = setTimeout(hide, undo ? TOAST_UNDO_MS : TOAST_PLAIN_MS);
  const button = el.querySelector<HTMLButtonElement>('.undo');
  if (button && undo) {
    button.addEventListener('click', () => {
      clearTimeout(toastTimer);
      hide();
      undo().catch((e: unknown) => toast(errorText(e)));
    });
  }
}

/** Runs a command and toasts its failure; answers null on failure. */
export async function tryToast<T>(work: Promise<T>): Promise<T | null> {
  try {
    return await work;
  } catch (e) {
    toast(errorText(e));
    return null;
  }
}

/** Runs a command that answers nothing and toasts its failure; answers whether it succeeded. */
export async function attempt(work: Promise<unknown>): Promise<boolean> {
  try {
    await work;
    return true;
  } catch (e) {
    toast(errorText(e));
    return false;
  }
}

/** The known devices as the parser takes them. */
export function deviceList(): { uid: string; name: string }[] {
  return S.devices.map((d) => ({ uid: d.uid, name: d.name }));
}

/** The linked note of a reminder: the note of its `note_uid`, else the note that points at it. */
export function linkedNote(r: Reminder): Note | null {
  if (r.note_uid) {
    const byUid = S.notes.find((n) => n.uid === r.note_uid);
    if (byUid) return byUid;
  }
  return S.notes.find((n) => n.reminder_id === r.id) ?? null;
}

/** Whether the settings say the AI may read captures. */
export function aiOn(): boolean {
  const s = S.settings as (Settings & { ai_key?: string }) | null;
  return !!s && typeof s.ai_key === 'string' && s.ai_key.trim() !== '';
}

