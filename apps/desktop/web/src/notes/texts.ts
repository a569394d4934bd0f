// The texts of note editing that several pages share: the editor, the note window, the quick-note
// window, the main page's note pane and the attachment texts. Plain texts are strings; a text with a
// value in it is a function of that value. Values are inserted as given: pages escape the result
// before they put it into markup.
import { sizeText } from '../md';

/** The text cut to `max` characters, with "…" when something was cut. */
function cut(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length > max ? `${chars.slice(0, max).join('')}…` : text;
}

/** One entry of the editor's slash menu. */
export interface SlashEntry {
  id: 'todo' | 'table' | 'heading' | 'list' | 'image' | 'file' | 'hr';
  name: string;
  /** The Markdown the entry writes, shown beside its name; empty when it writes none. */
  md: string;
  /** Typed after "/", any of these (or a start of the name or Markdown) finds the entry. */
  keys: readonly string[];
  icon: string;
}

const SLASH: readonly SlashEntry[] = [
  { id: 'todo', name: '待办', md: '- [ ]', keys: ['daiban', 'db', 'todo', '清单', '勾选'], icon: 'square-check' },
  { id: 'table', name: '表格', md: '| |', keys: ['biaoge', 'bg', 'table'], icon: 'table' },
  { id: 'heading', name: '小标题', md: '##', keys: ['biaoti', 'bt', 'xiaobiaoti', 'h', 'title', '标题'], icon: 'heading' },
  { id: 'list', name: '列表', md: '-', keys: ['liebiao', 'lb', 'list'], icon: 'list' },
  { id: 'image', name: '图片', md: '', keys: ['tupian', 'tp', 'image', 'img', '照片', '截图'], icon: 'image' },
  { id: 'file', name: '文件', md: '', keys: ['wenjian', 'wj', 'file', '附件'], icon: 'paperclip' },
  { id: 'hr', name: '分隔线', md: '---', keys: ['fengexian', 'fgx', 'hr', 'line', '分割线'], icon: 'minus' },
];

