// The settings' quick-box section: which program sources are indexed, the user's own entries (folders, files,
// links, dropped shortcuts), aliases and hidden programs, scanned folders of portable programs, the full-disk file
// search and the web keywords.
import { entryIcon, visibleEntries } from '../quick';
import { webKeyProblem } from '../otp';
import {
  appApi, errorText, escapeHtml, hotkeyLabel, listen, openDialog, queryOne, secondClick, webview, type CommandAnswers,
  type LauncherConfig, type WebKey,
} from '../util';
import {
  SET, actButton, card, defineSection, drawSettings, groupHead, ic, plainRow, row, saveSettings, sectionHead,
  settingSelect, settingSwitch, settingsShown, typingInSettings,
} from './settings';
import { S, toast } from './state';

type Entry = CommandAnswers['launcher_list'][number];
type ScanDir = CommandAnswers['launcher_dirs'][number];
type Status = CommandAnswers['everything_status'];

/** The section's page state: what was fetched for the last drawing, the unfolded panels and the keyword form. */
const Q = {
  entries: [] as Entry[],
  dirs: [] as ScanDir[],
  status: null as Status | null,
  open: '' as '' | 'custom' | 'aliases',
  openDirs: new Set<string>(),
  linkRow: false,
  /** The keyword being edited (its index), -1 for a new one, null for none. */
  wkEdit: null as number | null,
};

function config(): LauncherConfig {
  return S.settings!.launcher;
}

/** Stores the launcher configuration; on success the page's copy is replaced, the section drawn and a toast shown. */
async function saveLauncher(next: LauncherConfig, done = '已保存'): Promise<boolean> {
  try {
    await appApi.launcherSave(next);
  } catch (e) {
    toast(`没存好：${errorText(e)}`);
    return false;
  }
  S.settings = { ...S.settings!, launcher: next };
  void drawSettings();
  toast(done);
  return true;
}

const SOURCES: readonly [string, string, string][] = [
  ['start', '应用程序菜单里的程序', ''],
  ['store', 'Flatpak / Snap 应用', '从软件中心、Flathub 装的这类'],
  ['desktop', '桌面上的快捷方式', ''],
];

function customRows(): string {
  const byId = new Map(Q.entries.map((e) => [e.id, e]));
  const items = config().custom.map((c, i) => {
    const isLink = /^https?:\/\//i.test(c.target);
    const entry = byId.get(`${isLink ? 'url' : 'path'}:${c.target}`);
    const icon = entry ? entryIcon(entry) : `<span class="lic">${ic(isLink ? 'link' : 'file-text')}</span>`;
    return (
      `<div class="crow">${icon}<div class="ct"><b>${escapeHtml(c.name)}</b><small>${escapeHtml(c.target)}${entry?.missing ? ' · 已经不在了' : ''}</small></div>` +
      `${actButton('删掉', 'custom-del', { kind: 'ghost', data: { i } })}</div>`
    );
  });
  return (
    `<div class="subl">${items.join('')}` +
    `<div id="l-drop" class="ldrop">${ic('download')}<div>把程序、快捷方式、文件夹、网页快捷方式拖到这里，一次拖几个也行<small>快捷方式会记下它指向的真实程序，之后删了快捷方式也打得开</small></div></div>` +
    `<div class="cadd">${actButton('文件夹…', 'custom-folder')}${actButton('文件…', 'custom-file')}${actButton('网址…', 'custom-link')}</div>` +
    `<div class="clink"${Q.linkRow ? '' : ' hidden'}><input class="field" id="l-url" placeholder="网址，比如 https://…" aria-label="网址"><input class="field" id="l-name" placeholder="名字（可以不填）" aria-label="名字">${actButton('加上', 'custom-linkadd', { kind: 'pri' })}</div></div>`
  );
}

