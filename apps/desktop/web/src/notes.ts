// The texts of note editing that several pages share, and the note date format.
import './util';

export { NOTE_TEXTS, type SlashEntry } from './notes/texts';
export { noteTimeText } from './notes/dates';
