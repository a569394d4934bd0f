// The inline input that creates a new reminder category ("tags") or note folder ("note_cats"): the item turns
// into an input, Enter adds the name through the back end, Escape or leaving it empty puts the item back.
import { appApi, errorText, escapeHtml, iconSvg, type TagDef } from '../util';

/** The longest name the input takes. */
export const CATEGORY_NAME_MAX = 8;

/** The new-category item: a button with a plus and "新分类", in the caller's class (menus pass their item class). */
export function newCategoryItemHtml(cls = 'tag newcat'): string {
  return `<button type="button" class="${escapeHtml(cls)} newcat" data-newcat="1">${iconSvg('plus', 's16')}<span>新分类</span></button>`;
}

/**
 * Replaces the item by the input and handles it until the item comes back. `onAdded` gets the created record
 * (the caller adds it to its list and selects it); `onError` gets the back end's sentence, and the input stays.
 */
export function openCategoryInput(
  item: HTMLElement, field: 'tags' | 'note_cats', onAdded: (tag: TagDef) => void, onError: (message: string) => void,
): HTMLInputElement {
  const input = document.createElement('input');
  input.type = 'text';
  input.className = 'field catin';
  input.maxLength = CATEGORY_NAME_MAX;
  input.placeholder = '名字，回车加上';
  input.setAttribute('aria-label', '新分类');
  input.autocomplete = 'off';
  input.spellcheck = false;
  let adding = false;
  let back = false;
  // The input gives up the focus before it leaves: a caller's blur handler may change what is around it (a menu
  // clears its layer), and the browser refuses to remove an element that such a handler moved during the removal,
  // which would keep the created record from reaching the caller.
  const putBack = (): void => {
    if (back) return;
    back = true;
    input.blur();
    if (input.isConnected) input.replaceWith(item);
  };
  input.addEventListener('keydown', (e) => {
    if (e.isComposing) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      putBack();
      return;
    }
    if (e.key !== 'Enter' || adding) return;
    e.preventDefault();
    const name = input.value.trim();
    if (name === '') {
      putBack();
      return;
    }
    adding = true;
    appApi.addCategory(field, name).then(
      (tag) => {
        adding = false;
        putBack();
        onAdded(tag as TagDef);
      },
      (error: unknown) => {
        adding = false;
        onError(errorText(error));
      },
    );
  });
  input.addEventListener('blur', () => {
    if (input.value.trim() === '' && !adding) putBack();
  });
  item.replaceWith(input);
  input.focus();
  return input;
}
