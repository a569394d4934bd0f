// Markup of the shared interface components. Pages build their markup as text; these builders give
// the text of one component with the classes the shared style sheet defines. Every text argument is
// user-visible text and is escaped here; arguments named `icon`, `control`, `body` or `figure` are
// markup the caller made (an icon from `iconSvg`, another component) and are put in as they are.
import { tagStyle } from './categories';
import { escapeHtml } from './html';

/** Data attributes of an element: `{ id: 7 }` becomes data-id="7". */
export type DataAttrs = Readonly<Record<string, string | number>>;

function dataAttrs(data: DataAttrs | undefined): string {
  if (!data) return '';
  let out = '';
  for (const [key, value] of Object.entries(data)) {
    if (!/^[a-z][a-z0-9-]*$/.test(key)) throw new Error(`not a data attribute name: ${key}`);
    out += ` data-${key}="${escapeHtml(String(value))}"`;
  }
  return out;
}

/** ` name="value"` with the value escaped, or nothing for an absent value. */
function attr(name: string, value: string | number | undefined | null): string {
  return value === undefined || value === null ? '' : ` ${name}="${escapeHtml(String(value))}"`;
}

function flag(name: string, on: boolean | undefined): string {
  return on ? ` ${name}` : '';
}

function classes(...names: Array<string | false | undefined | null>): string {
  return names.filter(Boolean).join(' ');
}

export interface ButtonOptions {
  /** Primary, borderless or red; default the plain bordered button. */
  kind?: 'pri' | 'ghost' | 'danger';
  /** A red button filled red instead of red text. */
  solid?: boolean;
  size?: 'sm' | 'lg';
  /** Icon markup shown before the label. */
  icon?: string;
  /** Shows only the icon: the label becomes the button's accessible name and, without a title, its tip. */
  iconOnly?: boolean;
  title?: string;
  id?: string;
  cls?: string;
  data?: DataAttrs;
  disabled?: boolean;
  type?: 'button' | 'submit';
}

/** A button (`btn`). */
export function buttonHtml(label: string, o: ButtonOptions = {}): string {
  const cls = classes('btn', o.kind, o.kind === 'danger' && o.solid && 'solid', o.size, o.iconOnly && 'icon', o.cls);
  const title = o.title ?? (o.iconOnly ? label : undefined);
  const content = o.iconOnly ? (o.icon ?? '') : `${o.icon ?? ''}${label ? `<span>${escapeHtml(label)}</span>` : ''}`;
  return (
    `<button type="${o.type ?? 'button'}" class="${escapeHtml(cls)}"${attr('id', o.id)}${attr('title', title)}` +
    `${o.iconOnly ? attr('aria-label', label) : ''}${dataAttrs(o.data)}${flag('disabled', o.disabled)}>${content}</button>`
  );
}

/** The turning ring shown while something runs (`spin`). */
export function spinnerHtml(): string {
  return '<span class="spin" aria-hidden="true"></span>';
}

export interface FieldOptions {
  id?: string;
  name?: string;
  value?: string;
  placeholder?: string;
  type?: 'text' | 'password' | 'email' | 'search' | 'url' | 'number';
  /** The accessible name when no visible label points at the field. */
  label?: string;
  /** Marks the field as wrong (red border and halo). */
  err?: boolean;
  disabled?: boolean;
  maxLength?: number;
  /** Icon markup shown inside the field, before the input. */
  icon?: string;
  cls?: string;
  data?: DataAttrs;
  autocomplete?: string;
}

function inputAttrs(o: FieldOptions): string {
  return (
    `${attr('id', o.id)}${attr('name', o.name)}${attr('value', o.value)}${attr('placeholder', o.placeholder)}` +
    `${attr('aria-label', o.label)}${attr('maxlength', o.maxLength)}${attr('autocomplete', o.autocomplete)}` +
    `${o.err ? ' aria-invalid="true"' : ''}${dataAttrs(o.data)}${flag('disabled', o.disabled)}`
  );
}

/** A one-line input (`field`); with an icon, a `div.field` holding the icon and the input. */
export function fieldHtml(o: FieldOptions = {}): string {
  const type = ` type="${o.type ?? 'text'}"`;
  if (o.icon) {
    const cls = classes('field', o.err && 'err', o.disabled && 'dis', o.cls);
    return `<div class="${escapeHtml(cls)}">${o.icon}<input${type}${inputAttrs(o)}></div>`;
  }
  return `<input${type} class="${escapeHtml(classes('field', o.err && 'err', o.cls))}"${inputAttrs(o)}>`;
}

