// The today view: the greeting, the capture box with its preview and pictures, the phone items, the onboarding
// checklist and the list of what is running, overdue, due today and tomorrow; and the sidebar's focus row.
import { AI_LIMIT_MS, saveCaptured, smartParse, type CaptureItem, type ReminderItem } from '../parse';
import { attachCapturePics, bytesKey, newCaptureProgress, type CaptureProgress } from '../quick';
import { attachmentUrl, plainText } from '../md';
import { drawMascot } from '../mascot';
import { openPictureViewer } from '../catnew';
import {
  NO_TIME, appApi, buttonHtml, errorText, escapeHtml, folderChip, greeting, hotkeyLabel, iconSvg, isRepeating, kbdHtml,
  mascotOn, newReminder, progressHtml, queryOne, relativeTime, repeatText, secondClick, tagChipById, weekdayText,
  type Reminder,
} from '../util';
import { undatedHtml } from './list';
import { bindRows, rowHtml } from './rows';
import { S, aiOn, deviceList, hooks, toast, type NoteDraft } from './state';
import { dateText, dayTextOf, fullTime, reminderDigest, todayCount, todayRows, type ReminderDigest } from './times';

const ic = (name: Parameters<typeof iconSvg>[0], cls = 's14'): string => iconSvg(name, cls);
const MAX_PICS = 4;
const CAP_MAX_PX = 132;

interface PendingPic {
  bytes: Uint8Array<ArrayBuffer>;
  mime: string;
  name: string;
  url: string;
  key: string;
}

/** The capture box's pending pictures, the phone items being tidied and those tried; the progress of a save. */
const cap = {
  pics: [] as PendingPic[],
  tidying: new Set<number>(),
  tried: new Set<number>(),
  saving: false,
  progress: null as CaptureProgress | null,
  inboxOpen: false,
  playedHappy: false,
  tip: '' as string,
};

function section(): HTMLElement | null {
  return queryOne('.pg[data-view="today"]');
}

export function buildToday(): void {
  const pg = section();
  if (!pg) return;
  pg.innerHTML =
    `<header class="vh"><div class="vt"><h3 id="greet"></h3><span id="today-sub" class="sub"></span></div>` +
    buttonHtml('新建待办', { id: 'manual', icon: ic('plus') }) +
    `</header><div class="vb">` +
    `<label class="capt">${ic('sparkles', 's16')}<span class="sr" >随手记</span><textarea id="cap" rows="1" placeholder="随手记一句：写上时间就到点叫你，别的放进待办；「笔记」开头的存进笔记本" aria-label="随手记"></textarea>` +
    `<span id="cap-hint">${kbdHtml('Enter')}看看 ${kbdHtml('Ctrl')}${kbdHtml('Enter')}记下来</span></label>` +
    `<div id="cap-pics" hidden></div><div id="parse" hidden></div><div id="onb" hidden></div><div id="inbox" hidden></div><div id="today-list"></div></div>`;
  const capEl = pg.querySelector<HTMLTextAreaElement>('#cap')!;
  capEl.addEventListener('input', grow);
  capEl.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing || e.shiftKey) return;
    e.preventDefault();
    if (e.ctrlKey || e.metaKey) void save();
    else void preview();
  });
  capEl.addEventListener('paste', (e) => {
    const data = e.clipboardData;
    if (!data || data.getData('text/plain')) return;
    const files = Array.from(data.files).filter((f) => f.type.startsWith('image/'));
    if (!files.length) return;
    e.preventDefault();
    void addPics(files);
  });
  bindRows(pg.querySelector<HTMLElement>('#today-list')!);
  pg.addEventListener('click', (e) => void click(e));
}

function grow(): void {
  const el = queryOne<HTMLTextAreaElement>('#cap');
  if (!el) return;
  el.style.height = 'auto';
  el.style.height = `${Math.min(CAP_MAX_PX, el.scrollHeight)}px`;
}

export function focusCapture(): void {
  queryOne('#cap')?.focus();
}

async function addPics(files: readonly File[]): Promise<void> {
  for (const f of files) {
    if (cap.pics.length >= MAX_PICS) {
      toast('最多带 4 张图');
      break;
    }
    const bytes = new Uint8Array(await f.arrayBuffer());
    const key = bytesKey(bytes);
    if (cap.pics.some((p) => p.key === key)) {
      toast('这张图已经加过了');
      continue;
    }
    cap.pics.push({ bytes, mime: f.type, name: f.name || '图片', url: URL.createObjectURL(new Blob([bytes], { type: f.type })), key });
  }
  drawPics();
}

