// The grid editor: a dialog over the page that shows a Markdown table as editable cells, with row and column
// operations, sorting, alignment, undo, and pasting a block of cells from a spreadsheet or a web page.
import { GridModel, gridFromClipboard, type GridResult } from '../md';
import { escapeHtml } from '../util';

/** How long a message replaces the footer's key help. */
export const GRID_MESSAGE_MS = 2600;
/** How long a first cancel with changes waits for the second. */
export const GRID_CANCEL_MS = 3000;

const HELP = 'Tab 下一格 · 回车到下一行 · Shift + 回车在格子里换行 · 可以从 Excel 粘贴一片格子 · Ctrl + Enter 完成 · Esc 取消';
const CANCEL_ASK = '改过的内容会丢掉，再按一次 Esc 或「取消」确认';

type Op =
  | 'row-above' | 'row-below' | 'row-up' | 'row-down' | 'row-del'
  | 'col-left' | 'col-right' | 'col-back' | 'col-fwd' | 'col-del'
  | 'sort-up' | 'sort-down' | 'align-l' | 'align-c' | 'align-r';

const GROUPS: ReadonlyArray<[string, ReadonlyArray<[Op, string, string]>]> = [
  ['行', [['row-above', '上面插一行', ''], ['row-below', '下面插一行', ''], ['row-up', '上移', 'Alt + ↑'], ['row-down', '下移', 'Alt + ↓'], ['row-del', '删除', '']]],
  ['列', [['col-left', '左边插一列', ''], ['col-right', '右边插一列', ''], ['col-back', '左移', 'Alt + ←'], ['col-fwd', '右移', 'Alt + →'], ['col-del', '删除', '']]],
  ['按这列', [['sort-up', '升序', ''], ['sort-down', '降序', '']]],
  ['对齐', [['align-l', '左', ''], ['align-c', '中', ''], ['align-r', '右', '']]],
];

const ALIGN_STYLE = { l: 'left', c: 'center', r: 'right', '': 'left' } as const;

/** The open grid editor, if any. */
export interface GridEditorHandle {
  /** Closes without saving. */
  close: () => void;
  readonly layer: HTMLElement;
}

/**
 * Shows the grid editor on a table's lines. `done` receives the new lines when the user finishes with a change;
 * finishing without a change or cancelling closes without calling it. Page thread only.
 */
