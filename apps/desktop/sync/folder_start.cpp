#include "sync/folder_start.h"

#include <fmt/format.h>

#include "core/data_changed.h"
#include "db/kv.h"
#include "db/sqlite.h"
#include "reminders/hooks.h"
#include "sync/folder_choose.h"
#include "sync/folder_tree.h"
#include "sync/keys.h"
#include "sync/password_change.h"
#include "sync/setup_steps.h"
#include "sync/sync_state.h"
#include "system_text/system_text.h"

namespace quibra {

namespace fs = std::filesystem;

namespace {

// Runs a derivation on the blocking pool and waits for it.
template <class F>
auto derive(SyncServices& services, F work) -> std::invoke_result_t<F&> {
  auto ended = run_to_end(on_blocking_pool(&services.blocking, std::move(work)));
  if (!ended) return std::unexpected(std::string("同步出错了，请再试一次"));
  return std::move(*ended);
}

}  // namespace

std::expected<void, std::string> create_space_folder(const fs::path& dir, const SpaceFile& space) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("建不了同步文件夹：{}", system_error_text(ec)));
  if (fs::exists(dir / std::string(kSpaceFileName), ec))
    return std::unexpected(std::string("这个文件夹里已经有趣布的数据了，请选「加入」"));
  if (auto written = write_space_json(dir, space); !written) return written;
  write_notice_file(dir);
  return {};
}

std::expected<void, std::string> sync_folder_start(AppHandle& app, FolderStartRequest request) {
  SyncServices& services = sync_services(app);
  const fs::path dir = resolve_sync_subfolder(request.path);
  const std::string name = clean_device_name(request.name);
  const FolderInspection found = inspect_sync_subfolder(dir, *services.cloud);
  if (found.kind == FolderInspection::Kind::Refused) return std::unexpected(found.refusal);

  const bool joining = found.kind == FolderInspection::Kind::Space;
  std::optional<SecretBytes> data_key;
  if (joining) {
    auto space = read_space_json_file(dir);
    if (!space) return std::unexpected(space.error());
    auto opened = derive(services, [password = request.password, space = *space] {
      return unlock_space_box(password, space.salt, space.box1, std::nullopt);
    });
    if (!opened) return std::unexpected(opened.error());
    data_key = std::move(*opened);
  } else {
    if (auto short_password = check_sync_password_length(request.password)) return std::unexpected(*short_password);
    auto made = derive(services, [password = request.password] { return new_space_keys(password, false); });
    if (!made) return std::unexpected(made.error());
    if (auto created = create_space_folder(dir, SpaceFile{1, made->salt_text, made->box1}); !created)
      return created;
    data_key = std::move(made->data_key);
  }

  // From here on the previous setup is gone; every path below ends in a restart.
  RestartOnExit restart(app);
  leave_setup(app);
  if (auto saved = services.credentials.save_secret(kDataKeyEntry, *data_key); !saved) return saved;
  const std::string config = write_folder_config(FolderConfig{dir.string(), name});
  auto prepared = app.state.db.with([&](Database& db) -> std::expected<void, std::string> {
    if (auto stored = kv_set(db, "sync_folder", config); !stored) return stored;
    if (request.replace && joining) return replace_local_rows(db, app.state.data_folder);
    return mark_all_rows_dirty(db);
  });
  if (!prepared) return prepared;
  emit_data_changed(app);
  emit_queue_changed(app);
  request_sync_now(app);
  return {};
}

}  // namespace quibra
