// The reminder card page (remind.html): the first due reminder with its time, details and pictures; it rings and
// offers done, snooze, postpone and start, lists the reminders held during focus, and says when a reminder on the
// card was handled on another computer. The window closes itself when the queue is empty.
import {
  painted,
  appApi, applyLookFromSettings, appWindow, buttonHtml, durationText, effectiveDue, errorText, escapeHtml, findTag,
  fitToElement, iconSvg, isRepeating, isTimerRunning, listen, parseDateTime, repeatText, setTags, tagChipById,
  timerElapsed, type Note, type Reminder, type Settings,
} from './util';
import { parseCapture, type Device, type ReminderItem } from './parse';
import { drawMascot, replayMascot } from './mascot';
import { attachmentUrl, setAttachmentDir, splitSubtasks, subtaskProgress } from './md';
import { playRingtone } from './sound';
import { CARD_TEXTS, cardFrame, cardFullText, cardPastText, cardWhenText, minutesAgoText } from './cards';
import {
  chooseShowing, closeAction, doneLabel, elsewhereHow, isLate, minutesLate, pickChips, ringChoice, type RingSettings,
} from './remind/plan';

type View = 'card' | 'held' | 'pick' | 'gone';

/**
 * The page's state. Invariants: `covered` is what the view shows (the current reminder, or the held list);
 * `acted` only grows; `stopRing` is the stop of the ringtone playing now, if any.
 */
const state = {
  queue: [] as Reminder[],
  batch: [] as number[],
  notes: [] as Note[],
  devices: [] as Device[],
  snoozeMin: 10,
  ring: { on: true, kind: 'quibra', urgentKind: '', volume: 70, loop: false, file: '' } as RingSettings,
  view: 'card' as View,
  current: null as Reminder | null,
  covered: [] as Reminder[],
  acted: new Set<number>(),
  shown: false,
  stopRing: null as (() => void) | null,
  /** While a start asks what to do with the other running reminder. */
  swap: null as Reminder | null,
  pickTime: null as string | null,
};

const frame = cardFrame();
const card = frame?.card ?? document.createElement('div');
const stage = frame?.stage ?? document.createElement('div');

function applySettings(s: Partial<Settings> | null): void {
  state.snoozeMin = typeof s?.snooze_min === 'number' && s.snooze_min > 0 ? s.snooze_min : 10;
  state.ring = {
    on: s?.sound ?? true,
    kind: s?.sound_kind || 'quibra',
    urgentKind: s?.sound_urgent ?? '',
    volume: typeof s?.sound_volume === 'number' ? s.sound_volume : 70,
    loop: s?.sound_loop ?? false,
    file: s?.sound_file ?? '',
  };
  if (s) {
    applyLookFromSettings(s);
    setTags(s.tags);
  }
}

// ---- Markup ------------------------------------------------------------------------------------------------

const btn = (label: string, act: string, o: { pri?: boolean; title?: string; id?: number; until?: string } = {}): string =>
  buttonHtml(label, {
    ...(o.pri ? { kind: 'pri' as const } : {}),
    ...(o.title ? { title: o.title } : {}),
    data: { act, ...(o.id !== undefined ? { id: o.id } : {}), ...(o.until ? { until: o.until } : {}) },
  });

function timeLine(r: Reminder, now: Date): string {
  if (isTimerRunning(r)) return `<b>${escapeHtml(CARD_TEXTS.stillWhen(durationText(timerElapsed(r, now.getTime()) / 1000)))}</b>`;
  const at = parseDateTime(effectiveDue(r));
  const time = at ? cardPastText(at, now) : '';
  if (isLate(r, now)) {
    return `<b class="late">${escapeHtml(CARD_TEXTS.late(time))}</b> <small>${escapeHtml(minutesAgoText(minutesLate(r, now) ?? 0))}</small>`;
  }
  return `<b>${escapeHtml(CARD_TEXTS.ring(time))}</b>`;
}

