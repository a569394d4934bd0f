// The tray: its menu as built, the status refresh's texts, the next reminder from the database, the image, and what
// the menu items do.
#include "desktop/tray.h"

#include <gtest/gtest.h>

#include "db/sqlite.h"
#include "reminders/reminder_rows.h"
#include "support/test_app.h"

namespace quibra {
namespace {

using Next = std::optional<std::pair<std::string, std::string>>;

TEST(TrayText, SyncLineForEachState) {
  struct Case {
    SyncLineInput sync;
    std::optional<std::string> line;
  };
  // The braces fill the state, then what is out of reach, then the last success. Off gives no line
  // at all, not an empty one, and a last success of "2026-03-07 21:15:42" is cut to "03-07 21:15",
  // without year and seconds.
  const Case cases[] = {
      {{"off"}, std::nullopt},
      {{"locked"}, "同步：还差同步密码"},
      {{"online"}, "同步：已连接"},
      {{"outdated"}, "同步：请先更新趣布"},
      {{"keys_lost"}, "同步：要重新加入"},
      {{"keys_retry"}, "同步：正在重试读钥匙"},
      {{"connecting"}, "同步：正在连接…"},
      {{"offline", "folder"}, "同步：找不到同步文件夹"},
      {{"offline", "server", "2026-03-07 21:15:42"}, "同步：连不上服务器（上次 03-07 21:15）"},
      {{"offline", "server"}, "同步：连不上服务器"},
  };
  for (const Case& c : cases) EXPECT_EQ(sync_line(c.sync), c.line) << c.sync.state;
}

TEST(TrayText, TooltipNamesTheNextReminderByDay) {
  // Exactly 24 characters but 72 bytes in UTF-8: the title limit tested below counts characters,
  // so a cut never splits one.
  const std::string title24 = "一二三四五六七八九十一二三四五六七八九十一二三四";
  struct Case {
    Next next;
    std::optional<std::string> sync;
    std::string tooltip;
  };
  // Days are counted from the 2026-12-14 passed in below, not from the clock: the same day shows
  // the time alone, the next day 明天, a later one month and day without leading zeros or year. A
  // time that can't be parsed is shown as it stands. The 25th character of a title gives way to
  // "…".
  const Case cases[] = {
      {std::nullopt, std::nullopt, "趣布 1.0.15 · 接下来没有提醒"},
      {Next{{"2026-12-14 09:30", "开会"}}, std::nullopt, "趣布 1.0.15 · 下一条：09:30 开会"},
      {Next{{"2026-12-15 08:05", "交报告"}}, std::nullopt, "趣布 1.0.15 · 下一条：明天 08:05 交报告"},
      {Next{{"2027-03-07 09:30", "x"}}, std::nullopt, "趣布 1.0.15 · 下一条：3月7日 09:30 x"},
      {Next{{"bad time", "x"}}, std::nullopt, "趣布 1.0.15 · 下一条：bad time x"},
      {Next{{"2026-12-14 10:00", title24}}, std::nullopt, "趣布 1.0.15 · 下一条：10:00 " + title24},
      {Next{{"2026-12-14 10:00", title24 + "五"}}, std::nullopt, "趣布 1.0.15 · 下一条：10:00 " + title24 + "…"},
      {std::nullopt, "同步：已连接", "趣布 1.0.15 · 接下来没有提醒\n同步：已连接"},
  };
  for (const Case& c : cases) EXPECT_EQ(tray_tooltip("1.0.15", c.next, "2026-12-14", c.sync), c.tooltip);
}

TEST(TrayText, ImageFollowsSyncRingingAndQuiet) {
  using S = TrayIconState;
  struct Case {
    SyncLineInput sync;
    bool ringing, quiet;
    S state;
  };
  // When several conditions hold, attention beats ringing, and ringing beats quiet. Offline counts
  // as attention only for a missing folder.
  const Case cases[] = {
      {{"off"}, false, false, S::Normal},
      {{"online"}, true, true, S::Ringing},  // ringing during focus mode shows ringing
      {{"off"}, false, true, S::Quiet},
      {{"locked"}, true, false, S::Attention},  // a locked sync during ringing shows attention
      {{"outdated"}, false, false, S::Attention},
      {{"keys_lost"}, false, false, S::Attention},
      {{"offline", "folder"}, false, false, S::Attention},
      {{"offline", "server"}, false, false, S::Normal},  // a server out of reach alone does not change it
  };
  for (const Case& c : cases) EXPECT_EQ(tray_icon_state(c.sync, c.ringing, c.quiet), c.state) << c.sync.state;
}

// The clock is declared before the app, so the time is already fixed at 09:29 when the app is
// built, and is released after it.
struct TrayRefresh : ::testing::Test {
  testing::FixedNow now{"2026-12-14 09:29:00"};
  testing::TestApp t;
  TrayModel tray{"检查更新"};

