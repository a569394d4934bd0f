// The catalogue of settings rows (what the sections draw and what the settings search looks through) and the
// search's matching and ranking. Pure: no page, no commands.
import type { IconName } from '../util';

/** A section of the settings page, in the order of the section list. */
export interface SetSection {
  id: string;
  icon: IconName;
  name: string;
}

/** The sections this page has, in the order of the section list. */
export const SECTIONS: readonly SetSection[] = [
  { id: 'general', icon: 'settings-2', name: '通用' },
  { id: 'remind', icon: 'bell', name: '待办' },
  { id: 'notes', icon: 'notebook-pen', name: '笔记' },
  { id: 'quick', icon: 'command', name: '快捷框' },
  { id: 'widget', icon: 'layout-panel-top', name: '桌面组件' },
  { id: 'ai', icon: 'sparkles', name: 'AI' },
  { id: 'sync', icon: 'refresh-cw', name: '同步' },
  { id: 'data', icon: 'archive', name: '数据' },
  { id: 'about', icon: 'info', name: '关于' },
];

/** One setting row: its section, its `data-row` id, name, sub-line ("" = none) and the words it is found by. */
export interface CatRow {
  sec: string;
  id: string;
  name: string;
  sub: string;
  words: readonly string[];
}

type RowSpec = readonly [id: string, name: string, sub: string, words: string];

function rows(sec: string, specs: readonly RowSpec[]): CatRow[] {
  return specs.map(([id, name, sub, words]) => ({ sec, id, name, sub, words: words ? words.split('|') : [] }));
}

/** The sub-line of the sync-terms row, which the catalogue leaves to this page. */
export const SYNC_TERMS_SUB = '用趣布同步时，服务器替你保管什么、不碰什么';

