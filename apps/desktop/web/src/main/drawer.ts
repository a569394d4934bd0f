// The reminder drawer: one reminder read-only, the edit form (also the capture preview's draft editor) and the
// note draft form.
import { attachmentUrl, joinSubtasks, renderInline, splitSubtasks, type Subtask } from '../md';
import { bytesKey, pictureType, PICTURE_HEAD_BYTES } from '../quick';
import { newCategoryItemHtml, openCategoryInput, openPictureViewer } from '../catnew';
import {
  LAST_DAY, appApi, dateKey, durationText, errorText, escapeHtml, folderPath, getFolders, getTags, iconSvg,
  isRepeating, isoWeekday, lunarOf, lunarText, newRepeat, pad2, parseDateTime, queryOne, repeatText, setFolders, setTags,
  tagChip, tagStyle, weekOfMonth, withAdded, type Reminder, type Repeat,
} from '../util';
import { monthlySummary, nextFullHour, pressCell, readRepeat, readWhen, startCells, type RepeatBox } from './rule';
import { convertOne, completeOne, deleteOne, startOne, undoOne } from './rows';
import { S, deviceList, hooks, linkedNote, toast, type EditOptions, type NoteDraft } from './state';
import { dayTextOf, doneAt, fullTime, savedText, timeOrDate, whenText } from './times';

const ic = (name: Parameters<typeof iconSvg>[0], cls = 's14'): string => iconSvg(name, cls);
const MAX_NEW_PICS = 8;
const DOUBLE_CLICK_MS = 400;

const KINDS: ReadonlyArray<[string, string]> = [
  ['none', '不重复'], ['daily', '每天'], ['weekdays', '工作日（周一到周五）'], ['weekly', '每周（或每几周）'],
  ['monthly', '每月几号'], ['month_last', '每月最后一天'], ['month_nth', '每月第几个周几'], ['yearly', '每年'],
  ['lunar_yearly', '每年农历'], ['interval', '每几天'],
];
const WEEKDAYS = ['周一', '周二', '周三', '周四', '周五', '周六', '周日'];
const NTH: ReadonlyArray<[number, string]> = [[1, '第一个'], [2, '第二个'], [3, '第三个'], [4, '第四个'], [5, '第五个'], [-1, '最后一个']];

/** Cleans up the open drawer (its listeners, object URLs); set by the opener. */
let cleanup: (() => void) | null = null;
let submitOpen: (() => void) | null = null;

function drawer(): HTMLFormElement | null {
  return queryOne<HTMLFormElement>('#drawer');
}

function markRows(id: number | null): void {
  S.drawerId = id;
  for (const row of document.querySelectorAll<HTMLElement>('.it[data-rid]')) row.classList.toggle('sel', id !== null && Number(row.dataset['rid']) === id);
}

/** Shows the drawer with its content; the first input gets the focus 30 ms later. */
function show(html: string, id: number | null): HTMLFormElement | null {
  closeDrawer();
  const d = drawer();
  const dim = queryOne('#ddim');
  if (!d || !dim) return null;
  queryOne('#menu')?.setAttribute('hidden', '');
  d.innerHTML = html;
  d.hidden = false;
  dim.hidden = false;
  // The second click of a double click on a row reaches the row (which opens the edit drawer), not the dim layer.
  dim.style.pointerEvents = 'none';
  setTimeout(() => (dim.style.pointerEvents = ''), DOUBLE_CLICK_MS);
  d.classList.remove('in');
  void d.offsetWidth;
  d.classList.add('in');
  markRows(id);
  setTimeout(() => {
    const first = d.querySelector<HTMLElement>('input:not([type="file"]):not([hidden]), textarea') ?? d.querySelector<HTMLElement>('button');
    first?.focus();
  }, 30);
  return d;
}

export function closeDrawer(): void {
  cleanup?.();
  cleanup = null;
  const d = drawer();
  const dim = queryOne('#ddim');
  submitOpen = null;
  if (d) {
    d.hidden = true;
    d.innerHTML = '';
    d.classList.remove('in');
  }
  if (dim) dim.hidden = true;
  markRows(null);
}

export function drawerOpen(): boolean {
  return !(drawer()?.hidden ?? true);
}

/** Ctrl+Enter inside the drawer. */
export function submitDrawer(): void {
  submitOpen?.();
}

function head(title: string, extra = ''): string {
  return `<header class="dh"><h3>${escapeHtml(title)}</h3>${extra}<button type="button" class="btn icon ghost" data-x aria-label="关闭" title="关闭">${ic('x', 's16')}</button></header>`;
}

// ---- The view drawer ------------------------------------------------------------------------------