function detailHtml(r: Reminder): string {
  if (!r.detail) return '';
  const { text, subs } = splitSubtasks(r.detail);
  let html = text.trim() ? `<p class="detail">${escapeHtml(text.trim())}</p>` : '';
  if (subs.length > 0) {
    html += `<div class="subs"><small>${escapeHtml(CARD_TEXTS.subs(subtaskProgress(r.detail)))}</small><ul>`;
    for (const sub of subs.slice(0, 5)) {
      html += `<li class="${sub.done ? 'done' : ''}">${iconSvg(sub.done ? 'square-check' : 'square', 's16')}<span>${escapeHtml(sub.text)}</span></li>`;
    }
    html += '</ul>';
    if (subs.length > 5) html += `<small>${escapeHtml(CARD_TEXTS.subsMore(subs.length - 5))}</small>`;
    html += '</div>';
  }
  return html;
}

function chipsHtml(r: Reminder): string {
  const chips: string[] = [];
  if (r.urgent) chips.push(`<span class="chip urgent">${iconSvg('zap', 's16')}${escapeHtml(CARD_TEXTS.urgent)}</span>`);
  const repeating = isRepeating(r.repeat);
  if (repeating) chips.push(`<span class="chip rep">${iconSvg('repeat', 's16')}${escapeHtml(repeatText(r.repeat, r.due_at))}</span>`);
  if (r.tag && !(repeating && r.tag === 'cycle')) chips.push(tagChipById(r.tag));
  if (r.only_on.length > 0) {
    const names = r.only_on.map((uid) => state.devices.find((d) => d.uid === uid)?.name ?? uid);
    chips.push(`<span class="chip">${iconSvg('monitor', 's16')}${escapeHtml(CARD_TEXTS.onlyOn(names))}</span>`);
  }
  if (r.snooze_count) chips.push(`<span class="chip">${iconSvg('alarm-clock', 's16')}${escapeHtml(CARD_TEXTS.snoozed(r.snooze_count))}</span>`);
  return chips.length ? `<div class="chips">${chips.join('')}</div>` : '';
}

function linkedNote(r: Reminder): Note | undefined {
  return state.notes.find((n) => !n.deleted_at && (n.reminder_id === r.id || (r.note_uid !== null && n.uid === r.note_uid)));
}

function othersWaiting(current: Reminder): Reminder[] {
  return state.queue.filter((r) => r.id !== current.id);
}

function headHtml(mascotSlot: string, line: string, more = ''): string {
  return `<div class="head">${mascotSlot}<div class="when">${line}</div>${more}</div>`;
}