export const CATALOGUE: readonly CatRow[] = [
  ...rows('general', [
    ['autostart', '开机自动启动', '不开的话，重启后我就不在了，提醒会漏掉', '自启|开机|启动|自动运行'],
    ['flash_selection', '带上选中的文字', '先选中一段文字再按快捷框的快捷键，文字自动带进来；剪贴板原来的内容不变', '划词|选区|选中文字'],
    ['main_win', '主窗口大小和位置', '拖乱了、拉得太大太小，点这里回到默认大小，放到屏幕中间', '窗口|大小|位置|恢复|默认|太大|太小|拖乱'],
    ['flash_pos', '快捷框位置', '按住快捷框的空白处（左边的猫、底下那行字）能拖到别处，下次在这块屏幕上就出现在那里', '拖动|移动|挪|位置|放回|恢复|窗口'],
    ['hk_flash', '快捷框', '写一句话记下来、打开程序、搜索', '快捷键|热键|闪念|启动器|alt空格|alt+space'],
    ['hk_qnote', '快速记笔记', '弹出小窗口，写几行就存进笔记本', '快捷键|热键'],
    ['hk_focus', '专注模式', '开关专注，不紧急的提醒先攒着', '快捷键|热键|勿扰|免打扰'],
    ['hk_main', '打开主窗口', '主窗口在前面时再按一次就收起', '快捷键|热键'],
    ['hk_otp', '打开 2FA', '直接列出 2FA，打名字筛，回车复制验证码', '快捷键|热键|2fa|otp|验证码|两步验证|二次验证|身份验证器'],
    ['otp_paste', '2FA 回车后直接粘回去', '光标停在网页的验证码框里时，按「打开 2FA」的快捷键、回车，验证码就填进去了；关着就只复制', '2fa|otp|验证码|粘贴|自动填'],
    ['style', '风格', '颜色、字体、圆角、动效一起换；点一下马上换上', '皮肤|主题|配色|外观|暖云母|简洁|安静'],
    ['theme', '深浅色', '', '暗色|夜间|深色|浅色|黑色|暗黑|夜间模式|主题'],
    ['font_size', '字号', '主窗口和笔记窗口里的字', '字体大小|字大|字小|放大'],
    ['mascot', '团子猫', '关掉后我就躲起来啦，界面里不再出现', '猫|吉祥物|宠物'],
    ['motion', '动画', '跟随系统：按系统设置里的「动画效果」开或关', '动效|动画|减少动画|卡|流畅'],
  ]),
  ...rows('remind', [
    ['snooze_min', '「稍后」推迟多久', '', '稍后|推迟|小睡|延迟|10分钟后'],
    ['ring_every_min', '没处理时再响一次', '提醒卡片会一直留在屏幕上，直到你处理', '重复响|再响|铃声'],
    ['auto_focus', '全屏时自动专注', '看视频、玩游戏、演示时，不紧急的提醒先攒着', '全屏|游戏|演示|勿扰|免打扰'],
    ['sound', '提示音', '到点时响一下；关了就只弹卡片', '声音|铃声|静音|响'],
    ['sound_kind', '用什么声音', '每个待办分类也能单独选，在下面「待办分类」里', '铃声|声音|闹钟|换铃声|叮'],
    ['sound_urgent', '紧急的提醒', '标了紧急的用这个', '紧急|铃声|加急'],
    ['sound_volume', '音量', '', '音量|大声|小声|听不见|太吵'],
    ['sound_loop', '一直响到点开为止', '关着时响一遍就停，没处理的照「没处理时再响一次」隔几分钟再响。打开后一直响到你点了卡片，最多 1 分钟', '一直响|闹钟|错过|听不到|循环'],
    ['sound_file', '自己的声音', '选一个 mp3、wav 文件当提示音，只在这台电脑上', '铃声|自定义|mp3|音乐|歌'],
    ['morning', '每日开场白', '每天第一次开电脑时，告诉你今天有哪些事', '晨报|早报|日报|早上'],
    ['wrap', '每天收尾', '傍晚看看完成了什么、还剩什么；几台电脑上只弹一次', '日结|复盘|总结|晚上'],
    ['tags', '待办分类', '给待办分分类，侧栏里点一下就能筛出来', '分类|标签|颜色|提醒分类'],
  ]),
  ...rows('notes', [
    ['note_cats', '笔记分类', '按内容给笔记分类，笔记本里点分类就能筛出来', '分类|标签|文件夹|待看|灵感|资料'],
    ['obsidian', '放进 Obsidian 这类软件', '在 数据 → 导出全部 里导出 Markdown', 'obsidian|markdown|导出'],
  ]),
  ...rows('quick', [
    ['sources', '能找到哪些程序', '应用程序菜单、Flatpak / Snap 应用、桌面快捷方式', '启动器|程序|软件|搜不到|重新找'],
    ['custom', '自己加的', '文件夹、文件、网址', '添加|网址|文件夹|书签'],
    ['dirs', '扫描的文件夹', '放绿色软件的文件夹：里面的程序往下找 3 层，快捷框里打名字就能打开', '绿色软件|便携|免安装|扫描|搜不到|文件夹|目录'],
    ['aliases', '别名和不显示的', '在快捷框里右键一个程序加的', '别名|隐藏|不显示'],
    ['file_search', '文件搜索', '快捷框里打 f 加空格再打文件名', '文件|搜文件|everything|plocate|全盘|找文件|搜索'],
    ['pin_rows', '最近用过显示几排', '快捷框空着时上面那几排最近用过的程序，一排 8 个；常用里放的另外在下面全显示', '常用|最近|两排|三排|图标|收藏|固定'],
    ['flash_space', '空格启动', '打了字以后，按空格也能打开程序：用方向键选中的，或者对得很准、排在第一的（还没打空格时）。打字时可能误开，用不惯就关掉', '空格|空格键|启动|打开程序|打开|实验|space'],
    ['calc', '随手算', '打 128*3.5 直接出结果，回车复制', '计算器|算式|计算|算数'],
    ['web_keys', '网页关键字', '打「bd 天气」用百度搜；几台电脑共用', '搜索引擎|百度|必应|谷歌|关键词|网页搜索'],
  ]),
  ...rows('widget', [
    ['widget', '在桌面上显示', '一直开着大约多占 30 MB 内存', '桌面组件|小部件|挂件|widget'],
    ['widget_glass', '毛玻璃', '透出一点桌面；壁纸花的时候字会受影响。默认不透明', '透明|亚克力|半透明'],
    ['widget_glass_level', '毛玻璃深浅', '往左更透，能看见壁纸；往右更像磨砂，字更清楚', '透明度|模糊|模糊度|磨砂|不透明度'],
    ['place', '位置', '在组件的 ⋯ 里选「移动位置」可以拖到别处', '右上角|移动|放回'],
    ['parts', '显示哪几块', '', '下一条|今天|待看|常用|输入框'],
  ]),
  ...rows('ai', [
    ['ai_key', 'API Key', 'AI 服务给你的一串钥匙，像密码一样。', 'key|密钥|deepseek|ai'],
    ['ai_base', '接口地址', 'OpenAI 兼容的都可以', '地址|url|openai'],
    ['ai_model', '模型', '', 'model|deepseek-chat'],
    ['ai_test', '测试一下', '用上面填的信息连一次', '测试连接|连不上'],
    ['sync_ai_key', '同步 AI Key', '开了同步后，别的电脑上不用再填；和别的数据一样加密', '同步key'],
  ]),
  ...rows('sync', [
    ['way', '同步方式', '趣布同步、网盘文件夹、自建服务器', '云同步|多台电脑|网盘|坚果云|onedrive|服务器|开启同步'],
    ['official_pair', '用配对码加入', '趣布同步：别的电脑已经开通了，这台电脑加进去', '配对码|加电脑|第二台|另一台电脑|加入|quibra://'],
    ['official_recover', '用恢复码加入', '趣布同步：不用别的电脑开着，原来的电脑都没了也用这个', '找回|恢复码|加电脑|另一台电脑|公司电脑|重装|换电脑|电脑丢了|qbr'],
    ['official_join', '用兑换码加入', '趣布同步：新电脑填兑换码 + 同步密码就能加入，旧电脑关着也行', '兑换码|加电脑|第二台|另一台电脑|公司电脑|工作室|换电脑'],
    ['official_phone', '用手机加入', '趣布同步：加过手机的，手机上输电脑显示的 8 位数字', '手机|加电脑|另一台电脑|公司电脑'],
    ['join', '新电脑用兑换码 + 同步密码就能加入', '趣布同步：关掉更安全，加电脑只能用手机、配对码、恢复码', '兑换码加入|加电脑|安全'],
    ['delete_server', '删掉服务器上的数据', '趣布同步：每台电脑上的数据不动，服务器上的马上删', '删除|注销|删数据|隐私'],
    ['support', '联系客服', '趣布同步：给客服一个 6 位核对码', '客服|核对码|帮助|售后'],
    ['space_id', '空间编号', '趣布同步：S- 开头，联系客服时告诉对方', '编号|空间|客服'],
    ['email', '通知邮箱', '趣布同步：空间快满了、服务有变动时发到这里', '邮箱|email|通知|邮件'],
    ['now', '立即同步', '', '马上同步|同步一下'],
    ['devices', '几台电脑', '每台电脑最后一次出现的时间', '设备|电脑列表'],
    ['beat', '没有改动时，多久更新一次出现时间', '坚果云这类网盘每传一个文件会弹一次提示，嫌烦就选长一点；有改动时总会顺手更新', '坚果云|info.dinfo|一直同步|老是提示|同步完成|通知|弹窗'],
    ['invite', '再加一台电脑', '生成配对码', '配对码|邀请码|加电脑'],
    ['recovery', '恢复码', '电脑全丢了、忘了同步密码时靠它找回数据', '忘了密码|找回|qbr'],
    ['chpw', '换同步密码', '', '改密码|密码|主密码'],
    ['switch', '换同步方式', '把这台电脑的数据推到新地方', '换网盘|换服务器|迁移'],
    ['backup', '备份', '另存一份到网盘、NAS、U 盘，只往里写、不从里面读', '备份|nas|u盘|webdav|另存'],
    ['stop', '停止同步', '', '关掉同步|不同步|退出同步'],
    ['phone', '手机', '手机上看提醒和笔记、从手机发东西过来；要用服务器同步', '手机|iphone|安卓|二维码|收件箱'],
    ['inbox_auto', '收到就自动整理', '手机发来的文字自动「整理一下」，整理完仍然要你确认才保存', '手机发来的|自动整理'],
  ]),
  ...rows('data', [
    ['trash', '回收站', '', '删除|垃圾桶|找回|恢复删除'],
    ['export', '导出全部', '提醒、笔记、图片和文件打包成一个 zip；里面是明文，注意保管', '导出|备份|zip|markdown|迁移'],
    ['restore', '从导出包恢复', '换电脑、重装后用；开着同步时只能合并', '导入|恢复|迁移|换电脑'],
    ['otp_backup', '2FA 备份', '设一个密码，存成一个文件；换电脑、重装前存一份。没有密码打不开', '2fa|otp|验证码|两步验证|备份|导出'],
    ['otp_restore', '从 2FA 备份导回', '选备份文件，输入导出时设的密码；已经有的不重复加', '2fa|otp|验证码|两步验证|导入|恢复|换电脑'],
    ['autobackup', '本机自动备份', '每天一份，留 7 天', '备份|自动备份'],
    ['data_dir', '数据放在哪', '提醒、笔记、图片、备份都在这个文件夹里；可以换到别的盘', '数据库|位置|文件夹|路径|c盘|d盘|换盘|搬家|迁移|存储位置'],
  ]),
  ...rows('about', [
    ['update', '检查更新', '', '更新|新版本|升级|版本'],
    ['auto_update', '自动检查更新', '有新版本时提示你，点了才下载', '更新|升级'],
    ['onboard', '再看一遍引导', '第一次打开时的那几步', '引导|教程|新手'],
    ['docs', '使用说明', '每个功能怎么用，在官网上', '帮助|教程|说明|文档|官网'],
    ['faq', '常见问题', '装不上、快捷键被占、忘了同步密码……', '问题|帮助|官网|faq'],
    ['checklist', '上手清单', '「今天」页顶上那一条', '清单|新手|找回'],
    ['privacy', '隐私说明', '趣布存了什么、什么时候联网、服务器能看到什么', '隐私|数据|安全|官网'],
    ['terms', '用户协议', '用趣布要知道的：你和我们各自负责什么', '协议|条款|用户协议|服务协议|官网'],
    ['sync_terms', '趣布同步服务协议', SYNC_TERMS_SUB, '协议|条款|服务协议|同步协议|官网'],
    ['contact', '联系我们', 'QQ 群、邮箱、问题反馈，在官网上', '联系|客服|反馈|QQ|QQ 群|邮箱|帮助|官网'],
    ['diag', '导出诊断信息', '出了问题时导出发给作者；不含提醒和笔记的内容', '日志|反馈|崩溃|闪退|bug|问题|诊断|报错'],
    ['licenses', '开源许可', '趣布用到的开源软件和字体', '许可证|版权|开源'],
  ]),
];

