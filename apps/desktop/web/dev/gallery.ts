// The development gallery: every shared component in every look, with its behaviour live, so that a
// change to the shared sheet or the builders can be seen at once. Served only by the development
// server (/dev/gallery.html); it is not part of the built pages.
import {
  badgeHtml,
  bannerHtml,
  bindSegmented,
  bindToggle,
  busyButton,
  buttonHtml,
  checkHtml,
  chipHtml,
  confirmDialog,
  emptyHtml,
  escapeHtml,
  fieldHelpHtml,
  fieldHtml,
  iconSvg,
  kbdHtml,
  listHtml,
  openDialog,
  openMenu,
  progressHtml,
  radioHtml,
  secondClick,
  segHtml,
  selectHtml,
  settingsRowsHtml,
  showToast,
  spinnerHtml,
  switchHtml,
  TAG_COLORS,
  taskHtml,
  textAreaHtml,
  tipHtml,
  toastHtml,
} from '../src/util';
import { countdownRing, letterBadge } from '../src/otp';
import { playRingtone, SOUND_KINDS } from '../src/sound';

const $ = <E extends HTMLElement = HTMLElement>(selector: string): E => document.querySelector<E>(selector)!;
const root = document.documentElement;
const toast = $('#toast');
const say = (text: string): void => showToast(text, toast);

function section(title: string, ...rows: string[]): string {
  return `<section class="g-sec"><h3>${escapeHtml(title)}</h3>${rows.map((r) => `<div class="g-row">${r}</div>`).join('')}</section>`;
}

/** The look switches: the same root attributes the look start-up sets. */
function lookBar(): void {
  const bar = $('#g-look');
  bar.innerHTML = [
    segHtml([{ value: 'warm', label: '暖云母' }, { value: 'simple', label: '简洁' }, { value: 'calm', label: '安静' }], 'warm', { label: '风格', data: { look: 'style' } }),
    segHtml([{ value: 'light', label: '浅色' }, { value: 'dark', label: '深色' }], 'light', { label: '明暗', data: { look: 'mode' } }),
    segHtml([{ value: 'on', label: '动画' }, { value: 'reduce', label: '不要动画' }], 'on', { label: '动画', data: { look: 'motion' } }),
    segHtml([{ value: 'on', label: '小猫' }, { value: 'off', label: '不要小猫' }], 'on', { label: '小猫', data: { look: 'mascot' } }),
  ].join('');
  root.removeAttribute('data-style');
  root.dataset['mode'] = 'light';
  root.dataset['motion'] = 'on';
  root.dataset['mascot'] = 'on';
  for (const seg of bar.querySelectorAll<HTMLElement>('.seg')) {
    const which = seg.dataset['look']!;
    bindSegmented(seg, (value) => {
      if (which === 'style' && value === 'warm') root.removeAttribute('data-style');
      else root.setAttribute(`data-${which}`, value);
    });
  }
}