/** A multi-line input (`textarea.field`). */
export function textAreaHtml(o: Omit<FieldOptions, 'type' | 'icon' | 'autocomplete'> = {}): string {
  const { value = '', ...rest } = o;
  const attrs = inputAttrs(rest);
  return `<textarea class="${escapeHtml(classes('field', o.err && 'err', o.cls))}"${attrs}>${escapeHtml(value)}</textarea>`;
}

/** A drop-down list (`select.field`) with the given choices, `value` chosen. */
export function selectHtml(
  choices: ReadonlyArray<{ value: string; label: string }>,
  value: string,
  o: Pick<FieldOptions, 'id' | 'name' | 'label' | 'disabled' | 'cls' | 'data'> = {},
): string {
  const options = choices
    .map((c) => `<option value="${escapeHtml(c.value)}"${flag('selected', c.value === value)}>${escapeHtml(c.label)}</option>`)
    .join('');
  return (
    `<select class="${escapeHtml(classes('field', o.cls))}"${attr('id', o.id)}${attr('name', o.name)}` +
    `${attr('aria-label', o.label)}${dataAttrs(o.data)}${flag('disabled', o.disabled)}>${options}</select>`
  );
}

/** The help or error line under a field (`fhelp`). */
export function fieldHelpHtml(text: string, err = false, id?: string): string {
  return `<div class="${err ? 'fhelp err' : 'fhelp'}"${attr('id', id)}${err ? ' role="alert"' : ''}>${escapeHtml(text)}</div>`;
}

export interface ToggleOptions {
  /** The accessible name (the switch itself shows no text). */
  label: string;
  id?: string;
  data?: DataAttrs;
  disabled?: boolean;
}

/** An on/off switch (`tog`). */
export function switchHtml(on: boolean, o: ToggleOptions): string {
  return (
    `<button type="button" class="tog" role="switch" aria-checked="${on}"${attr('id', o.id)}` +
    `${attr('aria-label', o.label)}${dataAttrs(o.data)}${flag('disabled', o.disabled)}></button>`
  );
}

/** A check box (`chk`). */
export function checkHtml(on: boolean, o: ToggleOptions): string {
  return (
    `<button type="button" class="${on ? 'chk on' : 'chk'}" role="checkbox" aria-checked="${on}"${attr('id', o.id)}` +
    `${attr('aria-label', o.label)}${dataAttrs(o.data)}${flag('disabled', o.disabled)}></button>`
  );
}

/** The round check of a task row (`task`); the label doubles as its tip ("完成", "标成没做"). */
export function taskHtml(done: boolean, o: ToggleOptions): string {
  return (
    `<button type="button" class="${done ? 'task on' : 'task'}" role="checkbox" aria-checked="${done}"${attr('id', o.id)}` +
    `${attr('aria-label', o.label)}${attr('title', o.label)}${dataAttrs(o.data)}${flag('disabled', o.disabled)}></button>`
  );
}

/** One choice of a set (`radio`); pages group them in an element with role "radiogroup". */
export function radioHtml(on: boolean, o: ToggleOptions): string {
  return (
    `<button type="button" class="${on ? 'radio on' : 'radio'}" role="radio" aria-checked="${on}"${attr('id', o.id)}` +
    `${attr('aria-label', o.label)}${dataAttrs(o.data)}${flag('disabled', o.disabled)}></button>`
  );
}

export interface SegChoice {
  value: string;
  label: string;
  /** Icon markup before the label. */
  icon?: string;
}

/** A segmented control (`seg`): one pressed button among a few; `bindSegmented` gives it its keys. */
export function segHtml(choices: readonly SegChoice[], value: string, o: { label: string; id?: string; data?: DataAttrs }): string {
  const buttons = choices
    .map((c) => {
      const on = c.value === value;
      return (
        `<button type="button" data-value="${escapeHtml(c.value)}" aria-pressed="${on}" tabindex="${on ? 0 : -1}"` +
        `${on ? ' class="on"' : ''}>${c.icon ?? ''}${escapeHtml(c.label)}</button>`
      );
    })
    .join('');
  return `<div class="seg" role="group"${attr('aria-label', o.label)}${attr('id', o.id)}${dataAttrs(o.data)}>${buttons}</div>`;
}

/** A chip (`tag`) in one of the category colours, with a coloured dot before the text when asked. */
export function chipHtml(text: string, color: string, o: { dot?: boolean; data?: DataAttrs } = {}): string {
  return (
    `<span class="tag" style="${tagStyle(color)}"${dataAttrs(o.data)}>` +
    `${o.dot ? '<i class="dot"></i>' : ''}${escapeHtml(text)}</span>`
  );
}