/**
 * The pinyin initials of the Chinese characters in the rows' names, so that "kjk" finds 快捷框. Each name's
 * characters (white space removed) map one to one onto its initials text: a Chinese character gives the first
 * letter of its common reading, a Latin letter or digit itself in lower case, anything else "-".
 */
export const INITIALS: Readonly<Record<string, string>> = {
  autostart: 'kjzdqd',
  flash_selection: 'dsxzdwz',
  main_win: 'zckdxhwz',
  flash_pos: 'kjkwz',
  hk_flash: 'kjk',
  hk_qnote: 'ksjbj',
  hk_focus: 'zzms',
  hk_main: 'dkzck',
  hk_otp: 'dk2fa',
  otp_paste: '2fahchzjzhq',
  style: 'fg',
  theme: 'sqs',
  font_size: 'zh',
  mascot: 'tzm',
  motion: 'dh',
  snooze_min: '-sh-tcdj',
  ring_every_min: 'mclszxyc',
  auto_focus: 'qpszdzz',
  sound: 'tsy',
  sound_kind: 'ysmsy',
  sound_urgent: 'jjdtx',
  sound_volume: 'yl',
  sound_loop: 'yzxddkwz',
  sound_file: 'zjdsy',
  morning: 'mrkcb',
  wrap: 'mtsw',
  tags: 'dbfl',
  note_cats: 'bjfl',
  obsidian: 'fjobsidianzlrj',
  sources: 'nzdnxcx',
  custom: 'zjjd',
  dirs: 'smdwjj',
  aliases: 'bmhbxsd',
  file_search: 'wjss',
  pin_rows: 'zjygxsjp',
  flash_space: 'kgqd',
  calc: 'sss',
  web_keys: 'wygjz',
  widget: 'zzmsxs',
  widget_glass: 'mbl',
  widget_glass_level: 'mblsq',
  place: 'wz',
  parts: 'xsnjk',
  ai_key: 'apikey',
  ai_base: 'jkdz',
  ai_model: 'mx',
  ai_test: 'csyx',
  sync_ai_key: 'tbaikey',
  way: 'tbfs',
  official_pair: 'ypdmjr',
  official_recover: 'yhfmjr',
  official_join: 'ydhmjr',
  official_phone: 'ysjjr',
  join: 'xdnydhm-tbmmjnjr',
  delete_server: 'sdfwqsdsj',
  support: 'lxkf',
  space_id: 'kjbh',
  email: 'tzyx',
  now: 'ljtb',
  devices: 'jtdn',
  beat: 'mygds-djgxyccxsj',
  invite: 'zjytdn',
  recovery: 'hfm',
  chpw: 'htbmm',
  switch: 'htbfs',
  backup: 'bf',
  stop: 'tztb',
  phone: 'sj',
  inbox_auto: 'sdjzdzl',
  trash: 'hsz',
  export: 'dcqb',
  restore: 'cdcbhf',
  otp_backup: '2fabf',
  otp_restore: 'c2fabfdh',
  autobackup: 'bjzdbf',
  data_dir: 'sjfzn',
  update: 'jcgx',
  auto_update: 'zdjcgx',
  onboard: 'zkybyd',
  docs: 'sysm',
  faq: 'cjwt',
  checklist: 'ssqd',
  privacy: 'yssm',
  terms: 'yhxy',
  sync_terms: 'qbtbfwxy',
  contact: 'lxwm',
  diag: 'dczdxx',
  licenses: 'kyxk',
};

