// The quick box page (flash.html): one input line over whatever the user is doing. A sentence and Enter capture a
// reminder, a to-do or a note (with pasted pictures); a program's name opens it, "?" searches reminders and notes,
// "f " searches files, a sum is calculated, a web key searches the web and the two-factor words list the codes;
// a pasted two-factor link, secret or QR picture adds codes; the saved card offers undo.
// The page lives as long as its window: every opening resets it, every closing hides the window.
import {
  appApi, appWindow, applyLookFromSettings, copyText, openMenu, type MenuItem, errorText, escapeHtml, iconSvg, isRepeating, kbdHtml, listen,
  mascotOn, newNote, parseDateTime, queryOne, setFolders, setTags, spinnerHtml, effectiveDue, timeOf, type CommandAnswers,
  type FileHit, type LauncherConfig, type LauncherEntry, type NewOtp, type Note, type OtpFound, type OtpItem, type Reminder,
  type Settings,
} from './util';
import { parseCapture, type CaptureItem, type Device } from './parse';
import { LAUNCHER_UNREAD, NO_LAUNCHER, bytesKey, captureAndSave, newCaptureProgress, pastedPictures, undoCapture, type CaptureProgress, type CaptureResult } from './quick';
import { countdownRing, groupCode, isOtpWord, letterBadge, matchWebKey, otpMatches, sortOtps, type WebKey } from './otp';
import {
  EMPTY_STATS, entryIcon, entrySubtitle, highlightName, homeEntries, kindLabel, rankEntries, shortName, visibleEntries,
  type LauncherStats,
} from './quick';
import './md';
import { drawMascot, mascotHead } from './mascot';
import { cardWhenText } from './cards';
import {
  PICTURE_LIMIT, canRunElevated, captureRows, cleanText, hasLocation, distanceText, footerHints, nextReminder, noteSub, previewOf, reminderSub,
  savedLines, searchRows, titleMatches, type Row,
} from './flash/rows';
import {
  FILE_WAIT_MS, OTP_ROWS, calcOf, fileEngineLine, fileIconName, fileQuery, fileSub, markWords, otpLeft, otpSub,
  withThousands,
} from './flash/results';
import {
  RECOVERY_LINE, addRowText, addStep, addedCode, addedLines, looksLikeOtp, offeredFound, recoveryNoteTitle,
} from './flash/otpadd';

type FileAnswer = CommandAnswers['file_search'];

/** Entries in one row of the home grid. */
const GRID_COLUMNS = 8;
/** Entries the frequently used set holds at most. */
const MAX_PINS = 12;
/** Characters an alias may have. */
const ALIAS_LIMIT = 20;

/** The saved card stays this long; twice when the AI did not answer, three times after a failed undo. */
const SAVED_MS = 1500;

interface Picture {
  bytes: Uint8Array<ArrayBuffer>;
  mime: string;
  url: string;
  key: string;
}

type Origin = 'typed' | 'picked' | 'kept' | null;
type Mode = 'home' | 'search' | 'file' | 'capture' | 'pictures' | 'otp' | 'web';

/**
 * The page's state. Invariants: `generation` rises with every reset, and an answer that started under another
 * generation is not used; `busy` is true exactly while a capture is being saved; `saved` is set exactly while the
 * saved card shows; `pictures` holds at most PICTURE_LIMIT entries, each URL alive until it is released.
 */
const state = {
  origin: null as Origin,
  prefilled: false,
  rows: [] as Row[],
  /** The input's text when the rows were last drawn. */
  drawnText: '',
  selected: 0,
  arrowPicked: false,
  vague: false,
  mode: 'home' as Mode,
  pictures: [] as Picture[],
  busy: false,
  /** The card shown in place of the box; `result` is the capture that undo takes back, null for a plain notice. */
  saved: null as { result: CaptureResult | null; text: string } | null,
  /** While the added card shows: the codes added and the one entry its copy button copies (null: several). */
  added: null as { sent: NewOtp[]; id: number | null } | null,
  /** True while recognised codes are being added (a second Enter waits for the first). */
  adding: false,
  /** The last text sent to recognition and its answer (null until it arrives, and when it holds no codes). */
  textCode: null as { text: string; found: OtpFound | null } | null,
  /** Pictures holding two-factor QR codes, by their fingerprint; forgotten with the picture. */
  pictureCodes: new Map<string, OtpFound>(),
  savedTimer: null as ReturnType<typeof setTimeout> | null,
  generation: 0,
  keptText: null as string | null,
  keptPictures: null as Picture[] | null,
  settings: null as Settings | null,
  devices: [] as Device[],
  me: null as string | null,
  reminders: [] as Reminder[],
  notes: null as Note[] | null,
  notesLoading: null as Promise<void> | null,
  items: [] as CaptureItem[],
  /**
   * The capture that failed half-way, kept across closings: a retry of the same text, mode and pictures goes on
   * from what it stored; another capture first takes back what it stored.
   */
  pending: null as { key: string; progress: CaptureProgress } | null,
  open: false,
  /**
   * The back end has said that the window got the keyboard focus since the box last opened. Only a loss after that
   * closes the box: the loss of an earlier showing, told late (the desktop's notices lag on a busy machine), comes
   * before the focus of this one on the same stream.
   */
  focused: false,
  lastHeight: 0,
  /** The first row is a program the text names with confidence (the space bar may open it). */
  confidentTop: false,
  entries: [] as LauncherEntry[],
  stats: EMPTY_STATS as LauncherStats,
  /** The codes with the page's time of the fetch (`performance.now()`). */
  otps: [] as OtpItem[],
  otpFetched: 0,
  /** Opened by the two-factor shortcut: the text filters the codes. Lasts until the next reset. */
  otpMode: false,
  /** The home grid's entries (recent first, then pins), its rows as entry indexes, and the selection (-1: none). */
  grid: [] as LauncherEntry[],
  gridRows: [] as number[][],
  gridSel: -1,
  /**
   * File search: the query waiting for its timer, the number of the newest search started (only its answer is
   * used) and the latest answer with its query.
   */
  file: {
    wanted: null as string | null,
    timer: null as ReturnType<typeof setTimeout> | null,
    seq: 0,
    last: null as { query: string; answer: FileAnswer } | null,
    /** The private index is being built from the box's information line. */
    building: false,
  },
  drag: { on: false, moved: false, windowEnds: 0, endTimer: null as ReturnType<typeof setTimeout> | null, moveTimer: null as ReturnType<typeof setTimeout> | null },
};

const el = {
  stage: queryOne('#stage')!,
  card: queryOne('#card')!,
  who: queryOne('#who')!,
  inp: queryOne<HTMLInputElement>('#inp')!,
  mode: queryOne('#mode')!,
  qset: queryOne<HTMLButtonElement>('#qset')!,
  pics: queryOne('#pics')!,
  msg: queryOne('#msg')!,
  body: queryOne('#body')!,
  res: queryOne('#res')!,
  ft: queryOne('#ft')!,
  saved: queryOne('#saved')!,
  menu: queryOne('#menu')!,
};

// ---- Settings and data ------------------------------------------------------------------------------------

const aiOn = (): boolean => !!state.settings?.ai_key;
const webKeys = (): WebKey[] => (state.settings?.web_keys as WebKey[] | undefined) ?? [];
const launcherConfig = (): LauncherConfig => state.settings?.launcher ?? NO_LAUNCHER;
const visible = (): LauncherEntry[] => visibleEntries(state.entries, launcherConfig());

function loadEntries(): void {
  void appApi
    .launcherList()
    .catch(() => [] as LauncherEntry[])
    .then((entries) => {
      state.entries = entries;
      render();
    });
}

async function loadOtps(): Promise<void> {
  const list = await appApi.listOtps().catch(() => null);
  state.otps = list?.items ?? [];
  state.otpFetched = performance.now();
}

/** Takes settings just read; a failed read (null) keeps the ones read before, the launcher record among them. */
function applySettings(s: Settings | null): void {
  if (!s) return;
  state.settings = s;
  applyLookFromSettings(s);
  setTags(s.tags);
  setFolders(s.note_cats);
}

