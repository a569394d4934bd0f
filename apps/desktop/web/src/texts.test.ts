import { describe, expect, it } from 'vitest';
import { CARD_TEXTS, MORNING_TEXTS, WRAP_TEXTS } from './cards';
import { NOTE_TEXTS } from './notes';
import { SOURCES } from './testing/sources';
import { isIconName } from './util/icons';

/** The shared text tables, by the names the page modules use for them. */
const TABLES: Readonly<Record<string, object>> = { CARD_TEXTS, MORNING_TEXTS, WRAP_TEXTS, NOTE_TEXTS };

/** Every plain text of a value of a table, with where it sits: texts in lists and nested records included. */
function plainTexts(value: unknown, where: string): [string, string][] {
  if (typeof value === 'string') return [[where, value]];
  if (Array.isArray(value)) return value.flatMap((item, i) => plainTexts(item, `${where}[${i}]`));
  if (value !== null && typeof value === 'object') {
    return Object.entries(value).flatMap(([key, item]) => plainTexts(item, `${where}.${key}`));
  }
  return [];
}

describe('the shared text tables', () => {
  it('have every text a page module takes from them', () => {
    const uses = new Set<string>();
    for (const text of Object.values(SOURCES)) {
      for (const m of text.matchAll(/\b(CARD_TEXTS|MORNING_TEXTS|WRAP_TEXTS|NOTE_TEXTS)((?:\.[A-Za-z]+)+)/g)) {
        uses.add(`${m[1]}${m[2]}`);
      }
    }
    // The scan sees the modules that use the tables (a scan that finds nothing checks nothing).
    expect(uses.size).toBeGreaterThan(0);
    const missing = [...uses].filter((use) => {
      const [table, ...path] = use.split('.');
      let value: unknown = TABLES[table!];
      for (const key of path) {
        if (typeof value === 'string' || typeof value === 'function') break; // a property of the text itself
        value = value !== null && typeof value === 'object' ? (value as Record<string, unknown>)[key] : undefined;
      }
      if (typeof value === 'function') return false;
      // A slash entry that writes no Markdown shows an empty one.
      const texts = plainTexts(value, use).filter(([where]) => !/^NOTE_TEXTS\.slash\[\d+\]\.md$/.test(where));
      return texts.length === 0 || texts.some(([, t]) => t === '');
    });
    expect(missing).toEqual([]);
  });

  it.each(Object.entries(TABLES))('%s: every plain text is finished, with no value left to insert', (name, table) => {
    // The slash entries are records of their own (below): an entry that writes no Markdown has an empty one.
    const texts = Object.entries(table).flatMap(([key, value]) =>
      key === 'slash' ? [] : plainTexts(value, `${name}.${key}`),
    );
    const unfinished = texts.filter(
      ([, text]) => text === '' || text !== text.trim() || /[{}]|\$\{|undefined|NaN|\[object /.test(text),
    );
    expect(unfinished).toEqual([]);
  });
});

describe('the slash menu', () => {
  it('has one entry per id, each drawn with an icon of the set and found by at least one key', () => {
    const ids = NOTE_TEXTS.slash.map((e) => e.id);
    expect(new Set(ids).size).toBe(ids.length);
    for (const entry of NOTE_TEXTS.slash) {
      expect(isIconName(entry.icon), entry.id).toBe(true);
      expect(entry.name, entry.id).not.toBe('');
      expect(entry.keys.length, entry.id).toBeGreaterThan(0);
      for (const key of entry.keys) expect(key, entry.id).toMatch(/^\S+$/);
    }
  });
});
