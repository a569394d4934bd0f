/*
 * Steers whether a reminder rings or waits by moving its `state` between 0 (waiting), 1 (ringing)
 * and 2 (held). Due reminders leave state 0 for 1 or 2 depending on quiet, and the end of quiet
 * moves the held ones from 2 to 1. Quiet is the OR of two atomic flags, so callers compare that OR
 * before and after a change rather than one flag. Functions taking an `AppHandle` lock the
 * database themselves, those taking a `Database` run under the caller's lock.
 */
#include "reminders/focus.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/sqlite.h"
#include "core/data_changed.h"
#include "core/dispatch.h"
#include "reminders/hooks.h"
#include "reminders/reminder_rows.h"
#include "windows/small_windows.h"

namespace quibra {

// Doubled braces print as one brace, and fmt writes a bool as true or false, which is already
// valid JSON.
std::string focus_status_json(const FocusStatus& s) {
  return fmt::format(R"({{"manual":{},"auto":{},"active":{},"held":{}}})", s.manual, s.automatic, s.active, s.held);
}

FocusStatus focus_status(AppHandle& app) {
  FocusStatus s;
  // Each flag is loaded once and `active` is derived from the copies, so the three values in one
  // status agree even if a flag changes meanwhile.
  s.manual = app.state.focus_manual.load();
  s.automatic = app.state.focus_auto.load();
  s.active = s.manual || s.automatic;
  s.held = app.state.db.with([](Database& db) -> std::int64_t {
    auto held = list_reminders_by_state(db, 2);
    return held ? static_cast<std::int64_t>(held->size()) : 0;
  });
  return s;
}

void emit_focus_changed(AppHandle& app, const FocusStatus& status) {
  app.events.emit("focus-changed", focus_status_json(status));
}

void set_manual_focus(AppHandle& app, bool on) {
  // Both flags count: switching manual off while automatic is on gives true before and true after,
  // so nothing is released.
  bool before = app.state.focus_manual.load() || app.state.focus_auto.load();
  app.state.focus_manual.store(on);
  bool after = app.state.focus_manual.load() || app.state.focus_auto.load();
  apply_quiet_change(app, before, after);
}

void apply_quiet_change(AppHandle& app, bool before, bool after) {
  if (before && !after) {
    std::vector<std::int64_t> released;
    std::int64_t changed = app.state.db.with([&](Database& db) -> std::int64_t {
      // The ids are collected before the update and under the same lock, because afterwards these
      // rows look like any other ringing reminder.
      if (auto held = list_reminders_by_state(db, 2))
        for (const auto& r : *held) released.push_back(r.id);
      auto update = db.prepare("UPDATE reminders SET state=?1 WHERE state=?2");
      if (!update) return 0;
      update->bind(1, 1).bind(2, 2);
      if (!update->run()) return 0;
      return db.changes();
    });
    // Set after the database callback has returned, so the two locks are not nested, and before
    // the card window is created, so the ids are there for it to read.
    app.state.focus_batch.set(std::move(released));
    if (changed > 0) {
      create_remind_window(app);
      emit_queue_changed(app);
      emit_data_changed(app);
    }
  }
  // The tray's focus check item follows `after` once the tray exists.
  emit_focus_changed(app, focus_status(app));
  // `emit_queue_changed` refreshes the tray too, but only runs here on a release; this call covers
  // the other changes of quiet.
  refresh_tray(app);
}

std::expected<void, std::string> reset_held_reminders(Database& db) {
  auto update = db.prepare("UPDATE reminders SET state=?1 WHERE state=2 AND done=0");
  if (!update) return std::unexpected(update.error());
  update->bind(1, 1);
  return update->run();
}

std::int64_t take_due_reminders(Database& db, std::string_view now_minute, std::string_view device_id, bool quiet) {
  // A snooze time, when present, replaces the due time. Times are compared as text, which follows
  // time order because the fields are zero-padded from year to minute: "2025-03-09 08:05" sorts
  // before "2025-03-09 10:00".
  auto due = db.prepare_cached(
      "SELECT id, urgent FROM reminders\n"
      "    WHERE done=0 AND state=0 AND deleted_at IS NULL AND allday=0 AND COALESCE(snoozed_until, due_at) <= ?1\n"
      "    AND (only_on='[]' OR EXISTS(SELECT 1 FROM json_each(only_on) WHERE value=?2))");
  if (!due) return 0;
  due->bind(1, now_minute).bind(2, device_id);
  // All rows are read before the first update, since changing a table while a query is still
  // walking it can alter which rows the query returns.
  std::vector<std::pair<std::int64_t, bool>> rows;
  auto read = due->for_each_row([&](Statement& row) {
    rows.emplace_back(row.column_int64(0), row.column_int64(1) != 0);
  });
  if (!read) return 0;
  for (const auto& [id, urgent] : rows) {
    auto update = db.prepare_cached("UPDATE reminders SET state=?2 WHERE id=?1");
    if (!update) continue;
    // The condition groups as (quiet && !urgent): an urgent reminder gets 1 even in quiet, an
    // ordinary one gets 2.
    update->bind(1, id).bind(2, quiet && !urgent ? 2 : 1);
    (void)update->run();
  }
  return static_cast<std::int64_t>(rows.size());
}

Answer get_focus(AppHandle& app) { return focus_status_json(focus_status(app)); }

Answer set_focus(AppHandle& app, bool on) {
  set_manual_focus(app, on);
  // Read anew after the switch, so the held count already reflects a release.
  return focus_status_json(focus_status(app));
}

void register_focus_commands(Dispatcher& dispatcher) {
  dispatcher.add("get_focus", [](Invocation& inv) { return get_focus(inv.app); });
  dispatcher.add("set_focus", [](Invocation& inv) { return set_focus(inv.app, inv.args.boolean("on")); });
}

}  // namespace quibra