export function openViewDrawer(r: Reminder): void {
  const now = new Date();
  const undated = r.due_at.startsWith('9999-');
  const running = !!r.started_at && !r.done;
  const { text, subs } = splitSubtasks(r.detail);
  const metas: string[] = [];
  metas.push(`<div class="meta">${ic('clock')}<span>${escapeHtml(undated ? '没定时间，有空再做' : r.done ? timeOrDate(doneAt(r), now) : fullTime(r.snoozed_until || r.due_at, now))}</span></div>`);
  if (isRepeating(r.repeat)) metas.push(`<div class="meta">${ic('repeat')}<span>${escapeHtml(repeatText(r.repeat, r.due_at))}</span></div>`);
  metas.push(`<div class="meta">${ic('folder')}${r.tag ? tagChip(getTags().find((t) => t.id === r.tag)) : '<span>没分类</span>'}</div>`);
  if (r.only_on.length) {
    const names = r.only_on.map((u) => S.devices.find((d) => d.uid === u)?.name ?? '某台电脑').join('、');
    metas.push(`<div class="meta">${ic('monitor')}<span>只在 ${escapeHtml(names)}</span></div>`);
  }
  if (r.done && r.used_sec) metas.push(`<div class="meta">${ic('timer')}<span>用了 ${durationText(r.used_sec)}</span></div>`);
  const pics = r.pics ?? [];
  const note = linkedNote(r);
  const body =
    `<div class="db">` +
    `<div class="vtitle"><button type="button" class="task${r.done ? ' on' : ''}" role="checkbox" aria-checked="${r.done}" data-vchk aria-label="${r.done ? '取消完成' : '完成'}"></button><h2>${escapeHtml(r.title)}</h2></div>` +
    metas.join('') +
    (text.trim() ? `<h5>补充说明</h5><div class="dtext">${renderInline(text)}</div>` : '') +
    (subs.length
      ? `<h5>子项 ${subs.filter((s) => s.done).length}/${subs.length}</h5><div class="subs">${subs
          .map((s, i) => `<button type="button" class="sub${s.done ? ' done' : ''}" data-sub="${i}" aria-pressed="${s.done}"><span class="chk${s.done ? ' on' : ''}"></span>${escapeHtml(s.text)}</button>`)
          .join('')}</div>`
      : '') +
    (pics.length
      ? `<h5>图片 ${pics.length} 张 · 点了看大图</h5><div class="pics preview">${pics.map((f) => `<img data-att="${escapeHtml(f)}" src="${escapeHtml(attachmentUrl(f))}" alt="">`).join('')}</div>`
      : note
        ? `<button type="button" class="btn ghost notelink" data-note="${note.id}">${ic('notebook-pen')}<span>以前关联的笔记：${escapeHtml(note.title || '空白笔记')}</span></button>`
        : '') +
    `</div>`;
  const foot =
    `<footer class="df"><button type="button" class="btn icon ghost danger" data-vdel aria-label="删除" title="删除">${ic('trash-2', 's16')}</button>` +
    (r.note_uid ? '' : `<button type="button" class="btn ghost" data-vnote title="变成一篇笔记，这条待办放进回收站">转成笔记</button>`) +
    `<span class="sp"></span>` +
    (r.done ? '' : `${running ? '' : `<button type="button" class="btn" data-vstart>${ic('play')}<span>开始做</span></button>`}<button type="button" class="btn pri" data-vdone>完成</button>`) +
    `</footer>`;
  const d = show(head(undated ? '待办 · 没定时间' : '待办', `<button type="button" class="btn sm ghost" data-vedit>${ic('pencil')}<span>编辑</span></button>`) + body + foot, r.id);
  if (!d) return;
  const click = (e: MouseEvent): void => {
    const t = e.target as HTMLElement;
    if (t.closest('[data-x]')) return closeDrawer();
    if (t.closest('[data-vedit]')) return openEditDrawer({ ...r });
    if (t.closest('[data-vchk], [data-vdone]')) {
      closeDrawer();
      if (r.done) void undoOne(r);
      else void completeOne(r.id);
      return;
    }
    if (t.closest('[data-vstart]')) {
      closeDrawer();
      void startOne(r);
      return;
    }
    if (t.closest('[data-vnote]')) {
      closeDrawer();
      void convertOne(r);
      return;
    }
    if (t.closest('[data-vdel]')) {
      closeDrawer();
      void deleteOne(r.id);
      return;
    }
    const noteBtn = t.closest<HTMLElement>('[data-note]');
    if (noteBtn) {
      closeDrawer();
      hooks.openNote(Number(noteBtn.dataset['note']));
      return;
    }
    const img = t.closest<HTMLImageElement>('img[data-att]');
    if (img) return openPictureViewer(img, (m) => toast(m));
    const sub = t.closest<HTMLElement>('[data-sub]');
    if (sub) {
      const i = Number(sub.dataset['sub']);
      const flipped: Subtask[] = subs.map((s, k) => (k === i ? { ...s, done: !s.done } : s));
      appApi.saveReminder({ ...r, detail: joinSubtasks(text, flipped) }).then(
        (saved) => openViewDrawer({ ...saved, pics: saved.pics ?? r.pics ?? [] }),
        (err: unknown) => toast(errorText(err)),
      );
    }
  };
  d.addEventListener('click', click);
  cleanup = () => d.removeEventListener('click', click);
}

