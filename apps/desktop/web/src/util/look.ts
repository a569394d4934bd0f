// The look on a page: five settings become four attributes on the document's root element, and the
// shared style sheet maps those attributes to every colour, radius, shadow, font and timing the pages use.
// Changing the attributes changes the whole page at once; nothing is redrawn for it.
//
//   data-style   absent for "warm", else "simple" or "calm"      palette, shapes, font, motion family
//   data-mode    "light" or "dark"                                the variant of the palette
//   data-motion  "on", "system" or "reduce"                       "system" follows the system's reduced-motion wish
//   data-mascot  "on" or "off"                                    whether mascot figures or their plain twins show
//
// Deciding the dark flag (the "system" theme follows the system's colour scheme), remembering the look and
// following settings changes is the start-up code's part; this file only turns a look into attributes.

export type LookStyle = 'warm' | 'simple' | 'calm';
export type LookTheme = 'system' | 'light' | 'dark';
export type LookFontSize = 's' | 'm' | 'l';
export type LookMotion = 'on' | 'system' | 'reduce';

/** The five look fields of the settings record, under their settings names. */
export interface Look {
  style: LookStyle;
  theme: LookTheme;
  font_size: LookFontSize;
  /** null: the style decides (shown for every style but "simple"). */
  mascot: boolean | null;
  motion: LookMotion;
}

/** The root attributes a look sets; null means the attribute is removed. */
export interface LookAttributes {
  'data-style': string | null;
  'data-mode': 'light' | 'dark';
  'data-motion': string;
  'data-mascot': 'on' | 'off';
}

/** Page zoom by font size; any other value zooms 1. */
const FONT_ZOOM: Readonly<Record<string, number>> = { s: 0.92, m: 1, l: 1.1 };

/** The page zoom factor of a font size: 0.92, 1 or 1.1. */
export function fontZoomFactor(fontSize: string): number {
  return FONT_ZOOM[fontSize] ?? 1;
}

/** Whether a style shows the mascot when the mascot setting follows the style: every style but "simple". */
export function styleHasMascot(style: string): boolean {
  return style !== 'simple';
}

/** Whether the mascot shows: the `mascot` setting when it is true or false, else what the style says. */
export function mascotShown(look: Pick<Look, 'mascot' | 'style'>): boolean {
  return typeof look.mascot === 'boolean' ? look.mascot : styleHasMascot(look.style);
}

/**
 * The root attributes of a look. `dark` is whether the dark variant applies, as the caller decided it
 * from `theme` and the system's colour scheme.
 */
export function lookAttributes(look: Look, dark: boolean): LookAttributes {
  return {
    'data-style': look.style === 'warm' ? null : look.style,
    'data-mode': dark ? 'dark' : 'light',
    'data-motion': look.motion,
    'data-mascot': mascotShown(look) ? 'on' : 'off',
  };
}

/** Sets a look's attributes on the root element (the document's, unless another is given). */
export function applyLookToDocument(look: Look, dark: boolean, root: Element = document.documentElement): void {
  for (const [name, value] of Object.entries(lookAttributes(look, dark))) {
    if (value === null) root.removeAttribute(name);
    else if (root.getAttribute(name) !== value) root.setAttribute(name, value);
  }
}
