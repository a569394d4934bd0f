// Plays the reminder ringtones: the built-in tones synthesised with the browser's audio oscillators, or
// the user's own sound file through the app shell's file URL. One ringtone owns the sound at a time.
import { fileUrl } from '../util';
import { CUSTOM_SOUND, DEFAULT_SOUND, ringTones } from './tones';

/** How a ringtone plays. */
export interface RingOptions {
  /** 0-100; values outside are held within. */
  volume: number;
  /** The urgent variant: louder, with one more tone. */
  loud: boolean;
  /** Full path of the user's own sound file, for the kind "custom"; empty for none. */
  file?: string;
}

/** A repeating ringtone starts no new round once this long has passed since it started. */
export const RING_LIMIT_MS = 60_000;
/** Silence between two rounds of a repeating ringtone. */
export const ROUND_GAP_MS = 700;
/** What `playTones` reports when the audio could not start, so that callers still wait a moment. */
const NO_AUDIO_MS = 1000;

function clamp(value: number, low: number, high: number): number {
  return Number.isFinite(value) ? Math.min(high, Math.max(low, value)) : low;
}

/** The base gain of a ringtone: 0.22 at volume 70 (0.42 loud), in proportion to the volume. */
export function baseGain(options: RingOptions): number {
  return ((options.loud ? 0.42 : 0.22) * clamp(options.volume, 0, 100)) / 70;
}

interface Tones {
  /** Milliseconds until the last tone has faded, plus a short tail. */
  lengthMs: number;
  /** Silences the tones at once. */
  stop(): void;
}

function startTones(kind: string, options: RingOptions): Tones {
  let context: AudioContext;
  try {
    context = new AudioContext();
  } catch {
    return { lengthMs: NO_AUDIO_MS, stop: () => {} };
  }
  const close = (): void => {
    if (context.state !== 'closed') context.close().catch(() => {});
  };
  const gain = baseGain(options);
  let end = 0;
  try {
    const t0 = context.currentTime;
    for (const tone of ringTones(kind, options.loud)) {
      const at = t0 + tone.start;
      const stopAt = at + tone.length;
      const osc = context.createOscillator();
      const amp = context.createGain();
      osc.type = tone.wave;
      osc.frequency.value = tone.freq;
      amp.gain.setValueAtTime(0, at);
      amp.gain.linearRampToValueAtTime(Math.min(0.9, gain * tone.peak), at + tone.attack);
      amp.gain.exponentialRampToValueAtTime(0.001, stopAt);
      osc.connect(amp);
      amp.connect(context.destination);
      osc.start(at);
      osc.stop(stopAt + 0.1);
      end = Math.max(end, tone.start + tone.length);
    }
  } catch {
    close();
    return { lengthMs: NO_AUDIO_MS, stop: () => {} };
  }
  const lengthMs = Math.round(end * 1000) + 200;
  // The context is let go once the tones have faded; a ringtone that is stopped earlier closes it itself.
  setTimeout(close, lengthMs + 300);
  return { lengthMs, stop: close };
}

/** Plays a kind's tones once and gives their length in ms (1,000 when audio cannot start). */
export function playTones(kind: string, options: RingOptions): number {
  return startTones(kind, options).lengthMs;
}

/** Stops the ringtone that owns the sound, if any. */
let stopCurrent: (() => void) | null = null;

/**
 * Stops whatever ringtone is playing and plays this one. With `repeat`, a round that ends within a
 * minute of the start is followed by another 700 ms later; the user's own file is cut off a minute
 * after the start. A file that cannot load or play falls back to the default tones. Gives the
 * function that stops this ringtone (once; later calls do nothing).
 */
export function playRingtone(kind: string, options: RingOptions, repeat = false): () => void {
  stopCurrent?.();
  const started = Date.now();
  const timers = new Set<ReturnType<typeof setTimeout>>();
  let stopped = false;
  let silence: () => void = () => {};

  const later = (ms: number, fn: () => void): void => {
    const timer = setTimeout(() => {
      timers.delete(timer);
      if (!stopped) fn();
    }, ms);
    timers.add(timer);
  };

  const toneRound = (toneKind: string): void => {
    const tones = startTones(toneKind, options);
    silence = tones.stop;
    const endsAt = Date.now() + tones.lengthMs;
    if (repeat && endsAt - started < RING_LIMIT_MS) later(tones.lengthMs + ROUND_GAP_MS, () => toneRound(toneKind));
  };

  const playFile = (path: string): void => {
    let fellBack = false;
    const fallBack = (): void => {
      if (fellBack || stopped) return;
      fellBack = true;
      audio.pause();
      toneRound(DEFAULT_SOUND);
    };
    const audio = new Audio(fileUrl(path));
    audio.volume = clamp(options.volume / 100, 0, 1);
    audio.addEventListener('error', fallBack);
    audio.addEventListener('ended', () => {
      if (!repeat || stopped || fellBack || Date.now() - started >= RING_LIMIT_MS) return;
      later(ROUND_GAP_MS, () => {
        audio.currentTime = 0;
        audio.play().catch(fallBack);
      });
    });
    silence = () => {
      audio.pause();
      audio.removeAttribute('src');
    };
    audio.play().catch(fallBack);
    later(RING_LIMIT_MS, () => stop());
  };

  const stop = (): void => {
    if (stopped) return;
    stopped = true;
    for (const timer of timers) clearTimeout(timer);
    timers.clear();
    silence();
    if (stopCurrent === stop) stopCurrent = null;
  };
  stopCurrent = stop;

  if (kind === CUSTOM_SOUND && options.file) playFile(options.file);
  else toneRound(kind);
  return stop;
}