/**
 * The pinyin initials of the Chinese characters of the rows' search words, listed by initial (a character with two
 * common readings stands under both), so that "kjj" finds the rows that 快捷键 finds. Taken from the readings of
 * the Unicode Han database (kMandarin, kXHC1983).
 */
const WORD_CHARS_BY_INITIAL: Readonly<Record<string, string>> = {
  a: '安暗',
  b: '不便别半备屏崩帮必报搬本标步版百编表部',
  c: '储出单吵存宠常成晨次测畅程窗藏词迟重错除',
  d: '丢兑到动单叮地多大定对导度弹待打掉提断档电的第',
  e: '二',
  f: '份分反发复放服肤',
  g: '公关固夹官工感挂改更果格歌观谷过',
  h: '划号后回恢戏户换核溃环画糊行黑',
  j: '今件减加吉圾坚夹家径急据捷接教机洁浅简系紧级结见角计近键间静',
  k: '克卡口可客库开快框款溃看空馈',
  l: '两乐乱了列力另垃录料来流灵理类绿老联路连量铃',
  m: '免名密描明模母猫目码磨面马默',
  n: '念挪暖粘脑闹',
  o: '区',
  p: '便屏排皮盘配',
  q: '全区卡启器擎权浅清签群请迁',
  r: '入扰日热认软',
  s: '三上书删升单司售声实室少式手扫搜收数是深睡砂示私稍算索色设试说身输闪',
  t: '体台同听图填天太弹拖推提条桶添贴退透通题',
  w: '位务勿外完忘文晚物维网问',
  x: '下协响小序循戏携效新显祥箱系行见许选醒销',
  y: '一义乐云亚右夜应延引游源演用移议说谷运邀邮钥隐音页颜验',
  z: '中主作再助卓址字志总找整早最桌注直知粘组置自藏装证诊资重钟',
};

