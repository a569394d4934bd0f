// The trash view: what was deleted, grouped into today and earlier, with the days left before it is purged; each
// entry can be restored or purged, and the whole trash emptied.
import { mascotFigure } from '../mascot';
import {
  NO_TIME, appApi, buttonHtml, confirmDialog, escapeHtml, iconSvg, mascotOn, queryOne, secondClick,
} from '../util';
import { daysLeftText } from './datatexts';
import { S, hooks, toast, tryToast } from './state';
import { shortTime } from './times';

/** One entry of the trash as the view lists it. */
export interface TrashEntry {
  kind: 'reminder' | 'note' | 'otp';
  id: number;
  title: string;
  sub: string;
  deleted: string;
}

/** The trash's entries, newest deletion first. */
export function trashEntries(trash: typeof S.trash, now: Date): TrashEntry[] {
  const out: TrashEntry[] = [
    ...trash.reminders.map((r) => ({
      kind: 'reminder' as const,
      id: r.id,
      title: r.title,
      sub: r.due_at === NO_TIME || !r.due_at ? '待办 · 没定时间' : `待办 · 原定 ${shortTime(r.due_at, now, true)}`,
      deleted: r.deleted_at ?? '',
    })),
    ...trash.notes.map((n) => ({ kind: 'note' as const, id: n.id, title: n.title || '空白笔记', sub: '笔记', deleted: n.deleted_at ?? '' })),
    ...(trash.otps as { id: number; name: string; acct: string; deleted_at: string }[]).map((o) => ({
      kind: 'otp' as const,
      id: o.id,
      title: o.name,
      sub: o.acct ? `2FA · ${o.acct}` : '2FA',
      deleted: o.deleted_at,
    })),
  ];
  return out.sort((a, b) => (a.deleted < b.deleted ? 1 : a.deleted > b.deleted ? -1 : 0));
}

const ICONS = { reminder: 'bell', note: 'file-text', otp: 'shield' } as const;
const RESTORED = { reminder: '恢复好了，回到待办里了', note: '恢复好了，回到笔记本里了', otp: '恢复好了，回到 2FA 里了' } as const;

function pg(): HTMLElement | null {
  return queryOne('.pg[data-view="trash"]');
}

function entryHtml(e: TrashEntry, now: Date): string {
  return (
    `<div class="it trow" data-kind="${e.kind}" data-id="${e.id}">${iconSvg(ICONS[e.kind], 's16')}` +
    `<div class="t"><span class="tt">${escapeHtml(e.title)}</span><small>${escapeHtml(e.sub)}</small></div>` +
    `<span class="left">${escapeHtml(daysLeftText(e.deleted, now))}</span>` +
    buttonHtml('恢复', { size: 'sm', data: { tact: 'restore' } }) +
    buttonHtml('彻底删除', { size: 'sm', kind: 'danger', data: { tact: 'purge' } }) +
    '</div>'
  );
}

/** Draws the trash view from the page's trash lists. */
export function drawTrash(): void {
  const list = queryOne('#trash-list');
  if (!list) return;
  const now = new Date();
  const entries = trashEntries(S.trash, now);
  const empty = queryOne<HTMLButtonElement>('#trash-empty');
  if (empty) empty.disabled = entries.length === 0;
  if (!entries.length) {
    list.innerHTML = mascotOn()
      ? `<div class="empty"><span class="cat mascot" aria-hidden="true">${mascotFigure('happy')}</span><b>回收站空空的</b></div>`
      : '<div class="empty"><b>回收站是空的</b></div>';
    return;
  }
  const today = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
  const groups: [string, TrashEntry[]][] = [
    ['今天删的', entries.filter((e) => e.deleted.slice(0, 10) === today)],
    ['更早', entries.filter((e) => e.deleted.slice(0, 10) !== today)],
  ];
  list.innerHTML = groups
    .filter(([, g]) => g.length)
    .map(([title, g]) => `<div class="grp"><h4>${title}</h4>${g.map((e) => entryHtml(e, now)).join('')}</div>`)
    .join('');
}

async function act(button: HTMLElement): Promise<void> {
  const rowEl = button.closest<HTMLElement>('.trow');
  if (!rowEl) return;
  const kind = rowEl.dataset['kind'] as TrashEntry['kind'];
  const id = Number(rowEl.dataset['id']);
  const what = button.dataset['tact'];
  if (what === 'purge' && !secondClick(button, '再点一次彻底删除')) return;
  const done = await tryToast(appApi.trashAction(kind, id, what === 'purge' ? 'purge' : 'restore').then(() => true));
  if (!done) return;
  toast(what === 'purge' ? '彻底删除了' : RESTORED[kind]);
  await hooks.reload();
}

async function emptyAll(): Promise<void> {
  const n = trashEntries(S.trash, new Date()).length;
  if (!n) return;
  const ok = await confirmDialog(queryOne('#dlg')!, '清空回收站？', `里面的 ${n} 条会彻底删除，删了就找不回来了。`, '彻底删除');
  if (!ok) return;
  const purged = await tryToast(appApi.emptyTrash());
  if (purged === null) return;
  toast(`彻底删除了 ${purged} 条`);
  await hooks.reload();
}

/** Builds the trash view once at page start. */
export function buildTrash(): void {
  const view = pg();
  if (!view) return;
  view.innerHTML =
    `<header class="vh">${buttonHtml('回到设置', { size: 'sm', kind: 'ghost', iconOnly: true, icon: iconSvg('chevron-left', 's16'), id: 'trash-back' })}` +
    `<div class="vt"><h3>回收站</h3><span class="sub">放满 30 天后自动彻底删除</span></div>` +
    `${buttonHtml('清空回收站', { id: 'trash-empty', kind: 'danger', disabled: true })}</header>` +
    '<div class="vb"><div id="trash-list"></div></div>';
  view.querySelector('#trash-back')?.addEventListener('click', () => hooks.go('settings'));
  view.querySelector('#trash-empty')?.addEventListener('click', () => void emptyAll());
  view.querySelector('#trash-list')?.addEventListener('click', (e) => {
    const b = (e.target as HTMLElement).closest<HTMLElement>('[data-tact]');
    if (b) void act(b);
  });
}