function drawPics(): void {
  const box = queryOne('#cap-pics');
  if (!box) return;
  box.hidden = cap.pics.length === 0;
  box.innerHTML = cap.pics.length
    ? `${cap.pics.map((p, i) => `<span class="thumb"><img src="${escapeHtml(p.url)}" alt=""><button type="button" class="x" data-capx="${i}" aria-label="去掉这张">${ic('x', 's12')}</button></span>`).join('')}` +
      `<span class="hint">记下来时图片跟着这句话：记成待办就挂在待办上，只写了图就存成笔记</span>`
    : '';
}

function capText(): string {
  return queryOne<HTMLTextAreaElement>('#cap')?.value ?? '';
}

/** Enter: reads the text and shows what it becomes. */
export async function preview(): Promise<void> {
  const text = capText().trim();
  if (text === '') {
    if (cap.pics.length) await save();
    else focusCapture();
    return;
  }
  if (S.parsing) return;
  S.parsing = true;
  cap.progress = null;
  const box = queryOne('#parse')!;
  box.hidden = false;
  box.innerHTML = `<div class="phead">${'<span class="spin" aria-hidden="true"></span>'}${aiOn() ? 'AI 正在理解…' : '正在理解…'}</div>`;
  try {
    S.parsed = await smartParse(text, aiOn(), AI_LIMIT_MS, deviceList());
  } finally {
    S.parsing = false;
  }
  drawParsed();
}

function itemLine(item: ReminderItem): string {
  const now = new Date();
  let line = item.due === NO_TIME ? '没定时间，有空再做' : item.allday ? `${dayTextOf({ due_at: item.due, snoozed_until: null, allday: true }, now)}，那天不弹窗` : `${fullTime(item.due, now)} 提醒`;
  line = escapeHtml(line);
  if (item.detail) line += ` · ${escapeHtml(item.detail)}`;
  if (item.guess) line += ` · <span class="warn">${escapeHtml(item.guess)}</span>`;
  return line;
}

function drawParsed(): void {
  const box = queryOne('#parse');
  if (!box) return;
  const p = S.parsed;
  if (!p || p.items.length === 0) {
    box.hidden = true;
    box.innerHTML = '';
    return;
  }
  const n = p.items.length;
  const headText =
    p.source === 'ai'
      ? escapeHtml(`AI 理解成了 ${n} 条，看看对不对`)
      : p.error
        ? `<span class="warn">${escapeHtml(p.error)}</span>${escapeHtml(`，先按本地规则理解成了 ${n} 条`)}`
        : escapeHtml(`按本地规则理解成了 ${n} 条，看看对不对`);
  const hasReminder = p.items.some((i) => i.type === 'reminder');
  const rows = p.items
    .map((item, i) => {
      const acts =
        `<button type="button" class="btn icon ghost sm" data-pedit="${i}" title="改" aria-label="改">${ic('pencil')}</button>` +
        `<button type="button" class="btn icon ghost sm" data-pdrop="${i}" title="不要这条" aria-label="不要这条">${ic('x')}</button>`;
      if (item.type === 'note') {
        const body = [...plainText(item.body)];
        const line = body.length > 60 ? `${body.slice(0, 60).join('')}…` : body.join('');
        return (
          `<div class="pit">${ic('file-text', 's16')}<div class="t"><b>${escapeHtml(item.title)}</b><small>${escapeHtml(line)}${item.link && hasReminder ? ' · 关联上面的待办' : ''}</small></div>` +
          `${item.tag ? folderChip(item.tag) : ''}${acts}</div>`
        );
      }
      const chips: string[] = [];
      if (isRepeating(item.repeat)) chips.push(`<span class="tag rule">${ic('repeat', 's12')}${escapeHtml(repeatText(item.repeat, item.due))}</span>`);
      if (item.urgent) chips.push(`<span class="tag urgent">${ic('zap', 's12')}紧急</span>`);
      if (item.only_on.length) {
        const names = item.only_on.map((u) => S.devices.find((d) => d.uid === u)?.name ?? '某台电脑').join('、');
        chips.push(`<span class="tag gray">${ic('monitor', 's12')}只在 ${escapeHtml(names)}</span>`);
      }
      if (item.tag) chips.push(tagChipById(item.tag));
      return (
        `<div class="pit">${ic(item.due === NO_TIME ? 'circle-check' : 'bell', 's16')}<div class="t"><b>${escapeHtml(item.title)}</b><small>${itemLine(item)}</small></div>` +
        `${chips.join('')}${acts}</div>`
      );
    })
    .join('');
  box.hidden = false;
  box.innerHTML =
    `<div class="phead">${headText}</div>${rows}<div class="pfoot"><button type="button" class="btn" data-pcancel>取消</button>` +
    `<button type="button" class="btn pri" data-psave${cap.saving ? ' disabled' : ''}>全部记下来</button></div>`;
}