function cardViewHtml(r: Reminder, now: Date): string {
  const n = state.snoozeMin;
  const running = isTimerRunning(r);
  const late = isLate(r, now);
  const others = othersWaiting(r);
  const close = closeAction(r) === 'still'
    ? `<button type="button" class="btn icon ghost x" data-act="still" title="${escapeHtml(CARD_TEXTS.still)}" aria-label="${escapeHtml(CARD_TEXTS.still)}">${iconSvg('x')}</button>`
    : `<button type="button" class="btn ghost x" data-act="snooze" title="${escapeHtml(CARD_TEXTS.close(n))}">${iconSvg('x')}<span>${escapeHtml(CARD_TEXTS.snooze(n))}</span></button>`;
  const bell = `<span class="cat mascot" aria-hidden="true"></span><span class="nocat${late ? ' late' : ''}">${iconSvg('bell-ring')}</span>`;
  let html = close + headHtml(bell, timeLine(r, now), others.length ? `<span class="more">${escapeHtml(CARD_TEXTS.more(others.length))}</span>` : '');
  html += `<h3 class="title">${escapeHtml(r.title)}${running ? ` <span class="ask">${escapeHtml(CARD_TEXTS.stillAsk)}</span>` : ''}</h3>`;
  html += detailHtml(r) + chipsHtml(r);
  if (state.view !== 'pick') {
    const note = linkedNote(r);
    if (note) {
      html += `<button type="button" class="noteline" data-act="note" data-id="${note.id}">${iconSvg('notebook-pen', 's16')}<span>${escapeHtml(note.title)}</span><em>${escapeHtml(CARD_TEXTS.openNote)}</em></button>`;
    }
  }
  const pics = (r.pics ?? []).slice(0, 3);
  if (pics.length) {
    html += `<div class="pics">${pics.map((f) => `<img src="${escapeHtml(attachmentUrl(f))}" alt="" width="84" height="56" data-act="pic">`).join('')}</div>`;
  }
  if (state.view === 'pick') {
    html += pickerHtml(now);
  } else if (state.swap) {
    const other = state.swap;
    html += `<p class="swap">${escapeHtml(CARD_TEXTS.swapAsk(other.title, durationText(timerElapsed(other, now.getTime()) / 1000)))}</p>`;
    html += `<div class="acts">${btn(CARD_TEXTS.swapDone, 'swap-done', { pri: true })}${btn(CARD_TEXTS.swapDrop, 'swap-drop')}${btn(CARD_TEXTS.swapNo, 'swap-no')}</div>`;
  } else {
    html += running
      ? `<div class="acts">${btn(CARD_TEXTS.stillDone, 'done', { pri: true })}${btn(CARD_TEXTS.still, 'still')}${btn(CARD_TEXTS.stillDrop, 'drop')}</div>`
      : `<div class="acts">${btn(doneLabel(r), 'done', { pri: true })}${btn(CARD_TEXTS.start, 'start', { title: CARD_TEXTS.startTip })}` +
        `${btn(CARD_TEXTS.snooze(n), 'snooze')}${btn(CARD_TEXTS.pick, 'pick')}</div>`;
    if (others.length) {
      const titles = others.slice(0, 2).map((o) => o.title);
      const line = CARD_TEXTS.next(titles) + (others.length > 2 ? ' …' : '');
      html += `<div class="next"><span>${escapeHtml(line)}</span>${btn(CARD_TEXTS.allDone, 'all-done')}</div>`;
    }
  }
  html += '<p class="msg" role="alert"></p>';
  return html;
}

function heldViewHtml(held: readonly Reminder[], now: Date): string {
  const n = state.snoozeMin;
  const all = CARD_TEXTS.allSnooze(n);
  let html = `<button type="button" class="btn ghost x" data-act="held-snooze" title="${escapeHtml(all)}">${iconSvg('x')}<span>${escapeHtml(all)}</span></button>`;
  html += headHtml('<span class="cat mascot" aria-hidden="true"></span><span class="nocat">' + iconSvg('bell-ring') + '</span>',
    `<b>${escapeHtml(CARD_TEXTS.heldWhen(held.length))}</b>`);
  html += `<h3 class="title">${escapeHtml(CARD_TEXTS.heldTitle)}</h3><ul class="held">`;
  for (const r of held) {
    const at = parseDateTime(effectiveDue(r));
    html += `<li><button type="button" class="task" role="checkbox" aria-checked="false" data-act="done-one" data-id="${r.id}" aria-label="${escapeHtml(CARD_TEXTS.done)}"></button>` +
      `<span class="t">${escapeHtml(r.title)}</span><span class="tm${isLate(r, now) ? ' late' : ''}">${escapeHtml(at ? cardPastText(at, now) : '')}</span>` +
      `${buttonHtml(CARD_TEXTS.later, { size: 'sm', kind: 'ghost', data: { act: 'snooze-one', id: r.id } })}</li>`;
  }
  html += `</ul><div class="acts">${btn(CARD_TEXTS.allDone, 'held-done', { pri: true })}${btn(all, 'held-snooze')}</div><p class="msg" role="alert"></p>`;
  return html;
}

