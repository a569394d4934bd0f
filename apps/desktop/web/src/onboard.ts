// The onboarding page (onboard.html): the first-start wizard in one card. A welcome screen with the first choice
// (first use, joining a sync, an export package), trying the quick box once, and the last switches; finishing or
// skipping ends onboarding and opens the main window on "today". Imports are in load order.
import {
  painted,
  appApi, appWindow, applyLookFromSettings, buttonHtml, copyText, errorText, escapeHtml, holdLayoutUntilFontLoaded, iconSvg, listen,
  mascotOn, outerHeight, pageFontLoaded,
  queryOne, selectHtml, spinnerHtml, switchHtml, type CommandAnswers, type IconName, type Settings,
} from './util';
import { drawMascot } from './mascot';
import './md';
import './notes';
import './official';
import { errBanner, obBannerHtml, type Banner } from './onboard/banner';
import {
  FIRST_FIELD, JOIN_TEXTS, enterJoin, joinBodyHtml, joinButtonHtml, joinButtonShown, newJoinState, pickOtherFolder,
  probeFolder, runJoin, startPhoneWait, stopPhonePoll, type JoinField, type JoinHost, type JoinMode, type OfficialWay,
} from './onboard/join';
import {
  AGREEMENT_URLS, DEFAULT_SWITCHES, OB_TEXTS, guideBody, keepTried, keyCaps, keysText, sameSwitches, switchesOf,
  triedText, wrapTimes, type Switches, type Tried,
} from './onboard/texts';

/** The onboarding facts the back end gives. */
type OnboardInfo = CommandAnswers['onboard_info'];

type Screen = 'hello' | 'sync' | 'restore' | 'try' | 'switches';
type Choice = 'first' | 'sync' | 'restore';

const STEP: Readonly<Record<Screen, number>> = { hello: 1, sync: 1, restore: 1, try: 2, switches: 3 };

/** The frame the wizard draws into. */
interface OnboardFrame {
  card: HTMLElement;
  dots: HTMLElement;
  skip: HTMLButtonElement;
  title: HTMLElement;
  screen: HTMLElement;
  foot: HTMLElement;
}

/**
 * The page's state. `info` keeps the last onboarding facts that could be read; `banner` belongs to the current
 * screen and is cleared on every screen change; `carried` is the banner of a join or a restore shown on the try
 * screen. Codes and passwords stay in memory only.
 */
const state = {
  screen: 'hello' as Screen,
  choice: 'first' as Choice,
  info: null as OnboardInfo | null,
  syncOn: false,
  busy: false,
  finishing: false,
  banner: null as Banner | null,
  carried: null as Banner | null,
  codeCopied: false,
  pkg: null as { path: string; summary: { exported_at: string; reminders: number; notes: number; attachments: number } } | null,
  picking: false,
  tried: null as Tried | null,
  sampleCopied: false,
  switches: { ...DEFAULT_SWITCHES } as Switches,
  join: newJoinState(),
  shown: false,
  waved: false,
  lastScreen: null as Screen | null,
};

function findFrame(): OnboardFrame | null {
  const card = queryOne('#card');
  const dots = queryOne('#ob-dots');
  const skip = queryOne<HTMLButtonElement>('#ob-skip');
  const title = queryOne('#ob-title');
  const screen = queryOne('#ob-screen');
  const foot = queryOne('#ob-foot');
  return card && dots && skip && title && screen && foot ? { card, dots, skip, title, screen, foot } : null;
}

const frame = findFrame();

// ---- Markup of the screens ----

function dotsHtml(step: number): string {
  const bars = [1, 2, 3].map((n) => `<i class="${n === step ? 'on' : n < step ? 'past' : ''}"></i>`).join('');
  return `<span class="ob-bars" aria-hidden="true">${bars}</span><span class="ob-step">${OB_TEXTS.step(step)}</span>`;
}

function bannerSlot(banner: Banner | null): string {
  return banner ? obBannerHtml(banner, state.codeCopied) : '';
}

