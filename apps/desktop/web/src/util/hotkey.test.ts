import { describe, expect, it } from 'vitest';
import { hotkeyFromEvent, hotkeyLabel, type HotkeyEvent } from './hotkey';

function keyDown(key: string, code: string, mods: Partial<Pick<HotkeyEvent, 'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey'>> = {}): HotkeyEvent {
  return { key, code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods };
}

describe('hotkeyFromEvent', () => {
  it.each<[string, HotkeyEvent, ReturnType<typeof hotkeyFromEvent>]>([
    ['Ctrl+Shift+K', keyDown('K', 'KeyK', { ctrlKey: true, shiftKey: true }), { text: 'Ctrl+Shift+K', hasModifier: true }],
    ['all four modifiers in their fixed order', keyDown('j', 'KeyJ', { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }), { text: 'Ctrl+Alt+Shift+Super+J', hasModifier: true }],
    ['a digit by its physical key', keyDown('%', 'Digit5', { ctrlKey: true, shiftKey: true }), { text: 'Ctrl+Shift+5', hasModifier: true }],
    ['the space bar', keyDown(' ', 'Space', { altKey: true }), { text: 'Alt+Space', hasModifier: true }],
    ['a code that is neither a letter nor a digit', keyDown('`', 'Backquote', { ctrlKey: true }), { text: 'Ctrl+Backquote', hasModifier: true }],
    ['the physical key, not the typed character', keyDown('ф', 'KeyA', { ctrlKey: true }), { text: 'Ctrl+A', hasModifier: true }],
    ['F8 alone, without the flag', keyDown('F8', 'F8'), { text: 'F8', hasModifier: false }],
    ['Shift alone', keyDown('Shift', 'ShiftLeft', { shiftKey: true }), null],
    ['Control alone', keyDown('Control', 'ControlRight', { ctrlKey: true }), null],
    ['Alt alone', keyDown('Alt', 'AltLeft', { altKey: true }), null],
    ['the Windows key alone', keyDown('Meta', 'MetaLeft', { metaKey: true }), null],
    ['a key without a physical code', keyDown('Unidentified', '', { ctrlKey: true }), null],
  ])('%s', (_what, event, recorded) => {
    expect(hotkeyFromEvent(event)).toEqual(recorded);
  });
});

describe('hotkeyLabel', () => {
  it.each([
    ['', '未设置'],
    ['Ctrl+Alt+J', 'Ctrl + Alt + J'],
    ['Ctrl + Shift+ K ', 'Ctrl + Shift + K'],
    ['F8', 'F8'],
  ])('%j reads %j', (hotkey, label) => {
    expect(hotkeyLabel(hotkey)).toBe(label);
  });
});
