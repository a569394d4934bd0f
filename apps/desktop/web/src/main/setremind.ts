// The settings' sections for reminders (snoozing, ringing, sounds, morning and evening cards, categories), notes
// (note folders), the desktop widget and the AI, with the two category editors they share.
import { CUSTOM_SOUND, DEFAULT_SOUND, SOUND_KINDS, playRingtone } from '../sound';
import {
  TAG_COLORS, appApi, errorText, escapeHtml, folderDepth, getFolders, parentFolder, queryOne, secondClick, selectHtml,
  setFolders, setTags, tagStyle, type TagDef,
} from '../util';
import {
  SET, actButton, card, defineSection, drawSettings, groupHead, ic, plainRow, row, saveSettings, sectionHead, setBanner,
  setSetting, settingSelect, settingSwitch, settingsShown,
} from './settings';
import { S, attempt, hooks, toast } from './state';

// ---- Sounds ------------------------------------------------------------------------------------------------------

function usesCustom(): boolean {
  const s = S.settings!;
  return s.sound_kind === CUSTOM_SOUND || s.sound_urgent === CUSTOM_SOUND || s.tags.some((t) => t.sound === CUSTOM_SOUND);
}

/** The sounds offered: the built-in ones, and the own sound while a file is set or something still uses it. */
export function soundChoices(): [string, string][] {
  const list: [string, string][] = SOUND_KINDS.map((k) => [k.kind, k.name]);
  const s = S.settings!;
  if (s.sound_file) list.push([CUSTOM_SOUND, '自己的声音']);
  else if (usesCustom()) list.push([CUSTOM_SOUND, '自己的声音（这台电脑没选文件，响趣布）']);
  return list;
}

function play(kind: string, loud: boolean): void {
  const s = S.settings!;
  playRingtone(kind || DEFAULT_SOUND, { volume: s.sound_volume, loud, file: s.sound_file });
}

function playUrgent(): void {
  const s = S.settings!;
  if (s.sound_urgent) play(s.sound_urgent, true);
  else play(s.sound_kind, true);
}

function fileName(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? path;
  return name.replace(/^custom-\d*/, '自己的声音');
}

function soundRows(): string {
  const s = S.settings!;
  let html = row('sound', settingSwitch('sound'));
  if (!s.sound) return html;
  const choices = soundChoices();
  html += row('sound_kind', actButton('听听', 'play-kind', { icon: ic('play', 's14') }) + settingSelect('sound_kind', choices));
  html += row('sound_urgent', actButton('听听', 'play-urgent', { icon: ic('play', 's14') }) + settingSelect('sound_urgent', [['', '和上面一样，响一点'], ...choices]));
  html += row('sound_volume', settingSelect('sound_volume', [[30, '小'], [50, '中'], [70, '默认'], [100, '最大']]));
  html += row('sound_loop', settingSwitch('sound_loop'));
  const file = s.sound_file
    ? `<span class="sval">${escapeHtml(fileName(s.sound_file))}</span>${actButton('不用了', 'sound-off')}`
    : '<span class="sval">还没选</span>';
  html += row('sound_file', file + actButton('选文件', 'sound-pick'), { local: true });
  return html;
}

/** The plays that follow a change of the sound selects, once the frame has stored it. */
function soundChanged(el: HTMLSelectElement): void {
  const s = S.settings!;
  const key = el.dataset['set'];
  if (key === 'sound_kind' || key === 'sound_volume') play(s.sound_kind, false);
  else if (key === 'sound_urgent') playUrgent();
}

function redrawSound(): void {
  const box = queryOne('#snd-box');
  if (box) box.innerHTML = soundRows();
  drawEditors();
}

// ---- Category editors ----------------------------------------------------------------------------------------

type Kind = 'tag' | 'ncat';
const KINDS = {
  tag: { field: 'tags', word: '提醒', limit: 12, msg: 'tag-msg', box: 'tag-rows' },
  ncat: { field: 'note_cats', word: '笔记', limit: 60, msg: 'ncat-msg', box: 'ncat-rows' },
} as const;

