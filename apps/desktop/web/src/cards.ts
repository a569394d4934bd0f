// The texts of the three pop-up cards (reminder, morning, wrap-up) and their date formats.
export { cardDateText, cardDayText, cardFullText, cardPastText, cardWhenText, minutesAgoText } from './cards/dates';
export { CARD_TEXTS, MORNING_TEXTS, WRAP_TEXTS, type ElsewhereHow, type MorningDay } from './cards/texts';

/** The frame a card page draws into: the stage and its one card. */
export interface CardFrame {
  stage: HTMLElement;
  card: HTMLElement;
}

/** Finds the card frame of the page, or null when the page lacks it. */
export function cardFrame(root: ParentNode = document): CardFrame | null {
  const stage = root.querySelector<HTMLElement>('#stage');
  const card = stage?.querySelector<HTMLElement>('#card');
  return stage && card ? { stage, card } : null;
}
