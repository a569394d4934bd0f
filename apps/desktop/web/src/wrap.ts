// The wrap-up page (wrap.html): what was done today and what is left, on one card. Imports are in
// load order.
import './util';
import { mascotSlots } from './mascot';
import { cardFrame, type CardFrame } from './cards';

/** The frame the wrap-up card draws into. */
interface WrapFrame extends CardFrame {
  cats: HTMLElement[];
}

function start(): WrapFrame | null {
  const frame = cardFrame();
  if (!frame) {
    console.error('wrap.html: the page frame is missing');
    return null;
  }
  return { ...frame, cats: mascotSlots(frame.card) };
}

start();
