import { afterEach, describe, expect, it, vi } from 'vitest';
import { parseDateTime } from './dates';
import {
  NO_TIME,
  effectiveDue,
  isOverdue,
  isTimerRunning,
  isUndated,
  newNote,
  newReminder,
  newRepeat,
  timerElapsed,
  type Reminder,
} from './records';

function at(text: string): Date {
  const date = parseDateTime(text);
  if (!date) throw new Error(`not a time: ${text}`);
  return date;
}

describe('blank records', () => {
  it('newRepeat repeats nothing and has no monthdays', () => {
    expect(newRepeat()).toEqual({ kind: 'none', days: [], monthday: 0, every: 0, month: 0, nth: 0 });
    expect('monthdays' in newRepeat()).toBe(false);
    expect(newRepeat({ kind: 'weekly', days: [1, 5], every: 2 })).toEqual({
      kind: 'weekly', days: [1, 5], monthday: 0, every: 2, month: 0, nth: 0,
    });
  });

  it('newReminder has every field of the back end, in its order, at its default', () => {
    const reminder = newReminder();
    expect(Object.keys(reminder)).toEqual([
      'id', 'uid', 'title', 'detail', 'tag', 'urgent', 'due_at', 'repeat', 'snoozed_until', 'done', 'state',
      'snooze_count', 'last_done_at', 'completed_at', 'only_on', 'created_at', 'updated_at', 'deleted_at',
      'note_uid', 'todo', 'vague', 'allday', 'started_at', 'used_sec',
    ]);
    expect(reminder).toEqual({
      id: 0, uid: '', title: '', detail: '', tag: null, urgent: false, due_at: '', repeat: newRepeat(),
      snoozed_until: null, done: false, state: 0, snooze_count: 0, last_done_at: null, completed_at: null,
      only_on: [], created_at: '', updated_at: '', deleted_at: null, note_uid: null, todo: null, vague: false,
      allday: false, started_at: null, used_sec: null,
    });
  });

  it('newNote has every field of the back end, in its order, at its default', () => {
    const note = newNote();
    expect(Object.keys(note)).toEqual([
      'id', 'uid', 'title', 'body', 'tag', 'reminder_id', 'created_at', 'updated_at', 'deleted_at', 'pinned_at',
    ]);
    expect(note).toEqual({
      id: 0, uid: '', title: '', body: '', tag: null, reminder_id: null, created_at: '', updated_at: '',
      deleted_at: null, pinned_at: null,
    });
  });

  it('given fields override the defaults and keep the field order', () => {
    const reminder = newReminder({ title: '交房租', due_at: '2026-03-05 09:00', urgent: true });
    expect(reminder.title).toBe('交房租');
    expect(reminder.urgent).toBe(true);
    expect(Object.keys(reminder).indexOf('due_at')).toBe(6);
    expect(newNote({ title: '周报', tag: 'work' })).toMatchObject({ id: 0, title: '周报', tag: 'work', body: '' });
  });

  it('every call gives fresh lists and a fresh rule', () => {
    const a = newReminder();
    a.only_on.push('pc-1');
    a.repeat.days.push(3);
    a.repeat.kind = 'weekly';
    const b = newReminder();
    expect(b.only_on).toEqual([]);
    expect(b.repeat).toEqual(newRepeat());
    const r = newRepeat();
    r.days.push(1);
    expect(newRepeat().days).toEqual([]);
  });
});

describe('due times', () => {
  it.each<[Partial<Reminder>, string]>([
    [{ due_at: '2026-03-05 09:00', snoozed_until: null }, '2026-03-05 09:00'],
    [{ due_at: '2026-03-05 09:00', snoozed_until: '2026-03-05 09:10' }, '2026-03-05 09:10'],
    [{ due_at: '2026-03-05 09:00', snoozed_until: '' }, '2026-03-05 09:00'],
    [{}, ''],
  ])('effectiveDue(%j) = %s', (fields, due) => {
    expect(effectiveDue(fields)).toBe(due);
  });

  it('effectiveDue of nothing is empty', () => {
    expect(effectiveDue(null)).toBe('');
  });

  it.each<[string, boolean]>([
    [NO_TIME, true],
    ['9999-01-01 00:00', true],
    ['2026-03-05 09:00', false],
    ['', false],
  ])('isUndated(%s) = %s', (due, undated) => {
    expect(isUndated({ due_at: due })).toBe(undated);
  });

  // Seen at 2026-03-04 10:30:00.
  it.each<[string, Partial<Reminder>, boolean]>([
    ['undated', { due_at: NO_TIME }, false],
    ['a minute ago', { due_at: '2026-03-04 10:29' }, true],
    ['this minute', { due_at: '2026-03-04 10:30' }, false],
    ['in a minute', { due_at: '2026-03-04 10:31' }, false],
    ['yesterday', { due_at: '2026-03-03 23:59' }, true],
    ['past, but snoozed to later', { due_at: '2026-03-04 09:00', snoozed_until: '2026-03-04 11:00' }, false],
    ['snoozed to a past time', { due_at: '2026-03-04 12:00', snoozed_until: '2026-03-04 10:00' }, true],
    ['all day, today, time passed', { due_at: '2026-03-04 09:00', allday: true }, false],
    ['all day, yesterday late', { due_at: '2026-03-03 23:59', allday: true }, true],
    ['all day, tomorrow', { due_at: '2026-03-05 00:00', allday: true }, false],
    ['unreadable', { due_at: 'soon' }, false],
    ['empty', { due_at: '' }, false],
  ])('isOverdue: %s', (_name, fields, overdue) => {
    expect(isOverdue(newReminder(fields), at('2026-03-04 10:30'))).toBe(overdue);
  });

  it('isOverdue takes the clock when no time is given', () => {
    vi.useFakeTimers();
    vi.setSystemTime(at('2026-03-04 10:30'));
    try {
      expect(isOverdue({ due_at: '2026-03-04 10:29' })).toBe(true);
      expect(isOverdue({ due_at: '2026-03-04 10:31' })).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('timers', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each<[Partial<Reminder>, boolean]>([
    [{ started_at: '2026-03-04 10:00', done: false }, true],
    [{ started_at: '2026-03-04 10:00', done: true }, false],
    [{ started_at: null, done: false }, false],
    [{ started_at: '', done: false }, false],
  ])('isTimerRunning(%j) = %s', (fields, running) => {
    expect(isTimerRunning(fields)).toBe(running);
  });

  const now = at('2026-03-04 10:30').getTime();

  it.each<[string | null, number]>([
    ['2026-03-04 10:00', 1_800_000],
    ['2026-03-04 10:00:30', 1_770_000],
    ['2026-03-04 10:30:00', 0],
    ['2026-03-04 11:00', 0],
    [null, 0],
    ['not yet', 0],
  ])('timerElapsed since %j = %i ms', (started, elapsed) => {
    expect(timerElapsed({ started_at: started }, now)).toBe(elapsed);
  });

  it('timerElapsed counts to the clock when no time is given', () => {
    vi.useFakeTimers();
    vi.setSystemTime(now + 65_000);
    expect(timerElapsed({ started_at: '2026-03-04 10:30' })).toBe(65_000);
  });
});
