// The mascot: a small cream-coloured cat with a bell, drawn as inline SVG into the page's slots.

/** The moods the figure can show; each has its own animation. */
export const MOODS = ['normal', 'ring', 'worry', 'sleep', 'happy', 'stretch', 'yawn', 'wave'] as const;
export type Mood = (typeof MOODS)[number];

/** The elements a page reserved for the figure (classes `cat mascot`). */
export function mascotSlots(root: ParentNode = document): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>('.cat.mascot'));
}