function aliasRows(): string {
  const names = new Map(Q.entries.map((e) => [e.id, e.name]));
  const c = config();
  const aliases = c.aliases.length
    ? c.aliases.map((a, i) => `<div class="crow"><kbd>${escapeHtml(a.alias)}</kbd><span> → ${escapeHtml(names.get(a.id) ?? '（这台电脑上没有了）')}</span><span class="sp"></span>${actButton('删掉', 'alias-del', { kind: 'ghost', data: { i } })}</div>`).join('')
    : '<p class="none">还没有</p>';
  const hidden = c.hidden.length
    ? c.hidden.map((id, i) => `<div class="crow"><span>${escapeHtml(names.get(id) ?? id.replace(/^[a-z]+:/, ''))}</span><span class="sp"></span>${actButton('显示', 'hidden-show', { kind: 'ghost', data: { i } })}</div>`).join('')
    : '<p class="none">还没有</p>';
  return `<div class="subl"><h6>别名</h6>${aliases}<h6>不显示的</h6>${hidden}</div>`;
}

function dirRows(): string {
  return config()
    .dirs.map((dir) => {
      const scan = Q.dirs.find((d) => d.dir === dir);
      let line: string;
      if (scan && !scan.found) line = '找不到这个文件夹了（U 盘拔了、没挂载上？），先不列，回来了会自己找到';
      else {
        const n = scan?.got.length ?? 0;
        line = `找到 ${n} 个程序`;
        if (scan && (scan.got.length || scan.skipped.length))
          line += ` · <button type="button" class="lnk" data-act="dir-fold" data-dir="${escapeHtml(dir)}">${Q.openDirs.has(dir) ? '收起' : '看看找到了什么'}</button>`;
      }
      let found = '';
      if (scan && Q.openDirs.has(dir)) {
        found = scan.got.length || scan.skipped.length
          ? `<div class="dfound">${scan.got.map((g) => `<span>${escapeHtml(g)}</span>`).join('')}${scan.skipped.map((g) => `<span class="skip" title="卸载、安装、更新这类不收">${escapeHtml(g)}</span>`).join('')}</div>`
          : '<p class="none">这个文件夹里没找到程序</p>';
      }
      return (
        `<div class="crow"><div class="ct"><b>${escapeHtml(dir)}</b><small>${scan && !scan.found ? escapeHtml(line) : line}</small>${found}</div>` +
        `${actButton('重新找', 'dir-rescan', { kind: 'ghost', data: { dir } })}${actButton('不扫这个文件夹了', 'dir-del', { kind: 'ghost', data: { dir } })}</div>`
      );
    })
    .join('');
}

const ENGINE_TEXT: Readonly<Record<string, string>> = {
  everything: '系统的 plocate 文件库，整台电脑都能搜',
  mine: '趣布建的 plocate 索引，主文件夹里的都能搜',
  index: '桌面的文件索引，只搜用户文件夹里的',
  none: '桌面的文件索引没开，现在搜不了',
};

/**
 * The file-search row's button: the private index's off switch whenever that index exists, whatever the system
 * has (so it can always be removed); else the switch that builds it, unless the system's own database answers.
 */
export function fileSearchButton(st: Pick<Status, 'ours' | 'theirs'>): 'off' | 'on' | null {
  if (st.ours) return 'off';
  return st.theirs ? null : 'on';
}

function fileSearchRow(): string {
  const st = Q.status;
  if (!st) return '';
  const which = fileSearchButton(st);
  const button =
    which === 'off' ? actButton('关掉全盘搜索', 'fs-off', { kind: 'danger' }) : which === 'on' ? actButton('一键开启全盘搜索', 'fs-on') : '';
  return row('file_search', button, { local: true, sub: `快捷框里打 f 加空格再打文件名。现在用的是：${ENGINE_TEXT[st.engine] ?? ENGINE_TEXT['none']}` });
}