function optionHtml(choice: Choice, icon: IconName, title: string, line: string, disabled: boolean): string {
  const on = state.choice === choice;
  return `<button type="button" class="ob-opt${on ? ' on' : ''}" role="radio" aria-checked="${on}" data-act="choose" data-choice="${choice}"${disabled ? ' disabled' : ''}>` +
    `<span class="ob-opt-ic">${iconSvg(icon)}</span><span class="ob-opt-t"><b>${escapeHtml(title)}</b><small>${escapeHtml(line)}</small></span>` +
    '<span class="radio" aria-hidden="true"></span></button>';
}

function helloHtml(): { title: string; body: string; foot: string } {
  const cat = mascotOn();
  const body = `<div class="ob-hello">${cat ? '<span class="cat mascot" aria-hidden="true"></span>' : ''}` +
    `<p class="ob-sub">${cat ? OB_TEXTS.helloCatText : OB_TEXTS.helloPlainText}</p></div>` +
    `<div class="ob-opts" role="radiogroup">` +
    optionHtml('first', 'sparkles', OB_TEXTS.first, OB_TEXTS.firstLine, false) +
    optionHtml('sync', 'refresh-cw', OB_TEXTS.sync, state.syncOn ? OB_TEXTS.syncOnLine : OB_TEXTS.syncLine, state.syncOn) +
    optionHtml('restore', 'archive', OB_TEXTS.restore, OB_TEXTS.restoreLine, false) +
    `</div>${bannerSlot(state.banner)}`;
  return {
    title: cat ? OB_TEXTS.helloCat : OB_TEXTS.helloPlain,
    body,
    foot: `<span></span>${buttonHtml(OB_TEXTS.next, { kind: 'pri', data: { act: 'next' }, disabled: state.busy })}`,
  };
}

function backButton(): string {
  return buttonHtml(OB_TEXTS.back, { data: { act: 'back' }, disabled: state.busy });
}

function restoreHtml(): { title: string; body: string; foot: string } {
  let body = '';
  if (state.picking) body += `<div class="ob-quiet">${spinnerHtml()}<span>${OB_TEXTS.restorePicking}</span></div>`;
  else if (state.pkg) {
    const s = state.pkg.summary;
    body += `<div class="ob-pkg">${iconSvg('archive')}<div><b>${escapeHtml(OB_TEXTS.restoreSummary(s.exported_at.slice(0, 10), s.reminders, s.notes, s.attachments))}</b>` +
      `<small>${escapeHtml(state.pkg.path)}</small></div></div><p class="ob-line">${OB_TEXTS.restoreHint}</p>`;
  } else if (!state.banner) body += `<p class="ob-quiet">${OB_TEXTS.restoreNone}</p>`;
  body += bannerSlot(state.banner);
  let foot = backButton() + '<span class="ob-grow"></span>';
  if (!state.picking) foot += buttonHtml(state.pkg ? OB_TEXTS.restoreRepick : OB_TEXTS.restorePick, { data: { act: 'pick-package' }, disabled: state.busy });
  if (state.pkg) {
    foot += buttonHtml(state.busy ? OB_TEXTS.restoreBusy : OB_TEXTS.restoreGo, {
      kind: 'pri', icon: state.busy ? spinnerHtml() : '', data: { act: 'restore' }, disabled: state.busy,
    });
  }
  return { title: OB_TEXTS.restoreTitle, body, foot };
}

/** The warning of the try screen about the quick-box shortcut, if any. */
function shortcutWarning(info: OnboardInfo | null): Banner | null {
  if (!info) return null;
  if (info.flash.trim() === '') return { kind: 'warn', title: OB_TEXTS.noKeyTitle, text: OB_TEXTS.noKeyText, settings: true };
  if (!info.flash_ok) return { kind: 'warn', title: OB_TEXTS.takenTitle(keysText(info.flash)), text: OB_TEXTS.takenText, settings: true };
  if (info.moved_from) {
    const old = keysText(info.moved_from);
    return { kind: 'warn', title: OB_TEXTS.movedTitle(old), text: OB_TEXTS.movedText(old, keysText(info.flash)), settings: true };
  }
  return null;
}

