// What every reminder row on the main page looks like and does: the row's markup, completing and undoing,
// snoozing, starting and dropping the timer, deleting, converting to a note, the selection and the right-click
// menus.
import { parseCapture } from '../parse';
import { detailLine, splitSubtasks } from '../md';
import {
  appApi, confirmDialog, dateTimeKey, durationText, effectiveDue, errorText, escapeHtml, findTag, getFolders, getTags, iconSvg,
  isRepeating, isTimerRunning, isUndated, mascotOn, openMenu, parseDateTime, queryOne, repeatText, tagChip, tagStyle,
  type MenuItem, type MenuPlace, type Reminder,
} from '../util';
import { S, attempt, deviceList, hooks, linkedNote, toast, tryToast } from './state';
import { doneAt, fullTime, lateAt, rowTime, runningText, shortTime, timeOrDate } from './times';

const ic = (name: Parameters<typeof iconSvg>[0]): string => iconSvg(name, 's14');

function onlyOnText(r: Reminder): string {
  return r.only_on.map((uid) => S.devices.find((d) => d.uid === uid)?.name ?? '某台电脑').join('、');
}

/** One reminder row (`.it`); `done` draws it done, `loose` gives the cycle list's times. */
export function rowHtml(r: Reminder, o: { done?: boolean; loose?: boolean; late?: boolean } = {}): string {
  const now = new Date();
  const done = o.done ?? r.done;
  const running = isTimerRunning(r);
  const cls = ['it', done && 'done', running && 'run', S.drawerId === r.id && 'sel', S.picked.has(r.id) && 'pick', S.fresh.has(r.id) && 'flash']
    .filter(Boolean)
    .join(' ');
  const urgent = r.urgent && !done;
  const check =
    `<button type="button" class="task${urgent ? ' urg' : ''}${done ? ' on' : ''}" role="checkbox" aria-checked="${done}" ` +
    `data-chk="${r.id}" data-done="${done ? 1 : 0}" aria-label="${done ? '取消完成' : '完成'}" title="${done ? '取消完成' : '完成'}"></button>`;
  const line = detailLine(r.detail);
  const { subs } = splitSubtasks(r.detail);
  const marks: string[] = [];
  if (subs.length) marks.push(`<span class="mk" title="子项">${ic('square-check')}${subs.filter((s) => s.done).length}/${subs.length}</span>`);
  const pics = r.pics?.length ?? 0;
  if (pics) marks.push(`<span class="mk" title="${pics} 张图">${ic('image')}${pics}</span>`);
  const note = linkedNote(r);
  if (note) {
    const title = note.title || '空白笔记';
    const tip = r.note_uid && note.uid === r.note_uid ? `来自笔记「${title}」` : `关联了笔记「${title}」`;
    marks.push(`<span class="mk" title="${escapeHtml(tip)}">${ic('notebook-pen')}</span>`);
  }
  if (!done && !running && r.snoozed_until) {
    marks.push(`<span class="mk" title="推迟过${r.snooze_count > 1 ? ` ${r.snooze_count} 次` : ''}">${ic('alarm-clock')}</span>`);
  }
  if (isRepeating(r.repeat)) marks.push(`<span class="mk" title="${escapeHtml(repeatText(r.repeat, r.due_at))}">${ic('repeat')}</span>`);
  if (r.only_on.length) marks.push(`<span class="mk" title="${escapeHtml(`只在 ${onlyOnText(r)}`)}">${ic('monitor')}</span>`);
  if (r.state === 2 && !done) marks.push(`<span class="mk" title="专注时攒着，结束后一起告诉你">${ic('moon')}</span>`);
  const chips: string[] = [];
  if (r.vague && !done) chips.push('<span class="tag vague" title="说得含糊，时间是先定的，点开可以改">时间待定</span>');
  if (r.urgent) chips.push(`<span class="tag urgent">${ic('zap')}紧急</span>`);
  if (r.tag && !(r.tag === 'cycle' && isRepeating(r.repeat))) chips.push(tagChip(findTag(r.tag)));
  const used = done && r.used_sec ? `<span class="used" title="从点「开始做」到完成">${ic('timer')}用了 ${durationText(r.used_sec)}</span>` : '';
  let time: string;
  if (done) time = `<span class="tm num">${escapeHtml(timeOrDate(doneAt(r), now))}</span>`;
  else if (running) time = `<span class="tm num runt"><i class="pulse"></i><span data-run="${escapeHtml(r.started_at ?? '')}">正在做 ${runningText(r, Date.now())}</span></span>`;
  else {
    const late = o.late ?? lateAt(r, now);
    time = `<span class="tm num${late ? ' late' : ''}">${escapeHtml(rowTime(r, now, o.loose ?? false))}</span>`;
  }
  const acts: string[] = [];
  if (running) acts.push(`<button type="button" class="btn sm pri" data-chk="${r.id}" data-done="0">${ic('check')}<span>完成</span></button>`);
  const hover: string[] = [];
  if (!done) {
    hover.push(`<button type="button" class="ha" data-act="edit" title="改" aria-label="改">${ic('pencil')}</button>`);
    if (running) hover.push(`<button type="button" class="ha" data-act="drop" title="不做了：停掉计时，回到普通待办" aria-label="放下">${ic('circle-off')}<span>放下</span></button>`);
    else if (!isUndated(r)) hover.push(`<button type="button" class="ha" data-act="snooze" title="推迟" aria-label="推迟">${ic('alarm-clock')}</button>`);
    hover.push(`<button type="button" class="ha" data-act="delete" title="删除" aria-label="删除">${ic('trash-2')}</button>`);
  }
  return (
    `<div class="${cls}" data-rid="${r.id}" tabindex="0">${check}<div class="t"><span class="tt">${escapeHtml(r.title)}</span>` +
    `${line ? `<small>${escapeHtml(line)}</small>` : ''}</div>${marks.join('')}${chips.join('')}${used}${time}${acts.join('')}` +
    `${hover.length ? `<span class="hov">${hover.join('')}</span>` : ''}</div>`
  );
}

