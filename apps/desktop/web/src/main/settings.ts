// The settings view's frame: the section list, the search over every setting, drawing a section (and flashing a
// row), the row building blocks every section uses and how a change is stored. The sections register themselves
// (main/setgeneral.ts, setremind.ts, setquick.ts, setdata.ts) so that this file imports none of them.
import { mascotHead } from '../mascot';
import {
  appApi, bannerHtml, errorText, escapeHtml, iconSvg, kbdHtml, mascotOn, queryAll, queryOne, selectHtml, settingsRowHtml,
  switchHtml, type IconName, type Settings,
} from '../util';
import { drawBanner } from './frame';
import { SECTIONS, SHORT_TARGETS, catRow, searchSettings, sectionOf, type SetHit } from './setcat';
import { S, hooks, toast } from './state';

/** What a section gives the frame. */
export interface SectionDef {
  /** The section's markup (it may fetch what it shows first). */
  build(): string | Promise<string>;
  /** Runs once the markup is in the page. */
  after?(root: HTMLElement): void;
  /** A click on an element with `data-act` inside the section. */
  act?(act: string, el: HTMLElement, event: MouseEvent): void | Promise<void>;
  /** A change of an input or select (after a `data-set` one was stored). */
  change?(el: HTMLInputElement | HTMLSelectElement): void | Promise<void>;
  /** A key press in an input of the section. */
  key?(event: KeyboardEvent, el: HTMLInputElement): void;
}

const sections = new Map<string, SectionDef>();

/** Registers a section's drawing and its handlers. */
export function defineSection(id: string, def: SectionDef): void {
  sections.set(id, def);
}

const STORE_KEY = 'quibra.settings.page';
const FLASH_TRIES = 6;
const FLASH_GAP_MS = 150;
const FLASH_MS = 1400;

/**
 * The settings view's state. Invariants: `sec` names a section of SECTIONS; `hits` are the hits of `query` and
 * `sel` indexes them (0 when there are none); `drawing` counts drawings so that only the latest lands.
 */
export const SET = {
  sec: 'general',
  row: '',
  recording: '',
  query: '',
  hits: [] as SetHit[],
  sel: 0,
  drawing: 0,
};

function body(): HTMLElement | null {
  return queryOne('#set');
}

// ---- Row building blocks ------------------------------------------------------------------------------------

export function ic(name: IconName, cls = 's16'): string {
  return iconSvg(name, cls);
}

/** The head of a section: its name and hint. */
export function sectionHead(name: string, hint: string): string {
  return `<h3 class="sh">${escapeHtml(name)}</h3><p class="shint">${escapeHtml(hint)}</p>`;
}

/** A group heading, optionally a row of its own (`data-row`) and machine-local. */
export function groupHead(title: string, o: { row?: string; local?: boolean } = {}): string {
  return `<h5${o.row ? ` data-row="${escapeHtml(o.row)}"` : ''}>${escapeHtml(title)}${o.local ? '<span class="local">只在这台电脑</span>' : ''}</h5>`;
}

/** A card of rows. */
export function card(rows: string): string {
  return `<div class="srows">${rows}</div>`;
}

/** A row of the catalogue by its id, with its control; `sub` replaces the catalogue's sub-line. */
export function row(id: string, control: string, o: { local?: boolean; exp?: boolean; sub?: string; label?: string } = {}): string {
  const entry = catRow(id);
  const sub = o.sub ?? entry?.sub ?? '';
  return settingsRowHtml({
    row: id,
    label: o.label ?? entry?.name ?? id,
    ...(sub ? { help: sub } : {}),
    ...(o.local ? { local: true } : {}),
    ...(o.exp ? { exp: true } : {}),
    control: `<div class="sctl">${control}</div>`,
  });
}

/** A plain row that is not in the catalogue (the parts of the widget, the launcher's sources). */
export function plainRow(id: string, label: string, sub: string, control: string): string {
  return settingsRowHtml({ row: id, label, ...(sub ? { help: sub } : {}), control: `<div class="sctl">${control}</div>` });
}

type BoolKey = { [K in keyof Settings]: Settings[K] extends boolean ? K : never }[keyof Settings];

/** A switch of a boolean setting. */
export function settingSwitch(key: BoolKey, label = catRow(key)?.name ?? key): string {
  return switchHtml(!!S.settings?.[key], { label, data: { set: key } });
}

/** A select of a setting; numeric when the values are numbers. */
export function settingSelect(key: keyof Settings, choices: ReadonlyArray<readonly [string | number, string]>, label = catRow(key)?.name ?? key): string {
  const value = String(S.settings?.[key] ?? '');
  const numeric = choices.length > 0 && typeof choices[0]![0] === 'number';
  return selectHtml(
    choices.map(([v, l]) => ({ value: String(v), label: l })),
    value,
    { label, cls: 'ssel', data: { set: key, ...(numeric ? { num: '1' } : {}) } },
  );
}