function tryHtml(): { title: string; body: string; foot: string } {
  const info = state.info;
  const flash = info?.flash ?? '';
  const works = flash.trim() !== '' && info?.flash_ok !== false;
  const warning = shortcutWarning(info);
  let body = bannerSlot(state.carried);
  body += `<p class="ob-sub">${OB_TEXTS.tryText}</p>`;
  const caps = keyCaps(flash).map((k) => `<kbd class="kbd">${escapeHtml(k)}</kbd>`).join('<span class="plus">+</span>');
  body += `<div class="ob-keys${works ? '' : ' off'}">${caps}</div>`;
  if (!state.tried) {
    if (warning) body += obBannerHtml(warning);
    body += `<div class="ob-sample">${iconSvg('quote')}<span>${OB_TEXTS.sample}</span>` +
      buttonHtml(state.sampleCopied ? OB_TEXTS.copied : OB_TEXTS.copy, { size: 'sm', icon: iconSvg(state.sampleCopied ? 'check' : 'copy'), data: { act: 'copy-sample' } }) +
      '</div>';
    if (works) body += `<div class="ob-waiting"><i class="ob-pulse"></i><span>${OB_TEXTS.waiting}</span></div>`;
  } else {
    body += obBannerHtml({ kind: 'ok', title: OB_TEXTS.triedTitle, text: triedText(state.tried, new Date()) });
  }
  if (!(warning && !state.tried)) {
    body += `<ul class="ob-tips"><li>${iconSvg('text-select')}<span>${OB_TEXTS.tipSelect}</span></li>` +
      `<li>${iconSvg('app-window')}<span>${OB_TEXTS.tipApp}</span></li></ul>`;
  }
  body += bannerSlot(state.banner);
  let foot = backButton() + '<span class="ob-grow"></span>';
  if (!state.tried) foot += buttonHtml(OB_TEXTS.notNow, { data: { act: 'to-switches' }, disabled: state.busy });
  foot += buttonHtml(OB_TEXTS.next, { kind: 'pri', data: { act: 'to-switches' }, disabled: state.busy });
  return { title: OB_TEXTS.tryTitle, body, foot };
}

const SWITCH_ROWS: ReadonlyArray<{ key: keyof Omit<Switches, 'wrap_time'>; icon: IconName; label: string; line: string }> = [
  { key: 'autostart', icon: 'power', label: OB_TEXTS.autostart, line: OB_TEXTS.autostartLine },
  { key: 'widget', icon: 'layout-panel-top', label: OB_TEXTS.widget, line: OB_TEXTS.widgetLine },
  { key: 'morning', icon: 'sunrise', label: OB_TEXTS.morning, line: OB_TEXTS.morningLine },
  { key: 'wrap', icon: 'sunset', label: OB_TEXTS.wrap, line: OB_TEXTS.wrapLine },
];

function switchesHtml(): { title: string; body: string; foot: string } {
  const v = state.switches;
  let body = `<p class="ob-sub">${OB_TEXTS.switchesText}</p><div class="ob-rows">`;
  for (const r of SWITCH_ROWS) {
    let extra = '';
    if (r.key === 'wrap') {
      extra = selectHtml(wrapTimes(v.wrap_time).map((t) => ({ value: t, label: t })), v.wrap_time, {
        id: 'ob-wrap-time', label: OB_TEXTS.wrapTime, disabled: !v.wrap || state.busy, cls: 'sm',
      });
    }
    body += `<div class="ob-row">${iconSvg(r.icon)}<div class="ob-row-t"><b>${escapeHtml(r.label)}</b><small>${escapeHtml(r.line)}</small></div>` +
      `${extra}${switchHtml(v[r.key], { label: r.label, data: { act: 'flip', key: r.key }, disabled: state.busy })}</div>`;
  }
  body += `</div>${bannerSlot(state.banner)}`;
  body += `<p class="ob-agree">${OB_TEXTS.agree}<button type="button" class="linkbtn" data-act="link" data-href="${AGREEMENT_URLS.terms}">${OB_TEXTS.terms}</button>` +
    `${OB_TEXTS.and}<button type="button" class="linkbtn" data-act="link" data-href="${AGREEMENT_URLS.privacy}">${OB_TEXTS.privacy}</button></p>`;
  const foot = backButton() + '<span class="ob-grow"></span>' +
    buttonHtml(OB_TEXTS.start, { kind: 'pri', icon: state.busy ? spinnerHtml() : '', data: { act: 'start' }, disabled: state.busy });
  return { title: OB_TEXTS.switchesTitle, body, foot };
}