/** 全部记下来, Ctrl+Enter, or pictures alone. */
export async function save(): Promise<void> {
  if (cap.saving) return;
  const text = capText();
  if (!S.parsed) {
    if (S.parsing) return;
    if (text.trim() === '') {
      if (!cap.pics.length) return;
      S.parsed = { items: [], source: 'local' };
    } else {
      S.parsing = true;
      try {
        S.parsed = await smartParse(text.trim(), aiOn(), AI_LIMIT_MS, deviceList());
      } finally {
        S.parsing = false;
      }
    }
  }
  const items = S.parsed.items;
  if (!items.length && !cap.pics.length) return;
  cap.saving = true;
  cap.progress ??= newCaptureProgress();
  cap.progress.items = items;
  queryOne<HTMLButtonElement>('#parse [data-psave]')?.setAttribute('disabled', '');
  try {
    const saved = await saveCaptured(items, cap.progress.saved);
    await attachCapturePics(saved, text, cap.pics, cap.progress);
  } catch (e) {
    cap.saving = false;
    queryOne<HTMLButtonElement>('#parse [data-psave]')?.removeAttribute('disabled');
    toast(`没存上：${errorText(e)}`);
    return;
  }
  cap.saving = false;
  for (const p of cap.pics) URL.revokeObjectURL(p.url);
  cap.pics = [];
  cap.progress = null;
  for (const id of cap.tidying) await appApi.inboxDone(id).catch(() => undefined);
  cap.tidying.clear();
  S.parsed = null;
  const el = queryOne<HTMLTextAreaElement>('#cap');
  if (el) el.value = '';
  grow();
  drawPics();
  drawParsed();
  const n = items.filter((i) => i.type === 'reminder').length;
  const m = items.length === 0 ? 1 : items.filter((i) => i.type === 'note').length;
  toast(`记好了：${[n ? `${n} 条待办` : '', m ? `${m} 条笔记` : ''].filter(Boolean).join('、')}`);
}

function draftOf(item: ReminderItem): Reminder {
  return newReminder({
    title: item.title, detail: item.detail, tag: item.tag, due_at: item.due, repeat: { ...item.repeat }, urgent: item.urgent,
    only_on: [...item.only_on], vague: item.guess !== '', allday: item.allday,
  });
}

function editItem(i: number): void {
  const p = S.parsed;
  const item = p?.items[i];
  if (!p || !item) return;
  if (item.type === 'note') {
    hooks.openNoteDraft(item as NoteDraft, (edited) => {
      p.items[i] = edited;
      cap.progress = null;
      drawParsed();
    });
    return;
  }
  hooks.openEdit(draftOf(item), {
    draft: (r) => {
      const next: CaptureItem = {
        type: 'reminder', title: r.title, detail: r.detail, tag: r.tag, due: r.due_at, repeat: r.repeat, urgent: r.urgent,
        only_on: r.only_on, guess: r.due_at === item.due ? item.guess : '', allday: r.allday,
      };
      p.items[i] = next;
      cap.progress = null;
      drawParsed();
    },
  });
}