/** A count (`badge`); gray for a quiet count. */
export function badgeHtml(count: number | string, gray = false): string {
  return `<span class="${gray ? 'badge gray' : 'badge'}">${escapeHtml(String(count))}</span>`;
}

/** A key cap: "Ctrl", "K". */
export function kbdHtml(key: string): string {
  return `<kbd class="kbd">${escapeHtml(key)}</kbd>`;
}

export interface ListRow {
  text: string;
  /** A second line in small type. */
  sub?: string;
  /** A time at the right, red when `late`. */
  time?: string;
  late?: boolean;
  /** Icon markup in an accent tile at the left. */
  icon?: string;
  /** Markup before the text (a task check, a letter badge) and after the time (buttons). */
  lead?: string;
  trail?: string;
  sel?: boolean;
  done?: boolean;
  data?: DataAttrs;
}

/** One row of a `list`. */
export function listRowHtml(r: ListRow): string {
  const cls = classes(r.sel && 'sel', r.done && 'done');
  return (
    `<li${cls ? ` class="${cls}"` : ''}${dataAttrs(r.data)}>${r.lead ?? ''}` +
    `${r.icon ? `<span class="ico">${r.icon}</span>` : ''}` +
    `<div class="t">${escapeHtml(r.text)}${r.sub ? `<small>${escapeHtml(r.sub)}</small>` : ''}</div>` +
    `${r.time ? `<span class="${r.late ? 'tm num late' : 'tm num'}">${escapeHtml(r.time)}</span>` : ''}${r.trail ?? ''}</li>`
  );
}

/** A card of rows (`list`). */
export function listHtml(rows: readonly ListRow[], o: { label?: string; id?: string } = {}): string {
  return `<ul class="list"${attr('id', o.id)}${attr('aria-label', o.label)}>${rows.map(listRowHtml).join('')}</ul>`;
}

export interface SettingsRow {
  /** The row's id (`data-row`), by which the settings search and links find it. */
  row: string;
  label: string;
  /** The explanation under the label. */
  help?: string;
  /** Marks an experimental setting ("实验") or one that stays on this computer ("只在这台电脑"). */
  exp?: boolean;
  local?: boolean;
  /** The control at the right: markup of a switch, a segmented control, buttons. */
  control?: string;
}

/** One settings row (`srow`). */
export function settingsRowHtml(r: SettingsRow): string {
  return (
    `<div class="srow" data-row="${escapeHtml(r.row)}"><div><span class="sl">${escapeHtml(r.label)}</span>` +
    `${r.exp ? pillHtml('exp') : ''}${r.local ? pillHtml('local') : ''}` +
    `${r.help ? `<small>${escapeHtml(r.help)}</small>` : ''}</div>${r.control ?? ''}</div>`
  );
}

/** A card of settings rows (`srows`). */
export function settingsRowsHtml(rows: readonly SettingsRow[]): string {
  return `<div class="srows">${rows.map(settingsRowHtml).join('')}</div>`;
}

export interface MenuItem {
  label: string;
  icon?: string;
  /** A muted hint after the label ("最多 3 层"). */
  hint?: string;
  /** A key shown at the right. */
  kbd?: string;
  danger?: boolean;
  disabled?: boolean;
  data?: DataAttrs;
}

/** A menu's items (`mi`) with separators (`msep`) where the list holds "sep". */
export function menuItemsHtml(items: ReadonlyArray<MenuItem | 'sep'>): string {
  return items
    .map((item) => {
      if (item === 'sep') return '<div class="msep" role="separator"></div>';
      return (
        `<button type="button" class="${item.danger ? 'mi danger' : 'mi'}" role="menuitem" tabindex="-1"` +
        `${dataAttrs(item.data)}${flag('disabled', item.disabled)}>${item.icon ?? ''}<span>${escapeHtml(item.label)}</span>` +
        `${item.hint ? `<small class="hint">${escapeHtml(item.hint)}</small>` : ''}` +
        `${item.kbd ? `<kbd>${escapeHtml(item.kbd)}</kbd>` : ''}</button>`
      );
    })
    .join('');
}

export interface DialogAction {
  label: string;
  /** What pressing the button answers (`data-act`). */
  act: string;
  kind?: 'pri' | 'ghost' | 'danger';
  solid?: boolean;
  /** The button closes the dialog (`data-close`); otherwise the page handles it. */
  close?: boolean;
  /** The button to focus when the dialog has no input. */
  focus?: boolean;
  type?: 'button' | 'submit';
}