export function openGridEditor(lines: readonly string[], done: (lines: string[]) => void): GridEditorHandle {
  const model = new GridModel(lines);
  const layer = document.createElement('div');
  layer.className = 'glayer';
  layer.innerHTML =
    '<div class="gbox" role="dialog" aria-modal="true" aria-label="编辑表格">' +
    '<div class="ghead"><h3>编辑表格</h3><span class="gsize"></span><span class="gsp"></span>' +
    '<button type="button" class="btn sm ghost" data-g="undo" title="撤销（Ctrl + Z）">撤销</button>' +
    '<button type="button" class="btn sm ghost" data-g="redo" title="重做（Ctrl + Y）">重做</button>' +
    '<button type="button" class="btn sm" data-g="cancel" title="Esc">取消</button>' +
    '<button type="button" class="btn sm primary" data-g="finish" title="Ctrl + Enter">完成</button></div>' +
    '<div class="gtools">' +
    GROUPS.map(
      ([label, ops]) =>
        `<span class="ggroup" data-group="${label}"><span class="glabel">${label}</span>` +
        ops.map(([op, text, key]) => `<button type="button" class="btn sm ghost" data-op="${op}"${key ? ` title="${key}"` : ''}>${text}</button>`).join('') +
        '</span>',
    ).join('') +
    '</div><div class="gwrap"><table class="gtable"></table></div><div class="gfoot"></div></div>';
  document.body.append(layer);
  const box = layer.querySelector<HTMLElement>('.gbox')!;
  const table = layer.querySelector<HTMLTableElement>('.gtable')!;
  const foot = layer.querySelector<HTMLElement>('.gfoot')!;
  let messageTimer = 0;
  let cancelArmedUntil = 0;
  let closed = false;

  const say = (message: string): void => {
    foot.textContent = message;
    foot.classList.add('msg');
    window.clearTimeout(messageTimer);
    messageTimer = window.setTimeout(() => {
      foot.textContent = HELP;
      foot.classList.remove('msg');
    }, GRID_MESSAGE_MS);
  };

  const cellAt = (r: number, c: number): HTMLTextAreaElement | null =>
    table.querySelector<HTMLTextAreaElement>(`textarea[data-r="${r}"][data-c="${c}"]`);

  const draw = (caretAtStart = false): void => {
    const { cells, align } = model.grid;
    table.innerHTML = cells
      .map((row, r) => {
        const label = r === 0 ? '表头' : String(r);
        const tds = row
          .map((cell, c) => {
            const lines = Math.max(1, cell.split('\n').length);
            const tag = r === 0 ? 'th' : 'td';
            return `<${tag}><textarea rows="${lines}" data-r="${r}" data-c="${c}" style="text-align:${ALIGN_STYLE[align[c]!]}">${escapeHtml(cell)}</textarea></${tag}>`;
          })
          .join('');
        return `<tr${r === 0 ? ' class="ghdr"' : ''}><th class="grl">${label}</th>${tds}</tr>`;
      })
      .join('');
    layer.querySelector('.gsize')!.textContent = `${model.columns} 列 · ${model.rows - 1} 行`;
    layer.querySelector<HTMLButtonElement>('[data-g="undo"]')!.disabled = !model.canUndo;
    layer.querySelector<HTMLButtonElement>('[data-g="redo"]')!.disabled = !model.canRedo;
    for (const a of ['l', 'c', 'r'] as const) {
      layer.querySelector(`[data-op="align-${a}"]`)!.setAttribute('aria-pressed', String(model.grid.align[model.col] === a));
    }
    const target = cellAt(model.row, model.col);
    if (target) {
      target.focus();
      const at = caretAtStart ? 0 : target.value.length;
      target.setSelectionRange(at, at);
    }
  };

  /** Keeps the text typed into the cells as one step. */
  const commit = (): void => {
    for (const area of table.querySelectorAll<HTMLTextAreaElement>('textarea')) {
      const r = Number(area.dataset.r);
      const c = Number(area.dataset.c);
      if (model.grid.cells[r]?.[c] !== area.value) model.setCell(r, c, area.value);
    }
  };

  const show = (result: GridResult, caretAtStart = false): void => {
    if (result.message) say(result.message);
    draw(caretAtStart);
  };

  const close = (): void => {
    if (closed) return;
    closed = true;
    window.clearTimeout(messageTimer);
    layer.remove();
  };

  const cancel = (): void => {
    commit();
    if (!model.changed || Date.now() < cancelArmedUntil) {
      close();
      return;
    }
    cancelArmedUntil = Date.now() + GRID_CANCEL_MS;
    say(CANCEL_ASK);
  };

  const finish = (): void => {
    commit();
    const out = model.finish();
    close();
    if (out) done(out);
  };

  const run = (op: Op): void => {
    commit();
    const ops: Record<Op, () => GridResult> = {
      'row-above': () => model.insertRowAbove(),
      'row-below': () => model.insertRowBelow(),
      'row-up': () => model.moveRow(-1),
      'row-down': () => model.moveRow(1),
      'row-del': () => model.deleteRow(),
      'col-left': () => model.insertColumn(-1),
      'col-right': () => model.insertColumn(1),
      'col-back': () => model.moveColumn(-1),
      'col-fwd': () => model.moveColumn(1),
      'col-del': () => model.deleteColumn(),
      'sort-up': () => model.sort(false),
      'sort-down': () => model.sort(true),
      'align-l': () => model.setAlign('l'),
      'align-c': () => model.setAlign('c'),
      'align-r': () => model.setAlign('r'),
    };
    show(ops[op]());
  };

  /** Moves to the next (1) or previous (−1) cell, wrapping across rows; past the last row a row is added. */
  const step = (by: 1 | -1): void => {
    commit();
    let r = model.row;
    let c = model.col + by;
    if (c >= model.columns) [r, c] = [r + 1, 0];
    if (c < 0) [r, c] = [r - 1, model.columns - 1];
    if (r < 0) return;
    if (r >= model.rows) {
      show(model.appendRow(), true);
      return;
    }
    model.focus(r, c);
    draw(by > 0);
  };

  const moveRowTo = (r: number): void => {
    if (r < 0 || r >= model.rows) return;
    commit();
    model.focus(r, model.col);
    draw();
  };

  layer.addEventListener('mousedown', (e) => {
    if (!box.contains(e.target as Node)) {
      e.preventDefault();
      cancel();
    }
  });
  layer.addEventListener('focusin', (e) => {
    const area = e.target;
    if (area instanceof HTMLTextAreaElement && area.dataset.r !== undefined) model.focus(Number(area.dataset.r), Number(area.dataset.c));
  });
  layer.addEventListener('focusout', (e) => {
    if (e.target instanceof HTMLTextAreaElement) commit();
  });
  layer.addEventListener('input', (e) => {
    if (e.target instanceof HTMLTextAreaElement) e.target.rows = Math.max(1, e.target.value.split('\n').length);
  });
  layer.addEventListener('click', (e) => {
    const button = (e.target as Element).closest('button');
    if (!button || !box.contains(button)) return;
    const g = button.getAttribute('data-g');
    if (g === 'undo') commit(), show(model.undo());
    else if (g === 'redo') commit(), show(model.redo());
    else if (g === 'cancel') cancel();
    else if (g === 'finish') finish();
    else if (button.hasAttribute('data-op')) run(button.getAttribute('data-op') as Op);
  });
  layer.addEventListener('paste', (e) => {
    const area = e.target;
    if (!(area instanceof HTMLTextAreaElement)) return;
    const block = gridFromClipboard(e);
    if (!block) return;
    e.preventDefault();
    commit();
    model.focus(Number(area.dataset.r), Number(area.dataset.c));
    show(model.paste(block));
  });
  layer.addEventListener(
    'keydown',
    (e) => {
      const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
      const handled = ((): boolean => {
        if (key === 'Escape') return cancel(), true;
        if (key === 'Enter' && (e.ctrlKey || e.metaKey)) return finish(), true;
        if ((e.ctrlKey || e.metaKey) && key === 'z' && !e.shiftKey) return commit(), show(model.undo()), true;
        if ((e.ctrlKey || e.metaKey) && (key === 'y' || (key === 'z' && e.shiftKey))) return commit(), show(model.redo()), true;
        const area = e.target;
        if (!(area instanceof HTMLTextAreaElement) || area.dataset.r === undefined) return false;
        const singleLine = !area.value.includes('\n');
        if (e.altKey) {
          const moves: Record<string, Op> = { ArrowUp: 'row-up', ArrowDown: 'row-down', ArrowLeft: 'col-back', ArrowRight: 'col-fwd' };
          const op = moves[key];
          return op ? (run(op), true) : false;
        }
        if (key === 'Tab') return step(e.shiftKey ? -1 : 1), true;
        if (key === 'Enter' && !e.shiftKey) return moveRowTo(model.row + 1), true;
        if (key === 'ArrowUp' && singleLine) return moveRowTo(model.row - 1), true;
        if (key === 'ArrowDown' && singleLine) return moveRowTo(model.row + 1), true;
        const collapsed = area.selectionStart === area.selectionEnd;
        if (key === 'ArrowLeft' && collapsed && area.selectionStart === 0 && (model.row > 0 || model.col > 0)) return step(-1), true;
        if (key === 'ArrowRight' && collapsed && area.selectionEnd === area.value.length) {
          if (model.row === model.rows - 1 && model.col === model.columns - 1) return false;
          return step(1), true;
        }
        return false;
      })();
      if (handled) {
        e.preventDefault();
        e.stopPropagation();
      }
    },
    true,
  );

  foot.textContent = HELP;
  draw();
  return { close, layer };
}