async function click(e: MouseEvent): Promise<void> {
  const t = e.target as HTMLElement;
  if (t.closest('#manual')) {
    const text = capText().trim();
    const r = newReminder({ title: [...text].length <= 40 ? text : '', due_at: '' });
    hooks.openEdit(r, {
      afterSave: () => {
        const el = queryOne<HTMLTextAreaElement>('#cap');
        if (el) el.value = '';
        grow();
      },
    });
    return;
  }
  const capx = t.closest<HTMLElement>('[data-capx]');
  if (capx) {
    const [gone] = cap.pics.splice(Number(capx.dataset['capx']), 1);
    if (gone) URL.revokeObjectURL(gone.url);
    drawPics();
    return;
  }
  const pe = t.closest<HTMLElement>('[data-pedit]');
  if (pe) return editItem(Number(pe.dataset['pedit']));
  const pd = t.closest<HTMLElement>('[data-pdrop]');
  if (pd && S.parsed) {
    S.parsed.items.splice(Number(pd.dataset['pdrop']), 1);
    cap.progress = null;
    drawParsed();
    return;
  }
  if (t.closest('[data-pcancel]')) {
    S.parsed = null;
    cap.tidying.clear();
    drawParsed();
    return;
  }
  if (t.closest('[data-psave]')) return save();
  if (t.closest('[data-more-undated]')) return hooks.showUndated();
  const noteLink = t.closest<HTMLElement>('[data-opennote]');
  if (noteLink) return hooks.openNote(Number(noteLink.dataset['opennote']));
  if (t.closest('[data-newnote]')) return hooks.newNote();
  await inboxClick(t);
  await checklistClick(t);
}

// ---- The list ----------------------------------------------------------------------------------------

function groupHtml(name: string, rows: string, cls = '', icon = ''): string {
  return `<section class="grp${cls ? ` ${cls}` : ''}"><h4>${icon}${escapeHtml(name)}</h4>${rows}</section>`;
}

function recentNotesHtml(): string {
  const notes = S.notes.slice(0, 3);
  if (!notes.length) return '';
  return (
    `<div class="recent"><span>最近记的：</span>${notes.map((n) => `<button type="button" class="lnk" data-opennote="${n.id}">${escapeHtml(n.title || '空白笔记')}</button>`).join('<span>·</span>')}` +
    `<button type="button" class="btn sm ghost" data-newnote>${ic('plus')}<span>记一条笔记</span></button></div>`
  );
}

/** Draws the today view; `digest`, when given, is the reminder list's digest at `now` (one walk for the page). */
export function drawToday(now: Date = new Date(), digest: ReminderDigest = reminderDigest(S.reminders, now)): void {
  const pg = section();
  if (!pg) return;
  const { split } = digest;
  const n = todayCount(split);
  pg.querySelector<HTMLElement>('#greet')!.textContent = greeting(now.getHours());
  pg.querySelector<HTMLElement>('#today-sub')!.textContent = `${dateText(now, now)} ${weekdayText(now)}${n ? ` · 还有 ${n} 件事` : ''}`;
  drawHint();
  const list = pg.querySelector<HTMLElement>('#today-list')!;
  const rows = todayRows(split, now);
  const todayRowsHtml = rows.map((x) => rowHtml(x.reminder, { done: x.done })).join('');
  const tomorrowDate = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  const undated = split.undated.length ? undatedHtml(split.undated, 5, true) : '';
  let html = '';
  if (n > 0) {
    if (split.running.length) html += groupHtml(`正在做 · ${split.running.length}`, split.running.map((r) => rowHtml(r)).join(''));
    if (split.overdue.length) html += groupHtml(`过点了 · ${split.overdue.length}`, split.overdue.map((r) => rowHtml(r, { late: true })).join(''), 'late', ic('circle-alert'));
    html += groupHtml(`今天 · ${rows.length}`, todayRowsHtml);
    if (split.tomorrow.length) html += groupHtml(`明天 · ${dateText(tomorrowDate, now)} ${weekdayText(tomorrowDate)}`, split.tomorrow.map((r) => rowHtml(r)).join(''));
    html += undated + recentNotesHtml();
  } else {
    const doneN = split.doneToday.length;
    const keys = S.settings?.hk_flash ? hotkeyLabel(S.settings.hk_flash) : '';
    const keysHtml = keys.split(' + ').map((k) => kbdHtml(k)).join('+');
    if (doneN) {
      html += mascotOn()
        ? `<div class="empty"><span class="cat mascot" data-mood="happy" aria-hidden="true"></span><b>今天的事做完啦</b><span>${doneN} 件都搞定了，喝口水歇会儿</span></div>`
        : `<div class="empty"><b>今天的事都做完了</b><span>做完了 ${doneN} 件</span></div>`;
      html += groupHtml(`今天 · ${rows.length}`, todayRowsHtml);
    } else {
      const line = keys ? (mascotOn() ? `我先眯一会儿。想到什么随时按 ${keysHtml} 记下来` : `想到什么随时按 ${keysHtml} 记下来`) : '';
      html += `<div class="empty">${mascotOn() ? '<span class="cat mascot" data-mood="sleep" aria-hidden="true"></span>' : ''}<b>${mascotOn() ? '今天没事啦' : '今天没有安排'}</b>${line ? `<span>${line}</span>` : ''}</div>`;
    }
    if (split.tomorrow.length || S.notes.length) {
      const tomorrow = split.tomorrow.length ? split.tomorrow.map((r) => rowHtml(r)).join('') : '<p class="none">明天也没安排</p>';
      const notes = S.notes
        .slice(0, 3)
        .map((x) => {
          const body = [...plainText(x.body)].slice(0, 60).join('');
          return `<button type="button" class="nrow" data-opennote="${x.id}"><b>${escapeHtml(x.title || '空白笔记')}</b><small>${escapeHtml(body)}</small></button>`;
        })
        .join('');
      html += `<div class="cols">${groupHtml('明天', tomorrow)}${groupHtml('最近记的', notes)}</div>`;
    }
    html += undated;
  }
  list.innerHTML = html;
  for (const slot of list.querySelectorAll<HTMLElement>('.empty .cat.mascot')) {
    const mood = slot.dataset['mood'] === 'happy' ? 'happy' : 'sleep';
    drawMascot(slot, mood, mood === 'sleep' || !cap.playedHappy);
    if (mood === 'happy') cap.playedHappy = true;
  }
  drawInbox();
  drawChecklist();
}

