// The built-in ringtones as tone tables. Each ringtone is a few oscillator tones; the "loud" variant
// (urgent reminders) adds one more tone, group or strike at the end.

/** One synthesised tone. Times are seconds from the ringtone's start. */
export interface Tone {
  freq: number;
  start: number;
  /** Seconds from the tone's start to its end, where it has faded to silence. */
  length: number;
  /** Loudness relative to the ringtone's base gain. */
  peak: number;
  wave: OscillatorType;
  /** Seconds of the linear rise from silence to the peak. */
  attack: number;
}

type ToneSpec = Pick<Tone, 'freq' | 'start' | 'length'> & Partial<Tone>;

function tone(shape: ToneSpec): Tone {
  return { peak: 1, wave: 'sine', attack: 0.02, ...shape };
}

/** A marimba bar: the note and a short overtone at four times its frequency. */
function bar(freq: number, start: number): Tone[] {
  return [tone({ freq, start, length: 0.45, peak: 1.2 }), tone({ freq: freq * 4, start, length: 0.08, peak: 0.25 })];
}

/** A bell strike: four partials of 784 Hz. */
function strike(start: number): Tone[] {
  const partials: Array<[number, number, number]> = [
    [1, 1, 2.2],
    [2.76, 0.5, 1.4],
    [5.4, 0.25, 0.8],
    [8.93, 0.12, 0.5],
  ];
  return partials.map(([ratio, peak, length]) => tone({ freq: 784 * ratio, start, length, peak }));
}

/** An alarm group: four short square-wave beeps. */
function beeps(start: number): Tone[] {
  return [0, 0.13, 0.26, 0.39].map((at) =>
    tone({ freq: 988, start: start + at, length: 0.08, peak: 0.45, wave: 'square', attack: 0.005 }),
  );
}

interface KindTones {
  tones: Tone[];
  /** Added when the ringtone plays loud. */
  loud: Tone[];
}

const TONES: Readonly<Record<string, KindTones>> = {
  quibra: {
    tones: [tone({ freq: 880, start: 0, length: 0.9 }), tone({ freq: 1318.5, start: 0.16, length: 0.9 })],
    loud: [tone({ freq: 1760, start: 0.32, length: 0.9 })],
  },
  bright: {
    tones: [1568, 2093, 2637].map((freq, i) => tone({ freq, start: i * 0.09, length: 0.55, peak: 1.3, wave: 'triangle' })),
    loud: [tone({ freq: 3136, start: 0.27, length: 0.55, peak: 1.3, wave: 'triangle' })],
  },
  marimba: {
    tones: [523.25, 659.25, 783.99, 1046.5].flatMap((freq, i) => bar(freq, i * 0.12)),
    loud: bar(1318.5, 0.48),
  },
  soft: {
    tones: [
      tone({ freq: 523.25, start: 0, length: 1.6, peak: 0.8, attack: 0.15 }),
      tone({ freq: 659.25, start: 0, length: 1.6, peak: 0.6, attack: 0.15 }),
      tone({ freq: 783.99, start: 0.45, length: 1.5, peak: 0.7, attack: 0.15 }),
    ],
    loud: [tone({ freq: 1046.5, start: 0.9, length: 1.4, peak: 0.6, attack: 0.15 })],
  },
  bell: { tones: [...strike(0), ...strike(0.9)], loud: strike(1.8) },
  alarm: { tones: [...beeps(0), ...beeps(0.75), ...beeps(1.5)], loud: beeps(2.25) },
};

/** The built-in ringtones in the order the settings list them, with their shown names. */
export const SOUND_KINDS: ReadonlyArray<{ kind: string; name: string }> = [
  { kind: 'quibra', name: '趣布' },
  { kind: 'bright', name: '清脆' },
  { kind: 'marimba', name: '木琴' },
  { kind: 'soft', name: '柔和' },
  { kind: 'bell', name: '铃铛' },
  { kind: 'alarm', name: '闹钟' },
];

/** The default ringtone. */
export const DEFAULT_SOUND = 'quibra';

/** The kind of the user's own sound file. */
export const CUSTOM_SOUND = 'custom';

/** The tones of a kind (any unknown kind, "custom" included, plays the default's), with the loud extra when asked. */
export function ringTones(kind: string, loud: boolean): Tone[] {
  const entry = Object.hasOwn(TONES, kind) ? TONES[kind]! : TONES[DEFAULT_SOUND]!;
  return loud ? [...entry.tones, ...entry.loud] : [...entry.tones];
}