/** A small button with an action for the section's handler. */
export function actButton(label: string, act: string, o: { kind?: 'pri' | 'danger' | 'ghost'; id?: string; data?: Record<string, string | number>; disabled?: boolean; icon?: string; title?: string } = {}): string {
  const data = Object.entries(o.data ?? {}).map(([k, v]) => ` data-${k}="${escapeHtml(String(v))}"`).join('');
  const cls = ['btn', 'sm', o.kind ?? ''].filter(Boolean).join(' ');
  return (
    `<button type="button" class="${cls}" data-act="${escapeHtml(act)}"${o.id ? ` id="${escapeHtml(o.id)}"` : ''}${data}` +
    `${o.title ? ` title="${escapeHtml(o.title)}"` : ''}${o.disabled ? ' disabled' : ''}>${o.icon ?? ''}<span>${escapeHtml(label)}</span></button>`
  );
}

/** A banner inside a section: soft, info, warning, error or ok. */
export function setBanner(kind: 'soft' | 'info' | 'warn' | 'err' | 'ok', o: { title?: string; text: string; actions?: string; id?: string }): string {
  const icon = ic(kind === 'err' ? 'circle-alert' : kind === 'warn' ? 'triangle-alert' : kind === 'ok' ? 'circle-check' : 'info');
  const html = bannerHtml(kind === 'soft' ? 'info' : kind, { ...o, icon });
  return kind === 'soft' ? html.replace('class="banner info"', 'class="banner info soft"') : html;
}

// ---- Saving --------------------------------------------------------------------------------------------------

/** Sets the shortcut message line; answers whether it is on the page. */
export function hotkeyMessage(text: string, err: boolean): boolean {
  const line = queryOne('#hk-msg');
  if (!line) {
    if (err && text) toast(text);
    return false;
  }
  line.textContent = text;
  line.className = err ? 'smsg err' : 'smsg ok';
  return true;
}

/**
 * Stores the whole live settings record. A shortcut that could not be registered (the error equals the current
 * shortcut notice) is shown in the shortcut line and counts as stored; any other failure toasts "没存好：…".
 * Answers whether the settings were stored.
 */
export async function saveSettings(o: { shortcuts?: boolean } = {}): Promise<boolean> {
  if (!S.settings) return false;
  let ok = true;
  // Whether the shortcut notice (the banner and the message line above the look rows) is to be asked again: after
  // a change of a shortcut, or when the save reports a shortcut that cannot be registered. Any other save leaves
  // it as it stands, so that nothing above the pointer comes or goes when, say, 深色 is chosen.
  let shortcutNews = o.shortcuts === true;
  try {
    await appApi.saveSettings(S.settings);
    const line = queryOne('#hk-msg');
    if (shortcutNews && line?.classList.contains('err')) hotkeyMessage('', false);
  } catch (e) {
    const text = errorText(e);
    const notice = await appApi.hotkeyNotice().catch(() => null);
    if (notice && notice === text) {
      shortcutNews = true;
      hotkeyMessage(text, true);
    } else {
      toast(`没存好：${text}`);
      ok = false;
    }
  }
  await afterSave(shortcutNews);
  return ok;
}

/** After settings were stored: the today view and, when it may have changed, the shortcut notice are refreshed. */
async function afterSave(shortcutNews: boolean): Promise<void> {
  if (shortcutNews) {
    S.hotkey = await appApi.hotkeyNotice().catch(() => S.hotkey);
    drawBanner();
  }
  hooks.renderAll();
}

/** Sets one setting, stores the record and toasts "已保存" when it was stored. */
export async function setSetting<K extends keyof Settings>(key: K, value: Settings[K]): Promise<boolean> {
  if (!S.settings) return false;
  S.settings = { ...S.settings, [key]: value };
  const ok = await saveSettings();
  if (ok) toast('已保存');
  return ok;
}

// ---- Drawing ---------------------------------------------------------------------------------------------------

export function settingsShown(): boolean {
  return S.view === 'settings';
}

/** Whether the user is typing into a field of the settings: a redraw then would take the typed text away. */
export function typingInSettings(): boolean {
  return document.activeElement instanceof HTMLInputElement && !!document.activeElement.closest('#set');
}

