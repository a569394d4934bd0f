// The whole mascot: a cream-coloured cat with a bell on its chest, in one of eight moods. Each mood has its own
// face and extra parts; the shared style sheet animates the named groups while the figure's slot has `play`.

/** The moods the figure can show; each has its own animation. */
export const MOODS = ['normal', 'ring', 'worry', 'sleep', 'happy', 'stretch', 'yawn', 'wave'] as const;
export type Mood = (typeof MOODS)[number];

/** The cat's colours. */
export const CAT = {
  ink: '#3b2418',
  inkDark: '#2a1a10',
  body: '#fffaf3',
  orange: '#ffab45',
  blush: '#ff8f9a',
  bell: '#ffb14a',
  star: '#ffc53d',
  drop: '#8fd0ff',
  alarm: '#e5484d',
  zz: '#9a8f87',
  badge: '#f07326',
} as const;

const BODY_PATH =
  'M18 92 C16 64 24 46 33 39 L35 22 Q36 17 41 20 L51 31 Q60 29 69 31 L79 20 Q84 17 85 22 L87 39 C96 46 104 64 102 92 Q102 101 93 101 L27 101 Q18 101 18 92 Z';

const STROKE = `stroke="${CAT.ink}" stroke-linecap="round" stroke-linejoin="round"`;

/** A paw: an ellipse 7.5 by 8.5 in the body colour, outlined, with three short toe lines. */
function paw(x: number, y: number, turn: number): string {
  return (
    `<g transform="translate(${x} ${y}) rotate(${turn})">` +
    `<ellipse rx="7.5" ry="8.5" fill="${CAT.body}" ${STROKE} stroke-width="2.4"/>` +
    `<path d="M-3 -6 v3 M0 -7 v3 M3 -6 v3" fill="none" ${STROKE} stroke-width="1.4"/></g>`
  );
}

/** A four-pointed star of the given size, centred on x, y. */
function star(x: number, y: number, s: number): string {
  const q = s * 0.28;
  return (
    `<path d="M${x} ${y - s} Q${x + q} ${y - q} ${x + s} ${y} Q${x + q} ${y + q} ${x} ${y + s} ` +
    `Q${x - q} ${y + q} ${x - s} ${y} Q${x - q} ${y - q} ${x} ${y - s} Z" fill="${CAT.star}"/>`
  );
}

/** Round eyes at ±12, 0 of the face, with white highlights up and to the right. */
function roundEyes(r: number, hi: number): string {
  return [-12, 12]
    .map((x) => `<circle cx="${x}" cy="0" r="${r}" fill="${CAT.ink}"/><circle cx="${x + r * 0.35}" cy="${-r * 0.4}" r="${hi}" fill="#fff"/>`)
    .join('');
}

const FACES: Readonly<Record<Mood, string>> = {
  normal: `${roundEyes(4.3, 1.3)}<path d="M-5 7 q2.5 3 5 0 q2.5 3 5 0" fill="none" ${STROKE} stroke-width="2"/>`,
  ring: `${roundEyes(5.2, 1.8)}<ellipse cx="0" cy="9" rx="3.4" ry="4" fill="${CAT.ink}"/>`,
  worry:
    `${roundEyes(5, 1.7)}<path d="M-18 -9 L-8 -6 M18 -9 L8 -6" fill="none" ${STROKE} stroke-width="2"/>` +
    `<path d="M-6 10 q1.5 -2 3 0 t3 0 t3 0 t3 0" fill="none" ${STROKE} stroke-width="2"/>`,
  sleep: `<path d="M-16 0 q4 3 8 0 M8 0 q4 3 8 0" fill="none" ${STROKE} stroke-width="2.2"/><path d="M-4 9 h8" ${STROKE} stroke-width="2"/>`,
  happy:
    `<path d="M-16 1 q4 -5 8 0 M8 1 q4 -5 8 0" fill="none" ${STROKE} stroke-width="2.4"/>` +
    `<path d="M-7 6 q7 9 14 0 Z" fill="${CAT.ink}" ${STROKE} stroke-width="1.6"/>`,
  stretch:
    `<path d="M-16 -3 l5 3 l-5 3 M16 -3 l-5 3 l5 3" fill="none" ${STROKE} stroke-width="2.2"/>` +
    `<path d="M-6 6 q6 8 12 0 Z" fill="${CAT.ink}" ${STROKE} stroke-width="1.6"/>`,
  yawn:
    `<path d="M-16 0 h8 M8 0 h8" ${STROKE} stroke-width="2.4"/><path d="M-15 -2 q3 -2 6 0 M9 -2 q3 -2 6 0" fill="none" ${STROKE} stroke-width="1.6"/>` +
    `<g class="mouth"><ellipse cx="0" cy="11" rx="5" ry="7" fill="${CAT.ink}"/><ellipse cx="0" cy="15" rx="3" ry="2.4" fill="${CAT.blush}"/></g>`,
  wave:
    `<circle cx="-12" cy="0" r="4.3" fill="${CAT.ink}"/><circle cx="-10.5" cy="-1.7" r="1.3" fill="#fff"/>` +
    `<path d="M8 1 q4 -5 8 0" fill="none" ${STROKE} stroke-width="2.4"/>` +
    `<path d="M-6 6 q6 8 12 0 Z" fill="${CAT.ink}" ${STROKE} stroke-width="1.6"/>`,
};

