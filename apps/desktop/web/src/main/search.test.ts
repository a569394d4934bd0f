import { describe, expect, it } from 'vitest';
import { newNote, newReminder, type SyncStatus, type TermsDoc, type UpdateState } from '../util';
import { chooseNotice, paletteHits, syncButton, type NoticeState } from './search';

const sync = (state: string, fields: Partial<SyncStatus> = {}): SyncStatus =>
  ({ state, kind: 'server', server: '', folder: '', error: '', official: false, account: null, held_files: 0, only_here_files: 0,
    need_setup: false, refused: false, need_recovery: false, device: '', last_online: null, default_name: '', ...fields });
const update = (fields: Partial<UpdateState>): UpdateState =>
  ({ state: 'idle', current: '1.0.0', version: '', notes: '', date: '', size: 0, got: 0, checking: false, error: '', checked_at: '',
    too_old: false, dismissed: false, ...fields });
const noTerms: TermsDoc = { recent: null, notice: null, started: false };
const state = (fields: Partial<NoticeState>): NoticeState =>
  ({ update: null, sync: null, hotkey: null, terms: null, dismissed: new Set(), ...fields });

describe('the palette', () => {
  it('finds notes and reminders case-insensitively, not-done reminders first, six of each at most', () => {
    const notes = Array.from({ length: 8 }, (_, i) => newNote({ id: i + 1, title: `Plan ${i}` }));
    const reminders = [
      newReminder({ id: 1, title: 'old plan', done: true }),
      newReminder({ id: 2, title: 'x', detail: 'the PLAN' }),
      newReminder({ id: 3, title: 'other' }),
    ];
    const hits = paletteHits('plan', notes, reminders);
    expect(hits.notes).toHaveLength(6);
    expect(hits.reminders.map((r) => r.id)).toEqual([2, 1]);
  });
});

describe('the banner', () => {
  it('a locked sync offers 去输入 until it is closed', () => {
    expect(chooseNotice(state({ sync: sync('locked') }))).toMatchObject({ text: '这台电脑还差同步密码，输了才能接着同步', buttons: [{ label: '去输入' }] });
    expect(chooseNotice(state({ sync: sync('locked'), dismissed: new Set(['sync']) }))).toBeNull();
    expect(syncButton(sync('locked'))).toEqual({ cls: 'bad', text: '还差同步密码' });
  });

  it('a version too old wins over everything and cannot be closed', () => {
    const n = chooseNotice(state({ update: update({ too_old: true, version: '2.0.0', state: 'available' }), sync: sync('locked'), hotkey: 'x' }));
    expect(n).toMatchObject({ tone: 'err', text: '这个版本太旧了，同步可能出错，请更新', closable: false, buttons: [{ label: '更新' }] });
  });

  it('an update error becomes a warning titled by the error with 再试一次', () => {
    const n = chooseNotice(state({ update: update({ state: 'available', version: '2.0.0', error: '下载失败了', notes: '- 新功能' }) }));
    expect(n).toMatchObject({ tone: 'warn', title: '下载失败了', text: '', buttons: [{ label: '看看更新了什么' }, { label: '再试一次' }] });
    const ok = chooseNotice(state({ update: update({ state: 'available', version: '2.0.0', notes: '\n## 新功能：快捷框\n- 别的' }) }));
    expect(ok).toMatchObject({ tone: 'info', title: '趣布有新版本 2.0.0 了', text: '新功能：快捷框', buttons: [{}, { label: '更新' }] });
  });

  it('a terms notice reads its date without leading zeros and keeps a final full stop', () => {
    const terms = { terms: { recent: null, notice: { version: 'v2', effective: '2030-06-01', summary: 'Changes.' }, started: false }, privacy: noTerms, sync_terms: noTerms };
    const n = chooseNotice(state({ terms }));
    expect(n).toMatchObject({ title: '《趣布用户协议》6 月 1 日起有变化', text: 'Changes.不同意的话，可以在那之前停止使用趣布。', closable: false });
    const inForce = { ...terms, terms: { ...terms.terms, started: true, notice: { version: 'v2', effective: '2030-06-01', summary: '改了几条' } } };
    expect(chooseNotice(state({ terms: inForce }))).toMatchObject({ title: '《趣布用户协议》6 月 1 日起有了变化', text: '改了几条。已经生效。不同意的话，可以停止使用趣布。' });
  });

  it('the title-bar sync button follows the state', () => {
    expect(syncButton(null)).toBeNull();
    expect(syncButton(sync('off'))).toBeNull();
    expect(syncButton(sync('online', { error: 'x' }))).toEqual({ cls: 'bad', text: '没传上去' });
    expect(syncButton(sync('offline', { kind: 'folder' }))).toEqual({ cls: 'bad', text: '找不到同步文件夹' });
    expect(syncButton(sync('connecting'))).toEqual({ cls: 'busy', text: '正在连接' });
  });
});
