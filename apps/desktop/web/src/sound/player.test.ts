import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { baseGain, playRingtone, playTones, type RingOptions } from './player';

/** Records what the player schedules on an audio parameter. */
class FakeParam {
  value = 0;
  readonly events: Array<[string, number, number]> = [];
  setValueAtTime(v: number, t: number): void {
    this.events.push(['set', v, t]);
  }
  linearRampToValueAtTime(v: number, t: number): void {
    this.events.push(['linear', v, t]);
  }
  exponentialRampToValueAtTime(v: number, t: number): void {
    this.events.push(['exp', v, t]);
  }
}

class FakeGain {
  readonly gain = new FakeParam();
  target: unknown = null;
  connect(node: unknown): unknown {
    this.target = node;
    return node;
  }
}

class FakeOscillator {
  type = 'sine';
  readonly frequency = new FakeParam();
  target: FakeGain | null = null;
  startAt = -1;
  stopAt = -1;
  connect(node: FakeGain): FakeGain {
    this.target = node;
    return node;
  }
  start(t: number): void {
    this.startAt = t;
  }
  stop(t: number): void {
    this.stopAt = t;
  }
}

class FakeContext {
  static made: FakeContext[] = [];
  /** Set to make the next contexts fail to start, as without an audio device. */
  static broken = false;
  readonly madeAt = Date.now();
  readonly currentTime = 5;
  readonly destination = { name: 'speakers' };
  state: 'running' | 'closed' = 'running';
  readonly oscillators: FakeOscillator[] = [];
  constructor() {
    if (FakeContext.broken) throw new Error('no audio device');
    FakeContext.made.push(this);
  }
  createOscillator(): FakeOscillator {
    const osc = new FakeOscillator();
    this.oscillators.push(osc);
    return osc;
  }
  createGain(): FakeGain {
    return new FakeGain();
  }
  close(): Promise<void> {
    this.state = 'closed';
    return Promise.resolve();
  }
  /** Each tone as [wave, frequency, start, stop, peak gain, attack], times relative to the context's start. */
  tones(): Array<[string, number, number, number, number, number]> {
    return this.oscillators.map((o) => {
      const [set, rise, fall] = o.target!.gain.events as [[string, number, number], [string, number, number], [string, number, number]];
      expect(set).toEqual(['set', 0, o.startAt]);
      expect(fall[0]).toBe('exp');
      expect(fall[1]).toBe(0.001);
      expect(o.stopAt).toBeCloseTo(fall[2] + 0.1, 9);
      expect(o.target!.target).toBe(this.destination);
      const round = (x: number): number => Math.round(x * 1e6) / 1e6;
      return [o.type, round(o.frequency.value), round(o.startAt - 5), round(fall[2] - 5), round(rise[1]), round(rise[2] - o.startAt)];
    });
  }
}

/** A stand-in for the audio element that plays the user's own file. */
class FakeAudio {
  static made: FakeAudio[] = [];
  /** Whether play() succeeds. */
  static playable = true;
  volume = 1;
  currentTime = 0;
  plays = 0;
  paused = true;
  private readonly listeners = new Map<string, Array<() => void>>();
  constructor(readonly src: string) {
    FakeAudio.made.push(this);
  }
  addEventListener(name: string, fn: () => void): void {
    this.listeners.set(name, [...(this.listeners.get(name) ?? []), fn]);
  }
  emit(name: string): void {
    for (const fn of this.listeners.get(name) ?? []) fn();
  }
  play(): Promise<void> {
    this.plays++;
    if (!FakeAudio.playable) return Promise.reject(new Error('NotSupportedError'));
    this.paused = false;
    return Promise.resolve();
  }
  pause(): void {
    this.paused = true;
  }
  removeAttribute(): void {}
}

const QUIET: RingOptions = { volume: 70, loud: false };