/** The initials of a character of a search word: its readings' first letters; a Latin letter or digit itself. */
const WORD_INITIALS = new Map<string, string>();
for (const [initial, chars] of Object.entries(WORD_CHARS_BY_INITIAL)) {
  for (const ch of chars) WORD_INITIALS.set(ch, (WORD_INITIALS.get(ch) ?? '') + initial);
}

/** The initials a character of a search word may be typed as ("" for one without any). */
export function wordCharInitials(ch: string): string {
  return /^[a-z0-9]$/.test(ch) ? ch : (WORD_INITIALS.get(ch) ?? '');
}

/** Whether the letters `q` are the initials of a run of the word's characters. */
function initialsInWord(word: string, q: readonly string[]): boolean {
  const chars = [...flat(word)];
  for (let start = 0; start + q.length <= chars.length; start++) {
    if (q.every((letter, i) => wordCharInitials(chars[start + i]!).includes(letter))) return true;
  }
  return false;
}

/** The section of an id, or undefined. */
export function sectionOf(id: string): SetSection | undefined {
  return SECTIONS.find((s) => s.id === id);
}

/** The catalogue row of an id, or undefined. */
export function catRow(id: string): CatRow | undefined {
  return CATALOGUE.find((r) => r.id === id);
}

/** A search hit: the row, its score and the character positions of its name to mark. */
export interface SetHit {
  row: CatRow;
  score: number;
  marks: number[];
}

