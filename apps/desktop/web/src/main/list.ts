// The reminders view: the three modes (还没做的, 周期, 做完的), the category filter, the groups, the undated
// group that folds, and the one-time tip about pictures moved back to their reminders.
import {
  appApi, bannerHtml, buttonHtml, emptyHtml, escapeHtml, findTag, iconSvg, isUndated, mascotOn, newReminder, queryOne,
  tagStyle, type Reminder,
} from '../util';
import { drawMascot } from '../mascot';
import { cycleGroups, doneGroups, filtered, todoGroups, type Group } from './groups';
import { bindRows, drawPicks, rowHtml, selectionAction } from './rows';
import { S, hooks } from './state';

const SHUT_KEY = 'undated_shut';

const MODES: ReadonlyArray<[string, string]> = [
  ['todo', '还没做的'],
  ['cycle', '周期'],
  ['done', '做完的'],
];

function section(): HTMLElement | null {
  return queryOne('.pg[data-view="reminders"]');
}

/** Builds the view's frame once. */
export function buildList(): void {
  const pg = section();
  if (!pg) return;
  pg.innerHTML =
    `<header class="vh"><div class="vt"><h3>待办</h3><span id="rem-tag"></span><span id="rem-sub" class="sub"></span></div>` +
    `<div id="rmode" class="seg" role="group" aria-label="显示哪些">${MODES.map(
      ([v, t]) => `<button type="button" data-rmode="${v}" aria-pressed="false">${t}</button>`,
    ).join('')}</div>` +
    buttonHtml('新建待办', { kind: 'pri', id: 'new-rem', icon: iconSvg('plus', 's14') }) +
    `</header><div id="rem-sel" class="selbar" hidden></div><div id="rem-tip" hidden></div><div class="vb"><div id="rem-groups"></div></div>`;
  const groups = pg.querySelector<HTMLElement>('#rem-groups')!;
  bindRows(groups);
  pg.addEventListener('click', (e) => {
    const t = e.target as HTMLElement;
    const mode = t.closest<HTMLElement>('[data-rmode]')?.dataset['rmode'];
    if (mode === 'todo' || mode === 'cycle' || mode === 'done') {
      S.rMode = mode;
      drawList();
      return;
    }
    if (t.closest('#new-rem')) {
      hooks.openEdit(newFor(S.rTag));
      return;
    }
    if (t.closest('#rem-tag [data-clear]')) {
      S.rTag = null;
      drawList();
      hooks.renderSidebar();
      return;
    }
    if (t.closest('#grp-undated .fold')) {
      if (localStorage.getItem(SHUT_KEY) === '1') localStorage.removeItem(SHUT_KEY);
      else localStorage.setItem(SHUT_KEY, '1');
      drawList();
      return;
    }
    const sel = t.closest<HTMLElement>('[data-sel]');
    if (sel) selectionAction(sel.dataset['sel'] ?? '', sel);
    if (t.closest('#rem-tip [data-tipok]')) {
      const tip = queryOne('#rem-tip');
      if (tip) tip.hidden = true;
      appApi.todoPicsTipClear().catch(() => undefined);
    }
  });
}

/** A new reminder for the edit drawer, in the category given. */
function newFor(tag: string | null): Reminder {
  return newReminder({ tag: tag === 'cycle' ? null : tag, pics: [] });
}

function groupHtml(g: Group, o: { loose?: boolean; count?: boolean } = {}): string {
  const late = g.key === 'late';
  return (
    `<section class="grp${late ? ' late' : ''}" data-grp="${g.key}"><h4>${late ? iconSvg('circle-alert', 's14') : ''}` +
    `${escapeHtml(g.name)}${o.count === false ? '' : ` · ${g.rows.length}`}</h4>` +
    `${g.rows.map((r) => rowHtml(r, { loose: o.loose ?? false, late })).join('')}</section>`
  );
}

/** The undated group with its fold button. */
export function undatedHtml(rows: readonly Reminder[], limit = Infinity, inToday = false): string {
  const shut = !inToday && localStorage.getItem(SHUT_KEY) === '1';
  const shown = rows.slice(0, limit);
  const more = rows.length - shown.length;
  const head = inToday
    ? `<h4>没定时间 · ${rows.length}</h4>`
    : `<h4><button type="button" class="fold" aria-expanded="${!shut}">${iconSvg(shut ? 'chevron-right' : 'chevron-down', 's14')}没定时间 · ${rows.length}</button></h4>`;
  return (
    `<section class="grp" ${inToday ? 'data-grp="undated"' : 'id="grp-undated"'}>${head}` +
    `${shut ? '' : shown.map((r) => rowHtml(r)).join('')}` +
    `${more > 0 ? `<button type="button" class="more" data-more-undated>还有 ${more} 件待办</button>` : ''}</section>`
  );
}