function webKeyRows(): string {
  const keys = S.settings!.web_keys;
  const form = (k: WebKey, i: number): string =>
    `<div class="wkf" data-wk="${i}"><input class="field" id="wk-name" maxlength="20" placeholder="名字" aria-label="名字" value="${escapeHtml(k.name)}">` +
    `<input class="field mono" id="wk-key" maxlength="16" placeholder="关键字" aria-label="关键字" value="${escapeHtml(k.key)}">` +
    `<input class="field mono" id="wk-url" placeholder="网址，搜的内容写成 {q}" aria-label="网址" value="${escapeHtml(k.url)}">` +
    `${i >= 0 ? actButton('删掉', 'wk-del', { kind: 'danger' }) : ''}${actButton('取消', 'wk-cancel')}${actButton('存好', 'wk-save', { kind: 'pri' })}</div>`;
  const rows = keys.map((k, i) =>
    Q.wkEdit === i
      ? form(k, i)
      : `<div class="crow wk"><kbd>${escapeHtml(k.key)}</kbd><b>${escapeHtml(k.name)}</b><small class="mono">${escapeHtml(k.url)}</small><span class="sp"></span>` +
        `<button type="button" class="btn sm ghost icon" data-act="wk-edit" data-i="${i}" aria-label="改 ${escapeHtml(k.name)}" title="改 ${escapeHtml(k.name)}">${ic('pencil', 's14')}</button></div>`,
  );
  const add = Q.wkEdit === -1 ? form({ name: '', key: '', url: '' }, -1) : `<div class="cadd">${actButton('加一个', 'wk-add', { icon: ic('plus', 's14') })}</div>`;
  return rows.join('') + add;
}

defineSection('quick', {
  async build() {
    const [entries, status, dirs] = await Promise.all([
      appApi.launcherList().catch(() => [] as Entry[]),
      appApi.everythingStatus().catch(() => null),
      appApi.launcherDirs().catch(() => [] as ScanDir[]),
    ]);
    Q.entries = entries;
    Q.status = status;
    Q.dirs = dirs;
    const c = config();
    const s = S.settings!;
    const found = visibleEntries(entries, c).length;
    const sources = SOURCES.map(([id, name, sub]) =>
      plainRow(`src_${id}`, name, sub, `<button type="button" class="tog" role="switch" aria-checked="${!c.off.includes(id)}" aria-label="${name}" data-act="src" data-src="${id}"></button>`),
    ).join('');
    const ownN = c.custom.length;
    const dirsFound = c.dirs.reduce((n, d) => n + (dirs.find((x) => x.dir === d)?.got.length ?? 0), 0);
    return (
      sectionHead('快捷框', `按 ${hotkeyLabel(s.hk_flash)} 打开。这里管它能找到什么、打开什么。`) +
      card(
        row('sources', actButton('重新找一遍', 'rescan'), { local: true, sub: `一共找到 ${found} 个；装了新程序会自己加进来，卸载程序、帮助文档这类不显示` }) + sources,
      ) +
      card(
        row('pin_rows', settingSelect('pin_rows', [[1, '一排'], [2, '两排'], [3, '三排']]), { local: true }) +
          row('flash_space', settingSwitch('flash_space'), { local: true, exp: true }),
      ) +
      card(
        row('custom', actButton(Q.open === 'custom' ? '收起' : '管理', 'fold', { data: { panel: 'custom' } }), {
          sub: ownN ? `文件夹、文件、网址 · ${ownN} 个；也能放到桌面组件的「常用」里` : '常用的文件夹、文件、网址，加进来就能在快捷框里搜到',
        }) +
          (Q.open === 'custom' ? customRows() : '') +
          row('aliases', actButton(Q.open === 'aliases' ? '收起' : '管理', 'fold', { data: { panel: 'aliases' } }), {
            sub: `别名 ${c.aliases.length} 个 · 不显示 ${c.hidden.length} 个；在快捷框里右键一个程序就能加`,
          }) +
          (Q.open === 'aliases' ? aliasRows() : ''),
      ) +
      card(
        row('dirs', '', { local: true, ...(c.dirs.length ? { sub: `${c.dirs.length} 个文件夹，找到 ${dirsFound} 个程序；只在这台电脑上` } : {}) }) +
          `<div class="subl">${dirRows()}<div class="cadd">${actButton('加一个文件夹…', 'dir-add', { icon: ic('folder-plus', 's14') })}</div></div>`,
      ) +
      card(row('calc', settingSwitch('calc')) + fileSearchRow()) +
      groupHead('网页关键字', { row: 'web_keys' }) +
      '<p class="shint">打「关键字 + 空格 + 要搜的」回车，用浏览器搜；只打关键字时照样找程序</p>' +
      `<div class="srows" id="wk-rows">${webKeyRows()}</div><p class="smsg err" id="wk-msg"></p>`
    );
  },
  after(root) {
    root.querySelector('#wk-key, #wk-name')?.parentElement?.querySelector<HTMLInputElement>(Q.wkEdit === -1 ? '#wk-name' : '#wk-key')?.focus();
    const zones = [root.querySelector<HTMLElement>('#l-drop'), root.querySelector<HTMLElement>('[data-row="custom"]')];
    for (const zone of zones) {
      if (!zone) continue;
      zone.addEventListener('dragover', (e) => {
        e.preventDefault();
        root.querySelector('#l-drop')?.classList.add('over');
      });
      zone.addEventListener('dragleave', () => root.querySelector('#l-drop')?.classList.remove('over'));
      zone.addEventListener('drop', (e) => {
        e.preventDefault();
        root.querySelector('#l-drop')?.classList.remove('over');
        pairDrop('page', []);
      });
    }
  },
  act: quickAct,
  key(e, el) {
    if (el.closest('.wkf')) {
      if (e.key === 'Enter' && !e.isComposing) {
        e.preventDefault();
        void saveWebKey();
      } else if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        Q.wkEdit = null;
        void drawSettings();
      }
    } else if (el.id === 'l-url' || el.id === 'l-name') {
      if (e.key === 'Enter' && !e.isComposing) {
        e.preventDefault();
        void addLink();
      }
    }
  },
});

