import { describe, expect, it } from 'vitest';
import { MOODS, mascotFigure, mascotHead, mascotTile } from './mascot';

describe('the mascot', () => {
  it.each(MOODS)('draws the figure "%s" with its mood as the root class and its animated groups', (mood) => {
    const svg = mascotFigure(mood);
    expect(svg).toMatch(new RegExp(`^<svg class="${mood}" viewBox="-16 -2 152 112"`));
    expect(svg).toContain('<g class="body">');
    expect(svg).toContain('<g class="bell">');
    const group = { ring: 'waves', sleep: 'zz', happy: 'stars', stretch: 'arms', yawn: 'mouth', wave: 'hand' }[mood as string];
    if (group) expect(svg).toContain(`class="${group}"`);
  });

  it('gives tiles of another size or mood their own gradient, the same tile the same one', () => {
    const id = (svg: string) => /id="([^"]+)"/.exec(svg)![1];
    expect(id(mascotTile(64, 'normal'))).toBe(id(mascotTile(64, 'normal')));
    expect(new Set([id(mascotTile()), id(mascotTile(48)), id(mascotTile(64, 'remind'))]).size).toBe(3);
  });

  it('adds the badges of the small head', () => {
    expect(mascotHead('remind', 26)).toContain('#f07326');
    expect(mascotHead('remind', 26, true)).toContain('#1f1f22');
    expect(mascotHead('bad')).toContain('#e5484d');
    expect(mascotHead()).toMatch(/width="24" height="24" viewBox="0 0 32 32"/);
  });
});