  // Saves a reminder straight to the database. An empty `only_on` leaves it open to every
  // computer; `started` is written by a separate UPDATE once the row has its id.
  void add(const std::string& title, const std::string& due, std::vector<std::string> only_on = {},
           bool allday = false, std::optional<std::string> started = std::nullopt) {
    Reminder r;
    r.title = title;
    r.due_at = due;
    r.only_on = std::move(only_on);
    r.allday = allday;
    auto id = t.with_db([&](Database& db) { return save_reminder_row(db, r).value_or(0); });
    if (started) t.exec("UPDATE reminders SET started_at='" + *started + "' WHERE id=" + std::to_string(id));
  }
};

// The rows at 09:40, 09:41 and 09:42 (all-day, already started, another computer's) come after the
// 09:30 meeting, so they are put to the test only by the second refresh: it must pass over all
// three and reach 11:00.
TEST_F(TrayRefresh, TooltipShowsTheNextReminderOfThisComputer) {
  add("全天", "2026-12-14 09:40", {}, true);
  add("计时", "2026-12-14 09:41", {}, false, "2026-12-14 09:00:00");
  add("别的电脑", "2026-12-14 09:42", {"bbbbbbbbbbbb"});
  add("没有时间", "9999-12-31 23:59");
  add("开会", "2026-12-14 09:30", {"aaaaaaaaaaaa"});
  add("晚些", "2026-12-14 11:00", {});
  int changes = 0;
  tray.set_listener([&changes] { ++changes; });
  // No `sync` source is given, which counts as sync being off: the menu says so in words, while
  // the tooltip gets no second line.
  TrayInputs inputs{.update_text = [] { return std::string("有新版本 1.0.16"); }};
  refresh_tray_now(t.app, tray, inputs);
  TrayView view = tray.view();
  // Compared from the first " · " on, so the expectation does not depend on the version number
  // before it.
  EXPECT_EQ(view.tooltip.substr(view.tooltip.find(" · ")), " · 下一条：09:30 开会");
  EXPECT_EQ(view.menu[10].text, "有新版本 1.0.16");
  EXPECT_EQ(view.menu[7].text, "同步：没有开启");
  EXPECT_FALSE(view.menu[8].enabled);
  EXPECT_EQ(view.icon, TrayIconState::Normal);

  // Nothing changed: a second refresh tells the presenter nothing.
  const int before = changes;
  // Measured against the count so far, not against 1, so the first refresh may notify any number
  // of times.
  refresh_tray_now(t.app, tray, inputs);
  EXPECT_EQ(changes, before);

  // At 09:30 the meeting is no longer after the current minute. Sync on: the line and "sync now" follow.
  testing::FixedNow later{"2026-12-14 09:30:00"};
  inputs.sync = [] { return SyncLineInput{"online"}; };
  // Focus mode alone, with nothing ringing and sync online, both ticks the focus item and turns
  // the image quiet.
  t.state.focus_manual.store(true);
  refresh_tray_now(t.app, tray, inputs);
  view = tray.view();
  EXPECT_EQ(view.tooltip.substr(view.tooltip.find(" · ")), " · 下一条：11:00 晚些\n同步：已连接");
  EXPECT_EQ(view.menu[7].text, "同步：已连接");
  EXPECT_TRUE(view.menu[8].enabled);
  EXPECT_TRUE(view.menu[4].checked);
  EXPECT_EQ(view.icon, TrayIconState::Quiet);
}

TEST(TrayMenu, BuiltInOrderAndEachItemRunsItsAction) {
  // No refresh has run on this model, so the tooltip and the disabled sync items below are its
  // starting state.
  TrayModel tray("检查更新");
  const TrayView view = tray.view();
  EXPECT_EQ(view.tooltip, "趣布");
  std::vector<std::string> ids;
  // Separators take up a place of their own, which is why focus is `menu[4]` and the sync line
  // `menu[7]` here and in the refresh test.
  for (const TrayItem& i : view.menu) ids.push_back(i.separator ? "-" : i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"open", "flash", "qnote", "-", "focus", "wrap", "-", "sync_status",
                                           "sync_now", "-", "update", "quit"}));
  EXPECT_FALSE(view.menu[7].enabled);
  EXPECT_FALSE(view.menu[8].enabled);
  EXPECT_TRUE(view.menu[4].checkable);

  std::vector<std::string> ran;
  // `what` is copied into the returned action because it ends with this call; `ran` is held by
  // reference and must outlive the actions.
  auto note = [&ran](std::string what) { return [&ran, what] { ran.push_back(what); }; };
  // Filled by position: swapping two entries would still compile, and only the order in `ran`
  // would show it.
  TrayActions actions{note("main"), note("flash"), note("qnote"), note("focus"),
                      note("wrap"), note("sync"),  note("update"), note("quit")};
  // Ten ids but eight actions: the status line and the unknown "x" run nothing. The ninth entry,
  // the second "main", comes from the click on the icon.
  for (const char* id : {"open", "flash", "qnote", "focus", "wrap", "sync_now", "update", "quit", "sync_status", "x"})
    on_tray_menu(actions, id);
  on_tray_click(actions);
  EXPECT_EQ(ran, (std::vector<std::string>{"main", "flash", "qnote", "focus", "wrap", "sync", "update", "quit",
                                           "main"}));
}

}  // namespace
}  // namespace quibra