async function addOne(name: string, target: string): Promise<void> {
  const c = config();
  if (c.custom.some((x) => x.target === target)) {
    toast('已经加过了');
    return;
  }
  await saveLauncher({ ...c, custom: [...c.custom, { name, target, args: '' }] }, `加好了：${name}`);
}

function lastComponent(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, '');
  return trimmed.split(/[\\/]/).pop() || path;
}

async function addLink(): Promise<void> {
  const url = queryOne<HTMLInputElement>('#l-url')?.value.trim() ?? '';
  const typed = queryOne<HTMLInputElement>('#l-name')?.value.trim() ?? '';
  if (!url) return;
  const link = /^https?:\/\//i.test(url) ? url : `https://${url}`;
  let host: string;
  try {
    host = new URL(link).hostname.replace(/^www\./, '');
  } catch {
    toast('网址不对');
    return;
  }
  if (!host) {
    toast('网址不对');
    return;
  }
  Q.linkRow = false;
  await addOne(typed || host, link);
}

async function saveWebKey(): Promise<void> {
  const i = Q.wkEdit;
  if (i === null) return;
  const entry: WebKey = {
    name: queryOne<HTMLInputElement>('#wk-name')?.value.trim() ?? '',
    key: queryOne<HTMLInputElement>('#wk-key')?.value.trim() ?? '',
    url: queryOne<HTMLInputElement>('#wk-url')?.value.trim() ?? '',
  };
  const keys = S.settings!.web_keys;
  const others = keys.filter((_, j) => j !== i);
  const problem = webKeyProblem(entry, others);
  const msg = queryOne('#wk-msg');
  if (problem) {
    if (msg)
      msg.textContent = {
        name: '名字要写上', key: '关键字要写上', space: '关键字里不能有空格', taken: '这个关键字已经有了，换一个',
        url: '网址要以 http:// 或 https:// 开头',
      }[problem];
    return;
  }
  const next = i >= 0 ? keys.map((k, j) => (j === i ? entry : k)) : [...keys, entry];
  S.settings = { ...S.settings!, web_keys: next };
  Q.wkEdit = null;
  if (await saveSettings()) toast(`存好了：${entry.name}`);
  void drawSettings();
}

async function scanDirs(): Promise<ScanDir[]> {
  return appApi.launcherScanDirs().catch(() => [] as ScanDir[]);
}