// ---- The edit drawer ------------------------------------------------------------------------------

interface NewPic {
  bytes: Uint8Array<ArrayBuffer>;
  mime: string;
  name: string;
  url: string;
  key: string;
}

function repeatBoxHtml(kind: string, rule: Repeat, due: Date): string {
  const sel = (values: ReadonlyArray<[number, string]>, on: number, id: string): string =>
    `<select class="field sm" id="${id}">${values.map(([v, t]) => `<option value="${v}"${v === on ? ' selected' : ''}>${t}</option>`).join('')}</select>`;
  const num = (id: string, min: number, max: number, value: number): string =>
    `<input class="field sm num" type="number" id="${id}" min="${min}" max="${max}" value="${value}">`;
  const wd = isoWeekday(due);
  switch (kind) {
    case 'weekly': {
      const days = rule.kind === 'weekly' && rule.days.length ? rule.days : [wd];
      return (
        `<div class="rrow">每 ${num('ed-every', 1, 8, rule.kind === 'weekly' ? Math.max(1, rule.every) : 1)} 周（2 就是隔一周，从最近的那天开始数）</div>` +
        `<div class="chips" id="ed-days">${WEEKDAYS.map((w, i) => `<button type="button" class="chip" data-day="${i + 1}" aria-pressed="${days.includes(i + 1)}">${w}</button>`).join('')}</div>`
      );
    }
    case 'month_nth': {
      const nth = rule.kind === 'month_nth' && rule.nth ? rule.nth : Math.min(5, weekOfMonth(due));
      const day = rule.kind === 'month_nth' && rule.days[0] ? rule.days[0] : wd;
      return `<div class="rrow">每月 ${sel(NTH, nth, 'ed-nth')} ${sel(WEEKDAYS.map((w, i) => [i + 1, w] as [number, string]), day, 'ed-wd')}</div>`;
    }
    case 'yearly': {
      const m = rule.kind === 'yearly' && rule.month ? rule.month : due.getMonth() + 1;
      const d = rule.kind === 'yearly' && rule.monthday ? rule.monthday : due.getDate();
      return `<div class="rrow">每年 ${num('ed-month', 1, 12, m)} 月 ${num('ed-mday', 1, 31, d)} 日（2 月 29 号在平年是 28 号）</div>`;
    }
    case 'lunar_yearly': {
      const lunar = lunarOf(due);
      const m = rule.kind === 'lunar_yearly' && rule.month ? rule.month : (lunar?.month ?? 1);
      const d = rule.kind === 'lunar_yearly' && rule.monthday ? rule.monthday : (lunar?.day ?? 1);
      const months = Array.from({ length: 12 }, (_, i) => [i + 1, lunarText(i + 1, 0)] as [number, string]);
      const days = Array.from({ length: 30 }, (_, i) => [i + 1, lunarText(0, i + 1)] as [number, string]);
      return `<div class="rrow">每年农历 ${sel(months, m, 'ed-lmonth')} ${sel(days, d, 'ed-lday')}（闰月不算；没有三十的月份在二十九）</div>`;
    }
    case 'monthly': {
      const cells = startCells(rule, due);
      const cell = (v: number, t: string): string => `<button type="button" class="cell" data-cell="${v}" aria-pressed="${cells.includes(v)}">${t}</button>`;
      return (
        `<div class="mgrid" id="ed-cells">${Array.from({ length: 31 }, (_, i) => cell(i + 1, String(i + 1))).join('')}${cell(LAST_DAY, '最后一天')}</div>` +
        `<p class="hint">点一下选一天，再点取消；按住 Shift 点，选一段。这个月没有的日子在月底提醒</p><p class="hint" id="ed-msum"></p>`
      );
    }
    case 'interval':
      return `<div class="rrow">每 ${num('ed-every', 1, 365, rule.kind === 'interval' && rule.every ? rule.every : 2)} 天一次</div>`;
    default:
      return '';
  }
}