function flat(text: string): string {
  return text.toLowerCase().replace(/\s+/g, '');
}

/** The positions in `chars` (characters of the name without white space) as positions in the name itself. */
function namePositions(name: string, flatPositions: readonly number[]): number[] {
  const map: number[] = [];
  [...name].forEach((ch, i) => {
    if (!/\s/.test(ch)) map.push(i);
  });
  return flatPositions.map((p) => map[p]!).filter((p) => p !== undefined);
}

/** The greedy subsequence positions of `q` in `text` (as character arrays), or null when it is not one. */
function subsequence(text: readonly string[], q: readonly string[]): number[] | null {
  const at: number[] = [];
  let i = 0;
  for (const ch of q) {
    while (i < text.length && text[i] !== ch) i++;
    if (i >= text.length) return null;
    at.push(i++);
  }
  return at;
}

/**
 * How a catalogue row matches the query: the query in the name (100 minus its start, capped at 20); a search word
 * that holds the query, or one of at least 2 characters that the query holds (80); the query among the pinyin
 * initials of the name, for a query of at least 2 Latin letters (70 minus its start, capped at 10); the query as
 * the initials of a run of a search word's characters, likewise (65); the query as a subsequence of the name with a
 * gap of at most 6 (60 minus the gap); the query in the sub-line (30); else null.
 */
export function matchRow(row: CatRow, query: string): SetHit | null {
  const q = [...flat(query)];
  if (q.length === 0) return null;
  const qs = q.join('');
  const name = [...flat(row.name)];
  const nameText = name.join('');
  const at = nameText.indexOf(qs);
  if (at >= 0) {
    const start = [...nameText.slice(0, at)].length;
    return { row, score: 100 - Math.min(start, 20), marks: namePositions(row.name, q.map((_, i) => start + i)) };
  }
  if (row.words.some((w) => flat(w).includes(qs) || ([...flat(w)].length >= 2 && qs.includes(flat(w))))) {
    return { row, score: 80, marks: namePositions(row.name, subsequence(name, q) ?? []) };
  }
  const initials = INITIALS[row.id] ?? '';
  if (q.length >= 2 && /^[a-z]+$/.test(qs) && initials.length === name.length) {
    const from = initials.indexOf(qs);
    if (from >= 0) return { row, score: 70 - Math.min(from, 10), marks: namePositions(row.name, q.map((_, i) => from + i)) };
  }
  if (q.length >= 2 && /^[a-z]+$/.test(qs) && row.words.some((w) => initialsInWord(w, q))) return { row, score: 65, marks: [] };
  const seq = subsequence(name, q);
  if (seq) {
    const gap = seq[seq.length - 1]! - seq[0]! - (q.length - 1);
    if (gap <= 6) return { row, score: 60 - gap, marks: namePositions(row.name, seq) };
  }
  if (flat(row.sub).includes(qs)) return { row, score: 30, marks: [] };
  return null;
}

/** The best 12 rows for the query: by score, then shorter name, then catalogue order. */
export function searchSettings(query: string, catalogue: readonly CatRow[] = CATALOGUE): SetHit[] {
  const hits: { hit: SetHit; order: number }[] = [];
  catalogue.forEach((row, order) => {
    const hit = matchRow(row, query);
    if (hit) hits.push({ hit, order });
  });
  hits.sort(
    (a, b) => b.hit.score - a.hit.score || [...a.hit.row.name].length - [...b.hit.row.name].length || a.order - b.order,
  );
  return hits.slice(0, 12).map((h) => h.hit);
}

/** The short names of settings targets: section and row. */
export const SHORT_TARGETS: Readonly<Record<string, readonly [string, string]>> = {
  look: ['general', 'style'],
  keys: ['general', 'hk_flash'],
  tags: ['remind', 'tags'],
  launcher: ['quick', ''],
  phone: ['sync', 'phone'],
};