function pickerHtml(now: Date): string {
  const chips = pickChips(now)
    .map((c) => `<button type="button" class="chip pickchip" data-act="${c.action}"${c.until ? ` data-until="${c.until}"` : ''}>${escapeHtml(c.label)}</button>`)
    .join('');
  return `<div class="picker"><small>${escapeHtml(CARD_TEXTS.pickLabel)}</small><div class="chips">${chips}</div>` +
    `<input class="field" id="pickin" type="text" autocomplete="off" spellcheck="false" placeholder="${escapeHtml(CARD_TEXTS.pickHint)}">` +
    `<p class="preview" id="pickpre"></p><div class="acts">${buttonHtml(CARD_TEXTS.pickGo, { kind: 'pri', id: 'pickgo', disabled: true, data: { act: 'pick-go' } })}` +
    `${btn(CARD_TEXTS.back, 'back')}</div></div>`;
}

// ---- Showing ----------------------------------------------------------------------------------------------

function fit(): Promise<void> {
  return fitToElement(stage);
}

function slideIn(): void {
  card.classList.remove('in', 'leave');
  void card.offsetWidth;
  card.classList.add('in');
}

function draw(): void {
  const now = new Date();
  card.classList.remove('gone', 'leave');
  if (state.view === 'held') {
    card.innerHTML = heldViewHtml(state.covered, now);
  } else if (state.current) {
    card.innerHTML = cardViewHtml(state.current, now);
  }
  card.classList.toggle('stack', state.queue.length > state.covered.length);
  const slot = card.querySelector<HTMLElement>('.cat.mascot');
  if (slot) {
    const mood = state.view === 'held' ? 'normal' : state.current && isLate(state.current, now) ? 'worry' : 'ring';
    drawMascot(slot, mood, true);
  }
  if (state.view === 'pick') {
    const input = card.querySelector<HTMLInputElement>('#pickin');
    input?.focus();
  }
  void fit();
}

function show(): boolean {
  const showing = chooseShowing(state.queue, state.batch);
  if (!showing) return false;
  const before = state.covered.map((r) => r.id).join(',');
  state.swap = null;
  if (showing.view === 'held') {
    state.view = 'held';
    state.current = null;
  } else {
    state.view = 'card';
    state.current = showing.current;
  }
  state.covered = showing.covered;
  draw();
  if (state.shown && state.view === 'card' && before !== state.covered.map((r) => r.id).join(',')) slideIn();
  return true;
}

function ring(): void {
  state.stopRing?.();
  state.stopRing = null;
  const choice = ringChoice(state.queue, state.covered, state.ring, findTag);
  if (!choice) return;
  state.stopRing = playRingtone(choice.kind, { volume: state.ring.volume, loud: choice.loud, file: state.ring.file }, state.ring.loop);
}

function stopRinging(): void {
  state.stopRing?.();
  state.stopRing = null;
}

async function closeWindow(): Promise<void> {
  stopRinging();
  await appWindow.close().catch(() => {});
}

// ---- Refresh ----------------------------------------------------------------------------------------------

let chain: Promise<void> = Promise.resolve();

/** Runs a refresh after the one before it has finished; refreshes never overlap. */
function refresh(): Promise<void> {
  chain = chain.then(refreshNow).catch((e: unknown) => console.error('remind: refresh failed', e));
  return chain;
}

/** The loads at start (settings, devices, the attachments folder); the first refresh runs beside them. */
let started: Promise<void> = Promise.resolve();

async function refreshNow(): Promise<void> {
  const [queue, batch, notes] = await Promise.all([
    appApi.getQueue(),
    appApi.focusBatch().catch(() => [] as number[]),
    appApi.listNotes().catch(() => state.notes),
    started,
  ]);
  const inView = state.view === 'card' || state.view === 'pick';
  const vanished = inView ? state.covered.filter((r) => !queue.some((q) => q.id === r.id) && !state.acted.has(r.id)) : [];
  state.queue = queue;
  state.batch = batch;
  state.notes = notes;
  if (state.view === 'gone') return;
  if (state.shown && vanished[0]) {
    const said = await elsewhereText(vanished[0]);
    if (said) {
      goneView(said);
      return;
    }
  }
  if (queue.length === 0) {
    await closeWindow();
    return;
  }
  if (state.view === 'pick' && state.current && queue.some((r) => r.id === state.current!.id)) return;
  show();
  if (!state.shown) {
    state.shown = true;
    slideIn();
    await fit();
    await painted();
    await appApi.showQuiet().catch(() => {});
    ring();
  }
}

