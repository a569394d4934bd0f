// The settings' general section: start-up, the five shortcuts with their recorder, the look (style cards, light
// or dark, font size, mascot, motion) and the window positions.
import {
  appApi, applyLookFromSettings, escapeHtml, hotkeyFromEvent, hotkeyLabel, isDark, kbdHtml, listen, mascotOn, queryOne,
  segHtml, switchHtml, type Settings,
} from '../util';
import { catRow } from './setcat';
import {
  SET, actButton, card, defineSection, groupHead, hotkeyMessage, ic, recorder, row, saveSettings, sectionHead,
  settingSwitch, settingsShown,
} from './settings';
import { S, attempt, toast } from './state';

export const HOTKEY_ROWS = ['hk_flash', 'hk_qnote', 'hk_focus', 'hk_main', 'hk_otp'] as const;
type HotkeyKey = (typeof HOTKEY_ROWS)[number];

/** The look cards: id, name, line, and the four preview colours (page, surface, accent, ink) light and dark. */
export const STYLE_CARDS = [
  { id: 'warm', name: '暖云母', line: '暖橘、圆润，默认的样子', light: ['#f6f1ec', '#fffcf8', '#f07326', '#2a2421'], dark: ['#17130f', '#231e1a', '#ff8a45', '#f4eee9'] },
  { id: 'simple', name: '简洁', line: '黑白灰，线条干净', light: ['#f4f4f5', '#ffffff', '#1d1d1f', '#1d1d1f'], dark: ['#111113', '#1b1b1e', '#ededef', '#ededef'] },
  { id: 'calm', name: '安静', line: '低饱和的灰绿，适合一直开着', light: ['#edf1ee', '#f9fbf9', '#3f7d66', '#24302a'], dark: ['#121614', '#1a201d', '#7fbfa2', '#e6ece8'] },
] as const;

const CLEARED = '清掉了，从托盘或主窗口里也能打开';

function hotkeyKeys(text: string): string {
  return text.split('+').map((p) => kbdHtml(p.trim())).join('<i>+</i>');
}

function hotkeyControl(key: HotkeyKey): string {
  const value = S.settings?.[key] ?? '';
  const rec = SET.recording === key;
  const cls = rec ? 'hkb rec' : value ? 'hkb' : 'hkb none';
  const shown = rec ? '按下想用的组合键…' : value ? hotkeyKeys(value) : '没设';
  const name = catRow(key)?.name ?? key;
  const clear =
    value && !rec
      ? `<button type="button" class="btn sm ghost icon" data-act="hk-clear" data-hk="${key}" title="不用${escapeHtml(name)}的快捷键" aria-label="不用${escapeHtml(name)}的快捷键">${ic('x', 's14')}</button>`
      : '';
  return `<button type="button" class="${cls}" data-act="hk" data-hk="${key}" title="点一下再按组合键；Esc 取消，Backspace 清掉">${rec || !value ? escapeHtml(shown) : shown}</button>${clear}`;
}

function hotkeyRows(): string {
  return HOTKEY_ROWS.map((k) => row(k, hotkeyControl(k), { local: true })).join('');
}

function redrawHotkeys(focus = ''): void {
  const box = queryOne('#hk-rows');
  if (!box) return;
  box.innerHTML = hotkeyRows();
  if (focus) box.querySelector<HTMLElement>(`[data-act="hk"][data-hk="${focus}"]`)?.focus();
}

function stopRecording(): void {
  if (!SET.recording) return;
  SET.recording = '';
  redrawHotkeys();
}

/** Applies a recorded combination to the field being recorded, unless another field holds it. */
async function applyHotkey(text: string): Promise<void> {
  const key = SET.recording as HotkeyKey;
  if (!key || !S.settings) return;
  const other = HOTKEY_ROWS.find((k) => k !== key && S.settings![k].toLowerCase() === text.toLowerCase());
  if (other) {
    const button = queryOne(`#hk-rows [data-act="hk"][data-hk="${key}"]`);
    if (button) button.textContent = `和「${catRow(other)?.name ?? other}」重复了`;
    return;
  }
  S.settings = { ...S.settings, [key]: text };
  SET.recording = '';
  redrawHotkeys();
  hotkeyMessage(`换成 ${hotkeyLabel(text)} 了`, false);
  await saveSettings({ shortcuts: true });
}

async function clearHotkey(key: HotkeyKey): Promise<void> {
  if (!S.settings) return;
  SET.recording = '';
  S.settings = { ...S.settings, [key]: '' };
  redrawHotkeys();
  hotkeyMessage(CLEARED, false);
  await saveSettings({ shortcuts: true });
}

function recorderKey(e: KeyboardEvent): boolean {
  if (!SET.recording) return false;
  if (e.key === 'Escape') {
    stopRecording();
    return true;
  }
  if (e.key === 'Backspace' || e.key === 'Delete') {
    void clearHotkey(SET.recording as HotkeyKey);
    return true;
  }
  const combo = hotkeyFromEvent(e);
  if (!combo) return true;
  if (!combo.hasModifier) {
    const button = queryOne(`#hk-rows [data-act="hk"][data-hk="${SET.recording}"]`);
    if (button) button.textContent = '要带 Ctrl / Alt / Shift / Win';
    return true;
  }
  void applyHotkey(combo.text);
  return true;
}