/** Draws the current section (or the search results while a search text is set). */
export async function drawSettings(): Promise<void> {
  const box = body();
  if (!box || !S.settings) return;
  const mine = ++SET.drawing;
  if (SET.query) {
    drawResults();
    return;
  }
  if (!sectionOf(SET.sec) || !sections.has(SET.sec)) SET.sec = 'general';
  try {
    localStorage.setItem(STORE_KEY, SET.sec);
  } catch {
    // No storage: the page starts at the general section next time.
  }
  markNav();
  const def = sections.get(SET.sec)!;
  let html = '';
  try {
    html = await def.build();
  } catch (e) {
    html = setBanner('err', { text: errorText(e) });
  }
  if (mine !== SET.drawing || SET.query) return;
  const old = box.querySelector<HTMLElement>('.spage');
  const keep = old?.dataset['page'] === SET.sec ? box.scrollTop : 0;
  box.innerHTML = `<div class="spage" data-page="${escapeHtml(SET.sec)}">${html}</div>`;
  box.scrollTop = keep;
  def.after?.(box.querySelector<HTMLElement>('.spage')!);
  if (SET.row) {
    const target = SET.row;
    SET.row = '';
    requestAnimationFrame(() => flashRow(target, FLASH_TRIES));
  }
}

function flashRow(id: string, tries: number): void {
  const el = body()?.querySelector<HTMLElement>(`[data-row="${CSS.escape(id)}"]`);
  if (!el) {
    if (tries > 1) setTimeout(() => flashRow(id, tries - 1), FLASH_GAP_MS);
    return;
  }
  el.scrollIntoView({ block: 'center' });
  el.classList.add('flash');
  setTimeout(() => el.classList.remove('flash'), FLASH_MS);
}

function markNav(): void {
  for (const b of queryAll('.snav .sn')) b.setAttribute('aria-current', String(!SET.query && b.dataset['sec'] === SET.sec));
}

/** Opens the settings at a section and row ("look", "keys", "tags", "launcher", "phone" are short names). */
export function openSettings(sec: string, rowId = ''): void {
  const short = SHORT_TARGETS[sec];
  const section = short ? short[0] : sec;
  SET.query = '';
  const input = queryOne<HTMLInputElement>('#set-q');
  if (input) input.value = '';
  if (sectionOf(section)) SET.sec = section;
  SET.row = rowId || (short ? short[1] : '');
  if (settingsShown()) void drawSettings();
  else hooks.go('settings');
}

// ---- Search ----------------------------------------------------------------------------------------------------

function markedName(name: string, marks: readonly number[]): string {
  const set = new Set(marks);
  let out = '';
  let open = false;
  [...name].forEach((ch, i) => {
    const on = set.has(i);
    if (on && !open) out += '<mark>';
    if (!on && open) out += '</mark>';
    open = on;
    out += escapeHtml(ch);
  });
  return open ? `${out}</mark>` : out;
}

function drawResults(): void {
  const box = body();
  if (!box) return;
  markNav();
  if (!SET.hits.length) {
    box.innerHTML = mascotOn()
      ? `<div class="snone">${mascotHead('bad', 40)}<p>没找到呀，换个说法试试？</p></div>`
      : '<div class="snone"><p>没有找到，换个说法试试。</p></div>';
    return;
  }
  box.innerHTML =
    `<div class="sres" role="listbox" aria-label="搜设置">` +
    SET.hits
      .map((h, i) => {
        const sec = sectionOf(h.row.sec)!;
        const on = i === SET.sel;
        return (
          `<button type="button" class="sr${on ? ' on' : ''}" role="option" aria-selected="${on}" data-hit="${i}"` +
          ` aria-label="${escapeHtml(`${sec.name} › ${h.row.name}`)}">${ic(sec.icon)}<span class="ss">${escapeHtml(sec.name)}</span>` +
          `${ic('chevron-right', 's14')}<span class="sn2">${markedName(h.row.name, h.marks)}</span>${on ? kbdHtml('Enter') : ''}</button>`
        );
      })
      .join('') +
    '</div>';
}

function searchInput(input: HTMLInputElement): void {
  SET.query = input.value.trim();
  SET.sel = 0;
  SET.hits = SET.query ? searchSettings(SET.query) : [];
  void drawSettings();
}

function openHit(i: number): void {
  const hit = SET.hits[i];
  if (!hit) return;
  openSettings(hit.row.sec, hit.row.id);
}

function searchKey(e: KeyboardEvent, input: HTMLInputElement): void {
  if (e.key === 'Escape' && input.value) {
    e.preventDefault();
    e.stopPropagation();
    input.value = '';
    SET.query = '';
    void drawSettings();
    return;
  }
  if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && SET.hits.length) {
    e.preventDefault();
    const n = SET.hits.length;
    SET.sel = (SET.sel + (e.key === 'ArrowDown' ? 1 : -1) + n) % n;
    drawResults();
    return;
  }
  if (e.key === 'Enter' && !e.isComposing && SET.query) {
    e.preventDefault();
    openHit(SET.sel);
  }
}