function drawHint(): void {
  const hint = queryOne('#cap-hint');
  if (!hint) return;
  const hk = S.settings?.hk_flash ? hotkeyLabel(S.settings.hk_flash) : '';
  hint.title =
    (aiOn() ? 'AI 会帮你分成待办和笔记' : '按本地规则认时间；在「设置 → AI」里填好 Key 会更懂你的话') +
    '。Shift + Enter 换行' +
    (hk ? `；在别的地方按 ${hk} 也能记` : '');
}

// ---- Phone items ---------------------------------------------------------------------------------------

function textOnly(id: number): boolean {
  const item = S.inbox.find((x) => x.id === id);
  return !!item && item.images.length === 0 && item.text.trim() !== '';
}

function drawInbox(): void {
  const box = queryOne('#inbox');
  if (!box) return;
  const items = S.inbox;
  box.hidden = items.length === 0;
  if (!items.length) {
    box.innerHTML = '';
    return;
  }
  const texts = items.filter((x) => textOnly(x.id));
  const shown = cap.inboxOpen ? items : items.slice(0, 3);
  box.innerHTML =
    `<div class="ihead">${ic('smartphone')}<b>手机发来 ${items.length} 条</b>${texts.length > 1 ? '<button type="button" class="btn sm ghost" data-tidyall>全部整理</button>' : ''}</div>` +
    shown
      .map((x) => {
        const images = x.images.filter((f) => S.atts.get(f)?.mime.startsWith('image/') ?? /\.(png|jpe?g|gif|webp)$/i.test(f));
        const files = x.images.filter((f) => !images.includes(f));
        const fileChips = files
          .map((f) => {
            const a = S.atts.get(f);
            const status = a ? (a.local ? '' : a.only_on ? `在 ${a.only_on}` : '点开时下载') : '点开时下载';
            return `<button type="button" class="fchip" data-file="${escapeHtml(f)}">${ic('paperclip', 's12')}<span>${escapeHtml(a?.name || '文件')}</span>${status ? `<small class="fm">${escapeHtml(status)}</small>` : ''}</button>`;
          })
          .join('');
        return (
          `<div class="iitem ibody" data-inbox="${x.id}">${images.map((f) => `<img data-att="${escapeHtml(f)}" src="${escapeHtml(attachmentUrl(f))}" title="点一下看原图" alt="">`).join('')}` +
          `<p>${escapeHtml(x.text || `${images.length} 张图片`)}</p>${fileChips}<small>${escapeHtml(`${x.phone || '手机'} · ${relativeTime(x.sent_at ?? x.received_at)}`)}</small>` +
          `<div class="iacts">${textOnly(x.id) ? '<button type="button" class="btn sm" data-tidy>整理一下</button>' : ''}<button type="button" class="btn sm" data-inote>存成笔记</button>` +
          `<button type="button" class="btn sm ghost danger" data-idel aria-label="删除">${ic('trash-2')}</button></div></div>`
        );
      })
      .join('') +
    (items.length > 3 ? `<button type="button" class="more" data-ifold>${cap.inboxOpen ? '收起' : `还有 ${items.length - 3} 条`}</button>` : '');
}

