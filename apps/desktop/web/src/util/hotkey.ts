// Global shortcuts as the settings page records and shows them: "Ctrl+Alt+J", modifiers first in a fixed
// order, then the physical key. The back end's shortcut parser reads exactly these texts.

/** A recorded shortcut: its text, and whether a modifier was held (a shortcut without one is refused). */
export interface RecordedHotkey {
  text: string;
  hasModifier: boolean;
}

/** The part of a key-down event the recorder reads. */
export type HotkeyEvent = Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey'>;

const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta']);

/**
 * The shortcut a key-down event makes, or null for a modifier pressed alone or a key without a physical
 * key code. The key is the physical code with "Key" or "Digit" taken off ("KeyJ" → "J", "Digit5" → "5");
 * other codes stay as they are ("Space", "F8", "Backquote").
 */
export function hotkeyFromEvent(event: HotkeyEvent): RecordedHotkey | null {
  if (MODIFIER_KEYS.has(event.key) || !event.code) return null;
  const parts: string[] = [];
  if (event.ctrlKey) parts.push('Ctrl');
  if (event.altKey) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  if (event.metaKey) parts.push('Super');
  const hasModifier = parts.length > 0;
  parts.push(event.code.replace(/^(?:Key|Digit)/, ''));
  return { text: parts.join('+'), hasModifier };
}

/** How a shortcut reads on screen: "Ctrl + Alt + J", or "未设置" when there is none. */
export function hotkeyLabel(hotkey: string): string {
  if (hotkey === '') return '未设置';
  return hotkey
    .split('+')
    .map((part) => part.trim())
    .join(' + ');
}
