#include "reminders/reminder_commands.h"

#include <algorithm>
#include <any>
#include <chrono>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "text/unicode_text.h"
#include "db/sqlite.h"
#include "db/readers.h"
#include "core/args.h"
#include "core/data_changed.h"
#include "core/dispatch.h"
#include "platform/now.h"
#include "reminders/checklist_lines.h"
#include "reminders/focus.h"
#include "reminders/hooks.h"
#include "reminders/minute_time.h"
#include "reminders/reminder_rows.h"

namespace quibra {
namespace {

using namespace std::chrono;
using Result = std::expected<Reminder, std::string>;

// How long "start" and "still" put a reminder off while the user works on it.
constexpr seconds kWorkingFor{14'400};

// Stored time texts have four-digit years, so that they compare in time order as texts (as SQL compares them);
// there is no year 0.
bool in_stored_years(LocalDateTime at) {
  const year y = year_month_day(floor<days>(at)).year();
  return y >= year(1) && y <= year(9999);
}

// A due or snooze time as a page sends it: "%Y-%m-%d %H:%M" (see parse_minute_time) in the stored years.
std::optional<LocalDateTime> read_minute_time(std::string_view text) {
  auto at = parse_minute_time(text);
  if (!at || !in_stored_years(*at)) return std::nullopt;
  return at;
}

// A time text that is stored as the page sent it must already have the written form.
bool is_written_minute_time(std::string_view text) {
  auto at = read_minute_time(text);
  return at && format_minute_time(*at) == text;
}

bool is_written_second_time(std::string_view text) {
  auto at = parse_second_time(text);
  return at && in_stored_years(*at) && format_second_time(*at) == text;
}

bool is_todo(const Reminder& r) { return r.due_at.starts_with("9999-"); }

const std::string& effective_time(const Reminder& r) { return r.snoozed_until ? *r.snoozed_until : r.due_at; }

// The local time `offset` after the moment `from` (counted on the real clock, so a daylight-saving change in
// between is honoured).
LocalDateTime local_after(SystemTime from, seconds offset) { return to_local_date_time(from + offset); }

// "done": a one-off is completed; a repeating reminder moves on to its next occurrence with its boxes opened.
void complete(Reminder& r) {
  const LocalDateTime done_at = local_now();
  const std::string done_text = format_minute_time(done_at);
  std::optional<std::string> started = std::exchange(r.started_at, std::nullopt);
  r.used_sec.reset();
  if (started)
    if (auto from = parse_second_time(*started))
      r.used_sec = std::max<std::int64_t>(duration_cast<seconds>(done_at - *from).count(), 0);
  r.snoozed_until.reset();
  r.state = 0;
  if (!is_repeating(r.repeat)) {
    r.done = true;
    r.completed_at = done_text;
    return;
  }
  r.last_done_at = done_text;
  r.detail = untick_checklist_lines(r.detail);
  if (auto due = parse_minute_time(r.due_at))
    if (auto next = next_occurrence(r.repeat, *due, std::max(done_at, *due))) r.due_at = format_minute_time(*next);
}

// Applies one action to the loaded reminder; the error refuses the action.
std::expected<void, std::string> apply_action(Reminder& r, std::string_view action,
                                              const std::optional<std::string>& until, SystemTime now_at,
                                              std::int64_t snooze_minutes) {
  const LocalDateTime now = to_local_date_time(now_at);
  if (action == "snooze") {
    r.snoozed_until = format_minute_time(local_after(now_at, minutes{snooze_minutes}));
    r.state = 0;
    ++r.snooze_count;
    r.allday = false;
  } else if (action == "snooze_to") {
    auto to = until ? read_minute_time(*until) : std::nullopt;
    if (!to) return std::unexpected("时间格式不对");
    if (*to <= now) return std::unexpected("选一个以后的时间");
    r.snoozed_until = format_minute_time(*to);
    r.state = 0;
    ++r.snooze_count;
    r.allday = false;
  } else if (action == "tomorrow") {
    auto at = parse_minute_time(effective_time(r)).value_or(now);
    auto time_of_day = at - floor<days>(at);
    r.snoozed_until = format_minute_time(floor<days>(now) + days{1} + time_of_day);
    r.state = 0;
    ++r.snooze_count;
  } else if (action == "start") {
    r.started_at = format_second_time(now);
    r.snoozed_until = format_minute_time(local_after(now_at, kWorkingFor));
    r.state = 0;
  } else if (action == "still") {
    r.snoozed_until = format_minute_time(local_after(now_at, kWorkingFor));
    r.state = 0;
  } else if (action == "done") {
    complete(r);
  } else if (action == "drop") {
    r.started_at.reset();
    r.snoozed_until.reset();
    auto due = parse_minute_time(r.due_at);
    r.state = due && *due > now ? 0 : 3;
  } else if (action == "undo") {
    if (is_repeating(r.repeat)) return {};
    r.done = false;
    r.completed_at.reset();
    r.used_sec.reset();
    auto at = parse_minute_time(effective_time(r));
    r.state = at && *at > now ? 0 : 3;
  } else {
    return std::unexpected("不认识的操作");
  }
  return {};
}

// Steps 6-10 of saving: under the database lock, with the record already normalised.
Result store_reminder(Database& db, Reminder r, LocalDateTime due, LocalDateTime now) {
  std::optional<Reminder> stored;
  if (r.id > 0) {
    auto loaded = load_reminder_row(db, r.id);
    if (!loaded) return std::unexpected(loaded.error());
    // Only a live reminder is updated: one in the trash or purged stays exactly as it is.
    if (!*loaded) return std::unexpected("保存失败");
    stored = std::move(**loaded);
  }
  // A completed one-off stays completed unless the user moved it into the future.
  bool keep_done = !is_repeating(r.repeat) && stored && stored->done && (is_todo(r) || !(due > now));
  if (!stored) {
    // A new reminder keeps the start and the last completion the page sent, so they must be time texts.
    if (r.started_at && !is_written_second_time(*r.started_at)) return std::unexpected("时间格式不对");
    if (r.last_done_at && !is_written_minute_time(*r.last_done_at)) return std::unexpected("时间格式不对");
    r.done = false;
    r.completed_at.reset();
  } else {
    r.uid = stored->uid;
    r.snooze_count = stored->snooze_count;
    r.started_at = stored->started_at;
    r.used_sec = stored->used_sec;
    r.last_done_at = stored->last_done_at;
    r.created_at = stored->created_at;
    if (stored->started_at && !stored->done) r.snoozed_until = stored->snoozed_until;
    if (r.due_at != stored->due_at) r.vague = false;
    r.done = keep_done;
    r.completed_at = keep_done ? stored->completed_at : std::nullopt;
  }
  r.state = 0;
  auto id = save_reminder_row(db, r);
  if (!id) return std::unexpected(id.error());
  auto again = load_reminder_row(db, *id);
  if (!again) return std::unexpected(again.error());
  if (!*again) return std::unexpected("保存失败");
  return std::move(**again);
}

// Under the database lock: steps 3-10 of an action.
Result act(Database& db, std::int64_t id, std::string_view asked, const std::optional<std::string>& until,
           std::int64_t snooze_minutes) {
  auto loaded = load_reminder_row(db, id);
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded) return std::unexpected("这条提醒已经不在了");
  Reminder r = std::move(**loaded);
  const SystemTime now_at = now();

  std::string_view action = asked;
  if (action == "snooze" && r.started_at && !r.done) action = "still";
  if ((action == "snooze" || action == "snooze_to" || action == "tomorrow") && is_todo(r))
    return std::unexpected("待办还没定时间，改一下定个时间就行");
  if (auto applied = apply_action(r, action, until, now_at, snooze_minutes); !applied)
    return std::unexpected(applied.error());

  if (auto saved = save_reminder_row(db, r); !saved) return std::unexpected(saved.error());
  if ((action == "done" || action == "undo") && !is_repeating(r.repeat) && r.note_uid && r.todo)
    if (auto toggled = toggle_note_checkbox(db, *r.note_uid, *r.todo, action == "done"); !toggled)
      return std::unexpected(toggled.error());
  auto again = load_reminder_row(db, id);
  if (!again) return std::unexpected(again.error());
  if (!*again) return std::unexpected("保存失败");
  return std::move(**again);
}

std::vector<std::string_view> split_dashes(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    auto dash = text.find('-');
    pieces.push_back(text.substr(0, dash));
    if (dash == std::string_view::npos) return pieces;
    text.remove_prefix(dash + 1);
  }
}

}  // namespace