function tidy(ids: number[]): void {
  const text = ids.map((id) => S.inbox.find((x) => x.id === id)?.text ?? '').filter(Boolean).join('\n');
  const el = queryOne<HTMLTextAreaElement>('#cap');
  if (!el) return;
  el.value = text;
  grow();
  for (const id of ids) {
    cap.tidying.add(id);
    cap.tried.add(id);
  }
  section()?.querySelector('.vb')?.scrollTo({ top: 0 });
  S.parsed = null;
  void preview();
}

async function inboxClick(t: HTMLElement): Promise<void> {
  if (t.closest('[data-ifold]')) {
    cap.inboxOpen = !cap.inboxOpen;
    drawInbox();
    return;
  }
  if (t.closest('[data-tidyall]')) return tidy(S.inbox.filter((x) => textOnly(x.id)).map((x) => x.id));
  const item = t.closest<HTMLElement>('[data-inbox]');
  if (!item) return;
  const id = Number(item.dataset['inbox']);
  const img = t.closest<HTMLImageElement>('img[data-att]');
  if (img) return openPictureViewer(img, (m) => toast(m));
  if (t.closest('[data-tidy]')) return tidy([id]);
  const save = t.closest<HTMLButtonElement>('[data-inote]');
  if (save) {
    save.disabled = true;
    save.textContent = '正在存…';
    try {
      const noteId = await appApi.inboxToNote(id);
      await hooks.reload();
      hooks.openNote(noteId);
      toast('存进笔记本了');
    } catch (e) {
      if (save.isConnected) {
        save.disabled = false;
        save.textContent = '存成笔记';
      }
      toast(`没存上：${errorText(e)}`);
    }
    return;
  }
  const del = t.closest<HTMLElement>('[data-idel]');
  if (del && secondClick(del, '再点一次删掉')) {
    try {
      await appApi.inboxDelete(id);
      toast('删掉了');
    } catch (e) {
      toast(errorText(e));
    }
  }
}

/** After a reload: tries the first text-only phone item once, when the capture box is free. */
export function autoTidy(): void {
  if (!S.settings?.inbox_auto || S.parsing || S.parsed || capText().trim() !== '' || S.view !== 'today') return;
  const next = S.inbox.find((x) => textOnly(x.id) && !cap.tried.has(x.id));
  if (next) tidy([next.id]);
}

// ---- Onboarding checklist ---------------------------------------------------------------------------------

const CHECK_NAMES: Readonly<Record<string, string>> = {
  flash: '按快捷键记一句话', card: '处理一张提醒卡片', selection: '选中文字再按快捷键', launch: '用快捷框打开程序',
  note: '记一条笔记', sync: '设置同步', ai: '填 AI Key',
};

/** Where an item's "去设置" opens the settings: section and row (the row is flashed). */
const CHECK_SETTINGS: Readonly<Record<string, readonly [string, string]>> = {
  selection: ['general', 'flash_selection'], sync: ['sync', 'way'], ai: ['ai', 'ai_key'],
};

function tipOf(id: string): { text: string; action: string } {
  const hk = (k: string | undefined): string => (k ? hotkeyLabel(k) : '未设置');
  const flash = hk(S.settings?.hk_flash);
  switch (id) {
    case 'flash':
      return { text: `在哪儿都能按 ${flash} 弹出快捷框，写一句「明天 9 点开会」回车就记好了，到点我会叫你。`, action: '现在试试' };
    case 'card':
      return { text: '到点时右下角滑出提醒卡片，点「完成」或者「10 分钟后」都算处理了。', action: '设一条 1 分钟后的提醒' };
    case 'selection':
      return { text: `在别的程序里选中一段文字，再按 ${flash}，选中的字会自己带进快捷框。`, action: '去设置' };
    case 'launch':
      return { text: `按 ${flash}，打程序名、拼音或者首字母，回车就打开，不用去应用程序菜单里找。`, action: '现在试试' };
    case 'note':
      return { text: `按 ${hk(S.settings?.hk_qnote)} 弹出快速记笔记的小窗口，或者在笔记本里点「新笔记」。`, action: '记一条' };
    case 'sync':
      return { text: '可选：让几台电脑和手机用同一份待办和笔记，内容先加密再传。', action: '去设置' };
    default:
      return { text: '可选：填好以后我更懂你说的话，还能帮你整理笔记的格式。', action: '去设置' };
  }
}