// ---- Look ---------------------------------------------------------------------------------------------------------

function styleName(id: string): string {
  return STYLE_CARDS.find((c) => c.id === id)?.name ?? '暖云母';
}

function lookCards(): string {
  const dark = isDark();
  const style = S.settings?.style ?? 'warm';
  return (
    '<div class="lcards">' +
    STYLE_CARDS.map((c) => {
      const [bg, surf, accent, ink] = dark ? c.dark : c.light;
      const on = c.id === style || (c.id === 'warm' && !STYLE_CARDS.some((x) => x.id === style));
      return (
        `<button type="button" class="lc${on ? ' on' : ''}" data-act="look" data-field="style" data-value="${c.id}" aria-pressed="${on}">` +
        `<span class="lprev" style="background:${bg}"><i style="background:${surf}"><b style="background:${accent}"></b><u style="background:${ink}"></u><u style="background:${ink}"></u></i></span>` +
        `<span class="ln">${escapeHtml(c.name)}</span><small>${escapeHtml(c.line)}</small></button>`
      );
    }).join('') +
    '</div>'
  );
}

function mascotSub(): string {
  const base = catRow('mascot')?.sub ?? '';
  const s = S.settings;
  if (!s) return base;
  if (s.mascot === null) return `${base}；现在跟着风格：${styleName(s.style)}默认${s.style === 'simple' ? '关' : '开'}`;
  return `${base}；你改过了，换风格也不变`;
}

function lookGroup(): string {
  const s = S.settings!;
  const seg = (field: string, choices: [string, string][], value: string, label: string): string =>
    segHtml(choices.map(([v, l]) => ({ value: v, label: l })), value, { label, data: { act: 'look', field } });
  return (
    row('style', '', { local: true }) +
    lookCards() +
    row('theme', seg('theme', [['system', '跟随系统'], ['light', '浅色'], ['dark', '深色']], s.theme, '深浅色'), { local: true }) +
    row('font_size', seg('font_size', [['s', '小'], ['m', '中'], ['l', '大']], s.font_size, '字号'), { local: true }) +
    row('mascot', switchHtml(mascotOn(), { label: '团子猫', data: { act: 'look', field: 'mascot' } }), { local: true, sub: mascotSub() }) +
    row('motion', seg('motion', [['on', '启用动画'], ['system', '跟随系统'], ['reduce', '减少动画']], s.motion, '动画'), { local: true })
  );
}

async function lookClick(el: HTMLElement, target: HTMLElement): Promise<void> {
  if (!S.settings) return;
  const field = el.dataset['field'] ?? '';
  let next: Settings;
  if (field === 'mascot') next = { ...S.settings, mascot: !mascotOn() };
  else {
    const value = (target.closest<HTMLElement>('[data-value]') ?? el).dataset['value'];
    if (!value || !['style', 'theme', 'font_size', 'motion'].includes(field)) return;
    next = { ...S.settings, [field]: value };
  }
  S.settings = next;
  applyLookFromSettings(next);
  requestAnimationFrame(() => {
    const box = queryOne('#look-rows');
    if (box) box.innerHTML = lookGroup();
  });
  await saveSettings();
}

defineSection('general', {
  build: () =>
    sectionHead('通用', '开机、快捷键、外观。') +
    card(row('autostart', settingSwitch('autostart'), { local: true }) + row('flash_selection', settingSwitch('flash_selection'), { local: true })) +
    groupHead('快捷键') +
    `<div class="srows" id="hk-rows">${hotkeyRows()}</div>` +
    `<p id="hk-msg" class="smsg${S.hotkey ? ' err' : ''}">${escapeHtml(S.hotkey ?? '')}</p>` +
    card(row('otp_paste', settingSwitch('otp_paste'), { local: true })) +
    groupHead('外观') +
    `<div class="srows" id="look-rows">${lookGroup()}</div>` +
    groupHead('窗口') +
    card(row('main_win', actButton('恢复默认', 'main-reset')) + row('flash_pos', actButton('放回原位', 'flash-reset'))),
  async act(act, el, event) {
    if (act === 'hk') {
      const key = el.dataset['hk'] as HotkeyKey;
      const was = SET.recording;
      SET.recording = '';
      if (was !== key) SET.recording = key;
      redrawHotkeys(key);
    } else if (act === 'hk-clear') await clearHotkey(el.dataset['hk'] as HotkeyKey);
    else if (act === 'look') await lookClick(el, event.target as HTMLElement);
    else if (act === 'main-reset') {
      if (await attempt(appApi.mainReset())) toast('主窗口回到默认大小啦');
    } else if (act === 'flash-reset') {
      if (await attempt(appApi.flashPosReset())) toast('放回去啦，下次在屏幕中间偏上');
    }
  },
});

recorder.stop = stopRecording;
recorder.key = recorderKey;

/** Starts the general section's listeners: a swallowed Alt+Space is applied while recording. */
export function startGeneral(): void {
  listen<string>('alt-space', (combo) => {
    if (SET.recording && settingsShown()) void applyHotkey(combo);
  });
}

