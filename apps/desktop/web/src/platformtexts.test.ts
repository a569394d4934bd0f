// The texts that tell the user how this desktop does a thing (where the sync keys are kept, which indexer finds
// files, where the clock is set, which key shows the desktop, where programs come from), read in the built pages
// and in the back end's messages, log lines and dialogs: each says what happens here, and the wording written for
// another system is gone.
import { describe, expect, it } from 'vitest';
import { BUILT_PAGES } from './testing/built';
import { backEndUserTexts, cppStringLiterals, isUserText } from './testing/backtexts';
import { CATALOGUE, SECTIONS } from './main/setcat';
import { SOURCES } from './testing/sources';

/** [the wording for another system, what the pages say here]. */
const REWRITTEN: readonly (readonly [string, string])[] = [
  ['Windows 凭据管理器这次没读出来，30 秒后再试', '密钥文件这次没读出来，30 秒后再试，这台电脑上的数据都在。一直这样的话，导出诊断信息发给作者。'],
  ['同步的钥匙存在这台电脑的 Windows 凭据管理器里，不在数据文件夹里。', '同步不受影响：同步的钥匙存在这台电脑上趣布自己的密钥文件里，不跟着数据文件夹搬。'],
  ['到 Windows「设置 → 时间和语言 → 日期和时间」点「立即同步」', '秒，验证码可能不对。到系统设置的「日期和时间」里打开「自动设置日期和时间」'],
  ['跟随 Windows：按系统设置里的「动画效果」开或关', '跟随系统：按系统设置里的「动画效果」开或关'],
  ['跟随 Windows', '跟随系统'],
  ['回到桌面、按 Win + D 就能看到今天的事。', '贴在桌面上的一张卡片，回到桌面、按系统的「显示桌面」快捷键就能看到今天的事。开不开、放在哪，每台电脑各自设置。'],
  ['开始菜单、商店应用、桌面快捷方式', '应用程序菜单、Flatpak / Snap 应用、桌面快捷方式'],
  ['开始菜单里的程序', '应用程序菜单里的程序'],
  ['微软商店的应用', 'Flatpak / Snap 应用'],
  ['设置、计算器、记事本、照片这类', '从软件中心、Flathub 装的这类'],
  ['微软商店应用', 'Flatpak / Snap 应用'],
  ['不用去开始菜单里找。', '打程序名、拼音或者首字母，回车就打开，不用去应用程序菜单里找。'],
  ['c:\\\\windows', '/usr/libexec/'],
  ['你装的 Everything，整台电脑都能搜', '系统的 plocate 文件库，整台电脑都能搜'],
  ['趣布带的 Everything，整台电脑都能搜', '趣布建的 plocate 索引，主文件夹里的都能搜'],
  ['Windows 搜索索引，只搜用户文件夹里的', '桌面的文件索引，只搜用户文件夹里的'],
  ['Windows 搜索服务关着，现在搜不了', '桌面的文件索引没开，现在搜不了'],
  ['用的是 Windows 搜索索引，只搜用户文件夹里的', '用的是桌面的文件索引，只搜用户文件夹里的'],
  ['Windows 搜索服务关着，搜不了文件', '桌面的文件索引没开，搜不了文件'],
  ['Everything 没在运行', '系统的 plocate 文件库还没建'],
  ['打开 Everything', '建一次（要管理员确认）'],
  ['用的是 Everything', '用的是 plocate'],
  ['用 Everything 时也能写 *.pdf、ext:docx 合同', '打文件名，比如「f 合同」；用 plocate 时也能写 *.pdf、*.docx 合同'],
  [
    '趣布从官网下载 Everything（免费、开源的文件搜索工具，2 MB 左右），核对是官方的那一份',
    '趣布用系统里的 plocate（免费、开源的文件名索引工具）给你的主文件夹建一份索引，放在趣布自己的文件夹里，之后在快捷框里打 f 加空格，主文件夹里的文件几乎马上就能找到。',
  ],
  [
    '要管理员确认一次：Everything 读整块硬盘要装一个服务。',
    '不用管理员权限：只记你自己的账号能看到的文件名。没装 plocate 的话开不了（用 sudo apt install plocate 装上），照旧用桌面的文件索引。',
  ],
  [
    '后台多一个 Everything 程序，占几十 MB 内存',
    '趣布开着时每 30 分钟更新一次索引，退出后由系统的定时任务接着更新；索引占几 MB 到几十 MB，文件越多占得越多。',
  ],
  ['这台电脑上别的 Windows 账号也能列出全盘的文件名', '索引只有你自己的账号能读，这台电脑上别的账号看不到里面的文件名。'],
  ['360 这类安全软件可能问「是否允许安装服务」', '系统自己已经建了 plocate 文件库的话不用开，趣布直接用它搜整台电脑。'],
  ['正在下载、开启…', '正在建索引…'],
  ['正在核对、开启…', '正在建索引…'],
  ['开好了，Everything 要花一两分钟把文件都过一遍', '开好了，主文件夹里的文件都进了索引'],
  ['可以自己下载：点下面任意一个（是同一个文件），用浏览器下好。', '先装上 plocate：在终端里运行 sudo apt install plocate，或者点下面任意一个看看怎么装。'],
  ['从 Everything 官网下载', 'plocate 官网'],
  ['从趣布官网下载', 'Debian 的 plocate 软件包'],
  ['文件名是 Everything-1.4.1.1032.x64.zip', '装好以后点「再试一次」，趣布给你的主文件夹建好索引就能用。'],
  ['再下载一次', '再试一次'],
  ['选下载好的文件', '再试一次'],
  ['停掉趣布带的 Everything，删掉它的服务（要管理员确认一次）和文件', '删掉趣布建的索引和它的定时更新，之后用系统的 plocate 文件库或桌面的文件索引搜文件。'],
  ['找不到这个文件夹了（U 盘拔了、盘符变了？），先不列，回来了会自己找到', '找不到这个文件夹了（U 盘拔了、没挂载上？），先不列，回来了会自己找到'],
  ['D:\\\\NAS\\\\同步', '/mnt/nas/同步'],
  ['D:\\\\NAS\\\\趣布备份', '/mnt/nas/趣布备份'],
  ['关到托盘（趣布还在右下角）', '关到托盘（趣布还在面板的通知区域里）'],
  ['"管理员身份"', '以 root 运行'],
  ['用管理员身份打开', '以 root 运行'],
  ['多久可以在 设置 → 提醒 里改', '多久可以在 设置 → 待办 里改'],
  ['在 设置 → 提醒 里可以关掉', '在 设置 → 待办 里可以关掉'],
];