/** What each mood draws behind the body, inside it (arms) and in front of it. */
function extras(mood: Mood): { back: string; arms: string; front: string } {
  const none = { back: '', arms: '', front: '' };
  switch (mood) {
    case 'ring':
      return {
        ...none,
        back:
          `<g class="waves" fill="none" stroke="${CAT.orange}" stroke-width="3" stroke-linecap="round">` +
          '<path d="M8 44 q-6 12 0 24"/><path d="M0 38 q-9 18 0 36"/><path d="M112 44 q6 12 0 24"/><path d="M120 38 q9 18 0 36"/></g>',
      };
    case 'worry':
      return {
        ...none,
        front:
          `<path d="M104 22 q5 8 0 11 q-5 -3 0 -11 Z" fill="${CAT.drop}"/>` +
          `<path d="M116 6 v14" stroke="${CAT.alarm}" stroke-width="4" stroke-linecap="round"/><circle cx="116" cy="27" r="2.4" fill="${CAT.alarm}"/>`,
      };
    case 'sleep':
      return {
        ...none,
        front:
          `<g class="zz" fill="${CAT.zz}" font-weight="700" font-family="sans-serif">` +
          '<text x="100" y="24" font-size="17">z</text><text x="114" y="12" font-size="12">z</text></g>',
      };
    case 'happy':
      return { ...none, back: `<g class="stars">${star(4, 30, 7)}${star(114, 38, 6)}${star(106, 10, 4)}</g>` };
    case 'stretch':
      return {
        ...none,
        arms:
          `<g class="arms">${paw(24, 40, -25)}${paw(96, 40, 25)}` +
          `<path d="M10 30 l-6 -4 M12 22 l-5 -6 M108 22 l5 -6" stroke="${CAT.orange}" stroke-width="2.4" stroke-linecap="round"/></g>`,
      };
    case 'yawn':
      return {
        ...none,
        front:
          `<path d="M76 66 q3 5 0 7 q-3 -2 0 -7 Z" fill="${CAT.drop}"/>` +
          `<text x="108" y="18" font-size="16" fill="${CAT.zz}" font-family="sans-serif">~</text>`,
      };
    case 'wave':
      return {
        ...none,
        front:
          `<g class="hand">${paw(104, 54, 20)}` +
          `<path d="M114 40 q6 6 4 14 M120 36 q8 9 5 20" fill="none" stroke="${CAT.orange}" stroke-width="2.2" stroke-linecap="round"/></g>`,
      };
    default:
      return none;
  }
}

/** The whole figure in a mood; the root element carries the mood as its class. */
export function mascotFigure(mood: Mood = 'normal'): string {
  const extra = extras(mood);
  const pawArch = (x: number): string => `<path d="M${x} 101 Q${x + 9} 83 ${x + 18} 101" fill="${CAT.body}" ${STROKE} stroke-width="2.4"/>`;
  return (
    `<svg class="${mood}" viewBox="-16 -2 152 112" aria-hidden="true" focusable="false">` +
    extra.back +
    `<g class="body">${extra.arms}` +
    `<path d="${BODY_PATH}" fill="${CAT.body}"/>` +
    `<path d="M38 24 L47 32 Q41 34 37 37 Z" fill="${CAT.orange}"/>` +
    '<ellipse cx="41" cy="30" rx="2" ry="3" fill="#fff" opacity=".7"/><ellipse cx="80" cy="30" rx="2" ry="3" fill="#fff" opacity=".7"/>' +
    `<path d="${BODY_PATH}" fill="none" ${STROKE} stroke-width="3"/>` +
    `<g transform="translate(60 64) scale(0.95)">` +
    `<ellipse cx="-20" cy="8" rx="5" ry="3" fill="${CAT.blush}" opacity=".6"/><ellipse cx="20" cy="8" rx="5" ry="3" fill="${CAT.blush}" opacity=".6"/>` +
    FACES[mood] +
    '</g>' +
    pawArch(38) +
    pawArch(64) +
    `<g class="bell"><circle cx="60" cy="87" r="5.5" fill="${CAT.bell}" ${STROKE} stroke-width="1.6"/><path d="M54.5 87 h11" ${STROKE} stroke-width="1.4"/></g>` +
    '</g>' +
    extra.front +
    '</svg>'
  );
}