function byId(id: number): Reminder | undefined {
  return S.reminders.find((r) => r.id === id);
}

/** The check button of a not-done row: checked at once, "done", then the toast (with undo unless repeating). */
export async function completeOne(id: number, button?: HTMLElement): Promise<void> {
  button?.classList.add('on');
  let answer: Reminder;
  try {
    answer = await appApi.reminderAction(id, 'done');
  } catch (e) {
    button?.classList.remove('on');
    toast(errorText(e));
    return;
  }
  if (isRepeating(answer.repeat)) toast(`完成这次了，下次是 ${fullTime(answer.due_at, new Date())}`);
  else toast(mascotOn() ? '搞定！' : '已完成', () => appApi.reminderAction(id, 'undo'));
}

/** The check button of a done row: a repeating one says it moved on; any other is undone. */
export async function undoOne(r: Reminder): Promise<void> {
  if (isRepeating(r.repeat)) {
    toast('周期的待办已经排到下一次了');
    return;
  }
  await tryToast(appApi.reminderAction(r.id, 'undo'));
}

/** Completes the not-done ones of a list, one by one. */
export async function completeList(ids: readonly number[]): Promise<void> {
  const todo = ids.map(byId).filter((r): r is Reminder => !!r && !r.done);
  if (todo.length === 1) return completeOne(todo[0]!.id);
  const doneOnes: Reminder[] = [];
  for (const r of todo) {
    const answer = await tryToast(appApi.reminderAction(r.id, 'done'));
    if (answer) doneOnes.push(answer);
  }
  if (doneOnes.length === 0) return;
  if (doneOnes.length === 1) {
    const one = doneOnes[0]!;
    if (isRepeating(one.repeat)) toast(`完成这次了，下次是 ${fullTime(one.due_at, new Date())}`);
    else toast(mascotOn() ? '搞定！' : '已完成', () => appApi.reminderAction(one.id, 'undo'));
    return;
  }
  toast(`完成了 ${doneOnes.length} 条`, async () => {
    for (const r of doneOnes) if (!isRepeating(r.repeat)) await appApi.reminderAction(r.id, 'undo');
  });
}