function syncHtml(): { title: string; body: string; foot: string } {
  const body = joinBodyHtml(state.join) + bannerSlot(state.banner);
  let foot = backButton() + '<span class="ob-grow"></span>';
  if (joinButtonShown(state.join)) foot += joinButtonHtml(state.busy);
  return { title: JOIN_TEXTS.title, body, foot };
}

/** What had the focus before a re-render, so that the same element gets it back. */
function focusKey(): string | null {
  const el = document.activeElement;
  if (!(el instanceof HTMLElement) || !frame?.card.contains(el)) return null;
  if (el.id) return `#${el.id}`;
  const act = el.dataset.act;
  if (!act) return null;
  const extra = ['choice', 'mode', 'way', 'key', 'path'].map((k) => (el.dataset[k] ? `[data-${k}="${CSS.escape(el.dataset[k]!)}"]` : '')).join('');
  return `[data-act="${act}"]${extra}`;
}

let pendingFocus: string | null = null;

function render(): void {
  if (!frame) return;
  const same = state.lastScreen === state.screen;
  const keep = same ? focusKey() : null;
  const view = { hello: helloHtml, sync: syncHtml, restore: restoreHtml, try: tryHtml, switches: switchesHtml }[state.screen]();
  frame.dots.innerHTML = dotsHtml(STEP[state.screen]);
  frame.skip.textContent = OB_TEXTS.skip;
  frame.skip.disabled = state.busy;
  frame.title.textContent = view.title;
  frame.screen.innerHTML = view.body;
  frame.foot.innerHTML = view.foot;
  frame.card.dataset.screen = state.screen;
  if (!same) {
    frame.screen.classList.remove('in');
    void frame.screen.offsetWidth;
    frame.screen.classList.add('in');
  }
  state.lastScreen = state.screen;
  const slot = frame.screen.querySelector<HTMLElement>('.cat.mascot');
  if (slot) {
    drawMascot(slot, 'wave', !state.waved);
    state.waved = true;
  }
  const target = pendingFocus ?? keep;
  pendingFocus = null;
  if (target) frame.card.querySelector<HTMLElement>(target)?.focus();
  afterRender();
}

/** Fits the window to the card on the next frame; the first time it also shows and focuses the window. */
function afterRender(): void {
  requestAnimationFrame(() => {
    if (!frame) return;
    const fitted = appApi.fitWindow(outerHeight(frame.card)).catch(() => {});
    if (!state.shown) {
      state.shown = true;
      // Shown once it has its height and its place, so that it never appears where it does not stay.
      void fitted
        .then(() => painted())
        .then(() => appWindow.show())
        .then(() => appWindow.setFocus())
        .catch(() => {});
    }
  });
}

function focusLater(selector: string): void {
  pendingFocus = selector;
  render();
}

// ---- Moving between screens ----

function go(screen: Screen): void {
  if (state.screen === 'sync' && screen !== 'sync') stopPhonePoll(state.join);
  state.banner = null;
  state.screen = screen;
  if (screen === 'try') {
    render();
    void appApi.onboardInfo().then((info) => {
      state.info = info;
      if (state.screen === 'try') render();
    }, () => {});
    return;
  }
  render();
  if (screen === 'sync') void enterJoin(joinHost);
}

function setBusy(busy: boolean): void {
  state.busy = busy;
}

const joinHost: JoinHost = {
  join: state.join,
  busy: () => state.busy,
  setBusy,
  onSyncScreen: () => state.screen === 'sync',
  setBanner: (b) => {
    state.banner = b;
    state.codeCopied = false;
  },
  render,
  focus: (selector) => focusLater(selector),
  joined: (banner) => {
    state.syncOn = true;
    state.carried = banner;
    state.codeCopied = false;
    go('try');
  },
};

/** Writes the guide note from the settings; the back end writes it once, and failures are let go. */
async function writeGuideNote(): Promise<void> {
  try {
    const s = await appApi.getSettings();
    await appApi.onboardGuideNote(OB_TEXTS.guideTitle, guideBody(s));
  } catch {
    // The guide note is a courtesy.
  }
}

