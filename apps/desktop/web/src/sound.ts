// Reminder ringtones: tones synthesised in the page, or the user's own sound file.
export { CUSTOM_SOUND, DEFAULT_SOUND, ringTones, SOUND_KINDS, type Tone } from './sound/tones';
export { baseGain, playRingtone, playTones, RING_LIMIT_MS, ROUND_GAP_MS, type RingOptions } from './sound/player';
