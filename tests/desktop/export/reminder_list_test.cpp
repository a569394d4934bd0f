// The reminder list of the export package: its groups and order, the suffixes and detail lines, and the rules
// written out in words.
#include "export/reminder_list.h"

#include <gtest/gtest.h>

namespace quibra {
namespace {

// Reminders are built in memory and the words made from them are compared character by character,
// from the whole list down to single rules, lunar days and due times. This helper and repeating()
// fill in what the cases share, and each test then sets the fields it is about. The due time
// "9999-12-31 23:59" marks a reminder without a date, which is shown as 待办.
Reminder reminder(std::string title, std::string due_at) {
  Reminder r;
  r.title = std::move(title);
  r.due_at = std::move(due_at);
  r.created_at = "2024-01-01 00:00:00";
  return r;
}

// The default due date matters to the expected texts: 2024-05-14 is the second Tuesday of May, and
// a rule that leaves out its days takes them from it. A bare weekly rule therefore reads 每周二, a
// bare monthly one 每月 14 号, and month_nth 每月第二个周二.
Reminder repeating(Repeat rule, std::string due_at = "2024-05-14 09:00") {
  Reminder r = reminder("r", std::move(due_at));
  r.repeat = std::move(rule);
  return r;
}

TEST(ReminderList, WithoutRemindersEverySectionSaysNone) {
  // The 待办 section is absent here, unlike the other three, which stay and say （没有）.
  EXPECT_EQ(reminder_list_text({}, {}, {}),
            "# 提醒\n\n## 还没做的\n（没有）\n\n## 周期提醒\n（没有）\n\n## 做完的\n（没有）\n");
}

TEST(ReminderList, GroupsOrderSuffixesDetailsAndPictures) {
  // Passed in first but due a day after the report, so it must come out second. Being all-day, it
  // also loses its 09:00.
  Reminder meeting = reminder("开会", "2024-05-01 09:00");
  meeting.allday = true;
  Reminder urgent = reminder("交报告", "2024-04-30 18:00");
  urgent.urgent = true;
  urgent.tag = "work";
  // dev-1 has a name in the devices list below and is shown by it; dev-x has none and appears as
  // its id.
  urgent.only_on = {"dev-1", "dev-x"};
  // The empty line and the trailing spaces disappear, while the second line keeps its own two
  // leading spaces after the two of the list indent, which makes four.
  urgent.detail = "第一行\n\n  第二行  ";
  urgent.pics = {"p1.png"};
  Reminder todo = reminder("买菜", "9999-12-31 23:59");
  Reminder done_plain = reminder("买菜", "9999-12-31 23:59");
  done_plain.done = true;
  Reminder done_timed = reminder("体检", "2024-04-01 08:00");
  done_timed.done = true;
  done_timed.completed_at = "2024-04-01 08:30";
  // A repeating reminder without a date is listed twice: under 待办 by its title, and under 周期提醒 as
  // 每天 23:59, with the clock time taken from the placeholder date.
  Reminder weekly_todo = repeating(Repeat{.kind = "daily"}, "9999-12-31 23:59");
  weekly_todo.title = "喝水";

  std::vector<TagDef> categories = {{.id = "work", .name = "工作"}};
  std::vector<DeviceName> devices = {{"dev-1", "台式机"}};
  std::string text = reminder_list_text({meeting, urgent, todo, done_plain, done_timed, weekly_todo}, categories,
                                        devices);
  EXPECT_EQ(text,
            "# 提醒\n\n## 还没做的\n"
            "- [ ] 2024-04-30 18:00 交报告 · 工作 · 紧急 · 只在：台式机、dev-x\n"
            "  第一行\n"
            "    第二行\n"
            "  ![](附件/images/p1.png)\n"
            "- [ ] 2024-05-01 开会\n"
            "\n## 待办\n"
            "- [ ] 买菜\n"
            "- [ ] 喝水\n"
            "\n## 周期提醒\n"
            "- 每天 23:59 喝水\n"
            "\n## 做完的\n"
            "- [x] 2024-04-01 08:00 体检（04-01 08:30 做完）\n"
            "- [x] 买菜\n");
}

TEST(ReminderList, RulesInWords) {
  // Days may come unsorted and doubled: {5, 1, 3, 3} reads 一、三、五. Month days 1, 2, 3 join into 1–3
  // while 1 and 15 stay apart, and 32 means the last day. All seven weekdays read as 每天, and an
  // unknown kind gives an empty text.
  const std::pair<Repeat, const char*> cases[] = {
      {{.kind = "weekly", .days = {5, 1, 3, 3}}, "每周一、三、五"},
      {{.kind = "weekly", .days = {5, 1, 3}, .every = 2}, "每两周的周一、三、五"},
      {{.kind = "weekly", .days = {5, 1, 3}, .every = 3}, "每 3 周的周一、三、五"},
      {{.kind = "weekly", .days = {1, 2, 3, 4, 5, 6, 7}, .every = 1}, "每天"},
      {{.kind = "weekly"}, "每周二"},
      {{.kind = "monthly", .monthdays = {1, 2, 3, 5}}, "每月 1–3 号、5 号"},
      {{.kind = "monthly", .monthdays = {1, 15}}, "每月 1、15 号"},
      {{.kind = "monthly", .monthdays = {5, 32}}, "每月 5 号、最后一天"},
      {{.kind = "monthly", .monthdays = {32}}, "每月 最后一天"},
      {{.kind = "monthly"}, "每月 14 号"},
      {{.kind = "yearly", .month = 3}, "每年 3 月 14 号"},
      {{.kind = "weekdays"}, "每个工作日"},
      {{.kind = "interval"}, "每 1 天"},
      {{.kind = "month_nth", .days = {5}, .nth = -1}, "每月最后一个周五"},
      {{.kind = "month_nth"}, "每月第二个周二"},
      {{.kind = "month_last"}, "每月最后一天"},
      {{.kind = "lunar_yearly", .monthday = 15, .month = 8}, "每年农历八月十五 · 5月14日"},
      {{.kind = "hourly"}, ""},
  };
  for (const auto& [rule, expected] : cases) EXPECT_EQ(repeat_text(repeating(rule)), expected) << expected;
  // Outside the lunar table the month and day count as 1; a due time that does not read leaves out the date.
  EXPECT_EQ(repeat_text(repeating({.kind = "lunar_yearly"}, "9999-12-31 23:59")), "每年农历正月初一 · 12月31日");
  EXPECT_EQ(repeat_text(repeating({.kind = "lunar_yearly", .monthday = 3}, "")), "每年农历正月初三");
}

TEST(ReminderList, LunarDayNamesAndDueTexts) {
  // The prefix changes between 20 (二十) and 21 (廿一), and 0 is read as day 1.
  const std::pair<unsigned, const char*> days[] = {{1, "初一"}, {10, "初十"}, {15, "十五"}, {20, "二十"},
                                                   {21, "廿一"}, {30, "三十"}, {0, "初一"}};
  for (const auto& [n, text] : days) EXPECT_EQ(lunar_day_text(n), text) << n;
  Reminder allday = reminder("a", "2024-05-01 09:00");
  allday.allday = true;
  EXPECT_EQ(due_text(allday), "2024-05-01");
  EXPECT_EQ(due_text(reminder("a", "2024-05-01 09:00")), "2024-05-01 09:00");
  EXPECT_EQ(due_text(reminder("a", "9999-12-31 23:59")), "待办");
}

}  // namespace
}  // namespace quibra
