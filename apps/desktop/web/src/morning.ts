// The morning briefing page (morning.html): today's reminders with the most pressing one first, the leftovers
// from earlier days (each can be moved to today) and the notes since yesterday, on one card; with an AI key the
// opening sentence is the AI's.
import {
  painted,
  appApi, applyLookFromSettings, appWindow, buttonHtml, effectiveDue, errorText, escapeHtml, fitToElement, iconSvg,
  listen, mascotOn, parseDateTime, spinnerHtml, type Note, type Reminder, type Settings,
} from './util';
import { drawMascot } from './mascot';
import './md';
import { MORNING_TEXTS, cardDayText, cardFrame, cardPastText } from './cards';
import {
  GROUP_ROWS, aiContext, clockOf, emptyDay, morningDay, morningPlan, moveTodayTime, noteRowTitle, notesAllYesterday,
  shortcutText,
} from './morning/plan';


const frame = cardFrame();

/**
 * The page's state; `aiText` is the AI's sentence once it arrived, and then stays. `reads` counts the reads of the
 * day begun; only the latest one's lists are drawn (an earlier answer arriving late never replaces a newer one).
 */
const state = {
  reminders: [] as Reminder[],
  notes: [] as Note[],
  settings: null as Settings | null,
  aiText: null as string | null,
  rendered: false,
  reads: 0,
};

function groupHead(icon: Parameters<typeof iconSvg>[0], name: string, count: string): string {
  return `<h4 class="ghead">${iconSvg(icon, 's16')}<span>${escapeHtml(name)}</span><em>${escapeHtml(count)}</em></h4>`;
}

function checkButton(id: number): string {
  return `<button type="button" class="task" role="checkbox" aria-checked="false" data-act="done" data-id="${id}" aria-label="完成"></button>`;
}

function render(): void {
  if (!frame) return;
  const { card } = frame;
  const now = new Date();
  const playful = mascotOn();
  const plan = morningPlan(state.reminders, state.notes, now);
  const empty = emptyDay(plan);
  const key = shortcutText(state.settings ? state.settings.hk_flash : null);
  const say = empty ? MORNING_TEXTS.free(key, playful) : MORNING_TEXTS.say(morningDay(plan, now));
  let html = '<div class="sky">';
  html += '<span class="cat mascot big" aria-hidden="true"></span>';
  html += `<button type="button" class="btn icon ghost x" data-act="close" aria-label="${MORNING_TEXTS.close}" title="${MORNING_TEXTS.close}">${iconSvg('x')}</button>`;
  html += `<p class="date">${escapeHtml(cardDayText(now))}</p><h2 class="hello">${escapeHtml(MORNING_TEXTS.hello(now.getHours(), playful))}</h2>`;
  html += `<p class="say" id="say">${state.aiText !== null ? escapeHtml(state.aiText) : say}</p>`;
  html += `<p class="ai" id="ai" hidden>${spinnerHtml()}<span>${escapeHtml(MORNING_TEXTS.aiWriting)}</span></p></div>`;
  if (plan.today.length) {
    html += `<section class="group">${groupHead('sun', MORNING_TEXTS.today, MORNING_TEXTS.count(plan.today.length))}<ul class="rows">`;
    for (const r of plan.today.slice(0, GROUP_ROWS)) {
      const top = r === plan.top;
      html += `<li class="${top ? 'top' : ''}">${checkButton(r.id)}<span class="t">${top ? `<small class="topmark">${MORNING_TEXTS.top}</small>` : ''}${escapeHtml(r.title)}</span>` +
        `<span class="tm">${escapeHtml(r.allday ? MORNING_TEXTS.allDay : clockOf(r))}</span></li>`;
    }
    if (plan.today.length > GROUP_ROWS) html += `<li class="more">${escapeHtml(MORNING_TEXTS.restMore(plan.today.length - GROUP_ROWS))}</li>`;
    html += '</ul></section>';
  }
  if (plan.late.length) {
    html += `<section class="group">${groupHead('history', MORNING_TEXTS.late, MORNING_TEXTS.count(plan.late.length))}<ul class="rows">`;
    for (const r of plan.late.slice(0, GROUP_ROWS)) {
      const at = parseDateTime(effectiveDue(r));
      html += `<li>${checkButton(r.id)}<span class="t">${escapeHtml(r.title)}</span><span class="tm late">${escapeHtml(at ? cardPastText(at, now) : '')}</span>` +
        `${buttonHtml(MORNING_TEXTS.moveToday, { size: 'sm', data: { act: 'today', id: r.id } })}</li>`;
    }
    if (plan.late.length > GROUP_ROWS) html += `<li class="more">${escapeHtml(MORNING_TEXTS.restMore(plan.late.length - GROUP_ROWS))}</li>`;
    html += '</ul></section>';
  }
  if (plan.notes.length) {
    html += `<section class="group">${groupHead('notebook-pen', MORNING_TEXTS.notes(notesAllYesterday(plan, now)), MORNING_TEXTS.noteCount(plan.notes.length))}<ul class="rows">`;
    for (const n of plan.notes.slice(0, GROUP_ROWS)) {
      html += `<li><span class="t">${escapeHtml(noteRowTitle(n))}</span>${buttonHtml(MORNING_TEXTS.look, { size: 'sm', kind: 'ghost', data: { act: 'look', id: n.id } })}</li>`;
    }
    if (plan.notes.length > GROUP_ROWS) html += `<li class="more">${escapeHtml(MORNING_TEXTS.restMore(plan.notes.length - GROUP_ROWS))}</li>`;
    html += '</ul></section>';
  }
  html += '<p class="msg" role="alert"></p><div class="foot">';
  html += empty
    ? buttonHtml(MORNING_TEXTS.ok, { kind: 'pri', data: { act: 'close' } })
    : `<small>${escapeHtml(MORNING_TEXTS.off)}</small>${buttonHtml(MORNING_TEXTS.openToday, { data: { act: 'open-today' } })}` +
      buttonHtml(MORNING_TEXTS.start, { kind: 'pri', data: { act: 'close' } });
  html += '</div>';
  card.innerHTML = html;
  card.classList.toggle('nocat-sky', !playful);
  const slot = card.querySelector<HTMLElement>('.cat.mascot');
  if (slot) drawMascot(slot, empty ? 'happy' : 'stretch', !state.rendered);
}

