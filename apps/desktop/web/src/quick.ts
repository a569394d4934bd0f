// Launcher ranking and capture helpers, shared by the quick box, the widget and the main page.
import './parse';
import './util';

/** A program's name without a leading "Microsoft " or "Google " and without a trailing blank and number. */
export function shortName(name: string): string {
  return name.replace(/^(?:Microsoft|Google) /, '').replace(/ \d+$/, '');
}

/** The byte count, ":" and the 32-bit FNV-1a hash in lower-case hex: spots the same picture pasted twice. */
export function bytesKey(bytes: Uint8Array): string {
  let hash = 2166136261;
  for (const byte of bytes) hash = Math.imul(hash ^ byte, 16777619) >>> 0;
  return `${bytes.length}:${hash.toString(16)}`;
}