async function quickAct(act: string, el: HTMLElement): Promise<void> {
  const c = config();
  switch (act) {
    case 'rescan':
      await appApi.launcherRescan().then(() => toast('正在重新找，好了会自动更新'), (e: unknown) => toast(errorText(e)));
      return;
    case 'src': {
      const id = el.dataset['src'] ?? '';
      const off = c.off.includes(id) ? c.off.filter((x) => x !== id) : [...c.off, id];
      await saveLauncher({ ...c, off });
      return;
    }
    case 'fold': {
      const panel = el.dataset['panel'] as 'custom' | 'aliases';
      Q.open = Q.open === panel ? '' : panel;
      void drawSettings();
      return;
    }
    case 'custom-del': {
      const item = c.custom[Number(el.dataset['i'])];
      if (!item) return;
      const id = `${/^https?:\/\//i.test(item.target) ? 'url' : 'path'}:${item.target}`;
      await saveLauncher({ ...c, custom: c.custom.filter((x) => x !== item), pins: c.pins.filter((p) => p !== id) }, `删掉了：${item.name}`);
      return;
    }
    case 'custom-folder':
    case 'custom-file': {
      const path = await appApi.pickPath(act === 'custom-folder').catch((e: unknown) => {
        toast(errorText(e));
        return null;
      });
      if (path) await addOne(lastComponent(path), path);
      return;
    }
    case 'custom-link':
      Q.linkRow = true;
      queryOne('.clink')?.removeAttribute('hidden');
      queryOne<HTMLInputElement>('#l-url')?.focus();
      return;
    case 'custom-linkadd':
      await addLink();
      return;
    case 'alias-del':
      await saveLauncher({ ...c, aliases: c.aliases.filter((_, i) => i !== Number(el.dataset['i'])) });
      return;
    case 'hidden-show':
      await saveLauncher({ ...c, hidden: c.hidden.filter((_, i) => i !== Number(el.dataset['i'])) }, '以后会显示了');
      return;
    case 'dir-add': {
      const dir = await appApi.pickPath(true).catch((e: unknown) => {
        toast(errorText(e));
        return null;
      });
      if (!dir) return;
      if (c.dirs.some((d) => d.toLowerCase() === dir.toLowerCase())) {
        toast('这个文件夹已经加过了');
        return;
      }
      const next = { ...c, dirs: [...c.dirs, dir] };
      try {
        await appApi.launcherSave(next);
      } catch (e) {
        toast(`没存好：${errorText(e)}`);
        return;
      }
      S.settings = { ...S.settings!, launcher: next };
      const scans = await scanDirs();
      Q.openDirs.add(dir);
      await drawSettings();
      toast(`加好了，找到 ${scans.find((d) => d.dir === dir)?.got.length ?? 0} 个程序`);
      return;
    }
    case 'dir-rescan': {
      (el as HTMLButtonElement).disabled = true;
      const scans = await scanDirs();
      await drawSettings();
      toast(`重新找了一遍，找到 ${scans.reduce((n, d) => n + d.got.length, 0)} 个程序`);
      return;
    }
    case 'dir-del': {
      const dir = el.dataset['dir'] ?? '';
      const prefix = `dir:${dir.replace(/[\\/]+$/, '')}\\`.toLowerCase();
      const prefix2 = `dir:${dir.replace(/[\\/]+$/, '')}/`.toLowerCase();
      await saveLauncher(
        { ...c, dirs: c.dirs.filter((d) => d !== dir), pins: c.pins.filter((p) => !p.toLowerCase().startsWith(prefix) && !p.toLowerCase().startsWith(prefix2)) },
        `不扫「${dir}」了`,
      );
      return;
    }
    case 'dir-fold': {
      const dir = el.dataset['dir'] ?? '';
      if (Q.openDirs.has(dir)) Q.openDirs.delete(dir);
      else Q.openDirs.add(dir);
      void drawSettings();
      return;
    }
    case 'fs-on':
      fileSearchOn();
      return;
    case 'fs-off':
      fileSearchOff();
      return;
    case 'wk-edit':
      Q.wkEdit = Number(el.dataset['i']);
      void drawSettings();
      return;
    case 'wk-add':
      Q.wkEdit = -1;
      void drawSettings();
      return;
    case 'wk-cancel':
      Q.wkEdit = null;
      void drawSettings();
      return;
    case 'wk-save':
      await saveWebKey();
      return;
    case 'wk-del': {
      if (!secondClick(el, '再点一次删掉')) return;
      const i = Q.wkEdit ?? -1;
      const gone = S.settings!.web_keys[i];
      if (!gone) return;
      S.settings = { ...S.settings!, web_keys: S.settings!.web_keys.filter((_, j) => j !== i) };
      Q.wkEdit = null;
      if (await saveSettings()) toast(`删掉了：${gone.name}`);
      void drawSettings();
      return;
    }
    default:
  }
}

