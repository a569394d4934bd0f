import { describe, expect, it } from 'vitest';
import { CATALOGUE, INITIALS, SECTIONS, catRow, matchRow, searchSettings, wordCharInitials } from './setcat';

describe('the settings catalogue', () => {
  it('gives every row a section of the page and an initials text as long as its name', () => {
    const ids = new Set<string>();
    for (const row of CATALOGUE) {
      expect(SECTIONS.some((s) => s.id === row.sec), row.id).toBe(true);
      expect(ids.has(row.id), row.id).toBe(false);
      ids.add(row.id);
      const name = [...row.name.toLowerCase().replace(/\s+/g, '')];
      const initials = INITIALS[row.id] ?? '';
      expect(initials.length, row.id).toBe(name.length);
      name.forEach((ch, i) => {
        if (/[a-z0-9]/.test(ch)) expect(initials[i], `${row.id} ${ch}`).toBe(ch);
      });
    }
  });

  it('knows the initials of every character of every search word', () => {
    const missing = CATALOGUE.flatMap((row) =>
      row.words.flatMap((w) => [...w.toLowerCase().replace(/\s+/g, '')].filter((ch) => /[\u3400-\u9fff]/.test(ch) && wordCharInitials(ch) === '')),
    );
    expect(missing).toEqual([]);
  });

  it('places the sync section between AI and data, and finds its rows', () => {
    const ids = SECTIONS.map((s) => s.id);
    expect(ids.indexOf('sync')).toBe(ids.indexOf('ai') + 1);
    expect(ids.indexOf('data')).toBe(ids.indexOf('sync') + 1);
    expect(searchSettings('恢复码')[0]?.row.id).toBe('recovery');
    expect(searchSettings('tzyx')[0]?.row.id).toBe('email');
    expect(searchSettings('nas').map((h) => h.row.id)).toContain('backup');
  });
});

describe('the settings search', () => {
  it.each([
    // query, row expected first, its score, the marked positions of its name
    ['alt空格', 'hk_flash', 80, []],
    ['快捷', 'hk_flash', 100, [0, 1]],
    ['kjk', 'hk_flash', 70, [0, 1, 2]],
    ['KJKWZ', 'flash_pos', 70, [0, 1, 2, 3, 4]],
    ['回收', 'trash', 100, [0, 1]],
    ['深色', 'theme', 80, [0, 2]],
    ['zdqd', 'autostart', 68, [2, 3, 4, 5]],
    ['kjj', 'hk_flash', 65, []],
    ['KJJ', 'hk_flash', 65, []],
    ['txfl', 'tags', 65, []],
  ] as const)('"%s" finds %s first', (query, id, score, marks) => {
    const hits = searchSettings(query);
    expect(hits[0]?.row.id).toBe(id);
    expect(hits[0]?.score).toBe(score);
    expect(hits[0]?.marks).toEqual(marks);
  });

  it('ranks a shorter name first at the same score, then keeps the catalogue order', () => {
    const hits = searchSettings('快捷');
    expect(hits.slice(0, 2).map((h) => h.row.name)).toEqual(['快捷框', '快捷框位置']);
  });

  it('scores a subsequence by its gap and a sub-line alone at 30', () => {
    expect(matchRow(catRow('main_win')!, '主大')).toMatchObject({ score: 60 - 2, marks: [0, 3] });
    expect(matchRow(catRow('sources')!, 'snap应用')).toMatchObject({ score: 30, marks: [] });
    expect(matchRow(catRow('sources')!, '毫无关系')).toBeNull();
  });

  it('keeps at most 12 hits', () => {
    expect(searchSettings('的').length).toBeLessThanOrEqual(12);
    expect(searchSettings('   ')).toEqual([]);
  });
});
