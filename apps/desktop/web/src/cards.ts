// The texts of the three pop-up cards (reminder, morning, wrap-up) and their date formats.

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

/** A card's date: "3 月 8 日", with "2027 年 " before it when the year is not this year. */
export function cardDateText(date: Date, now: Date): string {
  const day = `${date.getMonth() + 1} 月 ${date.getDate()} 日`;
  return date.getFullYear() === now.getFullYear() ? day : `${date.getFullYear()} 年 ${day}`;
}