std::expected<Reminder, std::string> save_reminder(AppHandle& app, Reminder r, std::string_view window) {
  r.title = std::string(trim_unicode_space(r.title));
  if (r.title.empty()) return std::unexpected("先写上要提醒什么");
  if (is_todo(r)) {
    r.due_at = kNoTimeDue;
    r.repeat = Repeat{};
    r.allday = false;
  } else if (is_repeating(r.repeat)) {
    r.allday = false;
  }
  // A rule kind this version does not know (from a newer one) is stored as it is: it matches no day, so the
  // due time stays as sent.
  auto due = read_minute_time(r.due_at);
  if (!due) return std::unexpected("时间格式不对");

  const LocalDateTime now = local_now();
  if (is_repeating(r.repeat)) {
    LocalDateTime base = *due > now ? *due - seconds{60} : now;
    if (auto next = next_occurrence(r.repeat, *due, base)) due = *next;
  }
  r.due_at = format_minute_time(*due);
  r.snoozed_until.reset();

  Result saved = app.state.db.with([&](Database& db) { return store_reminder(db, std::move(r), *due, now); });
  if (!saved) return saved;
  emit_data_changed(app);
  emit_queue_changed(app);
  if (window == "flash") report_onboarding_try(app, "reminder", saved->title, effective_time(*saved));
  return saved;
}