function loadNotes(): void {
  if (state.notes || state.notesLoading) return;
  const generation = state.generation;
  state.notesLoading = appApi
    .listNotes()
    .catch(() => [] as Note[])
    .then((notes) => {
      if (generation !== state.generation) return;
      state.notes = notes;
      state.notesLoading = null;
      render();
    });
}

// ---- Banner, height -----------------------------------------------------------------------------------------

/** What the banner's button does, while the banner shows one. */
let bannerAction: (() => void) | null = null;

function banner(kind: 'ok' | 'err' | null, text = '', action?: { label: string; run: () => void }): void {
  bannerAction = null;
  if (!kind || !text) {
    el.msg.hidden = true;
    el.msg.innerHTML = '';
    return;
  }
  bannerAction = action?.run ?? null;
  el.msg.className = `banner ${kind}`;
  el.msg.innerHTML =
    `${iconSvg(kind === 'ok' ? 'circle-check' : 'circle-alert', 's16')}<div>${escapeHtml(text)}</div>` +
    (action ? `<button type="button" class="linkbtn" id="msgact">${escapeHtml(action.label)}</button>` : '');
  el.msg.hidden = false;
}

function fitSoon(): void {
  requestAnimationFrame(() => {
    let height = el.stage.getBoundingClientRect().height;
    if (!el.menu.hidden) height = Math.max(height, el.menu.getBoundingClientRect().bottom + 16);
    const h = Math.ceil(height);
    if (h !== state.lastHeight) {
      state.lastHeight = h;
      void appApi.fitWindow(h).catch(() => {});
    }
  });
}

// ---- Rendering ----------------------------------------------------------------------------------------------

function setModeChip(mode: Mode, web: string | null): void {
  const chips: Partial<Record<Mode, string>> = {
    otp: `${iconSvg('shield', 's16')}<span>2FA</span>`,
    search: `${iconSvg('search', 's16')}<span>搜索</span>`,
    file: `${iconSvg('folder', 's16')}<span>搜文件</span>`,
  };
  const html = chips[mode] ?? (web !== null ? `${iconSvg('globe', 's16')}<span>${escapeHtml(web)}</span>` : '');
  el.mode.innerHTML = html;
  el.mode.hidden = html === '';
}

/** The key shown at a row's right: Enter on the selected row, "Tab" on the alternatives, else "Alt {n}" for 1-9. */
function keyLabel(i: number): string {
  if (i === state.selected) return '↵';
  if (i >= 9) return '';
  const kind = state.rows[i]?.kind;
  return kind === 'only' || kind === 'astodo' ? 'Tab' : `Alt ${i + 1}`;
}

function rowHtml(row: Row, i: number, text: string, query: string | null): string {
  const now = new Date();
  let icon = '';
  let title = '';
  let sub = '';
  let extra = '';
  let right = '';
  let tall = false;
  if (row.kind === 'rec') {
    const p = previewOf(text, state.items, state.devices, aiOn(), now);
    icon = iconSvg(p.icon);
    title = escapeHtml(p.title);
    sub = p.parts.map((part, n) => (n === p.bold ? `<b>${escapeHtml(part)}</b>` : escapeHtml(part))).join(' · ');
    if (p.guess) {
      tall = true;
      extra = `<span class="guess">${iconSvg('circle-help', 's16')}${escapeHtml(`${p.guess}，接着补一句就行`)}</span>`;
    }
  } else if (row.kind === 'only' || row.kind === 'astodo') {
    const noText = text === '';
    icon = iconSvg(row.kind === 'only' ? 'notebook-pen' : 'circle-check');
    title = escapeHtml(noText ? '存成笔记' : row.kind === 'only' ? '只记成笔记' : '记成待办');
    sub = escapeHtml(noText ? '还没写字：图片存成一条笔记；写一句话，就是带着这些图的待办' : row.kind === 'only' ? '笔记' : '待办');
  } else if (row.kind === 'rem') {
    const r = row.reminder;
    const todo = r.due_at.startsWith('9999-');
    icon = iconSvg(todo ? 'circle-check' : isRepeating(r.repeat) ? 'repeat' : 'bell');
    title = escapeHtml(r.title);
    sub = escapeHtml(reminderSub(r, now));
  } else if (row.kind === 'note') {
    icon = iconSvg('file-text');
    title = escapeHtml(row.note.title || '空白笔记');
    sub = escapeHtml(noteSub(row.note, query));
  } else if (row.kind === 'app') {
    const { entry, reason } = row.ranked;
    icon = entryIcon(entry);
    title = highlightName(entry, text);
    const showPath = entry.missing || entry.kind === 'folder' || entry.kind === 'file' || entry.kind === 'link';
    sub = escapeHtml([kindLabel(entry), reason, showPath ? entrySubtitle(entry) : ''].filter((p) => p !== '').join(' · '));
  } else if (row.kind === 'file') {
    icon = iconSvg(fileIconName(row.hit));
    title = markWords(row.hit.name, (query ?? '').split(/\s+/));
    sub = escapeHtml(fileSub(row.hit));
  } else if (row.kind === 'calc') {
    tall = true;
    icon = iconSvg('calculator');
    title = escapeHtml(row.value === null ? '算不了' : `= ${withThousands(row.value)}`);
    sub = escapeHtml(row.expr);
  } else if (row.kind === 'web') {
    icon = iconSvg('globe');
    title = escapeHtml(`用${row.match.key.name}搜：${row.match.query || '……'}`);
    sub = escapeHtml(row.match.query ? '在浏览器里打开' : '打开网站首页');
  } else if (row.kind === 'otp') {
    const left = otpLeft(row.item, performance.now() - state.otpFetched);
    const said = otpSub(row.item, left);
    icon = letterBadge(row.item.name);
    title = `${markWords(row.item.name, [text])}${row.item.acct ? ` <small class="acct">${escapeHtml(row.item.acct)}</small>` : ''}`;
    sub = escapeHtml(said.text);
    right = `<span class="code${said.soon ? ' soon' : ''}">${escapeHtml(groupCode(row.item.code))}</span>${countdownRing(left, row.item.period)}`;
  } else if (row.kind === 'otpadd') {
    const said = addRowText(row.found);
    icon = iconSvg(row.found.bare ? 'key-round' : 'shield-plus');
    title = escapeHtml(said.title);
    sub = escapeHtml(said.sub);
    if (said.code) right = `<span class="code">${escapeHtml(groupCode(said.code))}</span>`;
  }
  const sel = i === state.selected;
  const key = keyLabel(i);
  const done = (row.kind === 'rem' && row.reminder.done) || (row.kind === 'app' && row.ranked.entry.missing) ? ' done' : '';
  return (
    `<div class="row ${row.kind}${tall ? ' tall' : ''}${done}" id="r${i}" role="option" aria-selected="${sel}" data-i="${i}">` +
    `<span class="ic">${icon}</span><span class="t"><span class="tt">${title}</span><small${row.kind === 'otp' && sub.startsWith('还剩') ? ' class="soon"' : ''}>${sub}</small>${extra}</span>${right}` +
    `${key ? `<span class="key">${escapeHtml(key)}</span>` : ''}</div>`
  );
}

function footer(): void {
  const mode =
    state.otpMode ? 'otp'
    : state.mode === 'home' || state.mode === 'search' || state.mode === 'file' ? state.mode
    : 'capture';
  const engine = state.file.last?.answer.engine;
  const hints = footerHints(mode, state.rows, state.selected, state.vague, {
    otpPaste: state.otpMode && !!state.settings?.otp_paste,
    gridCount: state.grid.length,
    everything: engine === 'everything' || engine === 'mine',
    prefilled: state.prefilled && el.inp.value !== '',
  });
  el.ft.innerHTML = hints
    .map((h) => `<span class="hint">${h.keys.map(kbdHtml).join('')}<span>${escapeHtml(h.label)}</span></span>`)
    .join('');
  el.ft.hidden = hints.length === 0;
}

