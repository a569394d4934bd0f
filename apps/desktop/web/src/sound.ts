// Reminder ringtones: tones synthesised in the page, or the user's own sound file.
import { fileUrl } from './util';

/** The URL an audio element plays the user's own sound file from (its full path). */
export function soundFileUrl(path: string): string {
  return fileUrl(path);
}