/** The editors' state: the open swatch row ("kind:id"), the entry being renamed ("kind:id") and the open add input. */
const ED = { pick: '', renaming: '', adding: '' as Kind | '' };

function list(kind: Kind): TagDef[] {
  const s = S.settings!;
  return kind === 'tag' ? s.tags : kind === 'ncat' ? (getFolders().length ? [...getFolders()] : s.note_cats) : [];
}

function count(kind: Kind, id: string): number {
  return kind === 'tag' ? S.reminders.filter((r) => r.tag === id).length : S.notes.filter((n) => n.tag === id).length;
}

function editorMessage(kind: Kind, text: string): void {
  const line = queryOne(`#${KINDS[kind].msg}`);
  if (line) line.textContent = text;
}

function editorRow(kind: Kind, t: TagDef): string {
  const key = `${kind}:${t.id}`;
  const n = count(kind, t.id);
  const depth = kind === 'ncat' ? Math.max(0, folderDepth(t.id) - 1) : 0;
  const name =
    ED.renaming === key
      ? `<input class="field catname" maxlength="8" aria-label="分类的名字" value="${escapeHtml(t.name)}" data-rename="${escapeHtml(key)}">`
      : `<span class="cn">${escapeHtml(t.name)}</span><small>${n ? `${n} 条` : '还没用过'}</small>`;
  const sound =
    kind === 'tag' && S.settings!.sound
      ? selectHtml([{ value: '', label: '跟默认' }, ...soundChoices().map(([v, l]) => ({ value: v, label: l }))], t.sound ?? '', {
          cls: 'ssel', label: '这个分类的提示音', data: { catsound: t.id },
        }).replace('<select', '<select title="这个分类的提示音"')
      : '';
  const swatches =
    ED.pick === key
      ? `<div class="swatches">${TAG_COLORS.map((c) => `<button type="button" class="sw${c === t.color ? ' on' : ''}" aria-pressed="${c === t.color}" style="${tagStyle(c)}" data-act="cat-color" data-kind="${kind}" data-id="${escapeHtml(t.id)}" data-color="${c}" aria-label="${c}"></button>`).join('')}</div>`
      : '';
  const data = { kind, id: t.id };
  return (
    `<div class="catrow" style="${tagStyle(t.color)};--depth:${depth}" data-cat="${escapeHtml(key)}"><i class="sq"></i><div class="cnm">${name}</div>${sound}` +
    actButton('换颜色', 'cat-pick', { kind: 'ghost', data }) +
    actButton('改名', 'cat-rename', { kind: 'ghost', data }) +
    actButton('删掉', 'cat-del', { kind: 'danger', data }) +
    `</div>${swatches}`
  );
}

function editorHtml(kind: Kind): string {
  const k = KINDS[kind];
  const items = list(kind);
  let last: string;
  if (items.length >= k.limit) last = `<p class="catlim">最多 ${k.limit} 个</p>`;
  else if (ED.adding === kind)
    last = `<div class="catadd"><input class="field" maxlength="8" placeholder="新的${k.word}分类" aria-label="新的${k.word}分类" data-add="${kind}">${actButton('加上', 'cat-add', { kind: 'pri', data: { kind } })}</div>`;
  else last = `<div class="catadd">${actButton('加一个', 'cat-open', { icon: ic('plus', 's14'), data: { kind } })}</div>`;
  return items.map((t) => editorRow(kind, t)).join('') + last;
}

/** Draws the category editors that are on the page. */
export function drawEditors(): void {
  for (const kind of ['tag', 'ncat'] as const) {
    const box = queryOne(`#${KINDS[kind].box}`);
    if (box) box.innerHTML = editorHtml(kind);
  }
  const input = queryOne<HTMLInputElement>('[data-rename], [data-add]');
  input?.focus();
}

/** Whether an editor's input is open (the editors are then not redrawn on `settings-changed`). */
export function editorBusy(): boolean {
  return ED.renaming !== '' || ED.adding !== '';
}

