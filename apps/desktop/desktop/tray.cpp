/*
 * Keeps a locked copy of what the tray shows and refreshes it from sync state, reminders and focus
 * flags. `refresh_tray_now` gathers the inputs, has the free functions turn them into a tooltip, a
 * sync line and an icon state, and hands the results to `TrayModel`. The model compares each with
 * what it holds and calls its listener only on a difference, after releasing its lock. Clicks take
 * a separate path, from a menu id to a callback in `TrayActions`.
 */
#include "desktop/tray.h"

#include <chrono>

#include <fmt/format.h>

#include "config/config_data.h"
#include "db/sqlite.h"
#include "reminders/minute_time.h"
#include "reminders/reminder_rows.h"
#include "text/unicode_text.h"

namespace quibra {

namespace {

// Shared by the freshly built menu and the refresh, so the item reads the same before the first
// refresh as with sync off.
constexpr std::string_view kNoSync = "同步：没有开启";

TrayItem item(std::string id, std::string text, bool enabled = true) {
  return TrayItem{.id = std::move(id), .text = std::move(text), .enabled = enabled};
}

TrayItem separator() { return TrayItem{.separator = true}; }

// {when} of the tooltip: "09:30" today, "明天 09:30", else "3月7日 09:30"; `at` itself when it does not read.
std::string when_text(const std::string& at, std::string_view today) {
  auto parsed = parse_minute_time(at);
  auto day = parse_minute_time(std::string(today) + " 00:00");
  if (!parsed || !day) return at;
  using namespace std::chrono;
  // Both sides are cut to whole days, so `d` counts calendar days, not 24-hour spans: 00:10
  // tomorrow seen at 23:50 today gives 1. A past day gives a negative `d` and falls through to the
  // month-and-day form.
  const auto date = floor<days>(*parsed);
  const auto d = (date - floor<days>(*day)).count();
  const hh_mm_ss clock{floor<minutes>(*parsed - date)};
  const std::string time = fmt::format("{:02}:{:02}", clock.hours().count(), clock.minutes().count());
  if (d == 0) return time;
  if (d == 1) return "明天 " + time;
  const year_month_day ymd{date};
  return fmt::format("{}月{}日 {}", static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time);
}

}  // namespace

// The ids are the keys for `set_item` and `on_tray_menu`; one changed only here would no longer be
// updated or acted on. `sync_now` starts disabled until a refresh finds a sync line.
TrayModel::TrayModel(std::string update_text) {
  view_.tooltip = "趣布";
  view_.menu = {
      item("open", "打开趣布"),
      item("flash", "快捷框"),
      item("qnote", "快速记笔记"),
      separator(),
      TrayItem{.id = "focus", .text = "专注模式", .checkable = true},
      item("wrap", "每天收尾"),
      separator(),
      item("sync_status", std::string(kNoSync), false),
      item("sync_now", "立即同步", false),
      separator(),
      item("update", std::move(update_text)),
      item("quit", "退出"),
  };
}

TrayView TrayModel::view() {
  std::lock_guard lock(mutex_);
  return view_;
}

void TrayModel::set_tooltip(const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    if (view_.tooltip == text) return;
    view_.tooltip = text;
  }
  changed();
}

void TrayModel::set_icon(TrayIconState state, bool dark) {
  {
    std::lock_guard lock(mutex_);
    if (view_.icon == state && view_.dark == dark) return;
    view_.icon = state;
    view_.dark = dark;
  }
  changed();
}

// `change` runs with `mutex_` held, so it must not call back into the model, which would lock the
// same mutex again. Only a difference in text, enabled or checked reaches the listener; an id that
// matches no entry changes nothing.
void TrayModel::set_item(std::string_view id, const std::function<void(TrayItem&)>& change) {
  {
    std::lock_guard lock(mutex_);
    bool differs = false;
    for (TrayItem& entry : view_.menu) {
      if (entry.id != id) continue;
      TrayItem before = entry;
      change(entry);
      differs = before.text != entry.text || before.enabled != entry.enabled || before.checked != entry.checked;
    }
    if (!differs) return;
  }
  changed();
}

void TrayModel::set_listener(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

// Callers must have released `mutex_`, which is taken again here to copy the listener. The copy
// runs unlocked, so a listener may call `view()` without deadlock.
void TrayModel::changed() {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    listener = listener_;
  }
  if (listener) listener();
}

std::optional<std::string> sync_line(const SyncLineInput& sync) {
  const std::string& s = sync.state;
  if (s == "off") return std::nullopt;
  if (s == "locked") return "同步：还差同步密码";
  if (s == "online") return "同步：已连接";
  if (s == "outdated") return "同步：请先更新趣布";
  if (s == "keys_lost") return "同步：要重新加入";
  if (s == "keys_retry") return "同步：正在重试读钥匙";
  if (s == "connecting") return "同步：正在连接…";
  // Every state not named above lands here and is worded as a lost connection, by kind.
  if (sync.kind == "folder") return "同步：找不到同步文件夹";
  // Needs at least 16 characters, enough to reach the minutes: "2025-03-07 09:30:12" is shown as
  // "03-07 09:30".
  if (sync.last_online && sync.last_online->size() >= 16)
    return fmt::format("同步：连不上服务器（上次 {}）", sync.last_online->substr(5, 11));
  return "同步：连不上服务器";
}

