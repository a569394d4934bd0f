// The shape of the built pages: which modules exist, what each imports, and what every page loads.
// The build plugin writes the pages from this table and refuses a bundle that strays from it; the
// asset table tests hold the same facts from the other side.

/** Every script module, with the modules it imports (each module becomes one chunk of its own name). */
export const MODULE_IMPORTS: Readonly<Record<string, readonly string[]>> = {
  util: [],
  cards: [],
  mascot: [],
  md: ['util'],
  parse: ['util'],
  otp: ['util'],
  sound: ['util'],
  notes: ['md', 'util'],
  official: ['notes'],
  quick: ['parse', 'util'],
  tidyask: ['md', 'notes', 'util'],
  catnew: ['md', 'notes', 'parse', 'tidyask', 'util'],
  mainlists: ['util'],
  main: ['catnew', 'mainlists', 'mascot', 'md', 'notes', 'official', 'otp', 'parse', 'quick', 'sound', 'tidyask', 'util'],
  flash: ['cards', 'mascot', 'md', 'otp', 'parse', 'quick', 'util'],
  widget: ['mascot', 'md', 'parse', 'quick', 'util'],
  note: ['catnew', 'md', 'notes', 'official', 'parse', 'tidyask', 'util'],
  qnote: ['md', 'notes', 'tidyask', 'util'],
  remind: ['cards', 'mascot', 'md', 'parse', 'sound', 'util'],
  morning: ['cards', 'mascot', 'md', 'util'],
  wrap: ['cards', 'mascot', 'util'],
  onboard: ['mascot', 'md', 'notes', 'official', 'util'],
};

/** The page entry modules; every other module is shared. */
export const ENTRIES: readonly string[] = [
  'main', 'flash', 'widget', 'note', 'qnote', 'remind', 'morning', 'wrap', 'onboard',
];

/** The style sheets, each a file `styles/<name>.css` in the sources. */
export const STYLES: readonly string[] = [
  'util', 'tidyask', 'main', 'flash', 'widget', 'note', 'qnote', 'cards', 'onboard',
];

/** The embedded font: `fonts/<FONT>.woff2` in the sources, `assets/<FONT>-<hash>.woff2` when built. */
export const FONT = 'quibra-rounded';

export interface PageLayout {
  /** File name at the root of the built folder. */
  file: string;
  /** The document title, exactly as the window shows it. */
  title: string;
  /** The body's class, empty for none. */
  bodyClass: string;
  /** The page's module script. */
  entry: string;
  /**
   * A module of the entry's that the page runs ahead of it, as a script of its own before the entry's: it runs as
   * soon as it and what it imports have loaded, while the entry's other modules still load.
   */
  early?: string;
  /** Every module the entry reaches, in load order; each gets a modulepreload link. */
  preload: readonly string[];
  /** Style sheets in cascade order. */
  styles: readonly string[];
}

export const PAGES: readonly PageLayout[] = [
  {
    file: 'index.html', title: '趣布', bodyClass: 'mainwin', entry: 'main', early: 'mainlists',
    preload: ['util', 'parse', 'quick', 'md', 'notes', 'tidyask', 'catnew', 'official', 'mascot', 'otp', 'sound', 'mainlists'],
    styles: ['util', 'tidyask', 'main'],
  },
  {
    file: 'flash.html', title: '快捷框', bodyClass: '', entry: 'flash',
    preload: ['util', 'parse', 'quick', 'otp', 'md', 'mascot', 'cards'],
    styles: ['util', 'flash'],
  },
  {
    file: 'widget.html', title: '趣布桌面组件', bodyClass: 'widget', entry: 'widget',
    preload: ['util', 'md', 'mascot', 'parse', 'quick'],
    styles: ['util', 'widget'],
  },
  {
    file: 'note.html', title: '趣布笔记', bodyClass: '', entry: 'note',
    preload: ['util', 'md', 'notes', 'tidyask', 'parse', 'catnew', 'official'],
    styles: ['util', 'tidyask', 'note'],
  },
  {
    file: 'qnote.html', title: '快速记笔记', bodyClass: '', entry: 'qnote',
    preload: ['util', 'md', 'notes', 'tidyask'],
    styles: ['util', 'tidyask', 'qnote'],
  },
  {
    file: 'remind.html', title: '趣布提醒', bodyClass: 'cards', entry: 'remind',
    preload: ['util', 'parse', 'mascot', 'md', 'sound', 'cards'],
    styles: ['util', 'cards'],
  },
  {
    file: 'morning.html', title: '早上好', bodyClass: 'cards', entry: 'morning',
    preload: ['util', 'mascot', 'md', 'cards'],
    styles: ['util', 'cards'],
  },
  {
    file: 'wrap.html', title: '今天收个尾', bodyClass: 'cards', entry: 'wrap',
    preload: ['util', 'mascot', 'cards'],
    styles: ['util', 'cards'],
  },
  {
    file: 'onboard.html', title: '趣布', bodyClass: 'onboard', entry: 'onboard',
    preload: ['util', 'mascot', 'md', 'notes', 'official'],
    styles: ['util', 'onboard'],
  },
];