async function elsewhereText(r: Reminder): Promise<string | null> {
  const device = await appApi.reminderChangedOn(r.id).catch(() => null);
  if (device === null) return null;
  const all = await appApi.listReminders().catch(() => [] as Reminder[]);
  return CARD_TEXTS.elsewhere(device, elsewhereHow(r, all.find((x) => x.id === r.id)));
}

function goneView(text: string): void {
  state.view = 'gone';
  stopRinging();
  card.querySelectorAll('.x, .acts, .picker, .next, .noteline, .msg, .swap').forEach((el) => el.remove());
  card.classList.add('gone');
  card.insertAdjacentHTML('beforeend', `<p class="goneline">${iconSvg('circle-check', 's16')}<span>${escapeHtml(text)}</span></p>`);
  void fit();
  setTimeout(() => {
    card.classList.add('leave');
    let done = false;
    const after = (): void => {
      if (done) return;
      done = true;
      state.view = 'card';
      state.covered = [];
      if (state.queue.length === 0) {
        void closeWindow();
        return;
      }
      if (show()) slideIn();
    };
    card.addEventListener('animationend', after, { once: true });
    card.addEventListener('transitionend', after, { once: true });
    setTimeout(after, 600);
  }, 2000);
}

// ---- Acting -----------------------------------------------------------------------------------------------

function setButtons(enabled: boolean): void {
  card.querySelectorAll<HTMLButtonElement>('button').forEach((b) => (b.disabled = !enabled));
}

/** Sends the actions in turn; on the first failure the card stays, with the reason under it. */
async function act(steps: ReadonlyArray<{ id: number; action: string; until?: string | null }>): Promise<boolean> {
  stopRinging();
  setButtons(false);
  for (const step of steps) state.acted.add(step.id);
  for (const step of steps) {
    try {
      await appApi.reminderAction(step.id, step.action, step.until ?? null);
    } catch (e) {
      setButtons(true);
      const msg = card.querySelector<HTMLElement>('.msg');
      if (msg) msg.textContent = CARD_TEXTS.failed(errorText(e));
      void fit();
      return false;
    }
  }
  await refresh();
  return true;
}

async function start(r: Reminder): Promise<void> {
  const all = await appApi.listReminders().catch(() => [] as Reminder[]);
  const other = all.find((x) => x.id !== r.id && isTimerRunning(x) && !x.deleted_at);
  if (!other) {
    await act([{ id: r.id, action: 'start' }]);
    return;
  }
  state.swap = other;
  draw();
}

function pickPreview(): void {
  const input = card.querySelector<HTMLInputElement>('#pickin');
  const pre = card.querySelector<HTMLElement>('#pickpre');
  const go = card.querySelector<HTMLButtonElement>('#pickgo');
  if (!input || !pre || !go) return;
  state.pickTime = null;
  const text = input.value.trim();
  let say = '';
  if (text) {
    const now = new Date();
    const timed = parseCapture(text, now, state.devices).find(
      (i): i is ReminderItem => i.type === 'reminder' && !i.due.startsWith('9999-'),
    );
    const at = timed ? parseDateTime(timed.due) : null;
    if (!timed || !at) say = CARD_TEXTS.pickNone;
    else if (at.getTime() <= now.getTime()) say = CARD_TEXTS.pickPast;
    else {
      say = `→ ${cardFullText(at, now)}`;
      state.pickTime = timed.due;
      go.querySelector('span')!.textContent = CARD_TEXTS.pickTo(cardWhenText(at, now));
    }
  }
  if (!state.pickTime) go.querySelector('span')!.textContent = CARD_TEXTS.pickGo;
  pre.textContent = say;
  go.disabled = state.pickTime === null;
}

