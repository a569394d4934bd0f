// The note window's page (note.html?id=<id>): one note in the editor, with outline, preview,
// reminders on checklist lines, attachments and conflict handling. Imports are in load order.
import { queryOne } from './util';
import './md';
import './notes';
import './tidyask';
import './parse';
import './catnew';
import './official';

/** The frame the note window draws into, and the note it shows (the query's `id`). */
interface NoteFrame {
  noteId: number;
  editor: HTMLElement;
}

function start(): NoteFrame | null {
  const noteId = Number(new URLSearchParams(location.search).get('id'));
  const editor = queryOne('#ed');
  if (!editor || !Number.isInteger(noteId) || noteId <= 0) {
    console.error('note.html: the page frame or the note id is missing');
    return null;
  }
  return { noteId, editor };
}

start();