function fit(): Promise<void> {
  return frame ? fitToElement(frame.stage) : Promise.resolve();
}

/** Reads the day again and draws it; a read that a later one overtook draws nothing. */
async function reload(): Promise<void> {
  const read = ++state.reads;
  const [reminders, notes] = await Promise.all([appApi.listReminders(), appApi.listNotes()]);
  if (read !== state.reads) return;
  state.reminders = reminders;
  state.notes = notes;
  render();
  await fit();
}

function fail(e: unknown): void {
  const msg = frame?.card.querySelector<HTMLElement>('.msg');
  if (msg) msg.textContent = errorText(e);
  void fit();
}

async function onAction(el: HTMLElement): Promise<void> {
  const id = Number(el.dataset.id);
  try {
    switch (el.dataset.act) {
      case 'done':
        await appApi.reminderAction(id, 'done');
        break;
      case 'today': {
        const fresh = await appApi.listReminders();
        const r = fresh.find((x) => x.id === id);
        if (r) await appApi.reminderAction(id, 'snooze_to', moveTodayTime(r, new Date()));
        break;
      }
      case 'look':
        await appApi.openMainNav('notes', { noteId: id }).catch(() => {});
        await appWindow.close();
        return;
      case 'open-today':
        await appApi.openMainNav('today').catch(() => {});
        await appWindow.close();
        return;
      case 'close':
        await appWindow.close();
        return;
      default:
        return;
    }
  } catch (e) {
    fail(e);
    return;
  }
  await reload().catch(fail);
}

async function aiSentence(): Promise<void> {
  const plan = morningPlan(state.reminders, state.notes, new Date());
  if (!state.settings?.ai_key || emptyDay(plan) || !frame) return;
  const line = frame.card.querySelector<HTMLElement>('#ai');
  if (line) line.hidden = false;
  await fit();
  try {
    const text = await appApi.aiMorning(aiContext(plan));
    const say = frame.card.querySelector<HTMLElement>('#say');
    if (say) {
      say.classList.add('dim');
      await new Promise((r) => setTimeout(r, 250));
      state.aiText = text;
      say.textContent = text;
      say.classList.remove('dim');
    } else {
      state.aiText = text;
    }
  } catch {
    // The paragraph stays as it was.
  }
  const after = frame.card.querySelector<HTMLElement>('#ai');
  if (after) after.hidden = true;
  await fit();
}

function dragStart(e: PointerEvent): void {
  if (e.button !== 0) return;
  if ((e.target as Element).closest('button, a, input, textarea, select, label, [data-act]')) return;
  void appWindow.startDragging().catch(() => {});
}

async function start(): Promise<void> {
  if (!frame) {
    console.error('morning.html: the page frame is missing');
    return;
  }
  // A save anywhere (the quick box, another computer's sync) changes the day the card counts: once drawn, each one
  // reads the day again.
  listen('data-changed', () => {
    if (state.rendered) void reload().catch(() => {});
  });
  let loaded: [Reminder[], Note[], Settings];
  try {
    loaded = await Promise.all([appApi.listReminders(), appApi.listNotes(), appApi.getSettings()]);
  } catch (e) {
    console.error('morning: the loads failed', e);
    return;
  }
  [state.reminders, state.notes, state.settings] = loaded;
  applyLookFromSettings(state.settings);
  render();
  state.rendered = true;
  frame.card.addEventListener('click', (e) => {
    const el = (e.target as Element).closest<HTMLElement>('[data-act]');
    if (el) void onAction(el);
  });
  frame.card.addEventListener('pointerdown', dragStart);
  document.addEventListener('keydown', (e) => {
    if (e.isComposing) return;
    const onButton = (e.target as Element | null)?.closest('button') !== null;
    if (e.key === 'Escape' || (e.key === 'Enter' && !onButton)) {
      e.preventDefault();
      void appWindow.close();
    }
  });
  await fit();
  await painted();
  // The page may have started well before its window comes up (a busy machine): the day is read again as it is
  // shown, so that what was saved meanwhile is counted even where its notice came before the event stream was open.
  await reload().catch(() => {});
  await appApi.showQuiet().catch(() => {});
  await aiSentence();
}

void start();
