// Putting the figure into a page's slots and replaying its animation.
import { mascotFigure, type Mood } from './figure';

/** The elements a page reserved for the figure (classes `cat mascot`). */
export function mascotSlots(root: ParentNode = document): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>('.cat.mascot'));
}

/**
 * Draws the figure in a mood into a slot; with `play`, its animation runs once (sleep loops). The animations belong
 * to the figure's own parts, which are new here and start theirs from the beginning: no layout is forced, which with
 * a page not laid out yet (the main page at start) would lay out the whole page once more.
 */
export function drawMascot(slot: HTMLElement, mood: Mood, play = false): void {
  slot.innerHTML = mascotFigure(mood);
  slot.dataset.mood = mood;
  if (play) slot.classList.add('play');
}

/** Replays the animation of the figure already in the slot: `play` off, a forced layout, then `play` on again. */
export function replayMascot(slot: HTMLElement): void {
  slot.classList.remove('play');
  void slot.offsetWidth;
  slot.classList.add('play');
}
