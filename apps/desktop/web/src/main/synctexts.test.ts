import { describe, expect, it } from 'vitest';
import type { SyncStatus } from '../util';
import {
  atDeviceLimit, cardCodeLines, cardFileName, deviceLimitIn, driveBadge, hostOnly, meterText, monthDayTime, phoneSystem,
  sameFolder, statusRedraws, syncNeedsAttention, syncScreen,
} from './synctexts';

function status(o: Partial<SyncStatus>): SyncStatus {
  return {
    state: 'off', kind: '', server: '', folder: '', error: '', official: false, account: null, held_files: 0,
    only_here_files: 0, need_setup: false, refused: false, need_recovery: false, device: 'A', last_online: null,
    default_name: 'A', ...o,
  };
}

describe('the sync box screen', () => {
  it.each([
    [{ state: 'off' }, null, 'choose'],
    [{ state: 'online', kind: 'folder' }, 'pick', 'pick'],
    [{ state: 'keys_lost', kind: 'server' }, null, 'keys'],
    [{ state: 'keys_retry', kind: 'folder' }, null, 'keys'],
    [{ state: 'locked', kind: 'server', need_setup: true, official: true }, null, 'setup'],
    [{ state: 'locked', kind: 'folder' }, null, 'unlock'],
    [{ state: 'offline', kind: 'folder' }, null, 'folder'],
    [{ state: 'online', kind: 'server', official: true }, null, 'hosted'],
    [{ state: 'connecting', kind: 'server' }, null, 'server-status'],
  ] as const)('%o with step %s shows %s', (s, step, screen) => {
    expect(syncScreen(status(s), step)).toBe(screen);
  });

  it('keeps typing: no redraw while a step is open, or while "off" or "locked" stays', () => {
    const locked = status({ state: 'locked', kind: 'folder' });
    expect(statusRedraws(locked, locked, false)).toBe(false);
    expect(statusRedraws(status({}), status({}), false)).toBe(false);
    expect(statusRedraws(status({ state: 'online' }), status({ state: 'offline' }), true)).toBe(false);
    expect(statusRedraws(locked, status({ state: 'online', kind: 'folder' }), false)).toBe(true);
    expect(statusRedraws(status({ state: 'online' }), status({ state: 'online' }), false)).toBe(true);
  });

  it('shows the dot when the sync needs the user', () => {
    expect(syncNeedsAttention(status({ state: 'offline', kind: 'folder' }))).toBe(true);
    expect(syncNeedsAttention(status({ state: 'offline', kind: 'server' }))).toBe(false);
    expect(syncNeedsAttention(status({ state: 'locked' }))).toBe(true);
    expect(syncNeedsAttention(status({ state: 'online' }))).toBe(false);
    expect(syncNeedsAttention(null)).toBe(false);
  });
});

describe('the sync texts', () => {
  it.each([
    ['', ''],
    ['abc', '还差 5 位'],
    ['密码密码密码密', '还差 1 位'],
    ['12345678', '够长了'],
  ])('meters %j as %j', (pw, text) => {
    expect(meterText(pw).text).toBe(text);
  });

  it.each([
    ['坚果云', '坚', 'green'],
    ['OneDrive - 个人', 'O', 'blue'],
    ['百度网盘同步空间', '百', 'blue'],
    ['Dropbox', 'D', 'teal'],
    ['iCloud Drive', 'i', 'gray'],
    ['群晖', '群', 'gray'],
  ])('badges %s', (label, text, color) => {
    expect(driveBadge(label)).toEqual({ text, color });
  });

  it('compares folders without case and trailing separators', () => {
    expect(sameFolder('D:\\Sync\\', 'd:\\sync')).toBe(true);
    expect(sameFolder('/home/a/sync/', '/home/a/sync')).toBe(true);
    expect(sameFolder('/home/a/sync2', '/home/a/sync')).toBe(false);
    expect(sameFolder('', '')).toBe(false);
  });

  it('reads the device count of a refusal and of the account', () => {
    expect(deviceLimitIn('这个空间已经有 5 台设备了')).toBe(5);
    expect(deviceLimitIn('连不上服务器')).toBeNull();
    const account = { official: true, space: 'S-1', used: 0, quota: 0, storage: null, devices: 3, max_devices: 3, max_image: 0, max_file: 0, join_off: false };
    expect(atDeviceLimit(status({ official: true, account }))).toBe(3);
    expect(atDeviceLimit(status({ official: true, account: { ...account, max_devices: 0 } }))).toBeNull();
    expect(atDeviceLimit(status({ official: false, account }))).toBeNull();
  });

  it.each([
    ['华为 Mate', 'android'],
    ['my PIXEL 8', 'android'],
    ['小米', 'android'],
    ['iPhone', 'iphone'],
    ['妈妈的手机', 'iphone'],
  ])('takes %s for %s', (name, system) => {
    expect(phoneSystem(name)).toBe(system);
  });

  it('splits the recovery card code after the fourth group', () => {
    expect(cardCodeLines('QBR-AAAA-BBBB-CCCC-DDDD-EEEE-FFFF-GGGG-HHHH')).toEqual([
      'QBR-AAAA-BBBB-CCCC-DDDD',
      '    EEEE-FFFF-GGGG-HHHH',
    ]);
    expect(cardFileName(new Date(2026, 0, 5))).toBe('趣布恢复码_2026-01-05.png');
  });

  it('writes addresses and times', () => {
    expect(hostOnly('sync.example.com:443')).toBe('sync.example.com');
    expect(hostOnly('[::1]:9000')).toBe('[::1]');
    expect(monthDayTime('2026-12-15 09:05:00')).toBe('12 月 15 日 09:05');
  });
});
