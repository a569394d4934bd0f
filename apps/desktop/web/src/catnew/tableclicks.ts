// The clicks, filter typing and form keys of the table views in a rendered note: each changes the table's
// remembered view and draws the note again, and the row forms write their rows into the note's body.
import { defaultSummary, putTableBack, tablesIn } from '../md';
import { openGridEditor, type GridEditorHandle } from '../tidyask';
import { SUMMARY_MAX, deleteRow, duplicateRow, saveRow, setTableView, tableView, toggleSummary, type ViewName } from './tables';

/** What a page hands the table actions: its note and how to draw, save and tell. */
export interface TableContext {
  /** The note's uid, the key of its remembered table views. */
  uid: string;
  /** The note's current body text. */
  body: () => string;
  /** Draws the rendered note again. */
  render: () => void;
  /** Replaces the note's body (for instance in the editor, which then saves it). */
  save: (text: string) => void;
  toast: (message: string) => void;
  /** Where the rendered note lives, to find its filter input again after drawing; the document when missing. */
  root?: () => ParentNode;
}

const num = (el: Element, attr: string): number => Number(el.getAttribute(attr));

function tableOf(el: Element): number {
  return num(el.closest('[data-tblock]') ?? el, 'data-tblock');
}

/** Closes every open table menu of the note; whether one was open. */
function closeMenus(ctx: TableContext): boolean {
  let closed = false;
  tablesIn(ctx.body()).forEach((_, t) => {
    if (tableView(ctx.uid, t).menu) {
      setTableView(ctx.uid, t, { menu: null });
      closed = true;
    }
  });
  return closed;
}

function formValues(form: Element | null): string[] {
  if (!form) return [];
  return [...form.querySelectorAll<HTMLTextAreaElement>('textarea[data-tf]')]
    .sort((a, b) => num(a, 'data-tf') - num(b, 'data-tf'))
    .map((area) => area.value);
}

function rowAction(action: string, t: number, i: number, button: Element, ctx: TableContext): void {
  const table = tablesIn(ctx.body())[t];
  if (!table) return;
  const rows = table.rows.length;
  const state = tableView(ctx.uid, t);
  switch (action) {
    case 'edit':
      setTableView(ctx.uid, t, { editing: i, draft: null, delArm: false });
      break;
    case 'cancel':
      setTableView(ctx.uid, t, { editing: null, draft: null, delArm: false });
      break;
    case 'add':
      setTableView(ctx.uid, t, { editing: rows, draft: null, delArm: false });
      break;
    case 'save': {
      const values = formValues(button.closest('.tform'));
      if (values.every((v) => v.trim() === '')) {
        ctx.toast('还什么都没填');
        return;
      }
      const open = state.open.includes(i) ? state.open : [...state.open, i];
      setTableView(ctx.uid, t, { editing: null, draft: null, delArm: false, open });
      ctx.save(saveRow(ctx.body(), t, i, values));
      ctx.toast(i >= rows ? '加好了' : '已保存');
      break;
    }
    case 'dup': {
      const copy = duplicateRow(ctx.body(), t, i);
      if (copy.cells.length === 0) return;
      setTableView(ctx.uid, t, { open: [i + 1], editing: i + 1, draft: copy.cells, delArm: false });
      ctx.save(copy.body);
      break;
    }
    case 'del':
      if (!state.delArm) {
        setTableView(ctx.uid, t, { delArm: true });
        break;
      }
      setTableView(ctx.uid, t, { open: [], editing: null, draft: null, delArm: false });
      ctx.save(deleteRow(ctx.body(), t, i));
      ctx.toast('删掉了这一行');
      break;
    default:
      return;
  }
  ctx.render();
}