/** The home grid: recent entries from the first row on, the pins from a fresh row; labelled when both show. */
function gridHtml(): string {
  const pinRows = Math.min(3, Math.max(1, state.settings?.pin_rows ?? 1));
  const { pins, list } = homeEntries(visible(), launcherConfig(), state.stats, GRID_COLUMNS * pinRows);
  state.grid = [...list, ...pins];
  state.gridRows = [];
  if (state.grid.length === 0) return '';
  const group = (from: number, count: number, label: string | null): string => {
    let html = label ? `<div class="glabel">${escapeHtml(label)}</div>` : '';
    for (let start = from; start < from + count; start += GRID_COLUMNS) {
      const row: number[] = [];
      for (let i = start; i < Math.min(from + count, start + GRID_COLUMNS); i++) row.push(i);
      state.gridRows.push(row);
      html += `<div class="grid">${row
        .map((i) => {
          const e = state.grid[i]!;
          const sel = i === state.gridSel ? ' sel' : '';
          return `<button type="button" class="gi${sel}" data-g="${i}" title="${escapeHtml(e.name)}">${entryIcon(e, 'lic big')}<span>${escapeHtml(shortName(e.name))}</span></button>`;
        })
        .join('')}</div>`;
    }
    return html;
  };
  const both = list.length > 0 && pins.length > 0;
  return group(0, list.length, both ? '最近用过' : null) + group(list.length, pins.length, both ? '常用' : null);
}

function homeHtml(): string {
  const now = new Date();
  const grid = gridHtml();
  const next = nextReminder(state.reminders, state.me, now);
  if (!next) return grid;
  const at = parseDateTime(effectiveDue(next))!;
  const sameDay = at.toDateString() === now.toDateString();
  const when = sameDay ? timeOf(effectiveDue(next)) : cardWhenText(at, now);
  return (
    grid +
    `<button type="button" class="nextrem" data-id="${next.id}">${iconSvg('bell', 's16')}<span>下一条：</span>` +
    `<b>${escapeHtml(when)}</b><span class="t">${escapeHtml(next.title)}</span>` +
    `${sameDay ? `<em>${escapeHtml(distanceText(at, now))}</em>` : ''}</button>`
  );
}

/** The codes for a text: all of them sorted for an empty text, else those whose name or account holds it. */
function otpRows(text: string, limit = Infinity): Row[] {
  return sortOtps(state.otps)
    .filter((item) => text === '' || otpMatches(item, text))
    .slice(0, limit)
    .map((item): Row => ({ kind: 'otp', item }));
}

function otpEmptyHtml(text: string): string {
  const said = state.otps.length > 0 ? `没有叫「${text}」的 2FA` : '还没有 2FA：截下网站给的二维码，粘到快捷框里就能加';
  return `<div class="empty"><span>${escapeHtml(said)}</span></div>`;
}

/** Starts the file search for `query` 150 ms after the last change; only the newest search's answer is kept. */
function scheduleFileSearch(query: string): void {
  if (state.file.wanted === query) return;
  if (state.file.timer) clearTimeout(state.file.timer);
  state.file.wanted = query;
  state.file.timer = setTimeout(() => {
    state.file.timer = null;
    const seq = ++state.file.seq;
    const generation = state.generation;
    appApi
      .fileSearch(query)
      .then((answer) => {
        if (seq !== state.file.seq || generation !== state.generation) return;
        state.file.wanted = null;
        state.file.last = { query, answer };
        if (fileQuery(el.inp.value) === query) render();
      })
      .catch(() => {
        if (seq === state.file.seq) state.file.wanted = null;
      });
  }, FILE_WAIT_MS);
}

/** The file mode's rows, or the body that stands in for them. */
function fileMode(query: string): { rows: Row[]; body: string; prefix: string } {
  if (query === '') {
    return { rows: [], body: `<div class="empty"><span>${escapeHtml('打文件名，比如「f 合同」；用 plocate 时也能写 *.pdf、*.docx 合同')}</span></div>`, prefix: '' };
  }
  const last = state.file.last;
  if (last?.query !== query) scheduleFileSearch(query);
  if (!last) return { rows: [], body: `<div class="empty"><span>正在找…</span></div>`, prefix: '' };
  const line = fileEngineLine(last.answer.engine, last.answer.idle);
  const prefix = line
    ? `<div class="fline">${escapeHtml(line.text)}${line.links.map((l) => ` <button type="button" class="linkbtn" data-act="${l.act}">${escapeHtml(l.link)}</button>`).join('')}</div>`
    : '';
  const rows = last.answer.hits.map((hit): Row => ({ kind: 'file', hit }));
  if (rows.length === 0 && last.query === query) {
    return { rows, body: `${prefix}<div class="empty"><span class="cat mascot" aria-hidden="true"></span><span>没找到这个名字的文件</span></div>`, prefix: '' };
  }
  return { rows, body: '', prefix };
}

/** Sends a text that looks like a two-factor link or secret to recognition once; the answer counts while the text stays. */
function recognizeText(text: string): void {
  const asked = { text, found: null as OtpFound | null };
  state.textCode = asked;
  appApi.otpRecognize(text).then(
    (found) => {
      if (state.textCode !== asked) return;
      asked.found = found;
      if (found && state.open && el.inp.value.trim() === text) render();
    },
    () => {},
  );
}

/** The recognised codes of the pictures in the strip, in its order (undefined for a picture without any). */
function pictureFounds(): (OtpFound | undefined)[] {
  return state.pictures.map((p) => state.pictureCodes.get(p.key));
}

/** Decides the rows for the text and draws the body; nothing while saving or while the saved card shows. */
function render(): void {
  if (state.busy || state.saved) return;
  // A row's menu stays open while only what lies behind the rows is read again (the programs, notes or codes,
  // which change in the background); a new text closes it.
  if (el.inp.value !== state.drawnText) closeMenu();
  state.drawnText = el.inp.value;
  const raw = el.inp.value;
  const text = raw.trim();
  state.vague = false;
  state.items = [];
  state.confidentTop = false;
  let rows: Row[] = [];
  let body = '';
  let prefix = '';
  let query: string | null = null;
  const web = text ? matchWebKey(raw, webKeys()) : null;
  const chip = state.otpMode ? 'otp' : /^[?？]/.test(text) ? 'search' : fileQuery(raw) !== null ? 'file' : 'home';
  setModeChip(chip, web ? web.key.name : null);
  if (text || state.pictures.length > 0) state.gridSel = -1;
  if (state.otpMode) {
    state.mode = 'otp';
    rows = otpRows(text);
    if (!rows.length) body = otpEmptyHtml(text);
  } else if (!text && state.pictures.length > 0) {
    state.mode = 'pictures';
    const found = offeredFound(null, pictureFounds());
    rows = [...(found ? [{ kind: 'otpadd', found } as const] : []), { kind: 'only' }];
  } else if (!text) {
    state.mode = 'home';
    body = homeHtml();
  } else if (isOtpWord(text)) {
    state.mode = 'otp';
    rows = otpRows('');
    if (!rows.length) body = otpEmptyHtml(text);
  } else {
    loadNotes();
    if (looksLikeOtp(text) && state.textCode?.text !== text) recognizeText(text);
    const fq = fileQuery(raw);
    if (/^[?？]/.test(text)) {
      state.mode = 'search';
      query = text.slice(1).trim();
      rows = query ? searchRows(query, state.reminders, state.notes ?? []) : [];
      if (!rows.length) {
        let said = '正在找…';
        if (state.notes !== null) said = !query ? '打要找的字，待办和笔记一起搜' : mascotOn() ? '没找到呀，换个说法试试？' : '没有找到，换个说法试试。';
        const cat = query && state.notes !== null ? '<span class="cat mascot" aria-hidden="true"></span>' : '';
        body = `<div class="empty">${cat}<span>${escapeHtml(said)}</span></div>`;
      }
    } else if (fq !== null) {
      state.mode = 'file';
      query = fq;
      ({ rows, body, prefix } = fileMode(fq));
    } else {
      state.mode = web ? 'web' : 'capture';
      state.items = parseCapture(text, new Date(), state.devices);
      const config = launcherConfig();
      const programs = web ? [] : rankEntries(text, visible(), config, state.stats, 6);
      const decided = captureRows(text, state.items, titleMatches(text, state.reminders, state.notes ?? []), programs);
      state.vague = decided.vague;
      if (web) {
        rows = [{ kind: 'web', match: web }, ...decided.rows.filter((r) => r.kind === 'rec')];
      } else {
        rows = decided.rows;
        const calc = state.settings?.calc !== false && !decided.timed ? calcOf(text) : null;
        if (calc) rows = [{ kind: 'calc', ...calc }, ...rows.filter((r) => r.kind !== 'only' && r.kind !== 'astodo')];
        if (!decided.sentenceLike && [...text].length >= 2) rows = [...otpRows(text, OTP_ROWS), ...rows];
        const found = offeredFound(state.textCode?.text === text ? state.textCode.found : null, pictureFounds());
        if (found) rows = [{ kind: 'otpadd', found }, ...rows];
        state.confidentTop = decided.confidentTop && rows[0]?.kind === 'app';
      }
    }
  }
  state.rows = rows;
  state.selected = Math.min(state.selected, Math.max(0, rows.length - 1));
  if (rows.length) {
    el.res.innerHTML = prefix + rows.map((r, i) => rowHtml(r, i, state.mode === 'pictures' ? '' : text, query)).join('');
    el.body.hidden = false;
    el.res.hidden = false;
  } else {
    el.res.innerHTML = body;
    el.res.hidden = body === '';
    el.body.hidden = body === '';
  }
  const slot = el.res.querySelector<HTMLElement>('.cat.mascot');
  if (slot) drawMascot(slot, 'normal');
  markSelected();
  footer();
  fitSoon();
}

