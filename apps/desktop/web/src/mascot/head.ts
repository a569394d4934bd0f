// The mascot's small head for icon-sized places, and the rounded tile that carries it.
import { CAT } from './figure';

/** The head's moods: its eyes, and a badge for "remind" and "bad". */
export type HeadMood = 'normal' | 'focus' | 'remind' | 'bad';

const HEAD_PATH = 'M4 27 C3 19 5 14 8 11 L8.5 4 Q9 2.6 10.5 3.6 L14 7.6 Q16 7.2 18 7.6 L21.5 3.6 Q23 2.6 23.5 4 L24 11 C27 14 29 19 28 27 Q28 29.5 25.5 29.5 L6.5 29.5 Q4 29.5 4 27 Z';

function eyes(mood: HeadMood, ink: string): string {
  if (mood === 'focus') return `<path d="M8.6 18.6 q2.4 2 4.8 0 M18.6 18.6 q2.4 2 4.8 0" fill="none" stroke="${ink}" stroke-width="1.6" stroke-linecap="round"/>`;
  return `<circle cx="11" cy="18.6" r="2.5" fill="${ink}"/><circle cx="21" cy="18.6" r="2.5" fill="${ink}"/>`;
}

/** The small head (view box 0 0 32 32); `darker` draws the outline in the darker ink. */
export function mascotHead(mood: HeadMood = 'normal', size = 24, darker = false): string {
  const ink = darker ? CAT.inkDark : CAT.ink;
  let badge = '';
  if (mood === 'remind') {
    badge = `<circle cx="26" cy="26" r="5" fill="${CAT.badge}" stroke="${darker ? '#1f1f22' : '#fff'}" stroke-width="1.5"/>` +
      '<path d="M24 27.5 h4 M26 23.6 q-1.6 0 -1.6 2 v1.9 h3.2 v-1.9 q0 -2 -1.6 -2 Z" fill="#fff" stroke="#fff" stroke-width=".6"/>';
  } else if (mood === 'bad') {
    badge = `<circle cx="27" cy="5" r="3.4" fill="${CAT.alarm}"/>`;
  }
  return (
    `<svg class="head ${mood}" width="${size}" height="${size}" viewBox="0 0 32 32" aria-hidden="true" focusable="false">` +
    `<path d="${HEAD_PATH}" fill="${CAT.body}"/>` +
    `<path d="M9.6 5.6 L13 9 Q10.6 9.8 9.4 10.8 Z" fill="${CAT.orange}"/>` +
    `<path d="${HEAD_PATH}" fill="none" stroke="${ink}" stroke-width="2.2" stroke-linejoin="round"/>` +
    `<ellipse cx="7.6" cy="23" rx="2" ry="1.2" fill="${CAT.blush}" opacity=".7"/><ellipse cx="24.4" cy="23" rx="2" ry="1.2" fill="${CAT.blush}" opacity=".7"/>` +
    eyes(mood, ink) +
    badge +
    '</svg>'
  );
}

/** The rounded tile with the head; its gradient id names the size and the mood so that tiles never clash. */
export function mascotTile(size = 64, mood: HeadMood = 'normal'): string {
  const id = `tg${size}${mood}`;
  const eyesAt = (x: number): string =>
    mood === 'focus'
      ? `<path d="M${x - 3.4} 32 q3.4 2.8 6.8 0" fill="none" stroke="${CAT.ink}" stroke-width="2" stroke-linecap="round"/>`
      : `<circle cx="${x}" cy="32" r="3.4" fill="${CAT.ink}"/><circle cx="${x + 1.2}" cy="30.6" r="1.1" fill="#fff"/>`;
  let badge = '';
  if (mood === 'remind') {
    badge = `<circle cx="46" cy="46" r="12" fill="${CAT.badge}"/>` +
      '<path d="M41 50 h10 M46 39 q-4 0 -4 5 v4 h8 v-4 q0 -5 -4 -5 Z" fill="#fff" stroke="#fff" stroke-width="1" stroke-linejoin="round"/>';
  } else if (mood === 'bad') {
    badge = `<circle cx="49" cy="7" r="6" fill="${CAT.alarm}" stroke="#fff" stroke-width="2"/>`;
  }
  return (
    `<svg class="tile ${mood}" width="${size}" height="${size}" viewBox="0 0 56 56" aria-hidden="true" focusable="false">` +
    `<defs><linearGradient id="${id}" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#fff6ea"/><stop offset="1" stop-color="#ffdcbc"/></linearGradient></defs>` +
    `<rect x=".5" y=".5" width="55" height="55" rx="15" fill="url(#${id})" stroke="rgba(160,90,40,.25)"/>` +
    `<g transform="translate(28 30) scale(1.44) translate(-16 -18)"><path d="${HEAD_PATH}" fill="${CAT.body}"/>` +
    `<path d="M9.6 5.6 L13 9 Q10.6 9.8 9.4 10.8 Z" fill="${CAT.orange}"/>` +
    `<path d="${HEAD_PATH}" fill="none" stroke="${CAT.ink}" stroke-width="1.6" stroke-linejoin="round"/></g>` +
    `<ellipse cx="17" cy="38" rx="3" ry="1.8" fill="${CAT.blush}" opacity=".7"/><ellipse cx="39" cy="38" rx="3" ry="1.8" fill="${CAT.blush}" opacity=".7"/>` +
    eyesAt(22) + eyesAt(34) +
    (mood === 'focus' ? '' : `<path d="M24.5 38 q1.75 2 3.5 0 q1.75 2 3.5 0" fill="none" stroke="${CAT.ink}" stroke-width="1.4" stroke-linecap="round"/>`) +
    badge +
    '</svg>'
  );
}