async function saveList(kind: Kind, items: TagDef[]): Promise<boolean> {
  if (!S.settings) return false;
  if (kind === 'tag') {
    S.settings = { ...S.settings, tags: items };
    setTags(items);
  } else {
    S.settings = { ...S.settings, note_cats: items };
    setFolders(items);
  }
  const ok = await saveSettings();
  hooks.renderAll();
  drawEditors();
  return ok;
}

function newId(): string {
  const rand = Array.from({ length: 3 }, () => Math.floor(Math.random() * 36).toString(36)).join('');
  return `t${Date.now().toString(36)}${rand}`;
}

async function addEntry(kind: Kind, input: HTMLInputElement): Promise<void> {
  const name = input.value.trim();
  if (!name) {
    input.focus();
    return;
  }
  const items = list(kind);
  const peers = kind === 'ncat' ? items.filter((t) => !t.parent) : items;
  if (peers.some((t) => t.name === name)) {
    editorMessage(kind, `已经有「${name}」了`);
    return;
  }
  const used = new Set(items.map((t) => t.color));
  const color = TAG_COLORS.find((c) => !used.has(c)) ?? 'gray';
  ED.adding = '';
  if (await saveList(kind, [...(kind === 'tag' ? S.settings!.tags : S.settings!.note_cats), { id: newId(), name, color }])) toast(`加好了「${name}」`);
}

async function renameEntry(key: string, input: HTMLInputElement): Promise<void> {
  if (ED.renaming !== key) return;
  const [kind, id] = key.split(/:(.*)/s) as [Kind, string];
  const name = input.value.trim();
  const items = kind === 'tag' ? S.settings!.tags : S.settings!.note_cats;
  const entry = items.find((t) => t.id === id);
  ED.renaming = '';
  if (!entry || !name || name === entry.name) {
    drawEditors();
    return;
  }
  const peers = items.filter((t) => t.id !== id && (kind === 'tag' || (t.parent ?? null) === (entry.parent ?? null)));
  if (peers.some((t) => t.name === name)) {
    drawEditors();
    editorMessage(kind, `已经有「${name}」了`);
    return;
  }
  if (await saveList(kind, items.map((t) => (t.id === id ? { ...t, name } : t)))) toast('改好名字了');
}

async function deleteEntry(kind: Kind, id: string, button: HTMLElement): Promise<void> {
  const items = kind === 'tag' ? S.settings!.tags : S.settings!.note_cats;
  const entry = items.find((t) => t.id === id);
  if (!entry) return;
  const word = KINDS[kind].word;
  if (!secondClick(button, '确定删掉')) {
    const parent = kind === 'ncat' ? parentFolder(id) : null;
    const n = count(kind, id);
    editorMessage(
      kind,
      parent
        ? `删掉「${entry.name}」后，里面的笔记和子文件夹放回「${parent.name}」。再点一次就删。`
        : n
          ? `「${entry.name}」用在 ${n} 条${word}上，删掉后它们变成没有分类。再点一次就删。`
          : `再点一次就删掉「${entry.name}」。`,
    );
    return;
  }
  if (kind === 'ncat') {
    try {
      await appApi.deleteNoteFolder(id);
    } catch (e) {
      editorMessage(kind, errorText(e));
      return;
    }
    toast(`删掉了「${entry.name}」`);
    return;
  }
  await saveList(kind, items.filter((t) => t.id !== id));
  try {
    await appApi.clearTag(id);
  } catch (e) {
    editorMessage(kind, `分类删掉了，但有些${word}没改过来：${errorText(e)}`);
  }
  toast(`删掉了「${entry.name}」`);
}

