/*
 * Fills a reminder store with rows built from their index alone, so the same count gives the same
 * titles, due times and uids on every run. A failed write returns before the commit.
 */
#include "support/reminder_fixture.h"

#include <cstdio>
#include <string>

#include "clock/version_clock.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "reminders/reminder_rows.h"

namespace quibra::testing {
namespace {

// Due times spread over the year.
std::string due_of(int i) {
  char buf[32];
  // Days stay within 1 to 28, so the date exists in every month. Index 31 gives "2026-08-04
  // 07:37".
  std::snprintf(buf, sizeof buf, "2026-%02d-%02d %02d:%02d", 1 + i % 12, 1 + i % 28, i % 24, (i * 7) % 60);
  return buf;
}

}  // namespace

bool fill_reminder_fixture(Database& db, int count) {
  auto tx = Transaction::begin(db);
  if (!tx) return false;
  const char* kinds[] = {"", "daily", "weekly", "monthly", "lunar_yearly"};
  for (int i = 0; i < count; ++i) {
    Reminder r;
    r.title = "提醒 " + std::to_string(i) + " 记得把这件事做完";
    r.detail = i % 3 ? "" : "- [ ] 第一步\n- [x] 第二步";
    r.due_at = i % 10 == 0 ? "9999-12-31 23:59" : due_of(i);
    r.repeat.kind = kinds[i % 5];
    // Only rows without a repeat can be done: indexes 0, 35, 70 and so on.
    r.done = i % 7 == 0 && r.repeat.kind.empty();
    r.uid = "bench-" + std::to_string(i);
    if (!save_reminder_row(db, r)) return false;
    // Comes after the reminder is saved, as the attachment names its uid; 120 reminders get three,
    // at 0, 50 and 100.
    if (i % 50 == 0 &&
        !db.exec("INSERT INTO attachments(uid,file,mime,size,sha256,created_at,ver,reminder_uid) VALUES('att-" +
                 std::to_string(i) + "','p" + std::to_string(i) + ".png','image/png',1,'','2026-12-01 00:00:00','v','" +
                 r.uid + "')"))
      return false;
  }
  return tx->commit().has_value();
}

bool make_reminder_fixture(const std::filesystem::path& data_folder, int count) {
  std::error_code ec;
  std::filesystem::create_directories(data_folder, ec);
  VersionClock clock;
  auto db = open_database(data_folder, clock);
  return db && fill_reminder_fixture(*db, count);
}

}  // namespace quibra::testing