/** Ends onboarding: marks it done, opens the main window on "today", and closes this window. */
async function finish(): Promise<void> {
  state.finishing = true;
  await appApi.onboardDone().catch(() => {});
  await appApi.openMainNav('today').catch(() => {});
  await appWindow.close().catch(() => {});
}

/** "跳过" or closing the window: the guide note for a first use chosen on the welcome screen, then finishing. */
async function skip(): Promise<void> {
  if (state.busy || state.finishing) return;
  setBusy(true);
  render();
  if (state.screen === 'hello' && state.choice === 'first' && state.info?.first) await writeGuideNote();
  await finish();
}

async function next(): Promise<void> {
  if (state.choice === 'sync') {
    go(state.syncOn ? 'try' : 'sync');
  } else if (state.choice === 'restore') {
    go('restore');
    await pickPackage();
  } else {
    setBusy(true);
    render();
    await writeGuideNote();
    setBusy(false);
    go('try');
  }
}

async function pickPackage(): Promise<void> {
  state.picking = true;
  state.banner = null;
  render();
  try {
    const path = await appApi.restorePick();
    if (path) {
      try {
        const summary = await appApi.restorePeek(path);
        state.pkg = { path, summary };
      } catch (e) {
        state.pkg = null;
        state.banner = errBanner(errorText(e));
      }
    }
  } catch (e) {
    state.banner = errBanner(errorText(e));
  }
  state.picking = false;
  render();
}

async function restore(): Promise<void> {
  if (!state.pkg) return;
  setBusy(true);
  state.banner = null;
  render();
  try {
    const done = await appApi.restoreApply(state.pkg.path, false);
    state.pkg = null;
    const none = done.reminders === 0 && done.notes === 0 && done.attachments === 0;
    state.carried = { kind: 'ok', title: OB_TEXTS.restoredTitle, text: none ? OB_TEXTS.restoredNothing : OB_TEXTS.restored(done.reminders, done.notes, done.attachments) };
    setBusy(false);
    go('try');
  } catch (e) {
    setBusy(false);
    state.banner = errBanner(errorText(e));
    render();
  }
}

/** Reads the switch values from the settings (kept when reading fails), then shows the switches. */
async function toSwitches(): Promise<void> {
  const s = await appApi.getSettings().catch(() => null);
  if (s) state.switches = switchesOf(s);
  go('switches');
}

/** "同意并开始": stores the switches that differ, checks they were stored, then finishes. */
async function agreeAndStart(): Promise<void> {
  setBusy(true);
  state.banner = null;
  render();
  const wanted = state.switches;
  let failure = '';
  try {
    const s = await appApi.getSettings();
    if (!sameSwitches(switchesOf(s), wanted)) await appApi.saveSettings({ ...s, ...wanted } as Settings);
  } catch (e) {
    failure = errorText(e);
    const again = await appApi.getSettings().catch((e2: unknown) => {
      failure = errorText(e2);
      return null;
    });
    if (again && sameSwitches(switchesOf(again), wanted)) failure = '';
  }
  if (failure) {
    setBusy(false);
    state.banner = errBanner(OB_TEXTS.notSaved(failure), OB_TEXTS.notSavedTitle);
    render();
    return;
  }
  await finish();
}

async function copySample(): Promise<void> {
  await copyText(OB_TEXTS.sample);
  state.sampleCopied = true;
  render();
}

