#include "scheduler/scheduler.h"

#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "db/kv.h"
#include "db/snapshot.h"
#include "db/sqlite.h"
#include "core/data_changed.h"
#include "platform/activity.h"
#include "reminders/focus.h"
#include "reminders/hooks.h"
#include "reminders/reminder_rows.h"
#include "scheduler/trash_purge.h"
#include "windows/small_windows.h"
#include "windows/widget_window.h"
#include "windows/windows.h"

namespace quibra {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long trashed rows are kept before the daily chore purges them: 30 days.
constexpr std::chrono::seconds kTrashKept{2'592'000};
// The user counts as present while the last input is at most this many seconds old.
constexpr std::uint32_t kPresentIdleSeconds = 119;
// The morning briefing opens from 05:00:00 local time on.
constexpr int kMorningHour = 5;

std::string local_date(SystemTime at) { return format_local(at, "%Y-%m-%d"); }

// Whether a once-a-day step is to run today: true when the date in the marker `key` is not `today` and the marker
// now holds it. A marker that cannot be read or written gives false, so the step waits for a pass that can
// record the day instead of running again on every pass. The caller holds the database lock.
bool claim_today(Database& db, std::string_view key, const std::string& today) {
  auto last = kv_get(db, key);
  if (!last || *last == today) return false;
  return kv_set(db, key, today).has_value();
}

// Step 2: a widget that was switched on but is gone (closed, crashed) is built again. Pinning it to the desktop
// is a matter of its window here, not of the scheduler.
void keep_widget_alive(AppHandle& app, const Settings& settings, const SchedulerEnv& env) {
  if (env.first_windows_opening && env.first_windows_opening()) return;
  // Built as at start, so that a page that never shows itself is shown after 3 s all the same.
  if (settings.widget && !app.windows.find("widget")) create_widget_window(app);
}

// Step 3: the browser that shows the windows was replaced: start afresh, unless a window other than the widget is
// visible (the user is working in it; try again next pass).
bool relaunch_after_browser_change(AppHandle& app, const SchedulerEnv& env) {
  if (!env.browser_version || !env.relaunch) return false;
  if (env.browser_version() == env.browser_at_start) return false;
  for (const WindowInfo& w : app.windows.list())
    if (w.label != "widget" && w.shown) return false;
  env.relaunch(false);
  return true;
}

// Step 4: reads the busy state into `auto` and applies a change of quiet. Gives whether the pass is quiet.
bool follow_quiet(AppHandle& app, const SchedulerEnv& env, const Settings& settings) {
  AppState& s = app.state;
  bool before = s.focus_manual.load() || s.focus_auto.load();
  bool busy = settings.auto_focus && env.activity->busy();
  s.focus_auto.store(busy);
  bool manual = s.focus_manual.load();
  if (manual) {
    if (!before) apply_quiet_change(app, before, true);
  } else if (before != busy) {
    apply_quiet_change(app, before, busy);
  }
  return manual || busy;
}

// Step 5: moves the due reminders (see take_due_reminders) and gives how many there were. A pass finds nothing due
// without asking when no row changed since a pass learnt the earliest time a waiting reminder rings, and that time
// is still to come (time texts compare in time order, as the query compares them). After a pass that found
// nothing, that earliest time is learnt again; anything unexpected (a failed read, a value that is no text) leaves
// it unknown, and the query runs every pass. `mark` is the connection's mark taken under the lock before the call.
// The caller holds the database lock, which guards `memo`.
std::int64_t move_due_reminders(Database& db, const std::string& minute, const std::string& device_id, bool quiet,
                                AppState::SchedulerMemo& memo, const std::expected<ChangeMark, std::string>& mark) {
  if (mark && memo.waiting_mark == *mark && (!memo.next_waiting || minute < *memo.next_waiting)) return 0;
  // The ring state is this computer's own, and a lost change of it is found again: the next pass takes a reminder
  // still waiting and rings it. So its commit does not wait for the disk's flush (in WAL, synchronous=NORMAL: a
  // power cut may lose the last such commits, never damage the file), which on a busy disk took most of a pass.
  // Every other write goes on waiting for it (synchronous=FULL, as the connection was opened).
  const bool relaxed = db.exec("PRAGMA synchronous=NORMAL").has_value();
  // One commit for all the state changes instead of one per reminder; without a transaction they still apply one
  // by one.
  auto tx = Transaction::begin(db);
  std::int64_t due = take_due_reminders(db, minute, device_id, quiet);
  // A failed commit rolled every move back: nothing became due in this pass, so nothing is announced or rung.
  if (tx && !tx->commit()) due = 0;
  // Setting the level fails only on a connection that no longer works.
  if (relaxed) (void)db.exec("PRAGMA synchronous=FULL");
  memo.waiting_mark.reset();
  if (due != 0 || !mark) return due;
  auto earliest = db.prepare_cached(
      "SELECT MIN(COALESCE(snoozed_until, due_at)) FROM reminders\n"
      "    WHERE done=0 AND state=0 AND deleted_at IS NULL AND allday=0\n"
      "    AND (only_on='[]' OR EXISTS(SELECT 1 FROM json_each(only_on) WHERE value=?1))");
  if (!earliest) return due;
  earliest->bind(1, device_id);
  auto row = earliest->step();
  if (!row || !*row) return due;
  if (earliest->column_is_null(0)) memo.next_waiting.reset();
  else if (earliest->column_type(0) == 3 /* text */) memo.next_waiting = earliest->column_text(0);
  else return due;
  auto after = db.change_mark();
  if (after && *after == *mark) memo.waiting_mark = *mark;
  return due;
}

// Step 6: the number of reminders in the ringing queue. The queue is counted again only when a row changed since
// the last count (`mark` is the connection's mark now); a failed count counts 0 and is not remembered. The caller
// holds the database lock, which guards `memo`.
std::int64_t queue_size(Database& db, AppState::SchedulerMemo& memo,
                        const std::expected<ChangeMark, std::string>& mark) {
  if (mark && memo.queue_mark == *mark) return memo.queue_size;
  memo.queue_mark.reset();
  auto queue = count_reminders_in_state(db, 1);
  if (!queue) return 0;
  memo.queue_size = *queue;
  if (mark) memo.queue_mark = *mark;
  return memo.queue_size;
}

// Step 8: the card opens when it is missing; it rings when reminders became due, or again after the interval.
void ring(AppHandle& app, const Settings& settings, const PassClock& clock, PassResult& result) {
  if (result.queue <= 0) return;
  app.state.last_ring.with([&](SteadyClock::time_point& last) {
    if (!app.windows.find("remind")) {
      // Not over an open quick box (see open_card_beside_box): the next pass after it is put away opens the card.
      if (is_window_visible(app, "flash")) return;
      create_remind_window(app);
      result.card_opened = true;
      last = clock.ringing;
      return;
    }
    if (result.due > 0) {
      emit_queue_changed(app);
      app.events.emit("ring", "null", "remind");
      result.rang = true;
      last = clock.ringing;
      return;
    }
    auto every = std::chrono::minutes(settings.ring_every_min);
    if (settings.ring_every_min > 0 && clock.ringing - last >= every) {
      app.events.emit("ring", "null", "remind");
      result.rang = true;
      last = clock.ringing;
    }
  });
}

// Step 9: once per calendar day, even when a step fails: the snapshot with its retention, then the trash purge.
// They run only once the day is recorded in "last_daily". The database lock is held from the date check to the
// end, so nothing writes during the snapshot. While the start-up's first windows are being made they wait for a
// later pass: the pages' first reads would wait for that lock.
void daily_chores(AppHandle& app, const SchedulerEnv& env, const PassClock& clock, PassResult& result) {
  if (env.first_windows_opening && env.first_windows_opening()) return;
  const std::string today = local_date(clock.wall);
  const std::filesystem::path data_folder = app.state.data_folder;
  auto started = SteadyClock::now();
  app.state.db.with([&](Database& db) {
    if (!claim_today(db, "last_daily", today)) return;
    result.chores = true;

    if (snapshot_database(db, data_folder, "quibra-" + today)) {
      result.snapshot = true;
      prune_daily_snapshots(data_folder, kDailySnapshotsKept);
    }

    std::string cutoff = format_local(clock.wall - kTrashKept, "%Y-%m-%d %H:%M:%S");
    result.purged = purge_trash_before(db, cutoff).value_or(0);
    (void)purge_attachment_files(db, data_folder);
  });
  if (result.chores) result.chores_lock = SteadyClock::now() - started;
  if (result.purged > 0) emit_data_changed(app);
}

// Step 10: the first time the user is at the computer from 05:00 on, once a day.
void morning_briefing(AppHandle& app, const SchedulerEnv& env, const Settings& settings, const PassClock& clock,
                      PassResult& result) {
  if (!settings.morning) return;
  if (local_tm(clock.wall).tm_hour < kMorningHour) return;
  if (env.activity->idle_seconds() > kPresentIdleSeconds) return;
  const std::string today = local_date(clock.wall);
  bool open = app.state.db.with([&](Database& db) { return claim_today(db, "last_morning", today); });
  if (!open) return;
  open_card_beside_box(app, create_morning_window);
  result.morning = true;
}

// Step 11: from the wrap-up time on, once a day, unless finished on any computer; opened only when something was
// done today or is still open through today, but the day counts as handled either way.
void wrap_up_card(AppHandle& app, const SchedulerEnv& env, const Settings& settings, const PassClock& clock,
                  PassResult& result) {
  if (!settings.wrap) return;
  // Byte order of "%H:%M" texts is time order; a shorter prefix comes first, as std::string compares.
  if (format_local(clock.wall, "%H:%M") < settings.wrap_time) return;
  if (env.activity->idle_seconds() > kPresentIdleSeconds) return;
  if (app.windows.find("morning") || app.windows.find("wrap")) return;
  const std::string today = local_date(clock.wall);
  std::int64_t items = app.state.db.with([&](Database& db) -> std::int64_t {
    auto wrapped = shared_get(db, "wrapped");
    if (!wrapped || *wrapped == today) return -1;
    if (!claim_today(db, "last_wrap", today)) return -1;
    auto count = [&](std::string_view sql) -> std::int64_t {
      auto st = db.prepare(sql);
      if (!st) return 0;
      st->bind(1, today);
      auto row = st->step();
      return row && *row ? st->column_int64(0) : 0;
    };
    return count("SELECT COUNT(*) FROM reminders WHERE deleted_at IS NULL\n"
                 "    AND ((done=1 AND substr(completed_at,1,10)=?1) OR substr(last_done_at,1,10)=?1)") +
           count("SELECT COUNT(*) FROM reminders WHERE deleted_at IS NULL AND done=0\n"
                 "    AND substr(COALESCE(snoozed_until, due_at),1,10) <= ?1");
  });
  if (items <= 0) return;
  open_card_beside_box(app, create_wrap_window);
  result.wrap = true;
}

}  // namespace