/** Notes the ids new since the last drawing (`open`: the ids not done now); a new undated one unfolds the undated group. */
export function noteFresh(open: Set<number>): void {
  if (S.seen) {
    S.fresh = new Set([...open].filter((id) => !S.seen!.has(id)));
    if (S.reminders.some((r) => S.fresh.has(r.id) && isUndated(r))) localStorage.removeItem(SHUT_KEY);
  } else S.fresh = new Set();
  S.seen = open;
}

export function drawList(): void {
  const pg = section();
  if (!pg) return;
  const now = new Date();
  if (S.rTag !== null && S.rTag !== 'cycle' && !findTag(S.rTag)) S.rTag = null;
  const list = filtered(S.reminders, S.rTag);
  const tagBox = pg.querySelector<HTMLElement>('#rem-tag')!;
  const tag = S.rTag === null ? null : findTag(S.rTag);
  tagBox.innerHTML = tag
    ? `<button type="button" class="tag" style="${tagStyle(tag.color)}" data-clear title="看全部分类"><i class="sq"></i>${escapeHtml(tag.name)}${iconSvg('x', 's12')}</button>`
    : '';
  const open = list.filter((r) => !r.done).length;
  pg.querySelector<HTMLElement>('#rem-sub')!.textContent = open ? `${open} 条还没做` : '';
  for (const b of pg.querySelectorAll<HTMLElement>('[data-rmode]')) {
    const on = b.dataset['rmode'] === S.rMode;
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', String(on));
  }
  const box = pg.querySelector<HTMLElement>('#rem-groups')!;
  let html = '';
  if (S.rMode === 'done') {
    const groups = doneGroups(list, now);
    html = groups.length ? groups.map((g) => groupHtml(g)).join('') : emptyHtml('还没有做完的待办', '做完一件，点前面的圆圈');
  } else if (S.rMode === 'cycle') {
    const groups = cycleGroups(list);
    html = groups.length
      ? groups.map((g) => groupHtml(g, { loose: true })).join('')
      : emptyHtml('还没有周期的待办', '写一句「每周五下午 5 点交周报」就是一条');
  } else {
    const { groups, undated } = todoGroups(list, now);
    html = groups.map((g) => groupHtml(g)).join('') + (undated.length ? undatedHtml(undated) : '');
    if (!groups.length && !undated.length) {
      html =
        S.rTag !== null
          ? emptyHtml('这个分类里没有还没做的待办')
          : emptyHtml(mascotOn() ? '一件待办都没有呀' : '还没有待办', '点右上角「新建待办」，或者在「今天」页随手记一句');
    }
  }
  box.innerHTML = html;
  for (const slot of box.querySelectorAll<HTMLElement>('.empty .cat')) drawMascot(slot, 'sleep', true);
  drawPicks();
  flashFresh();
}

/** Gives new rows the flash again and scrolls the first visible one into view. */
export function flashFresh(): void {
  let first: HTMLElement | null = null;
  for (const id of S.fresh) {
    for (const row of document.querySelectorAll<HTMLElement>(`.it[data-rid="${id}"]`)) {
      row.classList.remove('flash');
      void row.offsetWidth;
      row.classList.add('flash');
      if (!first && row.offsetParent) first = row;
    }
  }
  first?.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
}

/** Shows the undated group of the list. */
export function showUndated(): void {
  S.rMode = 'todo';
  S.rTag = null;
  localStorage.removeItem(SHUT_KEY);
  hooks.go('reminders');
  requestAnimationFrame(() => queryOne('#grp-undated')?.scrollIntoView({ block: 'start', behavior: 'smooth' }));
}

/** The tip about pictures moved back to their reminders, asked once at start. */
export function loadTip(): void {
  appApi.todoPicsTip().then(
    (n) => {
      const tip = queryOne('#rem-tip');
      if (!tip || !n) return;
      tip.hidden = false;
      tip.innerHTML = bannerHtml('info', {
        text: `升级后，「提醒附图」里 ${n} 篇笔记的图片搬回了各自的待办上，这些笔记进了回收站。`,
        icon: iconSvg('info', 's16'),
        actions: buttonHtml('知道了', { size: 'sm', data: { tipok: 1 } }),
      });
    },
    () => undefined,
  );
}

