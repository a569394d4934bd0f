// The small pop-up that asks for a reminder time (for checklist lines and selected text in notes): a phrase is
// read by the capture parser, three chips fill common phrases, and the answer is the time, "delete" or nothing.
import { dueText, escapeHtml } from '../util';
import { parseCapture } from '../parse';

export interface TimeAsk {
  anchor: HTMLElement;
  /** What the reminder is about; empty for none. */
  title?: string;
  /** The input's first text. */
  phrase?: string;
  /** The time in effect while the input is empty ("%Y-%m-%d %H:%M"); empty for none. */
  due?: string;
  /** Whether "不提醒了" is offered. */
  canDelete?: boolean;
}

export type TimeAnswer = { due: string } | 'delete' | null;

const CHIPS = ['今晚 8 点', '明早 9 点', '下周一 9 点'] as const;

/** The time a phrase gives: the first parsed reminder with a set time; the given time for an empty phrase. */
export function phraseTime(phrase: string, given: string, now: Date = new Date()): string {
  const text = phrase.trim();
  if (text === '') return given;
  const item = parseCapture(text, now).find((i) => i.type === 'reminder' && !i.due.startsWith('9999-'));
  return item && item.type === 'reminder' ? item.due : '';
}

/** Where the pop-up goes: at the anchor's left edge, below it when it fits, else above; 8 pixels inside. */
export function popupPlace(
  anchor: { left: number; top: number; bottom: number }, size: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number } {
  const left = Math.max(8, Math.min(anchor.left, view.width - size.width - 8));
  const below = anchor.bottom + 6;
  const top = below + size.height <= view.height - 8 ? below : Math.max(8, anchor.top - 6 - size.height);
  return { left, top };
}

/** The open pop-up's dismissal, if one is open. */
let dismissOpen: (() => void) | null = null;

/** Opens the pop-up; resolves with the chosen time, "delete", or null when it was dismissed. */
export function askReminderTime(ask: TimeAsk): Promise<TimeAnswer> {
  dismissOpen?.();
  return new Promise((resolve) => {
    const pop = document.createElement('div');
    pop.className = 'timepop menu pop';
    pop.setAttribute('role', 'dialog');
    const title = ask.title ?? '';
    pop.innerHTML =
      (title ? `<p class="tptitle" title="${escapeHtml(title)}">${escapeHtml(`提醒：${title}`)}</p>` : '') +
      '<input class="field" type="text" maxlength="200" autocomplete="off" spellcheck="false" placeholder="什么时候？比如：下周一上午">' +
      '<p class="tppre"></p><div class="chips">' +
      CHIPS.map((c) => `<button type="button" class="tag" data-chip="${c}">${c}</button>`).join('') +
      '</div><div class="acts">' +
      (ask.canDelete ? '<button type="button" class="btn sm danger" data-tp="delete">不提醒了</button>' : '') +
      '<button type="button" class="btn sm" data-tp="cancel">取消</button>' +
      '<button type="button" class="btn sm pri" data-tp="ok" disabled>设好了</button></div>';
    const input = pop.querySelector('input')!;
    const pre = pop.querySelector<HTMLElement>('.tppre')!;
    const ok = pop.querySelector<HTMLButtonElement>('[data-tp="ok"]')!;
    let time = '';
    const update = (): void => {
      time = phraseTime(input.value, ask.due ?? '');
      pre.classList.toggle('gray', false);
      if (time) pre.textContent = `→ ${dueText(time)}`;
      else if (input.value.trim()) {
        pre.textContent = '没看懂时间，换个说法试试';
        pre.classList.add('gray');
      } else pre.textContent = '';
      ok.disabled = time === '';
      pop.querySelectorAll<HTMLElement>('[data-chip]').forEach((c) => c.classList.toggle('on', c.dataset.chip === input.value.trim()));
    };
    const finish = (answer: TimeAnswer): void => {
      document.removeEventListener('pointerdown', outside, true);
      pop.remove();
      dismissOpen = null;
      resolve(answer);
    };
    const outside = (e: PointerEvent): void => {
      const target = e.target as Node;
      if (!pop.contains(target) && !ask.anchor.contains(target)) finish(null);
    };
    input.addEventListener('input', update);
    input.addEventListener('keydown', (e) => {
      if (e.isComposing) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        finish(null);
      } else if (e.key === 'Enter' && time) {
        e.preventDefault();
        finish({ due: time });
      }
    });
    pop.addEventListener('click', (e) => {
      const target = e.target as Element;
      const chip = target.closest<HTMLElement>('[data-chip]');
      if (chip) {
        input.value = chip.dataset.chip ?? '';
        update();
        input.focus();
        return;
      }
      const act = target.closest<HTMLElement>('[data-tp]')?.dataset.tp;
      if (act === 'ok' && time) finish({ due: time });
      else if (act === 'delete') finish('delete');
      else if (act === 'cancel') finish(null);
    });
    document.body.append(pop);
    pop.style.position = 'fixed';
    const a = ask.anchor.getBoundingClientRect();
    const place = popupPlace(a, { width: pop.offsetWidth, height: pop.offsetHeight }, { width: innerWidth, height: innerHeight });
    pop.style.left = `${place.left}px`;
    pop.style.top = `${place.top}px`;
    input.value = ask.phrase ?? '';
    update();
    input.focus();
    input.select();
    document.addEventListener('pointerdown', outside, true);
    dismissOpen = () => finish(null);
  });
}