function markSelected(): void {
  el.res.querySelectorAll<HTMLElement>('.row').forEach((r) => {
    const on = Number(r.dataset.i) === state.selected;
    r.setAttribute('aria-selected', String(on));
    r.classList.toggle('sel', on);
    const key = r.querySelector('.key');
    if (key) key.textContent = keyLabel(Number(r.dataset.i));
    if (on) r.scrollIntoView({ block: 'nearest' });
  });
  if (state.rows.length) el.inp.setAttribute('aria-activedescendant', `r${state.selected}`);
  else el.inp.removeAttribute('aria-activedescendant');
  el.inp.setAttribute('aria-expanded', String(state.rows.length > 0));
}

function select(i: number): void {
  state.selected = i;
  markSelected();
  footer();
}

// ---- Pictures -------------------------------------------------------------------------------------------------

function drawPictures(): void {
  if (state.pictures.length === 0) {
    el.pics.hidden = true;
    el.pics.innerHTML = '';
    return;
  }
  el.pics.hidden = false;
  el.pics.innerHTML =
    state.pictures
      .map((p, i) => `<span class="pic"><img src="${escapeHtml(p.url)}" alt="" width="64" height="44"><button type="button" class="rm" data-rm="${i}" title="不要这张图" aria-label="不要这张图">${iconSvg('x', 's16')}</button></span>`)
      .join('') +
    `<span class="note">${pictureFounds().some((f) => f !== undefined) ? '认出来是 2FA 二维码：回车加进 2FA，不存成笔记' : '回车时图片跟着这句话：记成待办就挂在待办上，记成笔记就放进笔记'}</span>`;
}

function releasePictures(list: readonly Picture[]): void {
  for (const p of list) {
    URL.revokeObjectURL(p.url);
    state.pictureCodes.delete(p.key);
  }
}

/** Reads the picture's QR codes; codes that arrive while the picture is still pasted (or kept) count for it. */
function scanPicture(picture: Picture): void {
  appApi.otpScan(picture.bytes).then(
    (found) => {
      const present = [...state.pictures, ...(state.keptPictures ?? [])].includes(picture);
      if (!found || !present) return;
      state.pictureCodes.set(picture.key, found);
      if (!state.open) return;
      drawPictures();
      render();
    },
    () => {},
  );
}

async function addPicture(file: File): Promise<void> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const key = bytesKey(bytes);
  if (state.pictures.some((p) => p.key === key)) {
    banner('ok', '这张图已经贴过了');
    return;
  }
  if (state.pictures.length >= PICTURE_LIMIT) {
    banner('err', `最多带 ${PICTURE_LIMIT} 张图`);
    return;
  }
  const picture = { bytes, mime: file.type || 'image/png', url: URL.createObjectURL(file), key };
  state.pictures.push(picture);
  drawPictures();
  render();
  scanPicture(picture);
}

async function onPaste(e: ClipboardEvent): Promise<void> {
  for (const file of pastedPictures(e)) await addPicture(file);
}

// ---- Capture, saved card, undo -----------------------------------------------------------------------------

function pendingKey(text: string, mode: string | null): string {
  return JSON.stringify([text, mode, state.pictures.map((p) => p.key)]);
}

async function capture(mode: 'plain' | 'only' | 'todo'): Promise<void> {
  const typed = el.inp.value.trim();
  if ((!typed && state.pictures.length === 0) || state.busy) return;
  const text = typed || '截图';
  const how: string | null = !typed ? 'note' : mode === 'only' ? 'note' : mode === 'todo' ? 'todo' : null;
  const useAi = how === null && aiOn() && state.origin !== 'picked' && state.origin !== 'kept';
  state.busy = true;
  el.inp.disabled = true;
  closeMenu();
  banner(null);
  el.res.innerHTML = `<div class="saving">${spinnerHtml()}<span>${useAi ? 'AI 正在理解…' : '正在记下…'}</span></div>`;
  el.res.hidden = false;
  el.body.hidden = false;
  el.ft.innerHTML = '';
  el.ft.hidden = true;
  fitSoon();
  const key = pendingKey(text, how);
  const generation = state.generation;
  try {
    if (state.pending && state.pending.key !== key) {
      // The text changed after a capture failed half-way: what that attempt stored goes first.
      await undoCapture(state.pending.progress.saved);
      state.pending = null;
    }
    const mine = (state.pending ??= { key, progress: newCaptureProgress() });
    const pictures = state.pictures.map((p) => ({ bytes: p.bytes, mime: p.mime }));
    const result = await captureAndSave(text, useAi, state.devices, how, pictures, mine.progress);
    // Done: a later capture of the same words is a new one.
    if (state.pending === mine) state.pending = null;
    if (generation !== state.generation) return;
    showSaved(result, typed);
  } catch (e) {
    if (generation !== state.generation) return;
    state.busy = false;
    el.inp.disabled = false;
    render();
    banner('err', `没记上：${errorText(e)}。这句话还在，再按一次回车试试`);
    fitSoon();
    el.inp.focus();
  }
}

function savedTimer(ms: number): void {
  if (state.savedTimer) clearTimeout(state.savedTimer);
  state.savedTimer = setTimeout(() => close(false), ms);
}

function showSaved(result: CaptureResult, text: string): void {
  state.busy = false;
  state.saved = { result, text };
  const playful = mascotOn();
  const lines = savedLines(text || '截图', result, playful, new Date());
  showCard(
    `<div class="t"><b>${escapeHtml(lines.bold)}</b><small id="savedsub">${escapeHtml(lines.sub)}</small></div>` +
    `<button type="button" class="btn sm" id="undo">撤销</button>`,
  );
  savedTimer(result.aiFailed ? SAVED_MS * 2 : SAVED_MS);
}

/** Puts the happy mascot (a check without it) and `html` in place of the box, with the entry animation. */
function showCard(html: string): void {
  el.saved.innerHTML = `<span class="cat mascot" aria-hidden="true"></span><span class="nocat">${iconSvg('circle-check')}</span>${html}`;
  const slot = el.saved.querySelector<HTMLElement>('.cat.mascot');
  if (slot) drawMascot(slot, 'happy', true);
  el.card.hidden = true;
  el.saved.hidden = false;
  el.saved.classList.remove('enter');
  void el.saved.offsetWidth;
  el.saved.classList.add('enter');
  fitSoon();
}

