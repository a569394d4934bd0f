// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { drawMascot, replayMascot } from './play';

/** A slot in the page that counts the layouts read from it. */
function countingSlot(): { slot: HTMLElement; layouts: () => number } {
  const slot = document.createElement('span');
  slot.className = 'cat mascot';
  document.body.append(slot);
  let reads = 0;
  Object.defineProperty(slot, 'offsetWidth', { get: () => ++reads });
  return { slot, layouts: () => reads };
}

describe('drawing the mascot', () => {
  it.each([
    { play: true, playing: true },
    { play: false, playing: false },
  ])('draws a new figure with play $play and forces no layout', ({ play, playing }) => {
    const { slot, layouts } = countingSlot();
    drawMascot(slot, 'sleep', play);
    expect(slot.querySelector('svg.sleep')).not.toBeNull();
    expect(slot.dataset.mood).toBe('sleep');
    expect(slot.classList.contains('play')).toBe(playing);
    expect(layouts()).toBe(0);
  });

  it('plays a figure drawn again in a slot that played before', () => {
    const { slot } = countingSlot();
    drawMascot(slot, 'sleep', true);
    const first = slot.querySelector('svg');
    drawMascot(slot, 'happy', true);
    expect(slot.querySelector('svg')).not.toBe(first);
    expect(slot.querySelector('svg.happy')).not.toBeNull();
    expect(slot.classList.contains('play')).toBe(true);
  });

  it('replays the figure already in the slot through a layout', () => {
    const { slot, layouts } = countingSlot();
    drawMascot(slot, 'ring');
    replayMascot(slot);
    expect(layouts()).toBe(1);
    expect(slot.classList.contains('play')).toBe(true);
  });
});
