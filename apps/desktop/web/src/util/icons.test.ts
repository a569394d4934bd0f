import { describe, expect, it } from 'vitest';
import { iconNamesUsed, unknownIconUses } from '../../build/icon-check';
import { ICON_NAMES, iconSvg, isIconName, type IconName } from './icons';

const OPEN =
  /^<svg class="lucide lucide-([a-z0-9-]+)( [^"]+)?" xmlns="http:\/\/www\.w3\.org\/2000\/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1\.75" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">/;

describe('iconSvg', () => {
  it('draws every icon the pages use as a stroked 24 × 24 line icon', () => {
    expect(new Set(ICON_NAMES).size).toBe(ICON_NAMES.length);
    for (const name of ICON_NAMES) {
      const svg = iconSvg(name);
      const open = OPEN.exec(svg);
      expect(open?.[1], name).toBe(name);
      expect(open?.[2], name).toBeUndefined();
      expect(svg.endsWith('</svg>'), name).toBe(true);
      const inner = svg.slice(open![0].length, -'</svg>'.length);
      // Only drawing elements, at least one, each closed, none overriding the stroke, all on one line; a dot
      // may be filled, in the text colour.
      expect(inner, name).toMatch(/^(?:<(?:path|circle|rect|line|polyline|polygon|ellipse)\b[^<>]*\/>)+$/);
      expect(inner.replaceAll('fill="currentColor"', ''), name).not.toMatch(/stroke|fill|\n/);
    }
  });

  it('adds the extra class after the icon classes', () => {
    expect(iconSvg('bell', 's16')).toMatch(/^<svg class="lucide lucide-bell s16" /);
    expect(iconSvg('bell', '')).toMatch(/^<svg class="lucide lucide-bell" /);
  });

  it('keeps markup out of the class attribute', () => {
    expect(iconSvg('x', 'a" onload="b')).toMatch(/^<svg class="lucide lucide-x a onload=b" /);
  });

  it('gives nothing for a name outside the set', () => {
    expect(iconSvg('no-such-icon' as IconName)).toBe('');
    expect(isIconName('no-such-icon')).toBe(false);
    expect(isIconName('github')).toBe(true);
  });
});

describe('the icon check of the build', () => {
  it('finds names in page markup, script markup and literal iconSvg calls, not in computed ones', () => {
    const text = [
      '<button id="w-min" type="button" data-ic="minus" data-tt="min"></button>',
      "const b = `<button data-ic=\"pin\">${iconSvg('bell-ring', 's16')}${iconSvg(name)}</button>`;",
      'const c = `<i data-ic="${kind}"></i>`;',
      'iconSvg("sun-moon")',
    ].join('\n');
    expect(iconNamesUsed(text)).toEqual(['minus', 'pin', 'bell-ring', 'sun-moon']);
  });

  it('reports each use of a name the table lacks, with its file', () => {
    const files = [
      { file: 'index.html', text: '<b data-ic="search"></b><b data-ic="serach"></b>' },
      { file: 'src/main.ts', text: "iconSvg('bell'); iconSvg('github-alt')" },
    ];
    expect(unknownIconUses(files, ICON_NAMES)).toEqual(['index.html: serach', 'src/main.ts: github-alt']);
  });
});