// A snooze time replaces the due time for both the filter and the order: due 09:00 but snoozed
// until 09:30 counts as 09:30. Times are compared as text, which follows time order only while
// they share the zero-padded, year-first form of `now_minute`. An `only_on` of '[]' means every
// computer.
std::optional<std::pair<std::string, std::string>> next_reminder(Database& db, const std::string& now_minute,
                                                                 const std::string& device_id) {
  auto statement = db.prepare_cached(
      "SELECT COALESCE(snoozed_until, due_at) AS f, title FROM reminders\n"
      "  WHERE done=0 AND deleted_at IS NULL AND allday=0 AND started_at IS NULL AND f > ?1 AND f < '9999'\n"
      "  AND (only_on='[]' OR EXISTS(SELECT 1 FROM json_each(only_on) WHERE value=?2))\n"
      "  ORDER BY f LIMIT 1");
  if (!statement) return std::nullopt;
  statement->bind(1, now_minute).bind(2, device_id);
  auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  return std::pair{statement->column_text(0), statement->column_text(1)};
}

std::string tray_tooltip(std::string_view version, const std::optional<std::pair<std::string, std::string>>& next,
                         std::string_view today, const std::optional<std::string>& sync) {
  std::string text;
  if (!next) {
    text = fmt::format("趣布 {} · 接下来没有提醒", version);
  } else {
    const std::string& title = next->second;
    // Counted in code points, not bytes, so a Chinese character is never split. A title of 24
    // stays whole; one of 25 loses its last and gains "…".
    std::string shown(first_code_points(title, 24));
    if (count_code_points(title) > 24) shown += "…";
    text = fmt::format("趣布 {} · 下一条：{} {}", version, when_text(next->first, today), shown);
  }
  if (sync) text += "\n" + *sync;
  return text;
}

// The order is the priority: with sync locked, a ringing reminder still shows attention. An
// offline server is left out and only changes the sync line, while an offline folder asks for
// attention.
TrayIconState tray_icon_state(const SyncLineInput& sync, bool ringing, bool quiet) {
  const std::string& s = sync.state;
  if (s == "locked" || s == "outdated" || s == "keys_lost" || (s == "offline" && sync.kind == "folder"))
    return TrayIconState::Attention;
  if (ringing) return TrayIconState::Ringing;
  if (quiet) return TrayIconState::Quiet;
  return TrayIconState::Normal;
}

void refresh_tray_now(AppHandle& app, TrayModel& tray, const TrayInputs& inputs) {
  const SyncLineInput sync = inputs.sync ? inputs.sync() : SyncLineInput{};
  const std::optional<std::string> line = sync_line(sync);
  // One clock reading serves both the query and the tooltip's "today" (its first ten characters),
  // so the two agree even across midnight.
  const std::string now_minute = now_local_minute_text();
  auto next = app.state.read_db([&](Database& db) { return next_reminder(db, now_minute, app.state.device_id); });
  tray.set_tooltip(tray_tooltip(identity().version, next, std::string_view(now_minute).substr(0, 10), line));
  tray.set_item("sync_status", [&](TrayItem& i) { i.text = line.value_or(std::string(kNoSync)); });
  // Enabled whenever there is a sync line, so also while sync is locked or offline.
  tray.set_item("sync_now", [&](TrayItem& i) { i.enabled = line.has_value(); });
  if (inputs.update_text) {
    const std::string update = inputs.update_text();
    tray.set_item("update", [&](TrayItem& i) { i.text = update; });
  }
  // The check mark follows the manual flag alone, whereas the quiet icon below also appears for
  // `focus_auto`.
  const bool manual = app.state.focus_manual.load();
  tray.set_item("focus", [&](TrayItem& i) { i.checked = manual; });
  // Whether the ringing queue holds anything, without reading its reminders.
  auto ringing = app.state.read_db([](Database& db) { return any_reminder_in_state(db, 1); });
  // A failed query counts as not ringing.
  const bool rings = ringing && *ringing;
  // The light images when the desktop's colour scheme is light, else the dark ones (the two sets are the same).
  const bool dark = !inputs.light_theme || inputs.light_theme() != std::optional<std::uint32_t>(1u);
  tray.set_icon(tray_icon_state(sync, rings, manual || app.state.focus_auto.load()), dark);
}

// Points at the chosen callback instead of copying it. Ids without an action, such as
// `sync_status`, leave the pointer null, and a callback that was not wired is skipped.
void on_tray_menu(const TrayActions& actions, std::string_view id) {
  const std::function<void()>* action = nullptr;
  if (id == "open") action = &actions.show_main_or_onboard;
  else if (id == "flash") action = &actions.toggle_flash;
  else if (id == "qnote") action = &actions.open_qnote;
  else if (id == "focus") action = &actions.toggle_focus;
  else if (id == "wrap") action = &actions.open_wrap;
  else if (id == "sync_now") action = &actions.sync_now;
  else if (id == "update") action = &actions.update;
  else if (id == "quit") action = &actions.quit;
  if (action && *action) (*action)();
}

// Same callback as the "open" menu item.
void on_tray_click(const TrayActions& actions) {
  if (actions.show_main_or_onboard) actions.show_main_or_onboard();
}

}  // namespace quibra