function modal(): HTMLElement {
  return queryOne('#modal')!;
}

/**
 * "一键开启全盘搜索": the dialog says what turning it on does here (the private index of the home folder, built with
 * plocate on this computer, nothing downloaded, no administrator), then `everything_enable` builds it.
 */
function fileSearchOn(): void {
  const intro =
    '<div class="fsintro"><p>趣布用系统里的 plocate（免费、开源的文件名索引工具）给你的主文件夹建一份索引，放在趣布自己的文件夹里，之后在快捷框里打 f 加空格，主文件夹里的文件几乎马上就能找到。</p><ul>' +
    '<li>不用管理员权限：只记你自己的账号能看到的文件名。没装 plocate 的话开不了（用 sudo apt install plocate 装上），照旧用桌面的文件索引。</li>' +
    '<li>趣布开着时每 30 分钟更新一次索引，退出后由系统的定时任务接着更新；索引占几 MB 到几十 MB，文件越多占得越多。</li>' +
    '<li>索引只有你自己的账号能读，这台电脑上别的账号看不到里面的文件名。</li>' +
    '<li>系统自己已经建了 plocate 文件库的话不用开，趣布直接用它搜整台电脑。</li></ul></div>';
  const dlg = openDialog(modal(), {
    title: '开启全盘搜索',
    body: `${intro}<p class="smsg err" id="fs-err"></p>`,
    actions: [
      { label: '取消', act: 'cancel', close: true },
      { label: '开启', act: 'on', kind: 'pri' },
    ],
  });
  // The index is built here from the files on this computer: there is no downloaded file to pick.
  const run = async (button: HTMLButtonElement): Promise<void> => {
    dlg.sticky = true;
    const label = button.textContent;
    button.disabled = true;
    button.textContent = '正在建索引…';
    try {
      await appApi.everythingEnable(false);
      dlg.close('done');
      toast('开好了，主文件夹里的文件都进了索引');
      void drawSettings();
      return;
    } catch (e) {
      const text = errorText(e);
      dlg.sticky = false;
      button.disabled = false;
      button.textContent = label;
      if (!text) return;
      const err = dlg.root.querySelector('#fs-err');
      if (err) err.textContent = text;
      const st = await appApi.everythingStatus().catch(() => null);
      if (st && !st.ours) installHelp(st.urls);
    }
  };
  const installHelp = (urls: readonly string[]): void => {
    const box = dlg.root.querySelector('.fsintro');
    if (box)
      box.innerHTML =
        '<p>先装上 plocate：在终端里运行 sudo apt install plocate，或者点下面任意一个看看怎么装。</p><div class="cadd">' +
        urls.map((u, i) => `<button type="button" class="btn sm" data-url="${escapeHtml(u)}">${i === 0 ? 'Debian 的 plocate 软件包' : 'plocate 官网'}</button>`).join('') +
        '</div><p>装好以后点「再试一次」，趣布给你的主文件夹建好索引就能用。</p>';
    const on = dlg.root.querySelector<HTMLButtonElement>('[data-act="on"]');
    if (on) on.textContent = '再试一次';
  };
  dlg.root.addEventListener('click', (e) => {
    const t = e.target as HTMLElement;
    const url = t.closest<HTMLElement>('[data-url]');
    if (url) void appApi.openUrl(url.dataset['url'] ?? '').catch((err: unknown) => toast(errorText(err)));
    const b = t.closest<HTMLButtonElement>('button[data-act="on"]');
    if (b && !b.disabled) void run(b);
  });
}