/** Opens the edit drawer on a reminder (id 0 = a new one). */
export function openEditDrawer(r: Reminder, o: EditOptions = {}): void {
  const now = new Date();
  const isNew = r.id === 0;
  const draft = !!o.draft;
  let base: Reminder = { ...r };
  const st = {
    due: isNew && !r.due_at ? nextFullHour(now) : r.due_at,
    allday: r.allday,
    touched: false,
    readable: true,
    guess: '',
    kind: isRepeating(r.repeat) ? (r.repeat.kind === 'month_last' ? 'monthly' : r.repeat.kind) : 'none',
    rule: r.repeat ?? newRepeat(),
    cells: [] as number[],
    anchor: null as number | null,
    subs: splitSubtasks(r.detail).subs,
    tag: r.tag,
    urgent: r.urgent,
    onlyOn: new Set(r.only_on),
    newPics: [] as NewPic[],
    picsTaken: 0,
    drop: new Set<string>(),
  };
  const undated = (): boolean => st.due.startsWith('9999-');
  const dueDate = (): Date => parseDateTime(undated() ? nextFullHour(now) : st.due) ?? now;
  if (st.kind === 'monthly') st.cells = startCells(r.repeat, dueDate());
  const pics = r.pics ?? [];
  const note = linkedNote(r);
  const devicesShown = S.devices.length > 1;
  const catChips = (): string =>
    getTags().map((t) => `<button type="button" class="tag pick" style="${tagStyle(t.color)}" data-tag="${escapeHtml(t.id)}" aria-pressed="${st.tag === t.id}"><i class="sq"></i>${escapeHtml(t.name)}</button>`).join('') +
    newCategoryItemHtml();
  const html =
    head(isNew ? '新建待办' : '改待办') +
    `<div class="db">` +
    `<label class="fl"><span>要做什么</span><input class="field" id="ed-title" type="text" autocomplete="off" placeholder="到点时提醒卡片上写的" value="${escapeHtml(r.title)}"></label>` +
    `<div class="fl"><label for="ed-when">什么时候</label><div class="whenbox"><input class="field" id="ed-when" type="text" autocomplete="off" placeholder="比如：明天下午 3 点、周五；空着就是待办" value="${escapeHtml(whenText(st.due, st.allday, now))}">` +
    `<span id="ed-pv" class="pv"></span><button type="button" class="btn icon ghost" id="ed-cal" title="自己选日期和时间" aria-label="自己选日期和时间">${ic('calendar-days', 's16')}</button></div>` +
    `<div class="dtrow" id="ed-dt" hidden><input class="field" type="date" id="ed-date"><input class="field" type="time" id="ed-time"></div><p class="warn" id="ed-guess"></p></div>` +
    `<button type="button" class="chip" id="ed-rep" aria-expanded="false">${ic('repeat')}<span id="ed-rep-t"></span></button>` +
    `<div class="repbox" id="ed-repbox" hidden><select class="field" id="ed-kind">${KINDS.map(([v, t]) => `<option value="${v}"${v === st.kind ? ' selected' : ''}>${t}</option>`).join('')}</select><div id="ed-sub"></div></div>` +
    `<label class="fl"><span>补充说明</span><textarea class="field" id="ed-detail" rows="2" placeholder="到点时一起显示，可以不填">${escapeHtml(splitSubtasks(r.detail).text)}</textarea></label>` +
    `<div class="fl"><span>子项 <b id="ed-subn"></b></span><div id="ed-subs"></div><input class="field" id="ed-subadd" type="text" autocomplete="off" placeholder="＋ 加一项，回车接着加"></div>` +
    (draft
      ? ''
      : `<div class="fl"><span>图片</span><div class="pics preview" id="ed-pics"></div><div class="prow"><button type="button" class="btn sm" id="ed-addpic">${ic('image')}<span>加图片</span></button><span class="hint">也可以直接粘贴截图</span></div><input type="file" id="ed-file" accept="image/*" multiple hidden></div>`) +
    `<div class="fl"><span>分类</span><div class="chips" id="ed-tags">${catChips()}</div></div>` +
    `<div class="swrow"><div><span>紧急</span><small>专注时也照常弹出</small></div><button type="button" class="tog" role="switch" id="ed-urgent" aria-checked="${st.urgent}" aria-label="紧急"></button></div>` +
    (devicesShown
      ? `<div class="fl"><span>在哪台电脑上提醒</span><div class="chips" id="ed-devs"><button type="button" class="chip" data-dev="" aria-pressed="${st.onlyOn.size === 0}">每台都提醒</button>${S.devices
          .map((d) => `<button type="button" class="chip" data-dev="${escapeHtml(d.uid)}" aria-pressed="${st.onlyOn.has(d.uid)}">${escapeHtml(d.name)}${d.me ? '（这台）' : ''}</button>`)
          .join('')}</div></div>`
      : '') +
    (note ? `<div class="fl"><span>关联的笔记</span><button type="button" class="btn ghost notelink" data-note="${note.id}">${ic('notebook-pen')}<span>${escapeHtml(note.title || '空白笔记')}</span></button></div>` : '') +
    `<p class="err" id="ed-err" role="alert"></p></div>` +
    `<footer class="df">${!isNew && !draft ? `<button type="button" class="btn icon ghost danger" data-edel aria-label="删除" title="删除">${ic('trash-2', 's16')}</button>` : ''}` +
    `${!isNew && !draft && !r.note_uid ? '<button type="button" class="btn ghost" data-enote>转成笔记</button>' : ''}` +
    `<span class="sp"></span><button type="button" class="btn" data-x2>取消</button><button type="submit" class="btn pri" id="ed-save">${draft ? '改好了' : '保存'}</button></footer>`;
  const d = show(html, isNew ? null : r.id);
  if (!d) return;
  const $ = <E extends HTMLElement = HTMLElement>(sel: string): E => d.querySelector<E>(sel)!;
  const when = $<HTMLInputElement>('#ed-when');
  const pv = $('#ed-pv');
  const guessEl = $('#ed-guess');

  const currentRule = (): Repeat | null => {
    if (st.kind === 'none') return newRepeat();
    const val = (id: string): number => Number(d.querySelector<HTMLInputElement | HTMLSelectElement>(id)?.value ?? 0);
    const box: RepeatBox = {
      kind: st.kind,
      days: Array.from(d.querySelectorAll<HTMLElement>('#ed-days [aria-pressed="true"]')).map((b) => Number(b.dataset['day'])),
      every: val('#ed-every'),
      cells: st.cells,
      nth: val('#ed-nth'),
      weekday: val('#ed-wd'),
      month: st.kind === 'lunar_yearly' ? val('#ed-lmonth') : val('#ed-month'),
      monthday: st.kind === 'lunar_yearly' ? val('#ed-lday') : val('#ed-mday'),
    };
    return readRepeat(box);
  };
  const drawRuleChip = (): void => {
    const rule = currentRule();
    $('#ed-rep-t').textContent = rule === null ? '选哪几天？' : isRepeating(rule) ? repeatText(rule, st.due) : '不重复';
    const sum = d.querySelector<HTMLElement>('#ed-msum');
    if (sum) sum.textContent = monthlySummary(st.cells, st.due, new Date());
  };
  const showRepeatBox = (shown: boolean): void => {
    $('#ed-repbox').hidden = !shown;
    $('#ed-rep').setAttribute('aria-expanded', String(shown));
  };
  const drawSub = (): void => {
    $('#ed-sub').innerHTML = repeatBoxHtml(st.kind, st.rule, dueDate());
    if (st.kind === 'monthly' && st.cells.length === 0) st.cells = startCells(st.rule, dueDate());
    drawRuleChip();
  };
  const drawPreview = (): void => {
    pv.classList.remove('bad');
    when.classList.remove('bad');
    if (!st.readable) {
      pv.textContent = '没听懂，换个说法试试';
      pv.classList.add('bad');
      when.classList.add('bad');
    } else if (undated()) pv.textContent = '';
    else if (st.allday) pv.textContent = `→ ${dayTextOf({ due_at: st.due, snoozed_until: null, allday: true }, new Date())}，那天不弹窗，放在「今天」里`;
    else pv.textContent = `→ ${fullTime(st.due, new Date())}`;
    guessEl.textContent = st.guess || (r.vague && !st.touched ? '之前说得含糊，这个时间是先定的' : '');
    drawRuleChip();
  };
  const drawSubs = (): void => {
    $('#ed-subs').innerHTML = st.subs
      .map(
        (s, i) =>
          `<div class="subrow${s.done ? ' done' : ''}"><button type="button" class="chk${s.done ? ' on' : ''}" role="checkbox" aria-checked="${s.done}" data-subchk="${i}" aria-label="完成"></button>` +
          `<input class="field sm" type="text" data-subin="${i}" value="${escapeHtml(s.text)}"><button type="button" class="btn icon ghost sm" data-subx="${i}" aria-label="删掉这项">${ic('x')}</button></div>`,
      )
      .join('');
    countSubs();
  };
  const countSubs = (): void => {
    const extra = $<HTMLInputElement>('#ed-subadd').value.trim() ? 1 : 0;
    const total = st.subs.length + extra;
    $('#ed-subn').textContent = total ? `${st.subs.filter((s) => s.done).length}/${total}` : '';
  };
  const drawPics = (): void => {
    const box = d.querySelector<HTMLElement>('#ed-pics');
    if (!box) return;
    box.innerHTML =
      pics.filter((f) => !st.drop.has(f)).map((f) => `<span class="thumb"><img data-att="${escapeHtml(f)}" src="${escapeHtml(attachmentUrl(f))}" alt=""><button type="button" class="x" data-dropold="${escapeHtml(f)}" aria-label="去掉这张">${ic('x', 's12')}</button></span>`).join('') +
      st.newPics.map((p, i) => `<span class="thumb"><img src="${escapeHtml(p.url)}" alt=""><button type="button" class="x" data-dropnew="${i}" aria-label="去掉这张">${ic('x', 's12')}</button></span>`).join('');
  };
  /** Chosen or dropped files: every picture is added; what is not added is said. */
  const addFiles = async (files: readonly File[]): Promise<void> => {
    const notPictures: string[] = [];
    let full = false;
    for (const f of files) {
      const mime = pictureType(new Uint8Array(await f.slice(0, PICTURE_HEAD_BYTES).arrayBuffer()), f.type);
      if (mime === null) {
        notPictures.push(f.name || '这个文件');
        continue;
      }
      if (st.picsTaken >= MAX_NEW_PICS) {
        full = true;
        break;
      }
      const bytes = new Uint8Array(await f.arrayBuffer());
      const key = bytesKey(bytes);
      if (st.newPics.some((p) => p.key === key)) {
        toast('这张图已经加过了');
        continue;
      }
      st.picsTaken++;
      st.newPics.push({ bytes, mime, name: f.name || '图片', url: URL.createObjectURL(new Blob([bytes], { type: mime })), key });
    }
    drawPics();
    if (notPictures.length > 0) toast(`「${notPictures.join('」「')}」不是图片，没加上`);
    else if (full) toast(`最多加 ${MAX_NEW_PICS} 张图`);
  };

  const onWhen = (): void => {
    st.touched = true;
    const reading = readWhen(when.value, new Date(), deviceList());
    st.readable = reading.readable;
    if (reading.readable) {
      st.due = reading.due;
      st.allday = reading.allday;
      st.guess = reading.guess;
      if (reading.rule) {
        st.rule = reading.rule;
        st.kind = reading.rule.kind === 'month_last' ? 'monthly' : reading.rule.kind;
        st.cells = reading.rule.kind === 'monthly' || reading.rule.kind === 'month_last' ? startCells(reading.rule, dueDate()) : [];
        $<HTMLSelectElement>('#ed-kind').value = st.kind;
        drawSub();
      }
    } else st.guess = '';
    drawPreview();
  };
  const onDate = (): void => {
    const date = $<HTMLInputElement>('#ed-date').value;
    if (!date) return;
    const time = $<HTMLInputElement>('#ed-time').value;
    st.allday = time === '';
    st.due = `${date} ${time || '09:00'}`;
    st.touched = true;
    st.readable = true;
    st.guess = '';
    when.value = whenText(st.due, st.allday, new Date());
    drawPreview();
  };

  const submit = async (): Promise<void> => {
    const err = $('#ed-err');
    const title = $<HTMLInputElement>('#ed-title').value.trim();
    const rule = currentRule();
    const fail = !title
      ? '先写上要做什么'
      : !st.readable
        ? '「什么时候」没听懂，换个说法，或者点右边的日历自己选'
        : rule === null
          ? '选哪几天？每周、每月至少选一天'
          : undated() && isRepeating(rule)
            ? '重复的待办要写上什么时候'
            : '';
    if (fail || rule === null) {
      err.textContent = fail;
      // The days to choose are shown, and the message comes into view beside the button that was pressed.
      if (rule === null && title && st.readable) showRepeatBox(true);
      err.scrollIntoView({ block: 'nearest' });
      return;
    }
    const extra = $<HTMLInputElement>('#ed-subadd').value.trim();
    const subs = [...st.subs, ...(extra ? [{ text: extra, done: false }] : [])];
    const built: Reminder = {
      ...base,
      title,
      detail: joinSubtasks($<HTMLTextAreaElement>('#ed-detail').value, subs),
      due_at: st.due,
      vague: st.touched ? st.guess !== '' : base.vague && st.due === r.due_at,
      allday: st.allday && !isRepeating(rule),
      repeat: rule,
      tag: st.tag,
      urgent: st.urgent,
      only_on: devicesShown ? [...st.onlyOn] : base.only_on,
    };
    if (o.draft) {
      const cb = o.draft;
      closeDrawer();
      cb(built);
      return;
    }
    const save = $<HTMLButtonElement>('#ed-save');
    save.disabled = true;
    try {
      const saved = await appApi.saveReminder(built);
      // A second save (after a failed picture upload) updates this reminder instead of adding another.
      base = { ...saved };
      while (st.newPics.length) {
        const p = st.newPics[0]!;
        await appApi.addReminderPic(p.bytes, p.mime, saved.uid, p.name);
        URL.revokeObjectURL(p.url);
        st.newPics.shift();
      }
      for (const f of [...st.drop]) {
        await appApi.dropReminderPic(f);
        st.drop.delete(f);
      }
      closeDrawer();
      o.afterSave?.(saved);
      toast(savedText(saved, new Date()));
    } catch (e) {
      if (save.isConnected) save.disabled = false;
      err.textContent = errorText(e);
      drawPics();
    }
  };

  when.addEventListener('input', onWhen);
  d.addEventListener('change', (e) => {
    const t = e.target as HTMLElement;
    if (t.id === 'ed-date' || t.id === 'ed-time') onDate();
    else if (t.id === 'ed-kind') {
      st.kind = (t as HTMLSelectElement).value;
      st.cells = [];
      drawSub();
    } else if (t.id === 'ed-file') {
      const input = t as HTMLInputElement;
      void addFiles(Array.from(input.files ?? [])).then(() => (input.value = ''));
    } else drawRuleChip();
  });
  d.addEventListener('input', (e) => {
    const t = e.target as HTMLElement;
    const i = t.dataset['subin'];
    if (i !== undefined) st.subs[Number(i)]!.text = (t as HTMLInputElement).value;
    if (t.id === 'ed-subadd') countSubs();
    if (t.closest('#ed-sub')) drawRuleChip();
  });
  d.addEventListener('keydown', (e) => {
    const t = e.target as HTMLInputElement;
    if (e.isComposing) return;
    if (t.id === 'ed-subadd' && e.key === 'Enter') {
      e.preventDefault();
      const text = t.value.trim();
      if (!text) return;
      st.subs.push({ text, done: false });
      t.value = '';
      drawSubs();
      return;
    }
    const i = t.dataset?.['subin'];
    if (i === undefined) {
      if (e.key === 'Enter' && t.tagName === 'INPUT' && !e.ctrlKey) e.preventDefault();
      return;
    }
    if (e.key === 'Enter') {
      e.preventDefault();
      $('#ed-subadd').focus();
    } else if (e.key === 'Backspace' && t.value === '') {
      e.preventDefault();
      const n = Number(i);
      st.subs.splice(n, 1);
      drawSubs();
      (d.querySelector<HTMLElement>(`[data-subin="${n - 1}"]`) ?? $('#ed-subadd')).focus();
    }
  });
  const click = (e: MouseEvent): void => {
    const t = e.target as HTMLElement;
    if (t.closest('[data-x], [data-x2]')) return closeDrawer();
    if (t.closest('#ed-cal')) {
      const row = $('#ed-dt');
      row.hidden = !row.hidden;
      if (!row.hidden) {
        const at = dueDate();
        $<HTMLInputElement>('#ed-date').value = dateKey(at);
        $<HTMLInputElement>('#ed-time').value = st.allday || undated() ? '' : `${pad2(at.getHours())}:${pad2(at.getMinutes())}`;
      }
      return;
    }
    if (t.closest('#ed-rep')) {
      showRepeatBox($('#ed-repbox').hidden !== false);
      return;
    }
    const day = t.closest<HTMLElement>('[data-day]');
    if (day) {
      day.setAttribute('aria-pressed', String(day.getAttribute('aria-pressed') !== 'true'));
      return drawRuleChip();
    }
    const cell = t.closest<HTMLElement>('[data-cell]');
    if (cell) {
      const v = Number(cell.dataset['cell']);
      st.cells = pressCell(st.cells, v, st.anchor, e.shiftKey);
      st.anchor = v;
      for (const c of d.querySelectorAll<HTMLElement>('[data-cell]')) c.setAttribute('aria-pressed', String(st.cells.includes(Number(c.dataset['cell']))));
      return drawRuleChip();
    }
    const subchk = t.closest<HTMLElement>('[data-subchk]');
    if (subchk) {
      const s = st.subs[Number(subchk.dataset['subchk'])]!;
      s.done = !s.done;
      return drawSubs();
    }
    const subx = t.closest<HTMLElement>('[data-subx]');
    if (subx) {
      st.subs.splice(Number(subx.dataset['subx']), 1);
      return drawSubs();
    }
    if (t.closest('#ed-addpic')) return $('#ed-file').click();
    const dropOld = t.closest<HTMLElement>('[data-dropold]');
    if (dropOld) {
      st.drop.add(dropOld.dataset['dropold'] ?? '');
      return drawPics();
    }
    const dropNew = t.closest<HTMLElement>('[data-dropnew]');
    if (dropNew) {
      const [gone] = st.newPics.splice(Number(dropNew.dataset['dropnew']), 1);
      if (gone) URL.revokeObjectURL(gone.url);
      return drawPics();
    }
    const img = t.closest<HTMLImageElement>('img[data-att]');
    if (img) return openPictureViewer(img, (m) => toast(m));
    const tag = t.closest<HTMLElement>('[data-tag]');
    if (tag) {
      const id = tag.dataset['tag'] ?? null;
      st.tag = st.tag === id ? null : id;
      for (const c of d.querySelectorAll<HTMLElement>('[data-tag]')) c.setAttribute('aria-pressed', String(c.dataset['tag'] === st.tag));
      return;
    }
    const newcat = t.closest<HTMLElement>('#ed-tags [data-newcat]');
    if (newcat) {
      openCategoryInput(newcat, 'tags', (added) => {
        setTags(withAdded(getTags(), added));
        st.tag = added.id;
        $('#ed-tags').innerHTML = catChips();
      }, (m) => toast(m)).focus();
      return;
    }
    if (t.closest('#ed-urgent')) {
      st.urgent = !st.urgent;
      $('#ed-urgent').setAttribute('aria-checked', String(st.urgent));
      return;
    }
    const dev = t.closest<HTMLElement>('[data-dev]');
    if (dev) {
      const uid = dev.dataset['dev'] ?? '';
      if (uid === '') st.onlyOn.clear();
      else if (st.onlyOn.has(uid)) st.onlyOn.delete(uid);
      else st.onlyOn.add(uid);
      for (const c of d.querySelectorAll<HTMLElement>('[data-dev]')) {
        const u = c.dataset['dev'] ?? '';
        c.setAttribute('aria-pressed', String(u === '' ? st.onlyOn.size === 0 : st.onlyOn.has(u)));
      }
      return;
    }
    const noteBtn = t.closest<HTMLElement>('[data-note]');
    if (noteBtn) {
      closeDrawer();
      return hooks.openNote(Number(noteBtn.dataset['note']));
    }
    if (t.closest('[data-edel]')) {
      closeDrawer();
      return void deleteOne(r.id);
    }
    if (t.closest('[data-enote]')) {
      const title = $<HTMLInputElement>('#ed-title').value.trim() || r.title;
      const body = joinSubtasks($<HTMLTextAreaElement>('#ed-detail').value, st.subs);
      closeDrawer();
      return void convertOne(r, title, body);
    }
  };
  const paste = (e: ClipboardEvent): void => {
    if (draft || !e.clipboardData) return;
    if (e.clipboardData.getData('text/plain')) return;
    const files = Array.from(e.clipboardData.files).filter((f) => f.type.startsWith('image/'));
    if (!files.length) return;
    e.preventDefault();
    void addFiles(files);
  };
  const onSubmit = (e: Event): void => {
    e.preventDefault();
    void submit();
  };
  d.addEventListener('click', click);
  d.addEventListener('paste', paste);
  d.addEventListener('submit', onSubmit);
  submitOpen = () => void submit();
  cleanup = () => {
    for (const p of st.newPics) URL.revokeObjectURL(p.url);
    d.replaceWith(d.cloneNode(false));
  };
  // The repeat controls are drawn with the stored rule from the start (folded away), so that the rule read back
  // from them is the stored one whether or not the user unfolds them.
  drawSub();
  drawSubs();
  drawPics();
  if (r.vague) guessEl.textContent = '之前说得含糊，这个时间是先定的';
  if (!undated() || when.value) drawPreview();
  drawRuleChip();
}