async function editorAct(act: string, el: HTMLElement): Promise<boolean> {
  const kind = el.dataset['kind'] as Kind;
  const id = el.dataset['id'] ?? '';
  const key = `${kind}:${id}`;
  switch (act) {
    case 'cat-pick':
      ED.pick = ED.pick === key ? '' : key;
      drawEditors();
      return true;
    case 'cat-color': {
      const items = kind === 'tag' ? S.settings!.tags : S.settings!.note_cats;
      await saveList(kind, items.map((t) => (t.id === id ? { ...t, color: el.dataset['color'] ?? t.color } : t)));
      return true;
    }
    case 'cat-rename':
      ED.renaming = key;
      drawEditors();
      return true;
    case 'cat-del':
      await deleteEntry(kind, id, el);
      return true;
    case 'cat-open':
      ED.adding = kind;
      drawEditors();
      return true;
    case 'cat-add': {
      const input = queryOne<HTMLInputElement>(`[data-add="${kind}"]`);
      if (input) await addEntry(kind, input);
      return true;
    }
    default:
      return false;
  }
}

function editorKey(e: KeyboardEvent, el: HTMLInputElement): void {
  const add = el.dataset['add'] as Kind | undefined;
  const rename = el.dataset['rename'];
  if (e.key === 'Escape' && (add || rename)) {
    e.preventDefault();
    e.stopPropagation();
    ED.adding = '';
    ED.renaming = '';
    drawEditors();
    return;
  }
  if (e.key !== 'Enter' || e.isComposing) return;
  e.preventDefault();
  if (add) void addEntry(add, el);
  else if (rename) void renameEntry(rename, el);
}

function editorBlur(root: HTMLElement): void {
  root.addEventListener('focusout', (e) => {
    const el = e.target as HTMLInputElement;
    if (el.dataset?.['rename']) void renameEntry(el.dataset['rename'], el);
  });
}

async function catSound(el: HTMLSelectElement): Promise<void> {
  const id = el.dataset['catsound'] ?? '';
  const sound = el.value;
  const items = S.settings!.tags.map((t) => {
    if (t.id !== id) return t;
    const { sound: _old, ...rest } = t;
    return sound ? { ...rest, sound } : rest;
  });
  await saveList('tag', items);
  play(sound || S.settings!.sound_kind, false);
}

// ---- Reminders -----------------------------------------------------------------------------------------------------

function wrapTimes(): [string, string][] {
  const out: [string, string][] = [];
  for (let m = 16 * 60; m <= 22 * 60; m += 30) {
    const t = `${String(Math.floor(m / 60)).padStart(2, '0')}:${String(m % 60).padStart(2, '0')}`;
    out.push([t, t]);
  }
  return out;
}

defineSection('remind', {
  build: () =>
    sectionHead('待办', '到点时的提醒卡片和提示音、每天的开场白和收尾、待办分类。') +
    card(
      row('snooze_min', settingSelect('snooze_min', [5, 10, 15, 30, 60].map((n) => [n, `${n} 分钟`] as const))) +
        row('ring_every_min', settingSelect('ring_every_min', [[0, '不再响'], [3, '每 3 分钟'], [5, '每 5 分钟'], [10, '每 10 分钟'], [15, '每 15 分钟']])) +
        row('auto_focus', settingSwitch('auto_focus'), { local: true }),
    ) +
    groupHead('提示音') +
    `<div class="srows" id="snd-box">${soundRows()}</div>` +
    groupHead('开场白和收尾') +
    card(
      row('morning', actButton('看看', 'open-morning') + settingSwitch('morning')) +
        row('wrap', actButton('看看', 'open-wrap') + settingSelect('wrap_time', wrapTimes(), '什么时候收尾') + settingSwitch('wrap')),
    ) +
    groupHead('待办分类', { row: 'tags' }) +
    `<div class="srows cated" id="tag-rows"></div><p class="smsg" id="tag-msg"></p>`,
  after: (root) => {
    drawEditors();
    editorBlur(root);
  },
  async act(act, el) {
    if (await editorAct(act, el)) return;
    const s = S.settings!;
    if (act === 'play-kind') play(s.sound_kind, false);
    else if (act === 'play-urgent') playUrgent();
    else if (act === 'open-morning') await attempt(appApi.openWindow('morning'));
    else if (act === 'open-wrap') await attempt(appApi.openWindow('wrap'));
    else if (act === 'sound-pick') {
      try {
        const path = await appApi.soundPick();
        if (path) {
          S.settings = { ...S.settings!, sound_file: path, sound_kind: CUSTOM_SOUND };
          if (await saveSettings()) toast('换好了，点「听听」试一下');
        }
      } catch (e) {
        toast(errorText(e));
      }
      redrawSound();
    } else if (act === 'sound-off') {
      S.settings = {
        ...s,
        sound_file: '',
        sound_kind: s.sound_kind === CUSTOM_SOUND ? DEFAULT_SOUND : s.sound_kind,
        sound_urgent: s.sound_urgent === CUSTOM_SOUND ? '' : s.sound_urgent,
        tags: s.tags.map((t) => (t.sound === CUSTOM_SOUND ? { ...t, sound: '' } : t)),
      };
      setTags(S.settings.tags);
      if (await saveSettings()) toast('不用自己的声音了');
      redrawSound();
    }
  },
  async change(el) {
    if (!(el instanceof HTMLSelectElement)) return;
    if (el.dataset['catsound'] !== undefined) await catSound(el);
    else soundChanged(el);
  },
  key: editorKey,
});