/** Focuses and selects the settings search (Ctrl+F in the settings view). */
export function focusSettingsSearch(): void {
  const input = queryOne<HTMLInputElement>('#set-q');
  input?.focus();
  input?.select();
}

// ---- Events ----------------------------------------------------------------------------------------------------

/** Hooks the general section sets: stopping a recording and handing it key presses. */
export const recorder = {
  stop: (): void => {},
  key: (_e: KeyboardEvent): boolean => false,
};

async function clickSet(el: HTMLElement): Promise<void> {
  const key = el.dataset['set'] as keyof Settings;
  if (!S.settings || el.tagName !== 'BUTTON') return;
  const on = el.getAttribute('aria-checked') !== 'true';
  el.setAttribute('aria-checked', String(on));
  await setSetting(key, on as never);
  if (key === 'widget_glass' || key === 'sound') void drawSettings();
}

async function changeSet(el: HTMLInputElement | HTMLSelectElement): Promise<void> {
  const key = el.dataset['set'] as keyof Settings;
  if (!S.settings) return;
  const value = el.dataset['num'] ? Number(el.value) : el.value.trim();
  await setSetting(key, value as never);
}

function bindBody(box: HTMLElement): void {
  box.addEventListener('click', (e) => {
    const t = e.target as HTMLElement;
    const hit = t.closest<HTMLElement>('.sr[data-hit]');
    if (hit) {
      openHit(Number(hit.dataset['hit']));
      return;
    }
    const set = t.closest<HTMLElement>('button[data-set]');
    if (set && !(set as HTMLButtonElement).disabled) {
      void clickSet(set);
      return;
    }
    const act = t.closest<HTMLElement>('[data-act]');
    if (act && !(act as HTMLButtonElement).disabled) {
      const def = sections.get(SET.sec);
      void Promise.resolve(def?.act?.(act.dataset['act'] ?? '', act, e)).catch((err: unknown) => toast(errorText(err)));
    }
  });
  box.addEventListener('change', (e) => {
    const el = e.target as HTMLInputElement | HTMLSelectElement;
    if (!(el instanceof HTMLInputElement || el instanceof HTMLSelectElement)) return;
    const section = sections.get(SET.sec);
    void (el.dataset['set'] ? changeSet(el) : Promise.resolve())
      .then(() => section?.change?.(el))
      .catch((err: unknown) => toast(errorText(err)));
  });
  box.addEventListener('keydown', (e) => {
    const el = e.target;
    if (el instanceof HTMLInputElement) sections.get(SET.sec)?.key?.(e, el);
  });
}

/** Builds the settings view's frame once at page start. */
export function buildSettings(): void {
  const pg = queryOne('.pg[data-view="settings"]');
  if (!pg) return;
  try {
    const stored = localStorage.getItem(STORE_KEY);
    if (stored && sectionOf(stored)) SET.sec = stored;
  } catch {
    // No storage: the general section.
  }
  const nav = SECTIONS.map(
    (s) => `<button type="button" class="sn" data-sec="${s.id}" aria-current="false">${ic(s.icon)}<span>${escapeHtml(s.name)}</span></button>`,
  ).join('');
  pg.innerHTML =
    `<div class="set"><nav class="snav" aria-label="设置"><h3>设置</h3>` +
    `<label class="sq" title="搜设置（Ctrl + F）">${ic('search', 's14')}<input id="set-q" type="search" placeholder="搜设置" aria-label="搜设置" autocomplete="off" spellcheck="false">${kbdHtml('Ctrl F')}</label>` +
    `${nav}</nav><div id="set" class="sbody"></div></div>`;
  const input = pg.querySelector<HTMLInputElement>('#set-q')!;
  input.addEventListener('input', (e) => {
    if (!(e as InputEvent).isComposing) searchInput(input);
  });
  input.addEventListener('compositionend', () => searchInput(input));
  input.addEventListener('keydown', (e) => searchKey(e, input));
  pg.querySelector('.snav')!.addEventListener('click', (e) => {
    const b = (e.target as HTMLElement).closest<HTMLElement>('.sn[data-sec]');
    if (!b) return;
    recorder.stop();
    SET.query = '';
    input.value = '';
    SET.sec = b.dataset['sec'] ?? 'general';
    SET.row = '';
    void drawSettings();
  });
  bindBody(pg.querySelector<HTMLElement>('#set')!);
  // While a shortcut is being recorded, every key press goes to the recorder first.
  document.addEventListener('keydown', (e) => {
    if (SET.recording && recorder.key(e)) {
      e.preventDefault();
      e.stopImmediatePropagation();
    }
  }, true);
}