// ---- The note draft drawer -------------------------------------------------------------------------

export function openNoteDraftDrawer(item: NoteDraft, done: (item: NoteDraft) => void): void {
  let tag = item.tag;
  const chips = (): string =>
    getFolders().map((f) => `<button type="button" class="tag pick" style="${tagStyle(f.color)}" data-ftag="${escapeHtml(f.id)}" aria-pressed="${tag === f.id}">${escapeHtml(folderPath(f.id))}</button>`).join('') +
    newCategoryItemHtml();
  const html =
    head('改笔记') +
    `<div class="db"><label class="fl"><span>标题</span><input class="field" id="nd-title" type="text" value="${escapeHtml(item.title)}"></label>` +
    `<label class="fl"><span>正文</span><textarea class="field" id="nd-body" rows="10">${escapeHtml(item.body)}</textarea></label>` +
    `<div class="fl"><span>分类</span><div class="chips" id="nd-tags">${chips()}</div></div></div>` +
    `<footer class="df"><span class="sp"></span><button type="button" class="btn" data-x2>取消</button><button type="submit" class="btn pri">改好了</button></footer>`;
  const d = show(html, null);
  if (!d) return;
  const submit = (): void => {
    const title = d.querySelector<HTMLInputElement>('#nd-title')!.value.trim() || item.title;
    const body = d.querySelector<HTMLTextAreaElement>('#nd-body')!.value;
    closeDrawer();
    done({ ...item, title, body, tag });
  };
  const click = (e: MouseEvent): void => {
    const t = e.target as HTMLElement;
    if (t.closest('[data-x], [data-x2]')) return closeDrawer();
    const chip = t.closest<HTMLElement>('[data-ftag]');
    if (chip) {
      const id = chip.dataset['ftag'] ?? null;
      tag = tag === id ? null : id;
      for (const c of d.querySelectorAll<HTMLElement>('[data-ftag]')) c.setAttribute('aria-pressed', String(c.dataset['ftag'] === tag));
      return;
    }
    const newcat = t.closest<HTMLElement>('#nd-tags [data-newcat]');
    if (newcat) {
      openCategoryInput(newcat, 'note_cats', (added) => {
        setFolders(withAdded(getFolders(), added));
        tag = added.id;
        d.querySelector<HTMLElement>('#nd-tags')!.innerHTML = chips();
      }, (m) => toast(m)).focus();
    }
  };
  const onSubmit = (e: Event): void => {
    e.preventDefault();
    submit();
  };
  d.addEventListener('click', click);
  d.addEventListener('submit', onSubmit);
  submitOpen = submit;
  cleanup = () => d.replaceWith(d.cloneNode(false));
}