// ---- Notes ---------------------------------------------------------------------------------------------------------

defineSection('notes', {
  build: () =>
    sectionHead('笔记', '按内容给笔记分类，分类可以一层套一层（最多 3 层）。在笔记本左边点「⋯」新建子文件夹，把笔记拖进文件夹。') +
    groupHead('笔记分类', { row: 'note_cats' }) +
    `<div class="srows cated" id="ncat-rows"></div><p class="smsg" id="ncat-msg"></p>` +
    `<div data-row="obsidian">${setBanner('soft', { text: '想把笔记放进 Obsidian 这类软件？在 数据 → 导出全部 里导出，整个文件夹拖进去就能用。' })}</div>`,
  after: (root) => {
    drawEditors();
    editorBlur(root);
  },
  act: async (act, el) => void (await editorAct(act, el)),
  key: editorKey,
});

// ---- Widget ----------------------------------------------------------------------------------------------------------

const PARTS: readonly [string, string, string][] = [
  ['next', '下一条', '最近要到点的那条提醒，带倒计时'],
  ['today', '今天', '今天的提醒，点圆圈就完成'],
  ['toread', '待看', '笔记分类「待看」里最新的 3 条'],
  ['pins', '常用', '程序、文件夹、文件、网址，最多 12 个'],
  ['input', '输入框', '写一句回车就记下来，和快捷框一样'],
];

let glassOk: boolean | null = null;

defineSection('widget', {
  async build() {
    if (glassOk === null) glassOk = await appApi.widgetGlassOk().catch(() => false);
    const s = S.settings!;
    let rows = row('widget', settingSwitch('widget'), { local: true });
    if (glassOk) {
      rows += row('widget_glass', settingSwitch('widget_glass'), { local: true });
      if (s.widget_glass)
        rows += row('widget_glass_level', `<input type="range" class="srange" min="0" max="100" step="5" value="${s.widget_glass_level}" data-set="widget_glass_level" data-num="1" aria-label="毛玻璃深浅">`, { local: true });
    }
    rows += row('place', actButton('放回右上角', 'widget-place'), { local: true });
    const parts = PARTS.map(([id, name, sub]) =>
      plainRow(`part_${id}`, name, sub, `<button type="button" class="tog" role="switch" aria-checked="${!s.widget_hide.includes(id)}" aria-label="${name}" data-act="part" data-part="${id}"></button>`),
    ).join('');
    return (
      sectionHead('桌面组件', '贴在桌面上的一张卡片，回到桌面、按系统的「显示桌面」快捷键就能看到今天的事。开不开、放在哪，每台电脑各自设置。') +
      card(rows) +
      groupHead('显示哪几块', { row: 'parts', local: true }) +
      card(parts)
    );
  },
  async act(act, el) {
    if (act === 'widget-place') {
      if (await attempt(appApi.widgetPlace(true))) toast(S.settings?.widget ? '放回右上角了' : '下次打开时在右上角');
    } else if (act === 'part') {
      const id = el.dataset['part'] ?? '';
      const hide = S.settings!.widget_hide;
      const next = hide.includes(id) ? hide.filter((h) => h !== id) : [...hide, id];
      el.setAttribute('aria-checked', String(!next.includes(id)));
      await setSetting('widget_hide', next);
    }
  },
});

