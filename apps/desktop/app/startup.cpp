#include "app/startup.h"

#include <fmt/format.h>

#include <system_error>

#include "clock/ids.h"
#include "config/config_data.h"
#include "db/stored_ids.h"
#include "db/kv.h"
#include "db/schema.h"
#include "diag/daily_log.h"
#include "core/app_state.h"
#include "app/migrations.h"
#include "app/panic_hook.h"
#include "location/data_move.h"
#include "location/location.h"
#include "notes/note_drafts.h"
#include "platform/app_folder.h"
#include "platform/now.h"
#include "platform/private_files.h"
#include "reminders/focus.h"
#include "settings/settings_store.h"
#include "settings/shared_settings.h"
#include "shell/host.h"
#include "windows/windows.h"

namespace quibra {

namespace {

namespace fs = std::filesystem;

// Rows of a table; a failing count counts as 1 (treated as an existing user).
std::int64_t count_rows(Database& db, std::string_view table) {
  auto n = db.query_int(fmt::format("SELECT COUNT(*) FROM {}", table));
  return n ? *n : 1;
}

// First run: no stored settings and no reminder or note means a new user, whose onboarding is still to do.
std::expected<void, std::string> mark_new_user(Database& db, bool& new_user) {
  new_user = false;
  if (kv_get(db, "settings").value_or(std::nullopt)) return {};  // a failed read counts as no settings
  if (count_rows(db, "reminders") != 0 || count_rows(db, "notes") != 0) return {};
  new_user = true;
  return kv_set(db, "onboard", "pending");
}

// The onboarding checklist, created once: nothing done, hidden for an existing user. A checklist that cannot be
// read fails the step rather than being created again over the user's progress.
std::expected<void, std::string> create_checklist(Database& db, bool new_user) {
  auto stored = kv_get(db, "onboard_checklist");
  if (!stored) return std::unexpected(stored.error());
  if (*stored) return {};
  return kv_set(db, "onboard_checklist", new_user ? R"({"done":[],"hidden":false})" : R"({"done":[],"hidden":true})");
}

}  // namespace

std::expected<StartupOutcome, std::string> setup_app(StartupEnv& env) {
  std::error_code ec;
  AppState& state = env.state;

  // 1-2. The app folder, then the data folder with a pending move carried out.
  fs::path app = app_folder();
  fs::create_directories(app, ec);
  auto resolved = resolve_data_folder(app, env.dialogs);
  if (!resolved) return StartupOutcome::Cancelled;
  fs::path data = resolved->data_folder;

  // 3-5. The log: old files go, the hook for unexpected failures, the start line, then the lines noted so far.
  fs::path logs = data / "logs";
  fs::create_directories(logs, ec);
  tighten_data_folders(app, data);  // folders and files written before they were made private
  delete_old_logs(logs, now());
  set_log_folder(logs);
  install_panic_hook();
  diag_log("启动", fmt::format("趣布 {} 启动了", identity().version));
  for (const auto& [category, message] : resolved->log_lines) diag_log(category, message);

  // 6-8. The database with its device id and clock; the pages may read attachments and sounds.
  fs::create_directories(data, ec);
  auto db = open_database(data);
  if (!db) return std::unexpected(db.error());  // already logged as "打不开数据库：{}"
  env.host.set_asset_scope(data / "attachments", data / "sounds");
  auto device = device_id(*db);
  if (!device) return std::unexpected(device.error());

  // 9-13. Settings, onboarding flag and checklist.
  std::optional<Settings> stored = load_settings(*db);
  env.first_start = !stored;
  bool new_user = false;
  if (auto r = mark_new_user(*db, new_user); !r) return std::unexpected(r.error());
  if (auto r = create_checklist(*db, new_user); !r) return std::unexpected(r.error());
  bool onboarding = kv_get(*db, "onboard") == "pending";  // false also when unreadable
  Settings settings = stored ? *stored : default_settings();

  // 14-18. One-time migrations.
  if (auto r = migrate_reminder_pictures(*db, settings); !r) return std::unexpected(r.error());
  if (auto r = reset_sync_position_once(*db); !r) return std::unexpected(r.error());
  if (auto r = seed_shared_settings(*db, settings, *device); !r) return std::unexpected(r.error());
  if (auto r = migrate_note_folders(*db, settings); !r) return std::unexpected(r.error());
  if (resolved->moved_from) {
    if (auto moved = sound_file_after_move(settings.sound_file, *resolved->moved_from, data)) {
      settings.sound_file = *moved;
      (void)write_settings_kv(*db, settings);
    }
  }

  // 19. Reminders the last run left held ring at once; a failure leaves them held.
  (void)reset_held_reminders(*db);
  // Drafts of note windows whose notes are gone (purged here or through sync, or emptied by a restore) are
  // cleared; a failure leaves them for the next start.
  (void)forget_orphan_note_drafts(*db);

  // 20. The application state.
  state.data_folder = data;
  state.app_folder = app;
  state.device_id = *device;
  state.db.set(std::move(*db));
  state.readers.open(data / "quibra.db");
  state.settings.set(settings);
  state.data_dir_notice.set(resolved->notice);
  if (resolved->notice) state.pending_nav.with([](AppState::MainNav& nav) { nav.pending = data_dir_nav_payload(); });

  // 24-26. The first window (onboarding while it is pending), and the hidden quick box.
  std::optional<std::string> first;
  if (!env.autostart) first = onboarding ? "onboard" : "main";
  env.open_first_windows(std::move(first));
  return StartupOutcome::Started;
}

}  // namespace quibra
