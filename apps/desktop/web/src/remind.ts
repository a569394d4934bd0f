// The reminder card page (remind.html): the first due reminder with its time, details and
// pictures; it rings and offers done, snooze, postpone and start. Imports are in load order.
import './util';
import './parse';
import { mascotSlots } from './mascot';
import './md';
import './sound';
import { cardFrame, type CardFrame } from './cards';

/** The frame the reminder card draws into. */
interface RemindFrame extends CardFrame {
  cats: HTMLElement[];
}

function start(): RemindFrame | null {
  const frame = cardFrame();
  if (!frame) {
    console.error('remind.html: the page frame is missing');
    return null;
  }
  return { ...frame, cats: mascotSlots(frame.card) };
}

start();
