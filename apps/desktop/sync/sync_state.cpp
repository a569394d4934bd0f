/*
 * Carries sync state from the tasks to the status cell and the log, and carries wake-ups back to
 * the tasks. set_server_state and set_folder_state describe the place and go through
 * set_sync_state, which collects facts, logs a changed word or message and then updates the cell.
 * request_sync_restart bumps a generation counter that ends waits, and request_sync_now also wakes
 * the push. Functions that must work without sync test the services pointer themselves, because
 * sync_services aborts on null.
 */
#include "sync/sync_state.h"

#include <cstdlib>

#include "clock/local_time.h"
#include "core/data_changed.h"
#include "db/kv.h"
#include "reminders/hooks.h"
#include "sync/setup_steps.h"

namespace quibra {

std::string sync_state_log_line(std::string_view state, const std::optional<std::string>& message,
                                std::string_view where) {
  // With state "offline", where "D:/s" and message "D:/s is gone", the line becomes
  // "offline：<同步的地方> is gone".
  std::string line(state);
  if (!message || message->empty()) return line;
  std::string text = *message;
  if (!where.empty()) {
    constexpr std::string_view kPlace = "<同步的地方>";
    // The search resumes behind the inserted placeholder. Starting again at `at` would loop
    // forever for a `where` that is itself part of the placeholder, such as "同步".
    for (std::size_t at = text.find(where); at != std::string::npos; at = text.find(where, at + kPlace.size()))
      text.replace(at, where.size(), kPlace);
  }
  return line + "：" + text;
}

SyncServices::SyncServices(std::string default_name, std::filesystem::path credential_folder,
                           sync::LinkEnvironment link_env, std::function<void(const SyncStatus&)> announce,
                           std::string hosted_host)
    : status(std::move(default_name), std::move(announce), std::move(hosted_host)),
      credentials(std::move(credential_folder), [this](std::string_view line) {
        // `log` is looked up on each call, so a function assigned after construction is used too.
        if (log) log(line);
      }),
      link(std::move(link_env)) {}

SyncServices& sync_services(AppHandle& app) {
  // Installed by the composition root before the host serves a call or a task starts.
  if (app.state.sync.services == nullptr) std::abort();
  return *app.state.sync.services;
}

SyncDeps sync_deps(AppHandle& app) {
  SyncServices& s = sync_services(app);
  return SyncDeps{app.state.db, app.state.data_folder, app.state.device_id, s.credentials, s.link, &s.status,
                  &s.blocking, s.cloud};
}

std::expected<void, std::string> fetch_attachment_on_demand(AppHandle& app, std::string uid, std::string file) {
  if (app.state.sync.services == nullptr)
    return std::unexpected(std::string("这个文件在别的设备上，这台电脑还没开启同步，下载不了"));
  // The SyncDeps argument selects the engine's overload, not this function again. Two results are
  // nested: an empty outer one means the operation never ended with an answer, the inner one is
  // its own success or error.
  auto ended = run_to_end(fetch_attachment_on_demand(sync_deps(app), std::move(uid), std::move(file)));
  if (!ended) return std::unexpected(std::string("和服务器的连接断了"));
  return std::move(*ended);
}

bool sync_online(AppHandle& app) {
  // The null test has to come first, since sync_services would end the program.
  return app.state.sync.services != nullptr && sync_services(app).status.snapshot().state == "online";
}

bool sync_on(AppHandle& app) {
  return app.state.sync.services != nullptr && sync_services(app).status.snapshot().state != "off";
}

void set_sync_state(AppHandle& app, std::string_view state, std::optional<SyncPlace> place,
                    std::optional<std::string> message) {
  SyncServices& s = sync_services(app);
  const bool locked_server = state == "locked" && place && place->kind == "server";
  StateFacts facts;
  facts.now_text = now_local_text();
  if (locked_server) {
    // Read before any sync lock is taken: the database lock is never held together with them.
    facts.fresh = app.state.db.with([](Database& db) {
      // A failed read and a missing key both count as not fresh.
      auto stored = kv_get(db, "sync_fresh");
      return stored && stored->has_value();
    });
    facts.space_key = s.credentials.read_space_key().has_value();
  }
  // "connecting" also leaves last_logged alone, so offline, connecting, offline with the same
  // message is logged once.
  if (state != "connecting") {
    std::lock_guard lock(s.logged_mutex);
    const std::pair<std::string, std::optional<std::string>> now{std::string(state), message};
    // The place is not compared: the same word and message at another place adds no line.
    if (s.last_logged != now) {
      const std::string line = sync_state_log_line(state, message, place ? std::string_view(place->where) : "");
      if (s.log) s.log(line);
      s.last_logged = now;
    }
  }
  // logged_mutex is already released here; holding it while the cell takes its own lock would
  // reverse the lock order.
  s.status.set_state(state, std::move(place), std::move(message), facts);
  // For "off" the exchange is not reached, so the flag stays free for the first other word.
  if (state != "off" && !s.sync_step_once.exchange(true)) app.spawn([&app] { checklist_mark(app, "sync"); });
}

bool replace_online_message(AppHandle& app, const std::function<bool(const std::optional<std::string>&)>& replace,
                            std::optional<std::string> message) {
  SyncServices& s = sync_services(app);
  auto changed = s.status.replace_message("online", replace, message);
  // Nothing was replaced, so last_logged must keep describing the message still shown.
  if (!changed) return false;
  std::lock_guard lock(s.logged_mutex);
  const std::pair<std::string, std::optional<std::string>> now{"online", message};
  if (s.last_logged != now) {
    // The place comes from the status just changed: the server if set, else the folder, else
    // empty, which masks nothing.
    const std::string where = changed->server ? *changed->server : changed->folder.value_or("");
    if (s.log) s.log(sync_state_log_line("online", message, where));
    s.last_logged = now;
  }
  return true;
}

void set_server_state(AppHandle& app, std::string_view state, const SyncConfig& config,
                      std::optional<std::string> message) {
  // Host "h" and port 443 give "h:443", the text that is masked in log lines.
  set_sync_state(app, state, SyncPlace{"server", config.host + ":" + std::to_string(config.port), config.name},
                 std::move(message));
}

void set_folder_state(AppHandle& app, std::string_view state, const FolderConfig& config,
                      std::optional<std::string> message) {
  set_sync_state(app, state, SyncPlace{"folder", config.dir, config.name}, std::move(message));
}

void announce_sync_status(AppHandle& app, const SyncStatus& status) {
  app.events.emit("sync-status", serialize_sync_status(status));
  refresh_tray(app);
}

void request_sync_restart(AppHandle& app) {
  {
    // Under the watchers' mutex, so that a watcher between its check and its wait cannot miss the bump.
    std::unique_lock<std::mutex> lock;
    if (app.state.sync.services) lock = std::unique_lock<std::mutex>(app.state.sync.services->restart_mutex);
    app.state.sync.config_generation.fetch_add(1);
  }
  // Two kinds of waiters exist: threads waiting on the counter itself, and threads waiting on the
  // condition variable, which can also time out. Each needs its own notification.
  app.state.sync.config_generation.notify_all();
  if (app.state.sync.services) app.state.sync.services->restart_changed.notify_all();
}

void announce_pulled_rows(AppHandle& app) {
  // Settings are reloaded before the events go out, so whoever reacts to them finds the new
  // values.
  if (auto* s = app.state.sync.services; s && s->reload_settings) s->reload_settings();
  emit_data_changed(app);
  emit_queue_changed(app);
}

void leave_setup(AppHandle& app) {
  if (leave_current_setup(sync_deps(app), sync_services(app).setup_generation)) announce_pulled_rows(app);
}

void request_sync_now(AppHandle& app) {
  app.state.sync.wake.raise();
  request_sync_restart(app);
}

}  // namespace quibra