async function undo(): Promise<void> {
  const saved = state.saved;
  if (!saved?.result) return;
  if (state.savedTimer) clearTimeout(state.savedTimer);
  state.savedTimer = null;
  const button = queryOne<HTMLButtonElement>('#undo', el.saved);
  if (button?.disabled) return;
  if (button) button.disabled = true;
  const generation = state.generation;
  try {
    await undoCapture(saved.result);
  } catch (e) {
    if (generation !== state.generation) return;
    const sub = queryOne('#savedsub', el.saved);
    if (sub) sub.textContent = `没撤销成功：${errorText(e)}。可以到主窗口里删掉`;
    savedTimer(SAVED_MS * 3);
    return;
  }
  if (generation !== state.generation) return;
  state.saved = null;
  el.saved.hidden = true;
  el.card.hidden = false;
  el.inp.disabled = false;
  el.inp.value = saved.text;
  render();
  banner('ok', '撤销了，这句话还在');
  fitSoon();
  el.inp.focus();
}

// ---- Opening, closing, reset ------------------------------------------------------------------------------

function closeMenu(): void {
  if (el.menu.hidden) return;
  el.menu.hidden = true;
  el.menu.innerHTML = '';
  fitSoon();
}

function reset(): void {
  state.generation++;
  state.busy = false;
  state.saved = null;
  state.added = null;
  state.adding = false;
  if (state.savedTimer) clearTimeout(state.savedTimer);
  state.savedTimer = null;
  el.saved.hidden = true;
  el.card.hidden = false;
  el.inp.disabled = false;
  el.inp.value = '';
  state.textCode = null;
  releasePictures(state.pictures);
  state.pictures = [];
  drawPictures();
  state.prefilled = false;
  state.origin = null;
  banner(null);
  closeMenu();
  state.rows = [];
  state.selected = 0;
  state.arrowPicked = false;
  state.notes = null;
  state.notesLoading = null;
  state.confidentTop = false;
  state.gridSel = -1;
  state.otpMode = false;
  if (state.file.timer) clearTimeout(state.file.timer);
  state.file = { wanted: null, timer: null, seq: state.file.seq + 1, last: null, building: state.file.building };
}

async function opening(): Promise<void> {
  // Opened while the page still counts the box open: its window was hidden without the page hearing of it (the
  // shortcut, or the program, put it away while it did not have the focus). What it held is kept as any closing
  // keeps it, and comes back below; a sentence being saved or saved already is not.
  if (!state.open) state.focused = false;
  else if (!state.busy && !state.saved) keepDraft();
  const keptText = state.keptText;
  const keptPictures = state.keptPictures;
  state.keptText = null;
  state.keptPictures = null;
  // Keys typed right after the shortcut reach the input as soon as the window has the focus, often before this
  // opening: the closing emptied the input, so what a closed box holds now was all typed since. It stays.
  const typed = state.open ? '' : el.inp.value;
  reset();
  if (keptPictures) {
    state.pictures = keptPictures;
    drawPictures();
  }
  if (typed) {
    el.inp.value = typed;
    state.origin = 'typed';
  }
  el.inp.focus();
  state.open = true;
  el.stage.classList.remove('gone');
  el.card.classList.remove('enter');
  void el.card.offsetWidth;
  el.card.classList.add('enter');
  const generation = state.generation;
  const [settings, devices, taken, stats, reminders, otpOpened] = await Promise.all([
    appApi.getSettings().catch(() => null),
    appApi.listDevices().catch(() => [] as Awaited<ReturnType<typeof appApi.listDevices>>),
    appApi.takeFlashText().catch(() => null),
    appApi.launcherStats().catch(() => EMPTY_STATS),
    appApi.listReminders().catch(() => [] as Reminder[]),
    appApi.takeFlashOtp().catch(() => false),
    loadOtps(),
  ]);
  if (generation !== state.generation) return;
  applySettings(settings);
  state.stats = stats;
  state.otpMode = otpOpened === true;
  state.devices = devices;
  state.me = devices.find((d) => d.me)?.uid ?? null;
  state.reminders = reminders;
  if (state.otpMode) {
    // The input filters the codes: no sentence in it. Kept text waits for the next ordinary opening.
    el.inp.placeholder = '打名字筛选，回车复制验证码';
    if (state.origin !== 'typed') el.inp.value = '';
    state.keptText = keptText;
    render();
    el.inp.focus();
    void appWindow.setFocus().catch(() => {});
    return;
  }
  el.inp.placeholder = '写一句话就记下来，打程序名就打开';
  const text = taken ?? keptText;
  if (text && el.inp.value === '') {
    el.inp.value = cleanText(text);
    state.prefilled = true;
    state.origin = taken ? 'picked' : 'kept';
  } else if (!taken && keptText && state.origin === 'typed') {
    // Typed before the kept text was back: it goes on after it, as it would have a moment later.
    el.inp.value = cleanText(keptText) + el.inp.value;
    state.prefilled = true;
  }
  render();
  el.inp.focus();
  // Text put in from a selection is selected whole (typing replaces it, an arrow key keeps it); kept text goes on
  // at its end. What the user typed meanwhile keeps the caret and selection the typing left.
  if (state.origin === 'picked') el.inp.setSelectionRange(0, el.inp.value.length);
  else if (state.origin !== 'typed') el.inp.setSelectionRange(el.inp.value.length, el.inp.value.length);
}

/** Keeps what the box holds (a typed or kept sentence, pasted pictures) for its next opening. */
function keepDraft(): void {
  const text = el.inp.value;
  // A 2FA filter is never kept; a sentence kept before the 2FA opening stays kept.
  if (!state.otpMode) state.keptText = !state.saved && (state.origin === 'typed' || state.origin === 'kept') && text.trim() !== '' ? text : null;
  if (!state.saved && state.pictures.length) {
    state.keptPictures = state.pictures;
    state.pictures = [];
  }
}

function close(keep: boolean): void {
  if (state.busy) return;
  if (keep) keepDraft();
  else if (!state.otpMode) state.keptText = null;
  endDrag();
  el.stage.classList.add('gone');
  state.open = false;
  reset();
  // The next opening's first keys land in the input even before that opening has run.
  el.inp.focus();
  render();
  requestAnimationFrame(() => void appWindow.hide().catch(() => {}));
}

// ---- Keys and mouse -----------------------------------------------------------------------------------------

function activate(i: number, how: 'open' | 'admin' | 'dir' = 'open'): void {
  const row = state.rows[i];
  if (!row) return;
  if (row.kind === 'rec') void capture('plain');
  else if (row.kind === 'only') void capture('only');
  else if (row.kind === 'astodo') void capture('todo');
  else if (row.kind === 'rem') void openThen(() => appApi.openMainNav('reminders', { reminderId: row.reminder.id }));
  else if (row.kind === 'note') {
    const text = el.inp.value.trim();
    const find = state.mode === 'search' ? text.slice(1).trim() : text;
    void openThen(() => appApi.openMainNav('notes', { noteId: row.note.id, find }));
  } else if (row.kind === 'app') void openEntry(row.ranked.entry, how);
  else if (row.kind === 'file') void (how === 'dir' ? revealFile(row.hit) : openThen(() => appApi.fileAct(row.hit.path, 'open'), '没成：'));
  else if (row.kind === 'web') void openThen(() => appApi.openUrl(row.match.url), '打不开浏览器：');
  else if (row.kind === 'calc') void copyCalc(row.expr, row.value);
  else if (row.kind === 'otp') void copyCode(row.item);
  else if (row.kind === 'otpadd') void addCodes(row.found);
}

/** Opens a launcher entry ("open", "admin" or "dir") with the typed text as its query, then closes. */
async function openEntry(entry: LauncherEntry, how: 'open' | 'admin' | 'dir'): Promise<void> {
  const typed = el.inp.value.trim();
  try {
    await appApi.launcherOpen(entry.id, how, typed === '' ? null : typed);
  } catch (e) {
    banner('err', `「${entry.name}」打不开：${errorText(e)}`);
    return;
  }
  close(false);
}

