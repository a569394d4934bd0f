import { describe, expect, it } from 'vitest';
import { NOTE_TEXTS } from '../notes';
import { attachmentAway, type DeviceEntry } from './away';

const DEVICES: DeviceEntry[] = [
  { uid: 'dev-home', name: '家里的台式机', me: true },
  { uid: 'dev-work', name: '办公室', me: false },
];

describe('attachmentAway', () => {
  it('gives only size and place for a file that syncs', () => {
    expect(attachmentAway({ size: 10, local: false, only_on: null }, DEVICES)).toEqual({ size: 10, local: false });
  });

  it.each<[string, boolean, string | null, string]>([
    ['kept on this computer and here', true, 'dev-home', NOTE_TEXTS.onlyHere],
    ['kept on this computer though not marked local', false, 'dev-home', NOTE_TEXTS.onlyHere],
    ['here although another computer is named', true, 'dev-work', NOTE_TEXTS.onlyHere],
    ['on another known computer', false, 'dev-work', '超过趣布同步单个文件的大小，没有传过来，只在「办公室」上'],
    ['on a computer no longer known', false, 'dev-gone', '超过趣布同步单个文件的大小，没有传过来，只在「另一台电脑」上'],
  ])('%s', (_case, local, onlyOn, away) => {
    expect(attachmentAway({ size: 60_000_000, local, only_on: onlyOn }, DEVICES)).toEqual({
      size: 60_000_000,
      local,
      away,
    });
  });
});