async function onAction(el: HTMLElement): Promise<void> {
  const act = el.dataset.act;
  if (state.busy && act !== 'link') return;
  switch (act) {
    case 'choose':
      state.choice = el.dataset.choice as Choice;
      render();
      return;
    case 'next':
      return next();
    case 'back':
      go(state.screen === 'switches' ? 'try' : 'hello');
      return;
    case 'pick-package':
      return pickPackage();
    case 'restore':
      return restore();
    case 'copy-sample':
      return copySample();
    case 'copy-code':
      return copyCode();
    case 'go-settings':
      await appApi.openMainNav('settings', { sub: 'general', row: 'hk_flash' }).catch(() => {});
      return;
    case 'to-switches':
      return toSwitches();
    case 'flip': {
      const key = el.dataset.key as keyof Omit<Switches, 'wrap_time'>;
      state.switches = { ...state.switches, [key]: !state.switches[key] };
      render();
      return;
    }
    case 'link':
      try {
        await appApi.openUrl(el.dataset.href ?? '');
      } catch (e) {
        state.banner = errBanner(errorText(e));
        render();
      }
      return;
    case 'start':
      return agreeAndStart();
    case 'mode': {
      const mode = el.dataset.mode as JoinMode;
      const j = state.join;
      if (mode !== 'official') {
        stopPhonePoll(j);
        if (j.sub === 'phone') j.sub = 'ways';
      }
      j.mode = mode;
      state.banner = null;
      render();
      return;
    }
    case 'cand':
      return probeFolder(joinHost, el.dataset.path ?? '');
    case 'pick-other':
      return pickOtherFolder(joinHost);
    case 'way': {
      const way = el.dataset.way as OfficialWay;
      state.banner = null;
      if (way === 'phone') return startPhoneWait(joinHost);
      state.join.sub = way;
      const first = FIRST_FIELD[way];
      if (first) focusLater(first);
      else render();
      return;
    }
    case 'ways':
      stopPhonePoll(state.join);
      state.join.sub = 'ways';
      state.banner = null;
      render();
      return;
    case 'phone-again':
      return startPhoneWait(joinHost);
    case 'join':
      return runJoin(joinHost);
  }
}

/**
 * Copies the code of the banner (a recovery code): it is put on the clipboard by the back end as a secret that
 * clipboard managers must not keep, and taken off again 20 s later.
 */
async function copyCode(): Promise<void> {
  const code = state.carried?.code ?? state.banner?.code;
  if (!code) return;
  try {
    await appApi.copySyncSecret(code);
    state.codeCopied = true;
  } catch (e) {
    state.banner = errBanner(errorText(e));
  }
  render();
}

async function start(): Promise<void> {
  if (!frame) {
    console.error('onboard.html: the page frame is missing');
    return;
  }
  holdLayoutUntilFontLoaded();
  // The card is laid out once, in its own font: the window is fitted to it and shown right after.
  const [info, status, settings] = await Promise.all([
    appApi.onboardInfo().catch(() => null),
    appApi.syncStatus().catch(() => null),
    appApi.getSettings().catch(() => null),
    pageFontLoaded(),
  ]);
  state.info = info;
  state.syncOn = status !== null && status.state !== 'off';
  if (settings) applyLookFromSettings(settings);
  frame.card.addEventListener('click', (e) => {
    const el = (e.target as Element).closest<HTMLElement>('[data-act]');
    if (!el || (el instanceof HTMLButtonElement && el.disabled)) return;
    if (el instanceof HTMLAnchorElement) e.preventDefault();
    void onAction(el);
  });
  frame.skip.addEventListener('click', () => void skip());
  frame.screen.addEventListener('input', (e) => {
    const input = e.target as HTMLInputElement | HTMLSelectElement;
    const field = input.dataset.field as JoinField | undefined;
    if (field) state.join[field] = input.value;
    else if (input.id === 'ob-wrap-time') state.switches = { ...state.switches, wrap_time: input.value };
  });
  frame.screen.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing || state.screen !== 'sync') return;
    if (!(e.target instanceof HTMLInputElement)) return;
    e.preventDefault();
    void runJoin(joinHost);
  });
  frame.card.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || !(e.target as Element).closest('[data-drag-region]')) return;
    if ((e.target as Element).closest('button, a, input, select')) return;
    void appWindow.startDragging().catch(() => {});
  });
  appWindow.onCloseRequested((request) => {
    if (state.finishing) return;
    request.preventDefault();
    void skip();
  });
  listen<Tried>('onboard-tried', (tried) => {
    state.tried = keepTried(state.tried, tried);
    if (state.screen === 'try') render();
  });
  listen<Settings>('settings-changed', (s) => {
    applyLookFromSettings(s);
    setTimeout(() => {
      if (state.screen === 'hello' && !state.busy) render();
    }, 0);
  });
  render();
}

void start();