PassClock pass_clock_now() {
  // The shift of "now" from the system clock: zero unless the test hooks set the clock.
  auto shift = now() - std::chrono::system_clock::now();
  return PassClock{now(), SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(shift)};
}

std::string pass_result_json(const PassResult& r) {
  const auto us = [](std::chrono::nanoseconds d) {
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  };
  const PassResult::Took& t = r.took;
  return fmt::format(
      R"({{"due":{},"queue":{},"quiet":{},"card_opened":{},"rang":{},"chores":{},"snapshot":{},"purged":{},)"
      R"("morning":{},"wrap":{},"relaunch":{},)"
      R"("took_us":{{"start":{},"due":{},"announce":{},"ring":{},"chores":{},"cards":{},"tray":{}}}}})",
      r.due, r.queue, r.quiet, r.card_opened, r.rang, r.chores, r.snapshot, r.purged, r.morning, r.wrap,
      r.relaunch, us(t.start), us(t.due), us(t.announce), us(t.ring), us(t.chores), us(t.cards), us(t.tray));
}

bool onboarding_pending(Database& db) {
  auto flag = kv_get(db, "onboard");
  return flag && *flag == "pending";  // a flag that cannot be read counts as not set
}

PassResult scheduler_pass(AppHandle& app, const SchedulerEnv& env, const PassClock& clock) {
  PassResult result;
  // Each step's time goes to `result.took`.
  auto step_began = SteadyClock::now();
  const auto step_done = [&step_began](std::chrono::nanoseconds& took) {
    const auto now = SteadyClock::now();
    took = now - step_began;
    step_began = now;
  };
  // 1. A copy of the live settings.
  const Settings settings = app.state.settings.get();

  // 2-3.
  keep_widget_alive(app, settings, env);
  result.relaunch = relaunch_after_browser_change(app, env);

  // 4.
  result.quiet = follow_quiet(app, env, settings);
  step_done(result.took.start);

  // 5-6. Due reminders into the queue (or held), and the queue's size, in one holding of the lock.
  const std::string minute = format_local(clock.wall, "%Y-%m-%d %H:%M");
  auto locked = SteadyClock::now();
  app.state.db.with([&](Database& db) {
    AppState::SchedulerMemo& memo = app.state.scheduler_memo;
    const auto mark = db.change_mark();
    result.due = move_due_reminders(db, minute, app.state.device_id, result.quiet, memo, mark);
    // A move that left every row as it was (its mark still the one learnt) needs no second mark for the count: one
    // read of the data version fewer on every pass where nothing is due.
    const bool unchanged = mark && memo.waiting_mark == *mark;
    result.queue = queue_size(db, memo, unchanged ? mark : db.change_mark());
  });
  result.due_lock = SteadyClock::now() - locked;
  step_done(result.took.due);

  // 7. Announce: rows changed; while quiet the held count may have changed too.
  if (result.due > 0) {
    emit_data_changed(app);
    if (result.quiet) emit_focus_changed(app, focus_status(app));
  }
  step_done(result.took.announce);

  // 8-9.
  ring(app, settings, clock, result);
  step_done(result.took.ring);
  daily_chores(app, env, clock, result);
  step_done(result.took.chores);

  // 10-11. Neither while onboarding is still to do.
  bool onboarding = app.windows.find("onboard").has_value() ||
                    app.state.db.with([](Database& db) { return onboarding_pending(db); });
  if (!onboarding) {
    morning_briefing(app, env, settings, clock, result);
    wrap_up_card(app, env, settings, clock, result);
  }
  step_done(result.took.cards);

  // 12.
  refresh_tray(app);
  step_done(result.took.tray);
  return result;
}

