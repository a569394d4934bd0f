// The morning briefing page (morning.html): today's reminders, leftovers from earlier days and the
// notes since yesterday, on one card. Imports are in load order.
import './util';
import { mascotSlots } from './mascot';
import './md';
import { cardFrame, type CardFrame } from './cards';

/** The frame the morning card draws into. */
interface MorningFrame extends CardFrame {
  cats: HTMLElement[];
}

function start(): MorningFrame | null {
  const frame = cardFrame();
  if (!frame) {
    console.error('morning.html: the page frame is missing');
    return null;
  }
  return { ...frame, cats: mascotSlots(frame.card) };
}

start();