function render(): void {
  const ic = iconSvg;
  const colours = TAG_COLORS.map((c) => chipHtml(c, c, { dot: c === 'blue' })).join('');
  $('#g-main').innerHTML = [
    section(
      '按钮',
      buttonHtml('默认') + buttonHtml('主要', { kind: 'pri' }) + buttonHtml('幽灵', { kind: 'ghost' }) + buttonHtml('删除', { kind: 'danger' }),
      buttonHtml('实心删除', { kind: 'danger', solid: true }) + buttonHtml('不可用', { disabled: true }) + buttonHtml('带图标', { icon: ic('plus') }),
      buttonHtml('小', { size: 'sm' }) + buttonHtml('大', { size: 'lg', kind: 'pri' }) + buttonHtml('设置', { iconOnly: true, icon: ic('settings') }) +
        buttonHtml('关闭', { iconOnly: true, size: 'sm', icon: ic('x') }),
      buttonHtml('删掉', { kind: 'danger', data: { g: 'sure' } }) + buttonHtml('导出', { data: { g: 'busy' } }) + spinnerHtml(),
    ),
    section(
      '输入框',
      fieldHtml({ placeholder: '名字', label: '名字' }),
      fieldHtml({ placeholder: '搜索', icon: ic('search'), label: '搜索' }),
      `<div>${fieldHtml({ value: 'ftp://x', err: true, label: '网址' })}${fieldHelpHtml('网址要以 http:// 或 https:// 开头', true)}</div>`,
      fieldHtml({ value: '不能改', disabled: true, label: '不能改' }) + selectHtml([{ value: 's', label: '小' }, { value: 'm', label: '中' }], 'm', { label: '字号' }),
      textAreaHtml({ placeholder: '写点什么…', label: '正文' }),
      `<input class="range" type="range" min="0" max="100" value="70" aria-label="音量">`,
    ),
    section(
      '开关、勾选、单选',
      switchHtml(false, { label: '关', data: { g: 'tog' } }) + switchHtml(true, { label: '开', data: { g: 'tog' } }),
      checkHtml(false, { label: '未选', data: { g: 'tog' } }) + checkHtml(true, { label: '已选', data: { g: 'tog' } }) +
        taskHtml(false, { label: '完成', data: { g: 'tog' } }) + taskHtml(true, { label: '标成没做', data: { g: 'tog' } }) +
        radioHtml(false, { label: '按时间' }) + radioHtml(true, { label: '按分类' }),
      segHtml([{ value: 'all', label: '全部' }, { value: 'todo', label: '待办' }, { value: 'done', label: '做完的' }], 'todo', { label: '看哪些', data: { g: 'seg' } }),
    ),
    section(
      '标签、数字、按键',
      colours,
      badgeHtml(3) + badgeHtml(12, true) + kbdHtml('Ctrl') + kbdHtml('K') + `<span class="exp">实验</span><span class="local">只在这台电脑</span>`,
      letterBadge('GitHub') + letterBadge('微信') + letterBadge('', 'lg') + `<span id="g-ring"></span><span id="g-ring2"></span>`,
    ),
    section(
      '列表',
      listHtml([
        { text: '交房租', sub: '每月 5 号', time: '09:00', lead: taskHtml(false, { label: '完成' }) },
        { text: '写周报', sub: '工作', time: '昨天 17:00', late: true, sel: true, icon: ic('bell') },
        { text: '买菜', time: '08:30', done: true, lead: taskHtml(true, { label: '标成没做' }) },
      ]),
    ),
    section(
      '设置行',
      settingsRowsHtml([
        { row: 'autostart', label: '开机自动启动', help: '不开的话，重启后我就不在了，提醒会漏掉', control: switchHtml(true, { label: '开机自动启动', data: { g: 'tog' } }) },
        { row: 'glass', label: '毛玻璃', exp: true, local: true, control: switchHtml(false, { label: '毛玻璃', data: { g: 'tog' } }) },
        { row: 'font', label: '字号', control: segHtml([{ value: 's', label: '小' }, { value: 'm', label: '中' }, { value: 'l', label: '大' }], 'm', { label: '字号', data: { g: 'seg' } }) },
      ]),
    ),
    section(
      '菜单、对话框、提示',
      buttonHtml('打开菜单', { icon: ic('ellipsis'), data: { g: 'menu' } }) + buttonHtml('对话框', { data: { g: 'dialog' } }) +
        buttonHtml('确认删除', { kind: 'danger', data: { g: 'confirm' } }) + buttonHtml('提示一下', { data: { g: 'toast' } }),
      toastHtml('存好了', { undo: '撤销' }) + toastHtml('没存上：磁盘满了', { plain: true, err: true, icon: ic('circle-alert') }),
      tipHtml('双击正文也能改'),
    ),
    section(
      '横幅',
      bannerHtml('info', { icon: ic('info'), title: '有新版本', text: '趣布 1.0.16 可以更新了' }),
      bannerHtml('warn', { icon: ic('triangle-alert'), text: '快捷键 Alt+Space 被别的程序占用了' }),
      bannerHtml('err', { icon: ic('circle-x'), title: '同步出错', text: '没传上去' }),
      bannerHtml('ok', { icon: ic('circle-check'), text: '整理好了' }),
    ),
    section('空状态、进度', emptyHtml('今天没有安排', '想到什么随时记下来'), progressHtml(0.35, '导出'), progressHtml(1)),
    section(
      '用户文字会被转义',
      fieldHtml({ value: '<b onmouseover=alert(1)>粗</b> & "引号"', label: '试试', data: { g: 'echo' } }),
      `<div id="g-echo" style="flex:1"></div>`,
    ),
    section('铃声', SOUND_KINDS.map((k) => buttonHtml(k.name, { size: 'sm', data: { ring: k.kind } })).join('') + buttonHtml('停', { size: 'sm', kind: 'ghost', data: { ring: '' } })),
  ].join('');
}