// ---- AI --------------------------------------------------------------------------------------------------------------

const DEEPSEEK_KEYS = 'https://platform.deepseek.com/api_keys';
let aiBanner = '';
let keyShown = false;

defineSection('ai', {
  build() {
    const s = S.settings!;
    const keySub =
      `<small>AI 服务给你的一串钥匙，像密码一样。DeepSeek 的 Key 在它的开放平台上申请：` +
      `<button type="button" class="lnk" data-act="ai-console">${escapeHtml(DEEPSEEK_KEYS)}</button></small>`;
    const keyRow =
      `<div class="srow" data-row="ai_key"><div><span class="sl">API Key</span>${keySub}</div><div class="sctl">` +
      `<input class="field mono" id="ai-key" type="${keyShown ? 'text' : 'password'}" placeholder="sk-..." aria-label="API Key" autocomplete="off" spellcheck="false" data-set="ai_key" value="${escapeHtml(s.ai_key)}">` +
      actButton(keyShown ? '藏起来' : '显示', 'ai-show') +
      '</div></div>';
    return (
      sectionHead('AI', '填了 Key，我能更懂你写的话，还能写开场白、整理笔记。只会发送你当次写的那句话或今天的安排。不填也能用，会改用本地规则认时间。') +
      card(
        keyRow +
          row('ai_base', `<input class="field mono" aria-label="接口地址" spellcheck="false" data-set="ai_base" value="${escapeHtml(s.ai_base)}">`) +
          row('ai_model', `<input class="field mono short" aria-label="模型" spellcheck="false" data-set="ai_model" value="${escapeHtml(s.ai_model)}">`) +
          row('ai_test', actButton('测试连接', 'ai-test', { id: 'ai-test' })) +
          row('sync_ai_key', settingSwitch('sync_ai_key')),
      ) +
      `<div id="ai-msg">${aiBanner}</div>`
    );
  },
  async act(act, el) {
    if (act === 'ai-console') await attempt(appApi.openUrl(DEEPSEEK_KEYS));
    else if (act === 'ai-show') {
      keyShown = !keyShown;
      const input = queryOne<HTMLInputElement>('#ai-key');
      if (input) input.type = keyShown ? 'text' : 'password';
      const label = el.querySelector('span');
      if (label) label.textContent = keyShown ? '藏起来' : '显示';
    } else if (act === 'ai-test') {
      const button = el as HTMLButtonElement;
      const label = button.querySelector('span');
      button.disabled = true;
      if (label) label.textContent = '正在连接…';
      const started = performance.now();
      try {
        const reply = await appApi.aiTest(S.settings!);
        const secs = ((performance.now() - started) / 1000).toFixed(1);
        aiBanner = setBanner('ok', { title: '连上了', text: `${S.settings!.ai_model} 回复正常，用时 ${secs} 秒：${[...reply].slice(0, 40).join('')}` });
      } catch (e) {
        aiBanner = setBanner('err', { title: '没连上', text: errorText(e) });
      }
      if (button.isConnected) {
        button.disabled = false;
        if (label) label.textContent = '测试连接';
      }
      const box = queryOne('#ai-msg');
      if (box) box.innerHTML = aiBanner;
    }
  },
});

/** After `settings-changed`: redraws the shown section where the Part asks it (widget flag, category editors). */
export function settingsChangedRedraw(widgetChanged: boolean): void {
  if (!settingsShown() || SET.query) return;
  if (SET.sec === 'widget' && widgetChanged) void drawSettings();
  else if ((SET.sec === 'remind' || SET.sec === 'notes') && !editorBusy()) drawEditors();
}