async function onAction(el: HTMLElement): Promise<void> {
  const action = el.dataset.act ?? '';
  const r = state.current;
  const id = Number(el.dataset.id);
  const held = state.covered;
  switch (action) {
    case 'done':
    case 'snooze':
    case 'still':
    case 'drop':
      if (r) await act([{ id: r.id, action }]);
      return;
    case 'tomorrow':
    case 'snooze_to':
      if (r) await act([{ id: r.id, action, until: el.dataset.until ?? null }]);
      return;
    case 'pick-go':
      if (r && state.pickTime) await act([{ id: r.id, action: 'snooze_to', until: state.pickTime }]);
      return;
    case 'start':
      if (r) await start(r);
      return;
    case 'swap-done':
    case 'swap-drop':
      if (r && state.swap) {
        const other = state.swap;
        await act([{ id: other.id, action: action === 'swap-done' ? 'done' : 'drop' }, { id: r.id, action: 'start' }]);
      }
      return;
    case 'swap-no':
      state.swap = null;
      draw();
      return;
    case 'pick':
      state.view = 'pick';
      draw();
      return;
    case 'back':
      state.view = 'card';
      draw();
      return;
    case 'all-done':
      await act(state.queue.map((q) => ({ id: q.id, action: 'done' })));
      return;
    case 'held-done':
      await act(held.map((q) => ({ id: q.id, action: 'done' })));
      return;
    case 'held-snooze':
      await act(held.map((q) => ({ id: q.id, action: 'snooze' })));
      return;
    case 'done-one':
      await act([{ id, action: 'done' }]);
      return;
    case 'snooze-one':
      await act([{ id, action: 'snooze' }]);
      return;
    case 'note':
      await appApi.openMainNav('notes', { noteId: id }).catch(() => {});
      return;
    case 'pic':
      if (r) await appApi.openMainNav('reminders', { reminderId: r.id }).catch(() => {});
      return;
  }
}

function onKey(e: KeyboardEvent): void {
  stopRinging();
  if (e.isComposing || state.view === 'gone') return;
  const onButton = (e.target as Element | null)?.closest('button') !== null;
  if (e.key === 'Escape') {
    e.preventDefault();
    if (state.view === 'pick') {
      state.view = 'card';
      draw();
    } else if (state.view === 'held') {
      void act(state.covered.map((q) => ({ id: q.id, action: 'snooze' })));
    } else if (state.current) {
      void act([{ id: state.current.id, action: closeAction(state.current) }]);
    }
  } else if (e.key === 'Enter' && !onButton) {
    e.preventDefault();
    if (state.view === 'pick') {
      if (state.current && state.pickTime) void act([{ id: state.current.id, action: 'snooze_to', until: state.pickTime }]);
    } else if (state.view === 'card' && state.current && !state.swap) {
      void act([{ id: state.current.id, action: 'done' }]);
    }
  }
}

async function load(): Promise<void> {
  started = Promise.all([
    appApi.getSettings().catch(() => null),
    appApi.listDevices().catch(() => [] as Device[]),
    appApi.attachmentDir().catch(() => ''),
  ]).then(([settings, devices, dir]) => {
    applySettings(settings);
    state.devices = devices;
    setAttachmentDir(dir);
  });
  listen('queue-changed', () => void refresh());
  listen('ring', () => {
    ring();
    const slot = card.querySelector<HTMLElement>('.cat.mascot');
    if (slot) replayMascot(slot);
  });
  listen<Settings>('settings-changed', (s) => applySettings(s));
  document.addEventListener('pointerdown', stopRinging, true);
  document.addEventListener('keydown', onKey);
  card.addEventListener('click', (e) => {
    const el = (e.target as Element).closest<HTMLElement>('[data-act]');
    if (el && !(el instanceof HTMLButtonElement && el.disabled)) {
      void onAction(el);
      return;
    }
    if (!(e.target as Element).closest('button, input')) card.focus();
  });
  card.addEventListener('input', (e) => {
    if ((e.target as Element).id === 'pickin') pickPreview();
  });
  await refresh();
}

if (frame) void load();
else console.error('remind.html: the page frame is missing');
