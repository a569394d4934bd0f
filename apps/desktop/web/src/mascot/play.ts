// Putting the figure into a page's slots and replaying its animation.
import { mascotFigure, type Mood } from './figure';

/** The elements a page reserved for the figure (classes `cat mascot`). */
export function mascotSlots(root: ParentNode = document): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>('.cat.mascot'));
}

/** Draws the figure in a mood into a slot; with `play`, its animation runs once (sleep loops). */
export function drawMascot(slot: HTMLElement, mood: Mood, play = false): void {
  slot.innerHTML = mascotFigure(mood);
  slot.dataset.mood = mood;
  if (play) replayMascot(slot);
}

/** Replays the slot's animation: `play` off, a forced layout, then `play` on again. */
export function replayMascot(slot: HTMLElement): void {
  slot.classList.remove('play');
  void slot.offsetWidth;
  slot.classList.add('play');
}