/** A card in place of the box that closes it after SAVED_MS: the calculator's copy and a copied code. */
function showNotice(bold: string, sub: string): void {
  state.saved = { result: null, text: '' };
  el.saved.innerHTML =
    `<span class="nocat">${iconSvg('circle-check')}</span>` +
    `<div class="t"><b>${escapeHtml(bold)}</b><small id="savedsub">${escapeHtml(sub)}</small></div>`;
  el.card.hidden = true;
  el.saved.hidden = false;
  fitSoon();
  savedTimer(SAVED_MS);
}

async function copyCalc(expr: string, value: string | null): Promise<void> {
  if (value === null) return;
  try {
    await copyText(value);
  } catch (e) {
    banner('err', errorText(e));
    return;
  }
  showNotice(`已复制 ${value}`, expr);
}

async function copyCode(item: OtpItem): Promise<void> {
  const paste = state.otpMode && !!state.settings?.otp_paste;
  try {
    await appApi.copyOtp(item.id, paste);
  } catch (e) {
    banner('err', `没成：${errorText(e)}`);
    return;
  }
  if (paste) close(false);
  else showNotice(`复制了 ${item.name} 的验证码`, '去网页上粘贴就行，20 秒后从剪贴板里清掉');
}

/**
 * Enter on the add row: a bare secret goes to the main window to be named; codes all stored already are only
 * said; new ones are added, and the added card replaces the box.
 */
async function addCodes(found: OtpFound): Promise<void> {
  const step = addStep(found);
  if (step.kind === 'nav') {
    await openThen(() => appApi.openMainNav('otp', { sub: 'add', find: step.secret }));
    return;
  }
  if (step.kind === 'known') banner('ok', step.message);
  if (step.kind !== 'add' || state.adding) return;
  const generation = state.generation;
  state.adding = true;
  let answer: CommandAnswers['add_otps'];
  try {
    answer = await appApi.addOtps(step.items);
  } catch (e) {
    if (generation === state.generation) banner('err', `没成：${errorText(e)}`);
    return;
  } finally {
    state.adding = false;
  }
  if (generation !== state.generation) return;
  releasePictures(state.pictures);
  state.pictures = [];
  drawPictures();
  state.textCode = null;
  el.inp.value = '';
  state.prefilled = false;
  state.origin = null;
  await loadOtps();
  if (generation !== state.generation) return;
  const recognised = step.items.length === 1 ? (found.items.find((i) => i.secret === step.items[0]!.secret)?.code ?? '') : '';
  showAdded(step.items, answer, addedCode(answer.ids[0], state.otps, recognised));
}

/** The added card: no timer of its own; leaving it with the pointer closes the box (the saved card's rule). */
function showAdded(sent: NewOtp[], answer: CommandAnswers['add_otps'], code: string): void {
  const lines = addedLines(sent, answer, code);
  const id = sent.length === 1 ? (answer.ids[0] ?? null) : null;
  state.saved = { result: null, text: '' };
  state.added = { sent, id };
  banner(null);
  showCard(
    `<div class="t"><b>${escapeHtml(lines.title)}</b>` +
    (lines.codeLine ? `<small>${escapeHtml(lines.codeLine)}</small>` : '') +
    `<small>${escapeHtml(RECOVERY_LINE)}</small><div class="acts">` +
    (id !== null ? `<button type="button" class="btn sm pri" id="acopy">复制验证码</button>` : '') +
    `<button type="button" class="btn sm" id="anote">恢复码记进笔记</button>` +
    `<button type="button" class="btn sm" id="alater">以后再说</button></div></div>`,
  );
}

/** The added card's buttons. */
function onAddedButton(act: string): void {
  const added = state.added;
  if (!added) return;
  if (act === 'alater') close(false);
  else if (act === 'acopy' && added.id !== null) {
    const button = queryOne<HTMLButtonElement>('#acopy', el.saved)!;
    appApi.copyOtp(added.id, false).then(
      () => {
        button.disabled = true;
        button.textContent = '复制了';
      },
      (e: unknown) => {
        button.textContent = `没成：${errorText(e)}`;
      },
    );
  } else if (act === 'anote') {
    // Failures are not reported: the box closes either way.
    void appApi
      .saveNote(newNote({ title: recoveryNoteTitle(added.sent) }))
      .then((note) => appApi.openNoteWindow(note.id))
      .catch(() => {})
      .finally(() => close(false));
  }
}

async function openThen(work: () => Promise<unknown>, errPrefix = ''): Promise<void> {
  try {
    await work();
  } catch (e) {
    banner('err', `${errPrefix}${errorText(e)}`);
    return;
  }
  close(false);
}

function onInputKey(e: KeyboardEvent): void {
  if (e.isComposing) return;
  if (e.key === 'Alt') {
    e.preventDefault();
    return;
  }
  if (e.altKey && /^[1-9]$/.test(e.key)) {
    e.preventDefault();
    if (state.mode === 'home') openGridEntry(Number(e.key) - 1);
    else activate(Number(e.key) - 1);
    return;
  }
  if (state.mode === 'home' && gridKey(e)) return;
  if (e.key === ' ' && !e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey && spaceOpens()) {
    e.preventDefault();
    activate(state.selected);
    return;
  }
  if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'c' && el.inp.selectionStart === el.inp.selectionEnd) {
    const row = state.rows[state.selected];
    if (row?.kind === 'file') {
      e.preventDefault();
      void copyFilePath(row.hit);
      return;
    }
  }
  const n = state.rows.length;
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    if (!n) return;
    e.preventDefault();
    state.arrowPicked = true;
    select((state.selected + (e.key === 'ArrowDown' ? 1 : n - 1)) % n);
  } else if (e.key === 'Tab') {
    e.preventDefault();
    const alt = state.rows.findIndex((r) => r.kind === 'only' || r.kind === 'astodo');
    const rec = state.rows.findIndex((r) => r.kind === 'rec');
    if (alt >= 0 && alt !== state.selected) select(alt);
    else if (rec >= 0) select(rec);
  } else if (e.key === 'Enter') {
    e.preventDefault();
    if (!el.inp.value.trim() && state.pictures.length > 0 && state.rows[state.selected]?.kind !== 'otpadd') void capture('only');
    else if (state.mode === 'home' && !el.inp.value.trim()) {
      if (state.gridSel >= 0) openGridEntry(state.gridSel);
      else close(false);
    } else activate(state.selected, e.ctrlKey ? 'admin' : e.shiftKey ? 'dir' : 'open');
  }
}

function openGridEntry(i: number): void {
  const entry = state.grid[i];
  if (!entry) return;
  state.gridSel = -1;
  void openEntry(entry, 'open');
}

function selectGrid(i: number): void {
  state.gridSel = i;
  el.res.querySelectorAll<HTMLElement>('.gi').forEach((b) => b.classList.toggle('sel', Number(b.dataset.g) === i));
  footer();
}

/** The arrow keys and Space on the home grid; true when the key was taken. */
function gridKey(e: KeyboardEvent): boolean {
  if (el.inp.value.trim() !== '' || state.pictures.length > 0 || state.grid.length === 0) return false;
  const sel = state.gridSel;
  const rowOf = state.gridRows.findIndex((r) => r.includes(sel));
  const col = rowOf >= 0 ? state.gridRows[rowOf]!.indexOf(sel) : 0;
  const inRow = (r: number): number => state.gridRows[r]![Math.min(col, state.gridRows[r]!.length - 1)]!;
  let next = sel;
  if (e.key === 'ArrowRight') next = sel < 0 ? 0 : Math.min(sel + 1, state.grid.length - 1);
  else if (e.key === 'ArrowLeft') next = sel <= 0 ? -1 : sel - 1;
  else if (e.key === 'ArrowDown') next = sel < 0 ? 0 : rowOf + 1 < state.gridRows.length ? inRow(rowOf + 1) : sel;
  else if (e.key === 'ArrowUp') next = sel < 0 || rowOf <= 0 ? -1 : inRow(rowOf - 1);
  else if (e.key === ' ' && sel >= 0) {
    e.preventDefault();
    openGridEntry(sel);
    return true;
  } else return false;
  e.preventDefault();
  selectGrid(next);
  return true;
}