/** Deletes one reminder; undo restores it from the trash. */
export async function deleteOne(id: number): Promise<void> {
  if (!(await attempt(appApi.deleteReminder(id)))) return;
  toast('删掉了，在回收站里', () => appApi.trashAction('reminder', id, 'restore'));
}

export async function deleteList(ids: readonly number[]): Promise<void> {
  if (ids.length === 1) return deleteOne(ids[0]!);
  const gone: number[] = [];
  for (const id of ids) if (await attempt(appApi.deleteReminder(id))) gone.push(id);
  toast(`删了 ${gone.length} 条，在回收站里`, async () => {
    for (const id of gone) await appApi.trashAction('reminder', id, 'restore');
  });
}

export async function changeCategory(ids: readonly number[], tag: string | null): Promise<void> {
  let n = 0;
  for (const id of ids) {
    const r = byId(id);
    if (!r || r.tag === tag) continue;
    if ((await tryToast(appApi.saveReminder({ ...r, tag }))) !== null) n++;
  }
  toast(`${n} 条换到了「${tag === null ? '不分类' : (findTag(tag)?.name ?? '不分类')}」`);
}

function snoozedToast(r: Reminder): void {
  toast(`好的，${shortTime(effectiveDue(r), new Date(), true)} 再提醒你`);
}

/** The snooze menu under an anchor or at a point. */
export function openSnoozeMenu(r: Reminder, place: MenuPlace): void {
  const layer = queryOne('#menu');
  if (!layer) return;
  const minutes = S.settings?.snooze_min && S.settings.snooze_min > 0 ? S.settings.snooze_min : 10;
  const items: MenuItem[] = [
    { label: `${minutes} 分钟后`, icon: ic('alarm-clock'), data: { m: 'snooze' } },
    { label: '明天再说', icon: ic('sunrise'), data: { m: 'tomorrow' } },
    { label: '推迟到…', icon: ic('calendar-days'), data: { m: 'to' } },
  ];
  openMenu(layer, items, place, (item) => {
    const m = item.dataset['m'];
    if (m === 'to') {
      openSnoozeTo(r, layer, place);
      return;
    }
    void tryToast(appApi.reminderAction(r.id, m === 'tomorrow' ? 'tomorrow' : 'snooze')).then((a) => a && snoozedToast(a));
  });
}

