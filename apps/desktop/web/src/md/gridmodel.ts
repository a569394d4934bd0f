// The grid editor's model: a table's cells with a current cell, the row, column, sort and alignment operations,
// pasting a block of cells, and undo and redo over whole snapshots. No page: the dialog draws it and calls in.
import { readGrid, writeGrid, type Grid, type GridAlign } from './mdtable';

/** What an operation answers: whether the grid changed, and a message to show, if any. */
export interface GridResult {
  changed: boolean;
  message?: string;
}

const NONE: GridResult = { changed: false };

// Made on the first sort: building a Chinese collator loads its tables, which every page importing this module
// would otherwise pay for while it starts.
let collator: Intl.Collator | null = null;
const sortCollator = (): Intl.Collator => (collator ??= new Intl.Collator('zh', { numeric: true, sensitivity: 'base' }));

function clone(grid: Grid): Grid {
  return { cells: grid.cells.map((row) => [...row]), align: [...grid.align] };
}

function same(a: Grid, b: Grid): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

/**
 * A table being edited as a grid. Always: at least one row (the header) and one column, every row as wide as
 * `align`, and the current cell inside the grid. Every change that alters the grid is one undo step; a new step
 * clears the redo list. Used from the page's one thread.
 */
export class GridModel {
  grid: Grid;
  row = 0;
  col = 0;
  private readonly first: Grid;
  private undoList: Grid[] = [];
  private redoList: Grid[] = [];

  constructor(lines: readonly string[]) {
    this.grid = readGrid(lines);
    this.first = clone(this.grid);
    this.row = this.grid.cells.length > 1 ? 1 : 0;
  }

  get rows(): number {
    return this.grid.cells.length;
  }

  get columns(): number {
    return this.grid.align.length;
  }

  /** Whether the grid differs from the table it was opened on. */
  get changed(): boolean {
    return !same(this.grid, this.first);
  }

  get canUndo(): boolean {
    return this.undoList.length > 0;
  }

  get canRedo(): boolean {
    return this.redoList.length > 0;
  }

  /** Moves the current cell, kept inside the grid. */
  focus(row: number, col: number): void {
    this.row = Math.max(0, Math.min(row, this.rows - 1));
    this.col = Math.max(0, Math.min(col, this.columns - 1));
  }

  /** Runs a change as one undo step; a change that alters nothing is no step. */
  private step(change: (g: Grid) => string | void): GridResult {
    const before = clone(this.grid);
    const message = change(this.grid) ?? undefined;
    if (same(before, this.grid)) return message === undefined ? NONE : { changed: false, message };
    this.undoList.push(before);
    this.redoList = [];
    this.focus(this.row, this.col);
    return message === undefined ? { changed: true } : { changed: true, message };
  }

  /** The text typed into a cell, kept as one step. */
  setCell(row: number, col: number, text: string): GridResult {
    if (this.grid.cells[row]?.[col] === undefined || this.grid.cells[row]![col] === text) return NONE;
    return this.step((g) => {
      g.cells[row]![col] = text;
    });
  }

  private emptyRow(): string[] {
    return Array.from({ length: this.columns }, () => '');
  }

  insertRowAbove(): GridResult {
    const at = Math.max(1, this.row);
    return this.step((g) => {
      g.cells.splice(at, 0, this.emptyRow());
      this.row = at;
    });
  }

  insertRowBelow(): GridResult {
    const at = this.row + 1;
    return this.step((g) => {
      g.cells.splice(at, 0, this.emptyRow());
      this.row = at;
    });
  }

  /** Appends an empty row and makes its first cell current (Tab past the last cell). */
  appendRow(): GridResult {
    return this.step((g) => {
      g.cells.push(this.emptyRow());
      this.row = g.cells.length - 1;
      this.col = 0;
    });
  }

  /** Swaps the current data row with its neighbour; the header never moves and nothing moves above row 1. */
  moveRow(by: -1 | 1): GridResult {
    const to = this.row + by;
    if (this.row < 1 || to < 1 || to >= this.rows) return NONE;
    return this.step((g) => {
      [g.cells[this.row], g.cells[to]] = [g.cells[to]!, g.cells[this.row]!];
      this.row = to;
    });
  }

