// Reminder ringtones: tones synthesised in the page, or the user's own sound file.
import { fileUrl } from './util';

export { CUSTOM_SOUND, DEFAULT_SOUND, ringTones, SOUND_KINDS, type Tone } from './sound/tones';
export { baseGain, playRingtone, playTones, RING_LIMIT_MS, ROUND_GAP_MS, type RingOptions } from './sound/player';

/** The URL an audio element plays the user's own sound file from (its full path). */
export function soundFileUrl(path: string): string {
  return fileUrl(path);
}
