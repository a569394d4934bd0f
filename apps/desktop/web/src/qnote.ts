// The quick-note page (qnote.html): a small floating card for writing a note quickly, kept as a
// draft until saved. Imports are in load order.
import { queryOne } from './util';
import './md';
import './notes';
import './tidyask';

/** The frame the card draws into. */
interface QnoteFrame {
  card: HTMLElement;
  body: HTMLElement;
}

function start(): QnoteFrame | null {
  const card = queryOne('#card');
  const body = queryOne('#body');
  if (!card || !body) {
    console.error('qnote.html: the page frame is missing');
    return null;
  }
  return { card, body };
}

start();