/** The "推迟到…" row: a typed time, previewed; Enter or the button snoozes to it. */
function openSnoozeTo(r: Reminder, layer: HTMLElement, place: MenuPlace): void {
  layer.innerHTML =
    '<div class="snz"><input class="field" id="snz-in" type="text" autocomplete="off" placeholder="比如：下午 3 点、明早、周五">' +
    '<div class="snz-pv" id="snz-pv"></div><button type="button" class="btn pri sm" id="snz-go" disabled>推迟</button></div>';
  layer.hidden = false;
  const rect = 'anchor' in place ? place.anchor.getBoundingClientRect() : { right: place.x + 260, bottom: place.y };
  layer.style.left = `${Math.max(8, Math.min(rect.right - 260, innerWidth - 268))}px`;
  layer.style.top = `${Math.max(8, Math.min(rect.bottom + 4, innerHeight - 120))}px`;
  const input = layer.querySelector<HTMLInputElement>('#snz-in')!;
  const pv = layer.querySelector<HTMLElement>('#snz-pv')!;
  const go = layer.querySelector<HTMLButtonElement>('#snz-go')!;
  let until: string | null = null;
  const close = (): void => {
    document.removeEventListener('pointerdown', outside, true);
    layer.hidden = true;
    layer.innerHTML = '';
  };
  const outside = (e: Event): void => {
    if (!layer.contains(e.target as Node)) close();
  };
  document.addEventListener('pointerdown', outside, true);
  input.addEventListener('input', () => {
    until = null;
    go.disabled = true;
    go.textContent = '推迟';
    pv.classList.remove('bad');
    const text = input.value.trim();
    if (text === '') {
      pv.textContent = '';
      return;
    }
    const now = new Date();
    const item = parseCapture(text, now, deviceList()).find((i) => i.type === 'reminder' && !i.due.startsWith('9999-'));
    const at = item && item.type === 'reminder' ? parseDateTime(item.due) : null;
    if (!at) {
      pv.textContent = '没听懂，换个说法试试';
      pv.classList.add('bad');
    } else if (at.getTime() <= now.getTime()) {
      pv.textContent = '这个时间已经过了';
      pv.classList.add('bad');
    } else {
      until = dateTimeKey(at);
      pv.textContent = `→ ${fullTime(until, now)}`;
      go.disabled = false;
      go.textContent = `推迟到 ${shortTime(until, now, true)}`;
    }
  });
  const submit = (): void => {
    if (!until) return;
    const to = until;
    close();
    void tryToast(appApi.reminderAction(r.id, 'snooze_to', to)).then((a) => a && snoozedToast(a));
  };
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.isComposing) {
      e.preventDefault();
      submit();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close();
    }
  });
  go.addEventListener('click', submit);
  setTimeout(() => input.focus(), 0);
}

/** Starts the reminder's timer; another running one is dropped first when the user agrees. */
export async function startOne(r: Reminder): Promise<void> {
  const other = S.reminders.find((x) => x.id !== r.id && isTimerRunning(x));
  if (other) {
    const layer = queryOne('#dlg');
    if (!layer) return;
    const ok = await confirmDialog(layer, '开始做', `「${other.title}」还在做（${runningText(other, Date.now())}），先放下它，开始这条？`, '先放下，开始这条');
    if (!ok) return;
    if ((await tryToast(appApi.reminderAction(other.id, 'drop'))) === null) return;
  }
  if ((await tryToast(appApi.reminderAction(r.id, 'start'))) === null) return;
  toast(`开始做「${r.title}」，计时在今天页和桌面组件上`);
}

export async function dropOne(r: Reminder): Promise<void> {
  if ((await tryToast(appApi.reminderAction(r.id, 'drop'))) === null) return;
  toast(`「${r.title}」放下了`);
}

/** Converts to a note in the folder named as the reminder's category; undo takes it back. */
export async function convertOne(r: Reminder, title = r.title, body = r.detail): Promise<void> {
  const catName = findTag(r.tag)?.name;
  const folder = catName ? (getFolders().find((f) => f.name === catName)?.id ?? null) : null;
  const note = await tryToast(appApi.reminderToNote(r.id, title, body, folder));
  if (!note) return;
  toast('转成笔记了，原来的待办在回收站里', () => appApi.undoConvert(true, r.id, note.id));
  hooks.openNote(note.id);
}

/** Every reminder row in page order (today list, then the reminder groups). */
function rowOrder(): number[] {
  return Array.from(document.querySelectorAll<HTMLElement>('#today-list .it[data-rid], #rem-groups .it[data-rid]')).map((e) =>
    Number(e.dataset['rid']),
  );
}

/** Ctrl/Meta toggles the row; Shift picks from the anchor to it. */
export function pickRow(id: number, shift: boolean): void {
  if (shift && S.anchor !== null) {
    const order = rowOrder();
    const a = order.indexOf(S.anchor);
    const b = order.indexOf(id);
    if (a >= 0 && b >= 0) for (let i = Math.min(a, b); i <= Math.max(a, b); i++) S.picked.add(order[i]!);
  } else if (S.picked.has(id)) S.picked.delete(id);
  else S.picked.add(id);
  S.anchor = id;
  drawPicks();
}