function drawChecklist(): void {
  const box = queryOne('#onb');
  if (!box) return;
  const c = S.checklist;
  box.hidden = !c || c.hidden;
  if (!c || c.hidden) {
    box.innerHTML = '';
    return;
  }
  const tip = cap.tip ? tipOf(cap.tip) : null;
  box.innerHTML =
    `<div class="ohead"><b>上手 ${c.done} / ${c.total}</b>${progressHtml(c.total ? c.done / c.total : 0)}` +
    `<button type="button" class="btn icon ghost sm" data-onbx title="不用了，关掉清单（设置 → 关于 里能找回来）" aria-label="不用了，关掉清单（设置 → 关于 里能找回来）">${ic('x')}</button></div>` +
    `<div class="oitems">${c.items.map((i) => `<button type="button" class="oi${i.done ? ' done' : ''}" data-onb="${i.id}" aria-expanded="${cap.tip === i.id}">${i.done ? ic('check') : ''}${escapeHtml(CHECK_NAMES[i.id] ?? i.id)}</button>`).join('')}</div>` +
    (tip ? `<div class="otip"><p>${escapeHtml(tip.text)}</p><button type="button" class="btn sm pri" data-onbgo="${cap.tip}">${escapeHtml(tip.action)}</button></div>` : '');
}

export function setChecklist(c: typeof S.checklist): void {
  S.checklist = c;
  drawChecklist();
}

async function checklistClick(t: HTMLElement): Promise<void> {
  const item = t.closest<HTMLElement>('[data-onb]');
  if (item) {
    const id = item.dataset['onb'] ?? '';
    cap.tip = cap.tip === id ? '' : id;
    drawChecklist();
    return;
  }
  if (t.closest('[data-onbx]')) {
    try {
      S.checklist = await appApi.checklistHide(true);
    } catch {
      // The old state stays.
    }
    drawChecklist();
    toast('上手清单关掉了，设置 → 关于 里能找回来');
    return;
  }
  const go = t.closest<HTMLElement>('[data-onbgo]')?.dataset['onbgo'];
  if (!go) return;
  try {
    if (go === 'flash' || go === 'launch') await appApi.openWindow('flash');
    else if (go === 'card') {
      const at = new Date(Date.now() + 60_000);
      const due = `${at.getFullYear()}-${String(at.getMonth() + 1).padStart(2, '0')}-${String(at.getDate()).padStart(2, '0')} ${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`;
      await appApi.saveReminder(newReminder({ title: '试试提醒卡片', due_at: due }));
      toast('设好了，1 分钟后右下角见');
    } else if (go === 'note') hooks.newNote();
    else {
      const [sec, row] = CHECK_SETTINGS[go] ?? ['', ''];
      hooks.openSettings(sec, row);
    }
  } catch (e) {
    toast(errorText(e));
  }
}

// ---- Focus row -------------------------------------------------------------------------------------------

export function drawFocus(): void {
  const row = queryOne('#focus-row');
  const f = S.focus;
  if (!row) return;
  const active = !!f?.active;
  row.classList.toggle('on', active);
  row.title = '专注时，不紧急的提醒先攒着，结束后一起告诉你。全屏看视频、玩游戏、演示 PPT 时自动开。';
  queryOne('#focus-sw')?.setAttribute('aria-checked', String(active));
  const desc = queryOne('#focus-desc');
  if (desc) {
    let text = '';
    if (active) {
      text = f?.manual ? '开着' : '全屏中，自动开的';
      if (f && f.held > 0) text += ` · 攒了 ${f.held} 条`;
    } else if (S.settings?.auto_focus) text = '全屏时自动开';
    desc.textContent = text;
  }
}

export async function toggleFocus(): Promise<void> {
  const f = S.focus;
  if (f?.active && !f.manual) {
    toast('正在全屏，退出全屏后专注自动结束');
    return;
  }
  try {
    S.focus = await appApi.setFocus(!(f?.manual ?? false));
  } catch (e) {
    toast(errorText(e));
    return;
  }
  drawFocus();
  drawToday();
  toast(S.focus.manual ? '专注开了，不紧急的先攒着' : '专注结束了');
}
