// Actions in the pages are buttons. A link with an address would show the browser's address bubble on hover, with
// the page's own address and its window token in it; so no page writes one (links in notes carry their address
// as data and are opened by the program).
import { describe, expect, it } from 'vitest';
import { BUILT_PAGES } from './testing/built';
import { SOURCES } from './testing/sources';

/** An "a" element with an href attribute, as markup in a page or a module's text. */
const LINK_WITH_ADDRESS = /<a\b[^>]*\shref\s*=/i;

describe('actions in the pages', () => {
  it('are never links with an address, in any module', () => {
    const found = Object.entries(SOURCES).filter(([, text]) => LINK_WITH_ADDRESS.test(text)).map(([file]) => file);
    expect(found).toEqual([]);
  });

  it('are never links with an address, in any built page or script', () => {
    expect(Object.keys(BUILT_PAGES).length).toBeGreaterThan(0);
    const found = Object.entries(BUILT_PAGES).filter(([, text]) => LINK_WITH_ADDRESS.test(text)).map(([file]) => file);
    expect(found).toEqual([]);
  });

  it('are never made as link elements by script', () => {
    const found = Object.entries(SOURCES)
      .filter(([, text]) => /createElement\(\s*['"]a['"]\s*\)/.test(text))
      .map(([file]) => file);
    expect(found).toEqual([]);
  });
});