export interface DialogContent {
  title: string;
  /** A paragraph under the title. */
  text?: string;
  /** Markup between the paragraph and the buttons (fields, lists). */
  body?: string;
  actions: readonly DialogAction[];
  /** 480 px wide instead of the usual width. */
  wide?: boolean;
  /** An alert that asks the user to confirm something, announced at once. */
  alert?: boolean;
  /** The dialog is a form: Enter in a field submits it. */
  form?: boolean;
}

let dialogIds = 0;

/** A dialog on its scrim (`scrim` holding `dialog`). */
export function dialogHtml(d: DialogContent): string {
  const titleId = `dlg-t${++dialogIds}`;
  const tag = d.form ? 'form' : 'div';
  const actions = d.actions
    .map((a) =>
      buttonHtml(a.label, {
        ...(a.kind ? { kind: a.kind } : {}),
        ...(a.solid ? { solid: true } : {}),
        type: a.type ?? 'button',
        data: { act: a.act, ...(a.close ? { close: '' } : {}), ...(a.focus ? { focus: '' } : {}) },
      }),
    )
    .join('');
  return (
    `<div class="scrim"><${tag} class="${d.wide ? 'dialog wide' : 'dialog'}" role="${d.alert ? 'alertdialog' : 'dialog'}"` +
    ` aria-modal="true" aria-labelledby="${titleId}" tabindex="-1"><h4 id="${titleId}">${escapeHtml(d.title)}</h4>` +
    `${d.text ? `<p>${escapeHtml(d.text)}</p>` : ''}${d.body ?? ''}<div class="acts">${actions}</div></${tag}></div>`
  );
}

/** The content of a toast (`toast`): the mascot head, or only the text when `plain`; an error icon for `err`. */
export function toastHtml(text: string, o: { plain?: boolean; err?: boolean; icon?: string; undo?: string } = {}): string {
  const cls = classes('toast', o.plain && 'plain', o.err && 'err');
  return (
    `<div class="${cls}" role="status">${o.plain ? '' : '<span class="cat" aria-hidden="true"></span>'}` +
    `${o.icon ?? ''}<span class="msg">${escapeHtml(text)}</span>` +
    `${o.undo ? `<button type="button" class="undo">${escapeHtml(o.undo)}</button>` : ''}</div>`
  );
}

/** A notice across a page (`banner`). */
export function bannerHtml(
  kind: 'info' | 'warn' | 'err' | 'ok',
  o: { title?: string; text?: string; icon?: string; actions?: string; id?: string },
): string {
  return (
    `<div class="banner ${kind}" role="${kind === 'err' || kind === 'warn' ? 'alert' : 'status'}"${attr('id', o.id)}>` +
    `${o.icon ?? ''}<div>${o.title ? `<b>${escapeHtml(o.title)}</b>` : ''}${o.text ? escapeHtml(o.text) : ''}</div>` +
    `${o.actions ?? ''}</div>`
  );
}

/** What a page shows where a list is empty (`empty`): the mascot, a line in bold and a quiet line. */
export function emptyHtml(title: string, text = '', figure = ''): string {
  return (
    `<div class="empty"><span class="cat mascot" aria-hidden="true">${figure}</span><b>${escapeHtml(title)}</b>` +
    `${text ? `<span>${escapeHtml(text)}</span>` : ''}</div>`
  );
}

/** A progress bar (`prog`) at `fraction` (0-1, held within). */
export function progressHtml(fraction: number, label = ''): string {
  const pct = Math.round(Math.min(1, Math.max(0, Number.isFinite(fraction) ? fraction : 0)) * 1000) / 10;
  return (
    `<div class="prog" role="progressbar" aria-valuemin="0" aria-valuemax="100" aria-valuenow="${pct}"` +
    `${attr('aria-label', label || undefined)}><i style="width:${pct}%"></i></div>`
  );
}

/** A dark tip (`tip`). */
export function tipHtml(text: string, id?: string): string {
  return `<span class="tip" role="tooltip"${attr('id', id)}>${escapeHtml(text)}</span>`;
}

/** A small pill after a settings label: "实验" or "只在这台电脑". */
export function pillHtml(kind: 'exp' | 'local'): string {
  return kind === 'exp' ? '<span class="exp">实验</span>' : '<span class="local">只在这台电脑</span>';
}
