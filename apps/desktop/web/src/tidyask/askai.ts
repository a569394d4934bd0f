// The small popover in which the user tells the AI how to tidy a note: three presets, a line of their own,
// the recent asks, and the buttons to cancel, tidy without an ask, or tidy with the ask.
import { NOTE_TEXTS } from '../notes';
import { escapeHtml, iconSvg } from '../util';
import { RECENT_ASKS_KEY, readRecentAsks, rememberAsk } from './text';

/** The open popover's cancel, if one is open. */
let openAsk: (() => void) | null = null;

function recentAsks(): string[] {
  try {
    return readRecentAsks(localStorage.getItem(RECENT_ASKS_KEY));
  } catch {
    return [];
  }
}

function storeAsk(ask: string): void {
  try {
    localStorage.setItem(RECENT_ASKS_KEY, JSON.stringify(rememberAsk(recentAsks(), ask)));
  } catch {
    // Without local storage the ask is simply not remembered.
  }
}

/**
 * Shows the AI ask popover by an element. Resolves with the ask, the empty text for "直接整理", or null when
 * cancelled (取消, Escape, a press outside the popover and its anchor). Asked while one is open, the open one
 * closes with null and so does this call.
 */
export function askAiTidy(anchor: Element): Promise<string | null> {
  if (openAsk) {
    openAsk();
    return Promise.resolve(null);
  }
  const presets = NOTE_TEXTS.aiPresets as readonly string[];
  const recent = recentAsks();
  const form = document.createElement('form');
  form.className = 'aiask';
  form.innerHTML =
    `<h4>${escapeHtml(NOTE_TEXTS.aiAsk)}</h4>` +
    `<div class="aichips">${presets.map((p, i) => `<button type="button" class="chip" data-preset="${i}" aria-pressed="${i === 0}">${escapeHtml(p)}</button>`).join('')}</div>` +
    `<input class="field" name="ask" maxlength="200" autocomplete="off" placeholder="${escapeHtml(NOTE_TEXTS.aiInput)}">` +
    (recent.length
      ? `<div class="airecent">${escapeHtml(NOTE_TEXTS.aiRecent)}${recent.map((r, i) => `${i ? ' · ' : ''}<button type="button" class="lnkb" data-recent="${i}">${escapeHtml(r)}</button>`).join('')}</div>`
      : '') +
    `<div class="acts"><button type="button" class="btn sm ghost" data-a="cancel">${escapeHtml(NOTE_TEXTS.aiCancel)}</button>` +
    `<button type="button" class="btn sm" data-a="plain">${escapeHtml(NOTE_TEXTS.aiPlain)}</button>` +
    `<button type="submit" class="btn sm pri" data-a="go">${iconSvg('sparkles', 's14')}<span></span></button></div>`;
  document.body.append(form);
  const input = form.querySelector<HTMLInputElement>('input')!;
  const goLabel = form.querySelector<HTMLElement>('[data-a="go"] span')!;
  let ask = presets[0]!;
  const mark = (): void => {
    for (const chip of form.querySelectorAll<HTMLButtonElement>('[data-preset]')) {
      chip.setAttribute('aria-pressed', String(input.value.trim() === '' && presets[Number(chip.dataset['preset'])] === ask));
    }
    goLabel.textContent = NOTE_TEXTS.aiGo(ask);
  };
  mark();

  // Right edge at the anchor's right edge (8 px inside the window); below it when it fits, else above.
  const r = anchor.getBoundingClientRect();
  const box = form.getBoundingClientRect();
  const left = Math.max(8, Math.min(r.right - box.width, window.innerWidth - box.width - 8));
  const below = r.bottom + 6;
  const top = below + box.height <= window.innerHeight ? below : Math.max(4, r.top - 6 - box.height);
  form.style.left = `${Math.round(left)}px`;
  form.style.top = `${Math.round(top)}px`;
  input.focus();

  return new Promise((resolve) => {
    const finish = (answer: string | null): void => {
      openAsk = null;
      document.removeEventListener('pointerdown', outside, true);
      form.remove();
      resolve(answer);
    };
    const outside = (event: Event): void => {
      const t = event.target as Node;
      if (!form.contains(t) && !anchor.contains(t)) finish(null);
    };
    openAsk = () => finish(null);
    document.addEventListener('pointerdown', outside, true);
    input.addEventListener('input', () => {
      ask = input.value.trim() === '' ? presets[0]! : input.value.trim();
      mark();
    });
    form.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        finish(null);
      }
    });
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      if (!presets.includes(ask)) storeAsk(ask);
      finish(ask);
    });
    form.addEventListener('click', (e) => {
      const t = (e.target as Element).closest<HTMLButtonElement>('button');
      if (!t || t.type === 'submit') return;
      if (t.dataset['a'] === 'cancel') finish(null);
      else if (t.dataset['a'] === 'plain') finish('');
      else if (t.dataset['preset'] !== undefined) {
        input.value = '';
        ask = presets[Number(t.dataset['preset'])]!;
        mark();
      } else if (t.dataset['recent'] !== undefined) {
        input.value = recent[Number(t.dataset['recent'])] ?? '';
        ask = input.value;
        mark();
        input.focus();
      }
    });
  });
}