function fileSearchOff(): void {
  const dlg = openDialog(modal(), {
    title: '关掉全盘搜索？',
    text: '删掉趣布建的索引和它的定时更新，之后用系统的 plocate 文件库或桌面的文件索引搜文件。',
    body: '<p class="smsg err" id="fs-err"></p>',
    actions: [
      { label: '取消', act: 'cancel', close: true },
      { label: '关掉全盘搜索', act: 'off', kind: 'danger', solid: true },
    ],
  });
  dlg.root.querySelector('[data-act="off"]')?.addEventListener('click', async (e) => {
    const b = e.currentTarget as HTMLButtonElement;
    dlg.sticky = true;
    b.disabled = true;
    b.textContent = '正在关掉…';
    try {
      await appApi.everythingDisable();
      dlg.close('done');
      toast('关掉了');
      void drawSettings();
    } catch (err) {
      dlg.sticky = false;
      b.disabled = false;
      b.textContent = '关掉全盘搜索';
      const line = dlg.root.querySelector('#fs-err');
      if (line) line.textContent = errorText(err);
    }
  });
}

// ---- Dropped files -------------------------------------------------------------------------------------------------

/**
 * A drop reaches the page twice: as the page's own HTML drop event (which says where it landed) and as the window
 * layer's drop (which carries the paths). Whichever comes first waits here for the other, at most 3 s.
 */
const pending = { page: 0, layer: 0, paths: [] as string[] };
const DROP_PAIR_MS = 3000;

function pairDrop(from: 'page' | 'layer', paths: readonly string[]): void {
  const now = Date.now();
  if (from === 'layer') {
    pending.layer = now;
    pending.paths = [...paths];
  } else pending.page = now;
  if (now - pending.page > DROP_PAIR_MS || now - pending.layer > DROP_PAIR_MS || !pending.paths.length) return;
  const got = pending.paths;
  pending.page = 0;
  pending.layer = 0;
  pending.paths = [];
  void droppedCustom(got);
}

async function droppedCustom(paths: readonly string[]): Promise<void> {
  const resolved = await appApi.launcherResolve(paths).catch((e: unknown) => {
    toast(errorText(e));
    return null;
  });
  if (!resolved) return;
  const c = config();
  const have = new Set(c.custom.map((x) => x.target));
  const fresh: { name: string; target: string; args: string }[] = [];
  for (const r of resolved) {
    if (have.has(r.target)) continue;
    have.add(r.target);
    fresh.push({ name: r.name, target: r.target, args: r.args ?? '' });
  }
  Q.open = 'custom';
  if (!fresh.length) {
    void drawSettings();
    toast(resolved.length ? '都已经加过啦' : '没认出能加的东西');
    return;
  }
  const known = resolved.length - fresh.length;
  await saveLauncher({ ...c, custom: [...c.custom, ...fresh] }, `加了 ${fresh.length} 个${known ? `，${known} 个原来就有` : ''}`);
}

/** Starts the section's listeners: dropped files for the own entries, and the index's changes. */
export function startQuick(): void {
  listen<{ tag: string; paths: string[] }>('files-dropped', (d) => {
    if (d.tag === 'custom') void droppedCustom(d.paths);
  });
  webview.onDragDropEvent((ev) => {
    if (ev.type !== 'drop' || !ev.paths.length || !settingsShown() || SET.sec !== 'quick') return;
    pairDrop('layer', ev.paths);
  });
  // The index's counts follow its changes, but not under a field being typed into (a web keyword's form).
  listen('launcher-changed', () => {
    if (settingsShown() && SET.sec === 'quick' && !SET.query && !typingInSettings()) void drawSettings();
  });
}
