// One row of each synced kind with every field set away from its default (and one of each kind's optional
// fields left empty), for the tests that send rows from one computer to another.
#pragma once

#include <string>
#include <vector>

#include "synced/sync_records.h"

namespace quibra::testing {

// Builds the rows afresh on each call with fixed literals and no clock or random value, so two
// calls give equal rows and a test can compare what arrived with a second call. The uids tie the
// rows together: changing one here means changing each place that repeats it.
inline std::vector<SyncPayload> sample_rows() {
  SReminder reminder;
  reminder.uid = "rem-1";
  // The line break and the quotes check that text needing escapes in JSON comes through unchanged.
  reminder.title = "交房租\n\"月底\"";
  reminder.detail = "转账给房东";
  reminder.tag = "home";
  reminder.urgent = true;
  reminder.due_at = "2030-03-01 08:00";
  reminder.repeat.kind = "month_nth";
  reminder.repeat.days = {3};
  reminder.repeat.monthday = 0;
  reminder.repeat.every = 2;
  reminder.repeat.month = 4;
  reminder.repeat.nth = -1;
  reminder.repeat.monthdays = {1, 15};
  reminder.snoozed_until = "2030-03-01 08:10";
  // Negative on purpose, like nth, status and pos: a path that drops the sign or reads it as
  // unsigned gives another number.
  reminder.snooze_count = -3;
  reminder.last_done_at = "2030-02-01 08:00:00";
  reminder.only_on = {"aaaaaaaaaaaa", "bbbbbbbbbbbb"};
  reminder.created_at = "2030-01-01 09:00:00";
  reminder.updated_at = "2030-01-02 09:00:00";
  // Points to the note below, whose reminder_uid points back here, so whichever of the two is
  // stored first names a row not yet there.
  reminder.note_uid = "note-1";
  reminder.todo = "买牛奶";
  reminder.vague = true;
  reminder.allday = true;
  reminder.started_at = "2030-01-02 10:00:00";
  reminder.used_sec = 5400;

  SNote note;
  note.uid = "note-1";
  note.title = "周计划";
  note.body = "- [ ] 买牛奶\n- [x] 交房租";
  note.tag = "work";
  note.reminder_uid = "rem-1";
  note.created_at = "2030-01-01 09:00:00";
  note.updated_at = "2030-01-03 09:00:00";
  note.pinned_at = "2030-01-03 09:30:00";

  SAttachment picture;
  picture.uid = "att-1";
  picture.file = "att-1.png";
  picture.mime = "image/png";
  picture.size = 12;
  picture.sha256 = "ab";
  picture.note_uid = "note-1";
  picture.created_at = "2030-01-01 09:00:00";
  picture.name = "白板.png";
  picture.reminder_uid = "rem-1";

  SInbox inbox;
  inbox.uid = "in-1";
  inbox.phone = "我的手机";
  inbox.received_at = "2030-01-04 09:00:00";
  inbox.text = "记得带伞";
  // Holds the picture's file name, not its uid "att-1".
  inbox.images = {"att-1.png"};
  inbox.status = -2;

  SDevice device{"aaaaaaaaaaaa", "电脑A"};
  SShared shared{"wrapped", "2030-01-04"};

  SOtp otp;
  otp.uid = "otp-1";
  otp.name = "GitHub";
  otp.acct = "me@example.com";
  otp.secret = "JBFHX9CSUMMI2IFV";
  // The largest 32-bit unsigned value: read as signed 32-bit it would turn into -1.
  otp.digits = 4294967295u;
  otp.period = 60;
  otp.algo = "SHA256";
  otp.pinned = true;
  otp.pos = -7;
  otp.created_at = "2030-01-01 09:00:00";
  otp.updated_at = "2030-01-05 09:00:00";
  otp.deleted_at = "2030-01-06 09:00:00";

  return {reminder, note, picture, inbox, device, shared, otp};
}

}  // namespace quibra::testing