/** The space bar opens the selected program instead of typing a blank. */
function spaceOpens(): boolean {
  const raw = el.inp.value;
  if (!state.settings?.flash_space || raw.trim() === '' || state.rows[state.selected]?.kind !== 'app') return false;
  if (state.arrowPicked) return true;
  const isKey = webKeys().some((k) => k.key !== '' && k.key.toLowerCase() === raw.trim().toLowerCase());
  return state.confidentTop && state.selected === 0 && !/\s/.test(raw) && !isKey;
}

function onDocKey(e: KeyboardEvent): void {
  if (e.isComposing) return;
  if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'z' && state.saved) {
    e.preventDefault();
    void undo();
    return;
  }
  if (e.key !== 'Escape') return;
  e.preventDefault();
  if (!el.menu.hidden) {
    closeMenu();
    el.inp.focus();
  } else if (state.prefilled && el.inp.value !== '') {
    el.inp.value = '';
    state.prefilled = false;
    state.selected = 0;
    render();
  } else close(false);
}

function endDrag(): void {
  const d = state.drag;
  if (d.endTimer) clearTimeout(d.endTimer);
  if (d.moveTimer) clearTimeout(d.moveTimer);
  d.endTimer = d.moveTimer = null;
  if (!d.on) return;
  d.on = false;
  if (d.moved) void appApi.flashMoved().catch(() => {});
  void appWindow.setFocus().catch(() => {});
  el.inp.focus();
}

function startDrag(e: MouseEvent): void {
  if (e.button !== 0) return;
  if ((e.target as Element).closest('input, button, a, .row, #menu, #saved, .nextrem')) return;
  e.preventDefault();
  const d = state.drag;
  d.on = true;
  d.moved = false;
  d.windowEnds = Date.now() + 10_000;
  void appWindow.startDragging().catch(() => {});
  d.endTimer = setTimeout(endDrag, 800);
}

function onMoved(): void {
  const d = state.drag;
  if (Date.now() > d.windowEnds) return;
  d.moved = true;
  if (d.endTimer) clearTimeout(d.endTimer);
  if (d.moveTimer) clearTimeout(d.moveTimer);
  d.endTimer = null;
  d.moveTimer = setTimeout(() => {
    d.moveTimer = null;
    if (d.on) endDrag();
    else void appApi.flashMoved().catch(() => {});
  }, 400);
}

// ---- Program and file menus -------------------------------------------------------------------------------

/** Saves the whole launcher configuration; on success the page takes it and says `message`. */
async function saveLauncher(config: LauncherConfig, message: string): Promise<void> {
  // Without a record ever read, the change would be all there is to save: the user's own entries, aliases,
  // hidden programs, folders and pins would go.
  if (!state.settings) {
    banner('err', `没改成：${LAUNCHER_UNREAD}`);
    return;
  }
  try {
    await appApi.launcherSave(config);
  } catch (e) {
    banner('err', `没改成：${errorText(e)}`);
    return;
  }
  if (state.settings) state.settings = { ...state.settings, launcher: config };
  render();
  banner('ok', message);
}

function pinsFull(): boolean {
  if (launcherConfig().pins.length < MAX_PINS) return false;
  banner('err', `常用里最多放 ${MAX_PINS} 个，先拿掉一个`);
  return true;
}

function programMenu(entry: LauncherEntry, x: number, y: number): void {
  const config = launcherConfig();
  const pinned = config.pins.includes(entry.id);
  const aliases = config.aliases.filter((a) => a.id === entry.id).map((a) => a.alias);
  const items: (MenuItem | 'sep')[] = [
    { label: '打开', kbd: '↵', data: { act: 'open' } },
    ...(canRunElevated(entry) ? [{ label: '以 root 运行', kbd: 'Ctrl ↵', data: { act: 'admin' } }] : []),
    ...(hasLocation(entry) ? [{ label: '打开所在位置', kbd: 'Shift ↵', data: { act: 'dir' } }] : []),
    'sep',
    pinned ? { label: '从常用里拿掉', data: { act: 'unpin' } } : { label: '放到常用里', data: { act: 'pin' } },
    { label: '起个别名…', ...(aliases.length ? { hint: aliases.join('、') } : {}), data: { act: 'alias' } },
    { label: '不在这里显示', danger: true, data: { act: 'hide' } },
  ];
  openMenu(el.menu, items, { x, y }, (item) => {
    const act = item.dataset['act'];
    const now = launcherConfig();
    if (act === 'open' || act === 'admin' || act === 'dir') void openEntry(entry, act);
    else if (act === 'pin') {
      if (!pinsFull()) void saveLauncher({ ...now, pins: [...now.pins, entry.id] }, `「${entry.name}」放到常用里了，这里和桌面组件上都有`);
    } else if (act === 'unpin') {
      void saveLauncher({ ...now, pins: now.pins.filter((id) => id !== entry.id) }, `「${entry.name}」从常用里拿掉了`);
    } else if (act === 'hide') {
      void saveLauncher({ ...now, hidden: [...now.hidden, entry.id] }, `以后不显示「${entry.name}」，在 设置 → 快捷框 里能找回来`);
    } else if (act === 'alias') aliasForm(entry, x, y);
  });
  fitSoon();
}

/** The menu turned into a small form that names the entry with a short alias. */
function aliasForm(entry: LauncherEntry, x: number, y: number): void {
  const example = /[\u3400-\u9fff]/.test(entry.name) ? 'wx' : 'ps';
  el.menu.innerHTML =
    `<form class="aliasf"><label for="alias">起个短名字，打它就是这个</label>` +
    `<input id="alias" class="field" maxlength="${ALIAS_LIMIT}" autocomplete="off" spellcheck="false" placeholder="${escapeHtml(`比如 ${example}`)}">` +
    `<button type="submit" class="btn sm pri">设好</button></form>`;
  el.menu.hidden = false;
  el.menu.style.left = `${Math.max(8, Math.min(x, window.innerWidth - el.menu.offsetWidth - 24))}px`;
  el.menu.style.top = `${y}px`;
  const input = queryOne<HTMLInputElement>('#alias', el.menu)!;
  input.focus();
  const outside = (e: Event): void => {
    if (el.menu.contains(e.target as Node)) return;
    document.removeEventListener('pointerdown', outside, true);
    closeMenu();
  };
  document.addEventListener('pointerdown', outside, true);
  queryOne('form', el.menu)!.addEventListener('submit', (e) => {
    e.preventDefault();
    const alias = input.value.trim().toLowerCase();
    closeMenu();
    el.inp.focus();
    if (alias === '') return;
    const now = launcherConfig();
    const aliases = [...now.aliases.filter((a) => a.alias !== alias), { alias, id: entry.id }];
    void saveLauncher({ ...now, aliases }, `以后打 ${alias} 就是「${entry.name}」`);
  });
  fitSoon();
}

function fileMenu(hit: FileHit, x: number, y: number): void {
  const items: (MenuItem | 'sep')[] = [
    { label: '打开', kbd: '↵', data: { act: 'open' } },
    { label: '打开所在位置', kbd: 'Shift ↵', data: { act: 'dir' } },
    { label: '复制路径', kbd: 'Ctrl C', data: { act: 'copy' } },
    'sep',
    { label: '放到常用里', data: { act: 'pin' } },
    ...(hit.folder ? [] : [{ label: '放进笔记本', data: { act: 'note' } }]),
  ];
  openMenu(el.menu, items, { x, y }, (item) => {
    const act = item.dataset['act'];
    if (act === 'dir') void revealFile(hit);
    else if (act === 'open') void openThen(() => appApi.fileAct(hit.path, act), '没成：');
    else if (act === 'copy') void copyFilePath(hit);
    else if (act === 'pin') void pinFile(hit);
    else if (act === 'note') void fileIntoNote(hit);
  });
  fitSoon();
}

