// The texts of note editing that several pages share, and the note date format.
import './util';
import { NOTE_TEXTS } from './notes/texts';

export { NOTE_TEXTS, type SlashEntry } from './notes/texts';
export { noteTimeText } from './notes/dates';

/** The meta line of a file card: its size when known, then where the file is. */
export const fileMeta = NOTE_TEXTS.fileMeta;
