// The quick box page (flash.html): one input line over whatever the user is doing, with results,
// captures, pasted pictures and the saved card. Imports are in load order.
import { queryOne } from './util';
import './parse';
import './quick';
import './otp';
import './md';
import { mascotSlots } from './mascot';
import { cardFrame, type CardFrame } from './cards';

/** The frame the box draws into. */
interface FlashFrame extends CardFrame {
  input: HTMLInputElement;
  cats: HTMLElement[];
}

function start(): FlashFrame | null {
  const box = cardFrame();
  const input = queryOne<HTMLInputElement>('#inp');
  if (!box || !input) {
    console.error('flash.html: the page frame is missing');
    return null;
  }
  return { ...box, input, cats: mascotSlots(box.card) };
}

start();
