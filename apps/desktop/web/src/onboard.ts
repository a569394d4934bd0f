// The onboarding page (onboard.html): the first-start wizard in one card. Imports are in load order.
import { queryOne } from './util';
import { mascotSlots } from './mascot';
import './md';
import './notes';
import './official';

/** The frame the wizard draws into. */
interface OnboardFrame {
  card: HTMLElement;
  cats: HTMLElement[];
}

function start(): OnboardFrame | null {
  const card = queryOne('#card');
  if (!card) {
    console.error('onboard.html: the page frame is missing');
    return null;
  }
  return { card, cats: mascotSlots(card) };
}

start();
