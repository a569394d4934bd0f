// The wrap-up page (wrap.html): what was done today and what is left, on one card; the rest can be finished or
// moved to tomorrow, and finishing the card records that the day was wrapped up.
import {
  painted,
  appApi, appWindow, buttonHtml, dateKey, effectiveDue, errorText, escapeHtml, fitToElement, iconSvg, isOverdue,
  listen, mascotOn, parseDateTime, timeOf, type Reminder,
} from './util';
import { drawMascot } from './mascot';
import { WRAP_TEXTS, cardDayText, cardFrame, cardPastText } from './cards';
import { DONE_CHIPS, wrapPlan } from './wrap/plan';

const frame = cardFrame();

/** The page's state: whether today was wrapped up when the card opened, and whether it is finishing now. */
const state = { rendered: false, shown: false, wrappedAtStart: false, finishing: false };

function timeText(r: Reminder, now: Date): { text: string; late: boolean } {
  const due = effectiveDue(r);
  const today = dateKey(now);
  if (due.slice(0, 10) < today) {
    const at = parseDateTime(due);
    return { text: at ? cardPastText(at, now) : '', late: true };
  }
  if (r.allday) return { text: '全天', late: false };
  return { text: timeOf(due), late: isOverdue(r, now) };
}

function fit(): Promise<void> {
  return frame ? fitToElement(frame.stage) : Promise.resolve();
}

async function render(): Promise<void> {
  if (!frame) return;
  const reminders = await appApi.listReminders();
  const now = new Date();
  const playful = mascotOn();
  const { left, done } = wrapPlan(reminders, now);
  const allDone = left.length === 0 && done.length > 0;
  let html = '<div class="sky dusk"><span class="cat mascot big" aria-hidden="true"></span>';
  html += `<button type="button" class="btn icon ghost x" data-act="finish" aria-label="${WRAP_TEXTS.finish}" title="${WRAP_TEXTS.finish}">${iconSvg('x')}</button>`;
  const clock = `${String(now.getHours()).padStart(2, '0')}:${String(now.getMinutes()).padStart(2, '0')}`;
  html += `<p class="date">${escapeHtml(`${cardDayText(now)} · ${clock}`)}</p>`;
  html += `<h2 class="hello">${escapeHtml(WRAP_TEXTS.hello(done.length, left.length, playful))}</h2>`;
  html += `<p class="say">${WRAP_TEXTS.say(done.length, left.length, playful)}</p></div>`;
  if (done.length) {
    const chips = done.slice(0, DONE_CHIPS).map((r) => `<span class="chip donechip">${escapeHtml(r.title)}</span>`);
    if (done.length > DONE_CHIPS) chips.push(`<span class="chip">${escapeHtml(WRAP_TEXTS.doneMore(done.length - DONE_CHIPS))}</span>`);
    html += '<section class="group">';
    if (left.length) html += `<h4 class="ghead">${iconSvg('check', 's16')}<span>${WRAP_TEXTS.done}</span><em>${WRAP_TEXTS.count(done.length)}</em></h4>`;
    html += `<div class="chips">${chips.join('')}</div></section>`;
  }
  if (left.length) {
    html += `<section class="group"><h4 class="ghead">${iconSvg('history', 's16')}<span>${WRAP_TEXTS.left}</span><em>${WRAP_TEXTS.count(left.length)}</em></h4><ul class="rows scroll">`;
    for (const r of left) {
      const t = timeText(r, now);
      html += `<li><button type="button" class="task" role="checkbox" aria-checked="false" data-act="done" data-id="${r.id}" aria-label="完成"></button>` +
        `<span class="t">${escapeHtml(r.title)}</span><span class="tm${t.late ? ' late' : ''}">${escapeHtml(t.text)}</span>` +
        `${buttonHtml(WRAP_TEXTS.moveTmr, { size: 'sm', data: { act: 'tomorrow', id: r.id } })}</li>`;
    }
    html += '</ul></section>';
  }
  html += '<p class="msg" role="alert"></p><div class="foot">';
  if (left.length) html += `<small>${WRAP_TEXTS.tmrHint}</small>`;
  if (left.length > 1) html += buttonHtml(WRAP_TEXTS.allTmr, { data: { act: 'all-tomorrow' } });
  html += `${buttonHtml(WRAP_TEXTS.finish, { kind: 'pri', data: { act: 'finish' } })}</div>`;
  frame.card.innerHTML = html;
  frame.card.classList.toggle('nocat-sky', !playful);
  const slot = frame.card.querySelector<HTMLElement>('.cat.mascot');
  if (slot) drawMascot(slot, allDone ? 'happy' : 'yawn', !state.rendered);
  state.rendered = true;
  await fit();
  if (!state.shown) {
    state.shown = true;
    await painted();
    await appApi.showQuiet().catch(() => {});
  }
}

function fail(e: unknown): void {
  const msg = frame?.card.querySelector<HTMLElement>('.msg');
  if (msg) msg.textContent = WRAP_TEXTS.failed(errorText(e));
  void fit();
}

/** Finishing happens once: the day is recorded as wrapped up (a failure of that is let go), then the window closes. */
async function finish(): Promise<void> {
  if (state.finishing) return;
  state.finishing = true;
  await appApi.wrapDone().catch(() => {});
  await appWindow.close().catch(() => {});
}

async function onAction(el: HTMLElement): Promise<void> {
  const id = Number(el.dataset.id);
  const act = el.dataset.act;
  if (act === 'finish') {
    await finish();
    return;
  }
  try {
    if (act === 'done') await appApi.reminderAction(id, 'done');
    else if (act === 'tomorrow') await appApi.reminderAction(id, 'tomorrow');
    else if (act === 'all-tomorrow') {
      const { left } = wrapPlan(await appApi.listReminders(), new Date());
      for (const r of left) await appApi.reminderAction(r.id, 'tomorrow');
      await finish();
      return;
    } else return;
  } catch (e) {
    fail(e);
    return;
  }
  await render().catch(fail);
}

async function start(): Promise<void> {
  if (!frame) {
    console.error('wrap.html: the page frame is missing');
    return;
  }
  state.wrappedAtStart = await appApi.wrapStatus().catch(() => false);
  frame.card.addEventListener('click', (e) => {
    const el = (e.target as Element).closest<HTMLElement>('[data-act]');
    if (el && !(el instanceof HTMLButtonElement && el.disabled)) void onAction(el);
  });
  frame.card.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || (e.target as Element).closest('button, a, input, textarea, select, label, [data-act]')) return;
    void appWindow.startDragging().catch(() => {});
  });
  document.addEventListener('keydown', (e) => {
    if (e.isComposing) return;
    const onButton = (e.target as Element | null)?.closest('button') !== null;
    if (e.key === 'Escape' || (e.key === 'Enter' && !onButton)) {
      e.preventDefault();
      void finish();
    }
  });
  listen('data-changed', () => {
    if (state.finishing) return;
    void (async () => {
      const wrapped = await appApi.wrapStatus().catch(() => false);
      if (!state.wrappedAtStart && wrapped) {
        state.finishing = true;
        await appWindow.close().catch(() => {});
        return;
      }
      await render().catch((e: unknown) => console.error('wrap: render failed', e));
    })();
  });
  await render().catch((e: unknown) => console.error('wrap: render failed', e));
}

void start();