export function clearPicks(): boolean {
  const had = S.picked.size > 0;
  S.picked.clear();
  drawPicks();
  return had;
}

/** Marks picked rows and draws the selection bar. */
export function drawPicks(): void {
  for (const id of [...S.picked]) if (!byId(id)) S.picked.delete(id);
  for (const row of document.querySelectorAll<HTMLElement>('.it[data-rid]')) row.classList.toggle('pick', S.picked.has(Number(row.dataset['rid'])));
  const bar = queryOne('#rem-sel');
  const view = queryOne('.pg[data-view="reminders"]');
  view?.classList.toggle('picking', S.picked.size > 0);
  if (!bar) return;
  if (S.picked.size === 0) {
    bar.hidden = true;
    bar.innerHTML = '';
    return;
  }
  const all = [...S.picked].map(byId).filter((r): r is Reminder => !!r);
  bar.hidden = false;
  bar.innerHTML =
    `<b>已选 ${S.picked.size} 条</b><span class="hint">Ctrl / Shift 点接着选，Esc 取消</span><span class="sp"></span>` +
    `${all.every((r) => r.done) ? '' : `<button type="button" class="btn sm" data-sel="done">${ic('check')}<span>完成</span></button>`}` +
    `<button type="button" class="btn sm" data-sel="cat"><span>换分类</span>${ic('chevron-down')}</button>` +
    `<button type="button" class="btn sm danger" data-sel="delete">${ic('trash-2')}<span>删除</span></button>` +
    `<button type="button" class="btn sm ghost" data-sel="cancel"><span>取消</span></button>`;
}

/** The category menu: categories, then "不分类". */
export function openCategoryMenu(ids: readonly number[], place: MenuPlace, after: () => void = () => {}): void {
  const layer = queryOne('#menu');
  if (!layer) return;
  const items: Array<MenuItem | 'sep'> = [
    ...getTags().map((t) => ({ label: t.name, icon: `<i class="sq" style="${tagStyle(t.color)}"></i>`, data: { cat: t.id } })),
    'sep',
    { label: '不分类', data: { cat: '' } },
  ];
  openMenu(layer, items, place, (item) => {
    const tag = item.dataset['cat'] || null;
    void changeCategory(ids, tag).then(after);
  });
}

/** The selection bar's buttons. */
export function selectionAction(act: string, anchor: HTMLElement): void {
  const ids = [...S.picked];
  if (act === 'cancel') clearPicks();
  else if (act === 'done') void completeList(ids).then(() => clearPicks());
  else if (act === 'delete') void deleteList(ids).then(() => clearPicks());
  else if (act === 'cat') openCategoryMenu(ids, { anchor }, () => clearPicks());
}