function wire(): void {
  for (const el of document.querySelectorAll<HTMLElement>('[data-g="tog"]')) bindToggle(el, (on) => say(on ? '开了' : '关了'));
  for (const el of document.querySelectorAll<HTMLElement>('[data-g="seg"]')) bindSegmented(el, (v) => say(`选了 ${v}`));

  let left = 30_000;
  const tick = (): void => {
    left = left <= 0 ? 30_000 : left - 1000;
    $('#g-ring').innerHTML = countdownRing(left, 30);
    $('#g-ring2').innerHTML = countdownRing(4000, 30, 30);
  };
  tick();
  setInterval(tick, 1000);

  let stop: (() => void) | null = null;
  const echo = (): void => {
    const value = document.querySelector<HTMLInputElement>('[data-g="echo"]')!.value;
    $('#g-echo').innerHTML = listHtml([{ text: value, sub: '这一行由输入框的内容生成' }]);
  };
  echo();
  document.querySelector('[data-g="echo"]')!.addEventListener('input', echo);

  $('#g-main').addEventListener('click', (event) => {
    const b = (event.target as Element).closest<HTMLButtonElement>('button');
    if (!b) return;
    if (b.dataset['ring'] !== undefined) {
      stop?.();
      stop = b.dataset['ring'] ? playRingtone(b.dataset['ring'], { volume: 70, loud: false }) : null;
      return;
    }
    switch (b.dataset['g']) {
      case 'sure':
        if (secondClick(b, '再点一次删掉')) say('删掉了');
        break;
      case 'busy':
        void busyButton(b, '正在导出…', () => new Promise((r) => setTimeout(r, 1500))).then((err) => say(err ?? '导出好了'));
        break;
      case 'menu':
        openMenu($('#menu'), [
          { label: '改名', icon: iconSvg('pencil'), kbd: 'F2', data: { act: 'rename' } },
          { label: '新建子文件夹', icon: iconSvg('folder-plus'), disabled: true, hint: '最多 3 层' },
          'sep',
          { label: '删除', icon: iconSvg('trash-2'), danger: true, data: { act: 'delete' } },
        ], { anchor: b }, (item) => say(`点了 ${item.dataset['act']}`));
        break;
      case 'dialog': {
        const dlg = openDialog($('#modal'), {
          title: '新分类',
          text: '起个名字，回车加上',
          body: fieldHtml({ placeholder: '名字', label: '名字' }),
          form: true,
          actions: [{ label: '取消', act: 'cancel', close: true }, { label: '加上', act: 'add', kind: 'pri', type: 'submit' }],
        });
        dlg.root.addEventListener('submit', (e) => {
          e.preventDefault();
          dlg.close('add');
        });
        void dlg.closed.then((answer) => say(`对话框：${answer ?? '关掉了'}`));
        break;
      }
      case 'confirm':
        void confirmDialog($('#modal'), '彻底删除？', '删了就找不回来了', '彻底删除').then((yes) => say(yes ? '删了' : '没删'));
        break;
      case 'toast':
        say('已复制：示例文字');
        break;
    }
  });
}

lookBar();
render();
wire();
