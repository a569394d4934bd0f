// The desktop widget page (widget.html): the day at a glance, the running timer, today's to-dos,
// to-read notes, pins and a capture line. Imports are in load order.
import { queryOne } from './util';
import './md';
import { mascotSlots } from './mascot';
import './parse';
import './quick';

/** The frame the widget draws into. */
interface WidgetFrame {
  card: HTMLElement;
  cats: HTMLElement[];
}

function start(): WidgetFrame | null {
  const card = queryOne('#w');
  if (!card) {
    console.error('widget.html: the page frame is missing');
    return null;
  }
  return { card, cats: mascotSlots() };
}

start();