async function copyFilePath(hit: FileHit): Promise<void> {
  try {
    await copyText(hit.path);
  } catch (e) {
    banner('err', `没成：${errorText(e)}`);
    return;
  }
  banner('ok', `复制好了「${hit.name}」的路径`);
}

/** Shows a hit in its folder, then closes; where that fails, says why and offers its path instead. */
async function revealFile(hit: FileHit): Promise<void> {
  try {
    await appApi.fileAct(hit.path, 'dir');
  } catch (e) {
    banner('err', `没成：${errorText(e)}`, { label: '复制路径', run: () => void copyFilePath(hit) });
    return;
  }
  close(false);
}

async function pinFile(hit: FileHit): Promise<void> {
  const id = `path:${hit.path}`;
  const now = launcherConfig();
  if (!now.pins.includes(id) && pinsFull()) return;
  try {
    await appApi.fileAct(hit.path, 'grant');
  } catch (e) {
    banner('err', `没成：${errorText(e)}`);
    return;
  }
  const custom = now.custom.some((c) => c.target === hit.path) ? now.custom : [...now.custom, { name: hit.name, target: hit.path, args: '' }];
  const pins = now.pins.includes(id) ? now.pins : [...now.pins, id];
  await saveLauncher({ ...now, custom, pins }, `「${hit.name}」放进常用了`);
}

async function fileIntoNote(hit: FileHit): Promise<void> {
  try {
    const noteId = await appApi.fileToNote(hit.path);
    await appApi.openMainNav('notes', { noteId });
  } catch (e) {
    banner('err', `没成：${errorText(e)}`);
    return;
  }
  close(false);
}

function onContextMenu(e: MouseEvent): void {
  if (e.target === el.inp) return;
  e.preventDefault();
  const target = e.target as Element;
  const gi = target.closest<HTMLElement>('.gi');
  if (gi) {
    const entry = state.grid[Number(gi.dataset.g)];
    if (entry) programMenu(entry, e.clientX, e.clientY);
    return;
  }
  const rowEl = target.closest<HTMLElement>('.row');
  const row = rowEl ? state.rows[Number(rowEl.dataset.i)] : undefined;
  if (row?.kind === 'app') programMenu(row.ranked.entry, e.clientX, e.clientY);
  else if (row?.kind === 'file') fileMenu(row.hit, e.clientX, e.clientY);
}

/** The links of the file search's information line. */
function onFileLine(act: string | undefined): void {
  if (act === 'theirs') {
    appApi.everythingOpenTheirs().then(
      () => {
        setTimeout(() => {
          state.file.last = null;
          render();
        }, 1500);
      },
      (e: unknown) => banner('err', `没成：${errorText(e)}`),
    );
  } else if (act === 'mine' && !state.file.building) {
    // The private index needs no administrator: it is built here and the search runs again on it.
    state.file.building = true;
    banner('ok', '正在建趣布自己的文件索引，建好就接着搜');
    appApi.everythingEnable().then(
      () => {
        banner(null);
        state.file.last = null;
        render();
      },
      (e: unknown) => banner('err', `没成：${errorText(e)}`),
    ).finally(() => {
      state.file.building = false;
    });
  }
}

function wire(): void {
  el.inp.addEventListener('keydown', onInputKey);
  el.inp.addEventListener('input', () => {
    state.origin = 'typed';
    state.selected = 0;
    state.arrowPicked = false;
    banner(null);
    render();
  });
  el.inp.addEventListener('paste', (e) => void onPaste(e));
  document.addEventListener('keydown', onDocKey);
  document.addEventListener('contextmenu', onContextMenu);
  el.res.addEventListener('mousemove', (e) => {
    const row = (e.target as Element).closest<HTMLElement>('.row');
    if (row && Number(row.dataset.i) !== state.selected) {
      state.arrowPicked = false;
      select(Number(row.dataset.i));
    }
  });
  el.res.addEventListener('click', (e) => {
    const row = (e.target as Element).closest<HTMLElement>('.row');
    if (row) {
      activate(Number(row.dataset.i));
      return;
    }
    const gi = (e.target as Element).closest<HTMLElement>('.gi');
    if (gi) {
      openGridEntry(Number(gi.dataset.g));
      return;
    }
    const act = (e.target as Element).closest<HTMLElement>('[data-act]');
    if (act) {
      e.preventDefault();
      onFileLine(act.dataset.act);
      return;
    }
    const next = (e.target as Element).closest<HTMLElement>('.nextrem');
    if (next) {
      void appApi.openMainNav('reminders', { reminderId: Number(next.dataset.id) }).catch(() => {}).finally(() => close(false));
    }
  });
  el.card.addEventListener('mousedown', (e) => {
    if (e.target !== el.inp && !(e.target as Element).closest('button')) e.preventDefault();
  });
  el.stage.addEventListener('mousedown', startDrag);
  el.pics.addEventListener('mousedown', (e) => e.preventDefault());
  el.pics.addEventListener('click', (e) => {
    const rm = (e.target as Element).closest<HTMLElement>('[data-rm]');
    if (!rm) return;
    const [gone] = state.pictures.splice(Number(rm.dataset.rm), 1);
    if (gone) releasePictures([gone]);
    drawPictures();
    render();
    el.inp.focus();
  });
  el.msg.addEventListener('click', (e) => {
    if ((e.target as Element).closest('#msgact')) bannerAction?.();
  });
  el.qset.addEventListener('click', () => {
    void appApi.openMainNav('settings', { sub: 'quick' }).catch(() => {}).finally(() => close(true));
  });
  el.saved.addEventListener('click', (e) => {
    const button = (e.target as Element).closest<HTMLElement>('button');
    if (button?.id === 'undo') void undo();
    else if (button) onAddedButton(button.id);
  });
  el.saved.addEventListener('mouseenter', () => {
    if (state.savedTimer) clearTimeout(state.savedTimer);
    state.savedTimer = null;
  });
  el.saved.addEventListener('mouseleave', () => {
    if (state.saved) savedTimer(SAVED_MS);
  });
  new ResizeObserver(() => fitSoon()).observe(el.stage);
  listen('flash-open', () => void opening());
  listen('launcher-changed', () => loadEntries());
  listen('data-changed', () => {
    void loadOtps().then(() => {
      if (state.open && !state.busy && !state.saved) render();
    });
  });
  // The codes' countdowns move every second; a code that ran out fetches the list again.
  setInterval(() => {
    if (!state.open || state.busy || state.saved || !state.rows.some((r) => r.kind === 'otp')) return;
    const since = performance.now() - state.otpFetched;
    if (state.otps.some((o) => otpLeft(o, since) <= 0)) void loadOtps().then(render);
    else render();
  }, 1000);
  listen<string>('flash-text', (text) => {
    if (state.busy || state.saved || !(el.inp.value === '' || state.origin === 'kept')) return;
    el.inp.value = cleanText(text);
    state.prefilled = true;
    state.origin = 'picked';
    render();
    // Selected whole: typing replaces the grabbed text, an arrow key keeps it.
    el.inp.setSelectionRange(0, el.inp.value.length);
  });
  listen<Settings>('settings-changed', (s) => {
    applySettings(s);
    render();
  });
  appWindow.onFocusChanged((focused) => {
    if (focused) state.focused = state.open;
    else if (!state.drag.on && state.open && state.focused) close(true);
  });
  appWindow.onMoved(onMoved);
}

function start(): void {
  el.who.innerHTML = `<span class="cat">${mascotHead('normal', 26)}</span><span class="nocat">${iconSvg('bell')}</span>`;
  el.inp.placeholder = '写一句话就记下来，打程序名就打开';
  el.qset.title = '快捷框设置';
  el.qset.setAttribute('aria-label', '快捷框设置');
  el.qset.innerHTML = iconSvg('settings', 's16');
  wire();
  loadEntries();
  void opening().then(() => {
    if (location.hash === '#open') {
      void appWindow.show().catch(() => {});
      void appWindow.setFocus().catch(() => {});
      el.inp.focus();
    }
  });
}

start();