std::expected<Reminder, std::string> reminder_action(AppHandle& app, std::int64_t id, std::string_view action,
                                                     const std::optional<std::string>& until,
                                                     std::string_view window) {
  const std::int64_t snooze_minutes =
      std::max<std::int64_t>(app.state.settings.with([](Settings& s) { return s.snooze_min; }), 1);
  app.state.focus_batch.with([&](std::vector<std::int64_t>& batch) { std::erase(batch, id); });
  Result acted = app.state.db.with([&](Database& db) { return act(db, id, action, until, snooze_minutes); });
  if (!acted) return acted;
  emit_data_changed(app);
  emit_queue_changed(app);
  if (window == "remind" && action != "undo") checklist_mark(app, "card");
  return acted;
}

namespace {
Answer read_live_list(AppState& state) {
  return state.read_db(
      [](Database& db) -> Answer { return query_reminders_json(db, kLiveRemindersClause, ListText::ForPages); });
}
}  // namespace

void prepare_reminder_list(AppState& state) {
  if (!state.first_reminder_list.begin()) return;
  // On a reading connection, kept with the list: its mark is asked again at the first ask, without the writing
  // connection's lock, which the scheduler's daily snapshot and purge hold for long. The mark first: a commit after
  // it moves it, and the list read after it is then never given.
  std::optional<ReaderPool::Lease> reader = state.readers.acquire();
  std::optional<ChangeMark> mark;
  std::optional<std::string> list;
  if (reader) {
    if (auto read = reader->db().change_mark()) mark = *read;
    if (mark)
      if (auto read = query_reminders_json(reader->db(), kLiveRemindersClause, ListText::ForPages))
        list = std::move(*read);
  }
  state.first_reminder_list.finish(std::move(reader), mark, std::move(list));
}

