// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { applyLookToDocument, fontZoomFactor, lookAttributes, styleHasMascot, type Look } from './look';

const DEFAULT: Look = { style: 'warm', theme: 'system', font_size: 'm', mascot: null, motion: 'on' };

describe('lookAttributes', () => {
  it.each<[string, Partial<Look>, boolean, ReturnType<typeof lookAttributes>]>([
    ['warm has no style attribute', {}, false, { 'data-style': null, 'data-mode': 'light', 'data-motion': 'on', 'data-mascot': 'on' }],
    ['the dark flag picks the dark variant', {}, true, { 'data-style': null, 'data-mode': 'dark', 'data-motion': 'on', 'data-mascot': 'on' }],
    ['simple hides the mascot when unset', { style: 'simple' }, false, { 'data-style': 'simple', 'data-mode': 'light', 'data-motion': 'on', 'data-mascot': 'off' }],
    ['simple with the mascot asked for shows it', { style: 'simple', mascot: true }, false, { 'data-style': 'simple', 'data-mode': 'light', 'data-motion': 'on', 'data-mascot': 'on' }],
    ['calm shows the mascot when unset', { style: 'calm', motion: 'system' }, true, { 'data-style': 'calm', 'data-mode': 'dark', 'data-motion': 'system', 'data-mascot': 'on' }],
    ['an explicit false hides it in warm', { mascot: false, motion: 'reduce' }, false, { 'data-style': null, 'data-mode': 'light', 'data-motion': 'reduce', 'data-mascot': 'off' }],
    ['an explicit false hides it in calm', { style: 'calm', mascot: false }, false, { 'data-style': 'calm', 'data-mode': 'light', 'data-motion': 'on', 'data-mascot': 'off' }],
  ])('%s', (_what, look, dark, attributes) => {
    expect(lookAttributes({ ...DEFAULT, ...look }, dark)).toEqual(attributes);
  });
});

describe('applyLookToDocument', () => {
  it('sets the attributes on the root and removes the style attribute for warm', () => {
    const root = document.documentElement;
    applyLookToDocument({ ...DEFAULT, style: 'calm', motion: 'reduce' }, true);
    expect(root.getAttribute('data-style')).toBe('calm');
    expect(root.getAttribute('data-mode')).toBe('dark');
    expect(root.getAttribute('data-motion')).toBe('reduce');
    expect(root.getAttribute('data-mascot')).toBe('on');

    applyLookToDocument(DEFAULT, false);
    expect(root.hasAttribute('data-style')).toBe(false);
    expect(root.getAttribute('data-mode')).toBe('light');
    expect(root.getAttribute('data-motion')).toBe('on');
  });

  it('can set the look on another root element', () => {
    const root = document.createElement('div');
    applyLookToDocument({ ...DEFAULT, style: 'simple' }, false, root);
    expect(root.getAttribute('data-style')).toBe('simple');
    expect(root.getAttribute('data-mascot')).toBe('off');
  });
});

describe('styleHasMascot', () => {
  it('is true for every style but simple', () => {
    expect(['warm', 'simple', 'calm'].map(styleHasMascot)).toEqual([true, false, true]);
  });
});

describe('fontZoomFactor', () => {
  it.each([['s', 0.92], ['m', 1], ['l', 1.1], ['xl', 1], ['', 1]])('%j zooms %d', (size, zoom) => {
    expect(fontZoomFactor(size)).toBe(zoom);
  });
});