  deleteRow(): GridResult {
    if (this.row === 0) return { changed: false, message: '表头那一行不能删，可以直接改字' };
    return this.step((g) => {
      g.cells.splice(this.row, 1);
    });
  }

  /** An empty column before (−1) or after (1) the current one, which becomes current. */
  insertColumn(side: -1 | 1): GridResult {
    const at = side < 0 ? this.col : this.col + 1;
    return this.step((g) => {
      for (const row of g.cells) row.splice(at, 0, '');
      g.align.splice(at, 0, '');
      this.col = at;
    });
  }

  moveColumn(by: -1 | 1): GridResult {
    const to = this.col + by;
    if (to < 0 || to >= this.columns) return NONE;
    return this.step((g) => {
      for (const row of g.cells) [row[this.col], row[to]] = [row[to]!, row[this.col]!];
      [g.align[this.col], g.align[to]] = [g.align[to]!, g.align[this.col]!];
      this.col = to;
    });
  }

  deleteColumn(): GridResult {
    if (this.columns <= 1) return { changed: false, message: '至少要留一列' };
    return this.step((g) => {
      for (const row of g.cells) row.splice(this.col, 1);
      g.align.splice(this.col, 1);
    });
  }

  /** Sorts the data rows by the current column; empty cells go last in either direction. */
  sort(descending: boolean): GridResult {
    const col = this.col;
    const title = (this.grid.cells[0]![col] ?? '').trim();
    const message = `已按「${title === '' ? `第 ${col + 1} 列` : title}」${descending ? '降序' : '升序'}排好`;
    return this.step((g) => {
      const data = g.cells.slice(1);
      data.sort((a, b) => {
        const x = a[col]!.trim();
        const y = b[col]!.trim();
        if (x === '' || y === '') return (x === '' ? 1 : 0) - (y === '' ? 1 : 0);
        const order = sortCollator().compare(x, y);
        return descending ? -order : order;
      });
      g.cells.splice(1, data.length, ...data);
      return message;
    });
  }

  /** Sets the current column's alignment, or clears it when it already is that one. */
  setAlign(align: Exclude<GridAlign, ''>): GridResult {
    return this.step((g) => {
      g.align[this.col] = g.align[this.col] === align ? '' : align;
    });
  }

  /** Writes a pasted block from the current cell on, adding columns and rows as needed. */
  paste(block: readonly string[][]): GridResult {
    const height = block.length;
    const width = Math.max(0, ...block.map((r) => r.length));
    if (height === 0 || width === 0) return NONE;
    const result = this.step((g) => {
      while (g.align.length < this.col + width) {
        for (const row of g.cells) row.push('');
        g.align.push('');
      }
      while (g.cells.length < this.row + height) g.cells.push(Array.from({ length: g.align.length }, () => ''));
      block.forEach((cells, r) => cells.forEach((cell, c) => (g.cells[this.row + r]![this.col + c] = cell)));
    });
    return { ...result, message: `贴进了 ${height} 行 × ${width} 列` };
  }

  undo(): GridResult {
    return this.travel(this.undoList, this.redoList);
  }

  redo(): GridResult {
    return this.travel(this.redoList, this.undoList);
  }

  /** Steps to the last snapshot of `from`, keeping the present one on `to`. */
  private travel(from: Grid[], to: Grid[]): GridResult {
    const snapshot = from.pop();
    if (!snapshot) return NONE;
    to.push(clone(this.grid));
    this.grid = snapshot;
    this.focus(this.row, this.col);
    return { changed: true };
  }

  /** The finished table's lines, trailing all-blank data rows dropped; null when nothing changed. */
  finish(): string[] | null {
    if (!this.changed) return null;
    const out = clone(this.grid);
    while (out.cells.length > 1 && out.cells[out.cells.length - 1]!.every((c) => c.trim() === '')) out.cells.pop();
    return writeGrid(out);
  }
}