PassResult scheduler_pass(AppHandle& app, const SchedulerEnv& env) {
  return scheduler_pass(app, env, pass_clock_now());
}

ReminderLoop::ReminderLoop(AppHandle app, SchedulerEnv env, After after)
    : app_(std::move(app)), env_(std::move(env)), after_(std::move(after)) {}

void ReminderLoop::start() {
  if (started_.exchange(true)) return;
  spawn_service(app_, [this] { pass_then_schedule(); });
}

std::optional<PassResult> ReminderLoop::run_pass(const std::function<void()>& first) {
  std::lock_guard lock(pass_mutex_);
  if (!started_.load() || stopped_.load()) return std::nullopt;
  if (first) first();
  return scheduler_pass(app_, env_);
}

void ReminderLoop::stop() {
  stopped_.store(true);
  std::lock_guard lock(pass_mutex_);
}

void ReminderLoop::pass_then_schedule() {
  if (stopped_.load()) return;
  (void)run_pass();
  if (stopped_.load()) return;
  // The next pass runs on the timer's own thread, which then sets the one after it: handing it to the service
  // lane would wake a second thread for every pass, and the lane orders nothing a pass needs (see the header).
  after_(std::chrono::duration_cast<std::chrono::milliseconds>(kPassInterval), [this] { pass_then_schedule(); });
}

}  // namespace quibra
