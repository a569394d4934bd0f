// "提醒.md" of the export package: every reminder not in the trash as readable Markdown, in four groups (open
// with a time, open without one, repeating with the rule in words, done), and the small texts the note files
// share (`due_text`).
//
// Thread-safety: pure functions of their input; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "reminders/reminder.h"
#include "settings/settings.h"

namespace quibra {

// A known computer: its device id and the name the user gave it.
struct DeviceName {
  std::string uid;
  std::string name;
};

// "待办" for a reminder without a time (due_at beginning "9999-"); the date alone (first 10 characters) for an
// all-day one; else due_at as stored.
std::string due_text(const Reminder& reminder);

// The rule in words ("每天", "每两周的周一、三、五", "每月 1–3 号、5 号", "每年农历八月十五 · 9月17日", …); empty for
// an unknown kind.
std::string repeat_text(const Reminder& reminder);

// The lunar day's name: 1 → 初一, 10 → 初十, 15 → 十五, 21 → 廿一, 30 → 三十.
std::string lunar_day_text(unsigned day);

// The whole text of "提醒.md"; `reminders` in the order "COALESCE(snoozed_until, due_at)".
std::string reminder_list_text(const std::vector<Reminder>& reminders, const std::vector<TagDef>& categories,
                               const std::vector<DeviceName>& devices);

}  // namespace quibra