Answer list_reminders(AppHandle& app) {
  // A list being made is waited for rather than read a second time beside it.
  constexpr std::chrono::milliseconds kWaitForPrepared{2000};
  if (auto prepared = app.state.first_reminder_list.take(kWaitForPrepared)) return std::move(*prepared);
  return read_live_list(app.state);
}

Answer delete_reminder(AppHandle& app, std::int64_t id) {
  auto deleted = app.state.db.with([&](Database& db) { return soft_delete_reminder_row(db, id); });
  if (!deleted) return std::unexpected(deleted.error());
  emit_data_changed(app);
  emit_queue_changed(app);
  return "null";
}

Answer get_queue(AppHandle& app) {
  return respond_reminder_list(app.state.read_db([](Database& db) { return list_reminders_by_state(db, 1); }));
}

Answer held_reminders(AppHandle& app) {
  return respond_reminder_list(app.state.read_db([](Database& db) { return list_reminders_by_state(db, 2); }));
}

Answer focus_batch(AppHandle& app) {
  std::vector<std::int64_t> batch = app.state.focus_batch.get();
  return fmt::format("[{}]", fmt::join(batch, ","));
}

Answer reminder_changed_on(AppHandle& app, std::int64_t id) {
  return app.state.db.with([&](Database& db) -> Answer {
    auto ver = db.prepare("SELECT ver FROM reminders WHERE id=?1");
    if (!ver) return std::unexpected(ver.error());
    ver->bind(1, id);
    auto row = ver->step();
    if (!row) return std::unexpected(row.error());
    if (!*row || ver->column_is_null(0)) return "null";
    const std::string stamp = ver->column_text(0);
    auto pieces = split_dashes(stamp);
    if (pieces.size() < 3 || pieces[2].empty() || pieces[2] == app.state.device_id) return "null";

    auto name = db.prepare("SELECT name FROM devices WHERE uid=?1");
    if (!name) return std::unexpected(name.error());
    name->bind(1, pieces[2]);
    auto found = name->step();
    if (!found) return std::unexpected(found.error());
    if (!*found || name->column_is_null(0)) return "\"\"";
    std::string out;
    append_json_string(name->column_text(0), out);
    return out;
  });
}

void register_reminder_reader() {
  register_record_reader("Reminder", [](const nlohmann::json& v) -> std::expected<std::any, std::string> {
    auto r = deserialize_reminder(v);
    if (!r) return std::unexpected(r.error());
    return std::any(std::move(*r));
  });
}

void register_reminder_commands(Dispatcher& dispatcher) {
  register_reminder_reader();
  dispatcher.add("list_reminders", [](Invocation& inv) { return list_reminders(inv.app); });
  dispatcher.add("save_reminder", [](Invocation& inv) {
    return reminder_to_json(save_reminder(inv.app, inv.args.record<Reminder>("reminder"), inv.call.window));
  });
  dispatcher.add("delete_reminder", [](Invocation& inv) { return delete_reminder(inv.app, inv.args.integer("id")); });
  dispatcher.add("get_queue", [](Invocation& inv) { return get_queue(inv.app); });
  dispatcher.add("held_reminders", [](Invocation& inv) { return held_reminders(inv.app); });
  dispatcher.add("reminder_action", [](Invocation& inv) {
    return reminder_to_json(reminder_action(inv.app, inv.args.integer("id"), inv.args.text("action"),
                                            inv.args.opt_text("until"), inv.call.window));
  });
  dispatcher.add("focus_batch", [](Invocation& inv) { return focus_batch(inv.app); });
  dispatcher.add("reminder_changed_on",
                 [](Invocation& inv) { return reminder_changed_on(inv.app, inv.args.integer("id")); });
  register_focus_commands(dispatcher);
}

}  // namespace quibra