/** What names another system's things: its name, its file manager, drive letters, its menus, store and web view. */
const OTHER_SYSTEM: readonly RegExp[] = [
  /(?<![A-Za-z])Windows/, /Win \+ D/, /开始菜单|Start menu/i, /微软商店|Microsoft Store/i, /Everything/, /WebView2/,
  /资源管理器|Explorer/, /盘符/, /(?<![A-Za-z])[A-TV-Z] ?盘/, /(?<![A-Za-z])[A-Z]:\\/,
];

/**
 * The settings places a text sends the user to ("设置 → 待办", "设置 → 通用 → 快捷键") that the settings do not
 * have: the first step must be a section, the second a row or a group heading of that section.
 */
/** Places in another device's settings: the phone's, named where a phone is set up. */
const PHONE_SETTINGS = new Set(['设置 → 通用 → 关于本机']);

function missingSettingsPlaces(text: string): string[] {
  const groups = new Set(Object.values(SOURCES).flatMap((code) => [...code.matchAll(/groupHead\('([^']+)'/g)].map((m) => m[1]!)));
  const missing: string[] = [];
  for (const m of text.matchAll(/设置 → ([^ →」\s'"`，。、：）]+)(?: → ([^ →」\s'"`，。、：）]+))?/g)) {
    const section = SECTIONS.find((s) => s.name === m[1]);
    const place = m[2];
    const known = section && (!place || groups.has(place) || CATALOGUE.some((r) => r.sec === section.id && r.name === place));
    if (!known && !PHONE_SETTINGS.has(m[0])) missing.push(m[0]);
  }
  return missing;
}

/** [the wording for another system, what the back end says here]. */
const BACK_END_REWRITTEN: readonly (readonly [string, string])[] = [
  ['你已经装了 Everything，趣布直接用它，不用再开', '系统已经建好了 plocate 文件库，趣布直接用它，不用再开'],
  ['没找到装好的 Everything', '没找到装好的 plocate'],
  ['Everything 打不开：{}', '建不了系统的 plocate 文件库：{}'],
  ['Everything 的文件没删干净，可以自己删掉 {}', '文件索引没删干净，可以自己删掉 {}'],
  ['装好了 Everything 服务', '装好了文件索引的定时更新'],
  ['开了全盘搜索（趣布带的 Everything）', '开了全盘搜索（趣布建的 plocate 索引）'],
  ['删掉了 Everything 服务', '删掉了文件索引的定时更新'],
  ['打不开资源管理器：{}', '打不开文件管理器：{}'],
  ['U 盘、移动硬盘拔了，或者盘符变了的话', 'U 盘、移动硬盘拔了，或者挂载的位置变了的话，插回去再点「重试」。'],
  ['先用默认位置（C 盘）打开', '点「继续」这次先用默认位置（主文件夹里）打开，那里是空的'],
  ['可以在「设置 → 快捷键」里改', '可以在「设置 → 通用 → 快捷键」里改'],
  ['趣布：免费开源的 Windows 效率工具', '趣布：免费开源的桌面效率工具（提醒、笔记、启动器）'],
  ['先在「设置 → 分类」里删掉一个', '分类最多 12 个，先在「设置 → 待办 → 待办分类」里删掉一个'],
];

describe('the texts about this desktop in the built pages', () => {
  const pages = Object.values(BUILT_PAGES).join('\n');

  it('reads the built pages and their scripts', () => {
    const files = Object.keys(BUILT_PAGES);
    expect(files.some((f) => f.endsWith('/index.html'))).toBe(true);
    expect(files.some((f) => /\/assets\/main-[^/]+\.js$/.test(f))).toBe(true);
  });

  it.each(REWRITTEN)('"%s" reads "%s"', (other, here) => {
    // Booleans, so that a failure names the texts rather than printing every page.
    expect(pages.includes(here), `missing: ${here}`).toBe(true);
    expect(pages.includes(other), `still there: ${other}`).toBe(false);
  });

  it.each([...OTHER_SYSTEM, /管理员确认一次/])('name nothing that matches %s', (word) => {
    const found = word.exec(pages);
    expect(found && pages.slice(Math.max(0, found.index - 40), found.index + 40), 'found').toBeNull();
  });

  it('send the user only to places the settings have', () => {
    expect(pages.includes('设置 → ')).toBe(true);
    expect(missingSettingsPlaces(pages)).toEqual([]);
  });
});

describe('the back end\'s texts about this desktop', () => {
  const texts = backEndUserTexts();
  const all = texts.map((t) => t.text).join('\n');

  it('reads the user texts of the sources and the configuration, and only those', () => {
    expect(texts.some((t) => t.file === 'filesearch/filesearch_commands.cpp')).toBe(true);
    expect(texts.some((t) => t.file === 'config/identity.json')).toBe(true);
    // Identifiers and names stored files rely on are no user texts: the engine word, the index's folder.
    const code = [
      '// 开始菜单 in a comment',
      '/* Everything in a comment */',
      'out = "{\\"engine\\":\\"everything\\"}";',
      'fs::path dir = app_folder() / "everything";',
      "const char c = '\"'; auto n = 1'000;",
      'diag_log("搜文件", "开了全盘搜索（"',
      '                 "趣布带的 Everything）");',
      'auto t = R"(打不开资源管理器：{})";',
    ].join('\n');
    const literals = cppStringLiterals(code);
    expect(literals).toEqual(['{"engine":"everything"}', 'everything', '搜文件', '开了全盘搜索（趣布带的 Everything）', '打不开资源管理器：{}']);
    expect(literals.filter(isUserText)).toEqual(['搜文件', '开了全盘搜索（趣布带的 Everything）', '打不开资源管理器：{}']);
  });

  it.each(BACK_END_REWRITTEN)('"%s" reads "%s"', (other, here) => {
    expect(all.includes(here), `missing: ${here}`).toBe(true);
    expect(all.includes(other), `still there: ${other}`).toBe(false);
  });

  // The engine word "everything" and the index's folder of that name are identifiers, never in a user text.
  it.each([...OTHER_SYSTEM, /everything/i])('name nothing that matches %s', (word) => {
    expect(texts.filter((t) => word.test(t.text)).map((t) => `${t.file}: ${t.text}`)).toEqual([]);
  });

  it('send the user only to places the settings have', () => {
    expect(all.includes('设置 → ')).toBe(true);
    expect(missingSettingsPlaces(all)).toEqual([]);
    expect(missingSettingsPlaces('在「设置 → 提醒」里，在 设置 → 通用 → 外观 里，设置 → 同步 → 没有这行')).toEqual(['设置 → 提醒', '设置 → 同步 → 没有这行']);
  });
});