/** A click in a rendered note's tables; whether it was the tables' (any other click is left to the caller). */
export function tableClick(target: Element, ctx: TableContext): boolean {
  const inMenu = target.closest('.tmenu, [data-tmenu]') !== null;
  const closed = !inMenu && closeMenus(ctx);
  const done = (): boolean => {
    ctx.render();
    return true;
  };
  const view = target.closest('[data-tview]');
  if (view) {
    setTableView(ctx.uid, num(view, 'data-tview'), { view: view.getAttribute('data-v') as ViewName, menu: null });
    return done();
  }
  const menuButton = target.closest('[data-tmenu]');
  if (menuButton) {
    const t = num(menuButton, 'data-tmenu');
    const m = menuButton.getAttribute('data-m') === 'sum' ? 'sum' : 'group';
    setTableView(ctx.uid, t, { menu: tableView(ctx.uid, t).menu === m ? null : m });
    return done();
  }
  const group = target.closest('[data-tgroup]');
  if (group) {
    const k = group.getAttribute('data-k') ?? '';
    setTableView(ctx.uid, tableOf(group), { group: k === '' ? null : Number(k), menu: null, closed: [] });
    return done();
  }
  const sum = target.closest('[data-tsum]');
  if (sum) {
    const t = tableOf(sum);
    const table = tablesIn(ctx.body())[t];
    const next = toggleSummary(tableView(ctx.uid, t).sum, num(sum, 'data-k'), defaultSummary(table?.titles ?? []));
    if (next.full) ctx.toast(`最多 ${SUMMARY_MAX} 列`);
    else setTableView(ctx.uid, t, { sum: next.sum });
    return done();
  }
  const rowHead = target.closest('[data-trow]');
  if (rowHead) {
    const t = num(rowHead, 'data-trow');
    const i = num(rowHead, 'data-i');
    const state = tableView(ctx.uid, t);
    if (state.editing === i) setTableView(ctx.uid, t, { editing: null, draft: null, delArm: false, open: state.open.filter((r) => r !== i) });
    else setTableView(ctx.uid, t, { open: state.open.includes(i) ? state.open.filter((r) => r !== i) : [...state.open, i] });
    return done();
  }
  const groupHead = target.closest('[data-tgh]');
  if (groupHead) {
    const t = num(groupHead, 'data-tgh');
    const name = groupHead.getAttribute('data-g') ?? '';
    const shut = tableView(ctx.uid, t).closed;
    setTableView(ctx.uid, t, { closed: shut.includes(name) ? shut.filter((g) => g !== name) : [...shut, name] });
    return done();
  }
  const more = target.closest('[data-tmore]');
  if (more) {
    const t = num(more, 'data-tmore');
    setTableView(ctx.uid, t, { more: [...tableView(ctx.uid, t).more, more.getAttribute('data-key') ?? ''] });
    return done();
  }
  const act = target.closest('[data-tact]');
  if (act) {
    rowAction(act.getAttribute('data-tact') ?? '', num(act, 'data-t'), num(act, 'data-i'), act, ctx);
    return true;
  }
  if (closed) ctx.render();
  return false;
}

/** Typing in a table's filter: the filter takes the input's text and the new input keeps the caret. */
export function tableFilterInput(target: Element, ctx: TableContext): boolean {
  if (!(target instanceof HTMLInputElement) || !target.hasAttribute('data-tq')) return false;
  const t = num(target, 'data-tq');
  const caret = target.selectionStart ?? target.value.length;
  setTableView(ctx.uid, t, { q: target.value });
  ctx.render();
  const again = (ctx.root?.() ?? document).querySelector<HTMLInputElement>(`input[data-tq="${t}"]`);
  if (again) {
    again.focus();
    again.setSelectionRange(caret, caret);
  }
  return true;
}

/** Ctrl+Enter saves a row form and Escape cancels it; the key goes no further. */
export function tableFormKeys(event: KeyboardEvent, ctx: TableContext): boolean {
  const form = event.target instanceof Element ? event.target.closest('.tform') : null;
  if (!form) return false;
  const action = event.key === 'Escape' ? 'cancel' : event.key === 'Enter' && event.ctrlKey ? 'save' : '';
  if (action === '') return false;
  event.preventDefault();
  event.stopPropagation();
  rowAction(action, num(form, 'data-tform'), num(form, 'data-i'), form.querySelector('[data-tact]') ?? form, ctx);
  return true;
}

/** Keeps what the open row forms hold, so that drawing the note again does not lose it. */
export function keepTableDrafts(preview: ParentNode, uid: string): void {
  for (const form of preview.querySelectorAll('.tform')) {
    setTableView(uid, num(form, 'data-tform'), { draft: formValues(form) });
  }
}

/**
 * Opens the grid editor on table `index` of the note (its "格子编辑" button) and writes the result back into the
 * body; a table changed elsewhere meanwhile is left alone and the toast says so. Null when there is no such table.
 */
export function openTableGrid(index: number, ctx: TableContext): GridEditorHandle | null {
  const table = tablesIn(ctx.body())[index];
  if (!table) return null;
  const oldLines = ctx.body().split(/\r?\n/).slice(table.line, table.line + table.count);
  return openGridEditor(oldLines, (newLines) => {
    const back = putTableBack(ctx.body(), table.line, oldLines, newLines);
    if (!back.ok) {
      ctx.toast(back.error);
      return;
    }
    ctx.save(back.text);
    ctx.render();
  });
}