export const NOTE_TEXTS = {
  /** The key help, one line per group of keys. */
  editKeys: [
    'Ctrl + F 查找，Ctrl + H 替换，F3 下一个',
    'Ctrl + B 粗体，Ctrl + Shift + X 删除线，Ctrl + E 代码，Ctrl + K 链接',
    'Ctrl + 1 / 2 / 3 标题，Ctrl + Shift + 8 圆点列表，Ctrl + Shift + 7 编号列表',
    'Ctrl + Enter 勾选待办，Shift + Alt + F 格式化',
    '行首打 / 插入待办、表格、图片、文件、分隔线',
    '表格里 Tab / Shift + Tab 跳格，回车加一行；Ctrl + Alt + T 用格子编辑（不在表格里时插一张新表格）',
    '粘贴网页、Word、Excel 的内容自动转成 Markdown，Ctrl + Shift + V 按纯文本粘贴',
    '图片和文件可以直接粘贴或拖进来',
  ],
  /** Tips and labels of the editor's tool buttons. */
  tool: {
    heading: '小标题（Ctrl + 2）',
    bold: '粗体（Ctrl + B）',
    list: '列表（Ctrl + Shift + 8）',
    todo: '待办（Ctrl + Enter）',
    table: '表格（Ctrl + Alt + T）',
    image: '图片',
    file: '文件（单个不超过 50 MB）',
    link: '链接（Ctrl + K）',
    code: '代码（Ctrl + E）',
    remind: '设成提醒',
    copy: '复制',
  },
  placeholder: '写点什么…打 / 插入待办、表格、图片',
  slashHead: '插入',
  slash: SLASH,
  copied: (text: string): string => `已复制：${cut(text, 30)}`,
  copyFail: '没复制上，再试一次',
  tablePanel: '光标在表格里：Tab 跳格，回车加一行',
  tableGrid: '格子编辑（Ctrl + Alt + T）',
  tableGridShort: '格子编辑',
  tableGridTip: '像电子表格一样改：增删行列、排序、从 Excel 粘贴',
  tableSource: '改源码',
  tableSourceTip: '直接改这张表格的 Markdown',
  tableChanged: '这张表格在别处改过了，这次在格子里的修改没写回去',
  setRemind: '设提醒',
  setRemindTip: '到点提醒我做这件事',
  remindTip: '改这条提醒',
  checkTip: (checked: boolean): string => (checked ? '取消勾选' : '勾上'),
  linkTip: (url: string): string => `${url}\n点一下用浏览器打开`,
  imgLoading: '正在下载图片…',
  imgView: '看大图',
  imgCopy: '复制图片',
  imgDelete: '删掉这张图片',
  imgCopied: '图片已复制',
  fileHere: '在这台电脑上',
  fileCloud: '还没下载到这台电脑',
  /** The meta line of a file card: its size when known, then where the file is. */
  fileMeta: (size: number | null, here: boolean): string => {
    const where = here ? '在这台电脑上' : '还没下载到这台电脑';
    return size === null ? where : `${sizeText(size)} · ${where}`;
  },
  /** The meta line of a file that lives only on one computer. */
  fileMetaAway: (size: number, away: string): string => `${sizeText(size)} · ${away}`,
  onlyHere: '超过趣布同步单个文件的大小，没有传上去，只在这台电脑上',
  onlyOn: (computer: string): string => `超过趣布同步单个文件的大小，没有传过来，只在「${computer}」上`,
  someOtherPc: '另一台电脑',
  fileOpen: '打开',
  fileReveal: '打开所在位置',
  fileRunnable: '这种文件不直接打开，在文件夹里选中它',
  fileRevealed: '这种文件趣布不直接打开，已经在文件夹里选中它了。确认来源可靠再自己双击',
  fileDownloading: '正在下载…',
  fileDelete: '从笔记里去掉这个文件',
  tooBig: (fileName: string): string => `「${fileName}」超过 50 MB 了，放不进笔记`,
  notSaved: (fileName: string, reason: string): string => `「${fileName}」没存上：${reason}`,
  lbCopy: '复制',
  lbSave: '另存为',
  lbClose: '关掉（Esc）',
  /** The picture viewer's caption: the n-th of `count` pictures, 1-based. */
  lbName: (name: string, n: number, count: number): string =>
    `${name || '图片'} · ${n} / ${count}${count > 1 ? ' · ← → 切换' : ''}`,
  lbSaved: (path: string): string => `存好了：${path}`,
  rpWhen: '什么时候？比如：下周一上午',
  rpChips: ['今晚 8 点', '明早 9 点', '下周一 9 点'],
  rpNone: '没看懂时间，换个说法试试',
  rpCancel: '取消',
  rpDone: '设好了',
  rpDelete: '不提醒了',
  rpTitle: (title: string): string => `提醒：${title}`,
  rpSaved: (when: string): string => `好的，${when} 提醒你`,
  rpDeleted: '这条提醒删掉了',
  rpTodoDone: '待办勾上了，提醒也完成了',
  aiAsk: '让 AI 怎么整理？',
  aiPresets: ['整理成表格', '按时间先后排好', '只分段，不要改成列表'],
  aiInput: '或者自己写一句，比如「按负责人分组」',
  aiRecent: '最近用过：',
  aiCancel: '取消',
  aiPlain: '直接整理',
  aiGo: (ask: string): string => (ask ? `按「${cut(ask, 10)}」整理` : '开始整理'),
  aiButton: '让 AI 整理',
  edit: '编辑',
  editTip: '双击正文也能改，光标就落在双击的地方',
  doneEdit: '完成',
  doneTip: '回去看排好版的样子（Esc）',
  viewEmpty: '还是空的，双击这里开始写',
  aiBusy: '整理中…',
  aiNoKey: '要先在「设置 → AI」里填 API Key',
  aiEmpty: '先写点东西再整理',
  aiDone: '整理好了',
  aiDoneSub: '只理了格式，内容没增没减',
  aiUndo: '撤销',
  aiShrunk: '整理后的内容比原来少了不少，可能漏了东西',
  aiShrunkSub: '要不要换上？',
  aiUse: '仍然用',
  aiDrop: '不用',
  aiFail: (reason: string): string => `没整理成：${reason}`,
  winTitle: '趣布笔记',
  title: '标题',
  outline: '目录',
  outlineEmpty: '用 # 、## 、### 开头写标题，这里就有目录了',
  outlineTip: '目录',
  pin: '置顶',
  unpin: '取消置顶',
  pinned: '已置顶',
  unpinned: '已取消置顶',
  preview: '对照着看（Ctrl + Shift + P）',
  previewEmpty: '还没有内容',
  focusMode: '专注写作（F11），Esc 退出',
  min: '最小化',
  max: '最大化',
  close: '关闭',
  more: '更多',
  remAdd: '设提醒 / 加待办',
  remEdit: '以前关联的待办',
  remTip: '时间空着就是待办；到点时卡片上能打开这篇笔记',
  toTodoTip: '搬成一条没定时间的待办：标题、正文、图片跟着走，这篇笔记进回收站',
  fmt: '格式化',
  fmtTip: '表格对齐、列表记号统一、编号重排、去掉多余空行，不改字（Shift + Alt + F）',
  keys: '快捷键',
  words: (n: number): string => `${n} 字`,
  /** "昨天 14:30 改过", but "3 月 5 日改过": a blank only after a time that ends in a digit. */
  edited: (when: string): string => (/[0-9]$/.test(when) ? `${when} 改过` : `${when}改过`),
  noCat: '分类',
  catTip: '改分类',
  catNone: '不分类',
  newCat: '新分类',
  newCatPh: '名字，回车加上',
  linked: (title: string): string => `关联提醒：${title}`,
  linkedTip: '在主窗口里看这条提醒',
  saving: '正在输入…',
  saved: '已保存',
  autoSave: '自动保存',
  saveFail: (reason: string): string => `没存上：${reason}`,
  pickFirst: '先选用哪一版',
  usedTheirs: '已换成别处的修改',
  /** A note window opened again with text that an earlier window of it never stored. */
  unsavedBack: '上次没存上的修改放回来了',
  /** A save into a note that went to the trash elsewhere: the text is with it there. */
  savedInTrash: '这条笔记在别处删掉了，刚写的跟它一起在回收站里',
  noteGone: '这条笔记已经删掉了（在回收站里），这里的修改不会再保存。',
  closeWin: '关掉窗口',
  conflict: '这条笔记在别处（主窗口或者别的电脑）也改过了，和这里的不一样。',
  conflictSub: '选一版留下；没选就关窗口的话，这里的另存一条「冲突副本」，两边都不丢。',
  useTheirs: '用那边的',
  keepMine: '保留我的',
  conflictCopy: (title: string): string => `${title}（冲突副本）`,
  notDone: (reason: string): string => `没改成：${reason}`,
  qTitle: '标题（可以不填）',
  qBody: '想到什么写什么…打 / 插入待办、表格',
  qToMain: '转到笔记本里接着写',
  qClose: '关掉（Esc），没保存的留作草稿',
  qAttach: '加图片或文件（单个不超过 50 MB），也可以直接拖进来、粘贴',
  qTidy: '让 AI 整理格式',
  qSave: '保存',
  qDraft: '草稿已存',
  qEmpty: '先写点什么再保存',
  qAdding: (fileName: string): string => `正在加「${fileName}」…`,
  qSaved: (title: string): string => `已存进笔记本：${title}`,
  qSaveFail: (reason: string): string => `没存上：${reason}`,
  qRemove: '去掉',
  qTidyUndone: '整理撤销了',
} as const;