beforeEach(() => {
  vi.useFakeTimers();
  FakeContext.made = [];
  FakeContext.broken = false;
  FakeAudio.made = [];
  FakeAudio.playable = true;
  vi.stubGlobal('AudioContext', FakeContext);
  vi.stubGlobal('Audio', FakeAudio);
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('baseGain', () => {
  it.each<[number, boolean, number]>([
    [70, false, 0.22],
    [70, true, 0.42],
    [35, false, 0.11],
    [100, false, 0.22 / 0.7],
    [140, false, 0.22 / 0.7],
    [0, true, 0],
    [-20, false, 0],
    [Number.NaN, false, 0],
  ])('volume %d, loud %s', (volume, loud, gain) => {
    expect(baseGain({ volume, loud })).toBeCloseTo(gain, 12);
  });
});

describe('playTones', () => {
  it('plays the bell: two strikes of four partials each, faded out, and closes its context after the tones', () => {
    const length = playTones('bell', QUIET);
    expect(length).toBe(3300);
    const [ctx] = FakeContext.made;
    const partials = [
      ['sine', 784, 0, 2.2, 0.22, 0.02],
      ['sine', 2163.84, 0, 1.4, 0.11, 0.02],
      ['sine', 4233.6, 0, 0.8, 0.055, 0.02],
      ['sine', 7001.12, 0, 0.5, 0.0264, 0.02],
    ];
    const second = [
      ['sine', 784, 0.9, 3.1, 0.22, 0.02],
      ['sine', 2163.84, 0.9, 2.3, 0.11, 0.02],
      ['sine', 4233.6, 0.9, 1.7, 0.055, 0.02],
      ['sine', 7001.12, 0.9, 1.4, 0.0264, 0.02],
    ];
    expect(ctx!.tones()).toEqual([...partials, ...second]);
    vi.advanceTimersByTime(3599);
    expect(ctx!.state).toBe('running');
    vi.advanceTimersByTime(1);
    expect(ctx!.state).toBe('closed');
  });

  it.each<[string, boolean, number, number]>([
    // kind, loud, number of tones, length in ms (the last tone's end + 200)
    ['quibra', false, 2, 1260],
    ['quibra', true, 3, 1420],
    ['bright', false, 3, 930],
    ['bright', true, 4, 1020],
    ['marimba', false, 8, 1010],
    ['marimba', true, 10, 1130],
    ['soft', false, 3, 2150],
    ['soft', true, 4, 2500],
    ['bell', false, 8, 3300],
    ['bell', true, 12, 4200],
    ['alarm', false, 12, 2170],
    ['alarm', true, 16, 2920],
    ['no-such-kind', false, 2, 1260],
    ['custom', true, 3, 1420],
    ['toString', false, 2, 1260],
  ])('%s (loud %s)', (kind, loud, count, length) => {
    expect(playTones(kind, { volume: 70, loud })).toBe(length);
    expect(FakeContext.made[0]!.oscillators).toHaveLength(count);
  });

  it.each<[string, boolean, Array<[string, number, number, number, number, number]>]>([
    ['quibra', true, [
      ['sine', 880, 0, 0.9, 0.42, 0.02],
      ['sine', 1318.5, 0.16, 1.06, 0.42, 0.02],
      ['sine', 1760, 0.32, 1.22, 0.42, 0.02],
    ]],
    ['bright', false, [
      ['triangle', 1568, 0, 0.55, 0.286, 0.02],
      ['triangle', 2093, 0.09, 0.64, 0.286, 0.02],
      ['triangle', 2637, 0.18, 0.73, 0.286, 0.02],
    ]],
    ['soft', true, [
      ['sine', 523.25, 0, 1.6, 0.336, 0.15],
      ['sine', 659.25, 0, 1.6, 0.252, 0.15],
      ['sine', 783.99, 0.45, 1.95, 0.294, 0.15],
      ['sine', 1046.5, 0.9, 2.3, 0.252, 0.15],
    ]],
  ])('shapes each tone of %s (loud %s)', (kind, loud, tones) => {
    playTones(kind, { volume: 70, loud });
    expect(FakeContext.made[0]!.tones()).toEqual(tones);
  });

  it('gives the marimba bars their overtone and the alarm its square beeps', () => {
    playTones('marimba', QUIET);
    expect(FakeContext.made[0]!.tones().slice(0, 2)).toEqual([
      ['sine', 523.25, 0, 0.45, 0.264, 0.02],
      ['sine', 2093, 0, 0.08, 0.055, 0.02],
    ]);
    playTones('alarm', QUIET);
    const alarm = FakeContext.made[1]!.tones();
    expect(alarm.slice(0, 4).map((t) => t[2])).toEqual([0, 0.13, 0.26, 0.39]);
    expect(alarm[4]![2]).toBe(0.75);
    expect(alarm[11]![2]).toBe(1.89);
    expect(alarm[0]).toEqual(['square', 988, 0, 0.08, 0.099, 0.005]);
  });

  it('holds a peak within 0.9 and gives 1,000 ms when audio cannot start', () => {
    expect(playTones('bell', { volume: 100, loud: true })).toBe(4200);
    expect(Math.max(...FakeContext.made[0]!.tones().map((t) => t[4]))).toBeCloseTo(0.6, 9);
    FakeContext.broken = true;
    expect(playTones('bell', QUIET)).toBe(1000);
  });
});

describe('playRingtone', () => {
  it('repeats the bell every 4 s while a round ends within a minute of the start', () => {
    playRingtone('bell', QUIET, true);
    vi.advanceTimersByTime(120_000);
    const starts = FakeContext.made.map((c) => c.madeAt - FakeContext.made[0]!.madeAt);
    // Rounds start 3,300 + 700 ms apart; the round at 56 s ends at 59.3 s, so one more starts at 60 s, and
    // that one, ending after the minute, is the last.
    expect(starts).toEqual(Array.from({ length: 16 }, (_, i) => i * 4000));
  });

  it('plays once without repeat', () => {
    playRingtone('alarm', QUIET);
    vi.advanceTimersByTime(60_000);
    expect(FakeContext.made).toHaveLength(1);
  });

  it('stops once: silences the round, schedules nothing more, and a second call does nothing', () => {
    const stop = playRingtone('quibra', QUIET, true);
    vi.advanceTimersByTime(2000); // the second round started at 1,960 ms
    expect(FakeContext.made).toHaveLength(2);
    stop();
    expect(FakeContext.made[1]!.state).toBe('closed');
    stop();
    vi.advanceTimersByTime(60_000);
    expect(FakeContext.made).toHaveLength(2);
  });

  it('stops the ringtone that was playing when another starts', () => {
    playRingtone('bell', QUIET, true);
    const first = FakeContext.made[0]!;
    playRingtone('soft', { volume: 50, loud: true }, true);
    expect(first.state).toBe('closed');
    vi.advanceTimersByTime(4000);
    // Only the new ringtone goes on: its second round (2,500 + 700 ms) and no bell round at 4 s.
    expect(FakeContext.made.map((c) => c.oscillators[0]!.frequency.value)).toEqual([784, 523.25, 523.25]);
  });

  it('plays the user\'s file at its volume, again 700 ms after it ends, and cuts it off a minute after the start', async () => {
    playRingtone('custom', { volume: 55, loud: false, file: 'D:\\铃声\\my song.mp3' }, true);
    const audio = FakeAudio.made[0]!;
    expect(audio.src).toBe(`/asset/${encodeURIComponent('D:\\铃声\\my song.mp3')}?t=`);
    expect(audio.volume).toBeCloseTo(0.55, 9);
    expect(audio.plays).toBe(1);
    vi.advanceTimersByTime(20_000);
    audio.emit('ended');
    vi.advanceTimersByTime(699);
    expect(audio.plays).toBe(1);
    vi.advanceTimersByTime(1);
    expect(audio.plays).toBe(2);
    expect(audio.currentTime).toBe(0);
    vi.advanceTimersByTime(39_299);
    expect(audio.paused).toBe(false);
    vi.advanceTimersByTime(1);
    expect(audio.paused).toBe(true);
    expect(FakeContext.made).toHaveLength(0);
  });

  it('does not play the file again when it ends after the minute', () => {
    playRingtone('custom', { volume: 140, loud: false, file: '/sounds/long.ogg' }, true);
    const audio = FakeAudio.made[0]!;
    expect(audio.volume).toBe(1);
    vi.advanceTimersByTime(59_999);
    audio.emit('ended');
    vi.advanceTimersByTime(700);
    expect(audio.plays).toBe(1);
  });

  it('falls back to the default tones, repeating, when the file cannot play', async () => {
    FakeAudio.playable = false;
    playRingtone('custom', { volume: 70, loud: true, file: '/sounds/missing.mp3' }, true);
    await vi.advanceTimersByTimeAsync(0);
    expect(FakeContext.made).toHaveLength(1);
    expect(FakeContext.made[0]!.tones().map((t) => t[1])).toEqual([880, 1318.5, 1760]);
    await vi.advanceTimersByTimeAsync(1420 + 700);
    expect(FakeContext.made).toHaveLength(2);
    // A load error reported as well changes nothing: the fallback plays once.
    FakeAudio.made[0]!.emit('error');
    expect(FakeContext.made).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(FakeContext.made.every((c) => c.state === 'closed')).toBe(true);
  });

  it('plays the default tones for "custom" without a file', () => {
    playRingtone('custom', { volume: 70, loud: false, file: '' });
    expect(FakeAudio.made).toHaveLength(0);
    expect(FakeContext.made[0]!.oscillators.map((o) => o.frequency.value)).toEqual([880, 1318.5]);
  });
});