/** The right-click menu of a row. */
export function openRowMenu(r: Reminder, x: number, y: number): void {
  const layer = queryOne('#menu');
  if (!layer) return;
  if (S.picked.has(r.id) && S.picked.size > 1) {
    const ids = [...S.picked];
    const all = ids.map(byId).filter((v): v is Reminder => !!v);
    const items: Array<MenuItem | 'sep'> = [
      ...(all.every((v) => v.done) ? [] : [{ label: `完成 ${ids.length} 条`, icon: ic('check'), data: { m: 'done' } }]),
      { label: '换分类', icon: ic('folder'), data: { m: 'cat' } },
      'sep',
      { label: `删除 ${ids.length} 条`, icon: ic('trash-2'), danger: true, data: { m: 'delete' } },
    ];
    openMenu(layer, items, { x, y }, (item) => {
      const m = item.dataset['m'];
      if (m === 'done') void completeList(ids).then(() => clearPicks());
      else if (m === 'delete') void deleteList(ids).then(() => clearPicks());
      else if (m === 'cat') openCategoryMenu(ids, { x, y }, () => clearPicks());
    });
    return;
  }
  clearPicks();
  const running = isTimerRunning(r);
  const items: Array<MenuItem | 'sep'> = [
    { label: r.done ? '改成没做' : '完成', icon: ic('check'), data: { m: 'done' } },
    { label: '开始做', icon: ic('play'), disabled: r.done || running, data: { m: 'start' } },
    { label: '推迟到…', icon: ic('alarm-clock'), disabled: r.done || isUndated(r), ...(isUndated(r) ? { hint: '没定时间' } : {}), data: { m: 'snooze' } },
    { label: '编辑', icon: ic('pencil'), data: { m: 'edit' } },
    'sep',
    { label: '换分类', icon: ic('folder'), data: { m: 'cat' } },
    ...(r.note_uid ? [] : [{ label: '转成笔记', icon: ic('file-text'), data: { m: 'note' } }]),
    'sep',
    { label: '删除', icon: ic('trash-2'), danger: true, data: { m: 'delete' } },
  ];
  openMenu(layer, items, { x, y }, (item) => {
    switch (item.dataset['m']) {
      case 'done':
        if (r.done) void undoOne(r);
        else void completeOne(r.id);
        break;
      case 'start':
        void startOne(r);
        break;
      case 'snooze':
        openSnoozeMenu(r, { x, y });
        break;
      case 'edit':
        hooks.openEdit({ ...r });
        break;
      case 'cat':
        openCategoryMenu([r.id], { x, y });
        break;
      case 'note':
        void convertOne(r);
        break;
      case 'delete':
        void deleteOne(r.id);
        break;
    }
  });
}

/** Clicks on reminder rows of a container (the today list, the reminder groups). */
export function bindRows(root: HTMLElement): void {
  root.addEventListener('click', (e) => {
    const target = e.target as HTMLElement;
    const row = target.closest<HTMLElement>('.it[data-rid]');
    if (!row) return;
    const r = byId(Number(row.dataset['rid']));
    if (!r) return;
    const chk = target.closest<HTMLElement>('[data-chk]');
    if (chk) {
      if (chk.dataset['done'] === '1') void undoOne(r);
      else void completeOne(r.id, chk.classList.contains('task') ? chk : undefined);
      return;
    }
    const act = target.closest<HTMLElement>('[data-act]')?.dataset['act'];
    if (act === 'edit') return hooks.openEdit({ ...r });
    if (act === 'snooze') return openSnoozeMenu(r, { anchor: target.closest('[data-act]')! });
    if (act === 'delete') return void deleteOne(r.id);
    if (act === 'drop') return void dropOne(r);
    if (e.ctrlKey || e.metaKey || e.shiftKey) {
      e.preventDefault();
      pickRow(r.id, e.shiftKey);
      return;
    }
    clearPicks();
    S.anchor = r.id;
    if (e.detail >= 2) hooks.openEdit({ ...r });
    else hooks.openView(r);
  });
  root.addEventListener('keydown', (e) => {
    const row = (e.target as HTMLElement).closest<HTMLElement>('.it[data-rid]');
    if (!row || e.target !== row) return;
    const r = byId(Number(row.dataset['rid']));
    if (!r) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      hooks.openView(r);
    } else if (e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10')) {
      e.preventDefault();
      const box = row.getBoundingClientRect();
      openRowMenu(r, box.left + 24, box.bottom);
    }
  });
  root.addEventListener('contextmenu', (e) => {
    const target = e.target as HTMLElement;
    if (target.closest('input, textarea, #drawer')) return;
    const row = target.closest<HTMLElement>('.it[data-rid]');
    const r = row ? byId(Number(row.dataset['rid'])) : undefined;
    if (!r) return;
    e.preventDefault();
    openRowMenu(r, e.clientX, e.clientY);
  });
}

/** Redraws every running-timer text. */
export function tickRunning(): void {
  for (const el of document.querySelectorAll<HTMLElement>('[data-run]')) {
    el.textContent = `正在做 ${runningText({ started_at: el.dataset['run'] ?? '' } as Reminder, Date.now())}`;
  }
}
