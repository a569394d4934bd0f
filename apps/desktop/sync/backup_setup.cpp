/*
 * Sets up the backup in a fixed order: check the chosen folder, verify the password against the
 * sync space if there is one, obtain the key from the folder, store key and record, then run a
 * pass. This code replaces the stored key and record only after the earlier steps succeeded, so a
 * wrong password or unusable folder leaves an existing backup's settings alone. Storing, turning
 * off and re-wrapping each take the backup lock themselves, so their callers must not hold it.
 * Password work goes to the blocking pool while the calling thread waits.
 */
#include "sync/backup_setup.h"

#include <filesystem>

#include <fmt/format.h>

#include "sync/backup_pass.h"
#include "sync/folder_choose.h"
#include "sync/folder_start.h"
#include "sync/folder_tree.h"
#include "sync/keys.h"
#include "sync/password_change.h"
#include "sync/setup_steps.h"
#include "sync/sync_config.h"
#include "sync/sync_state.h"
#include "text/unicode_text.h"

namespace quibra {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDeviceKeyGoneText =
    "这台电脑的设备密钥不见了，核对不了同步密码。需要停止同步后重新配对";
constexpr std::string_view kNoSpaceKeyText = "这台电脑还没有空间密钥，核对不了同步密码。先在上面解锁";
constexpr std::string_view kNoServerPasswordText = "服务器上还没有设同步密码";
// check_backup_folder compares the error of unlock_space_box with this text, so the two must stay
// identical for the older-backup message to appear.
constexpr std::string_view kWrongPasswordText = "同步密码不对";
// kOlderBackupText has to begin with exactly this prefix, because backup_start recognises that
// error by it. Rewording one without the other would stop the replacement message from being
// chosen.
constexpr std::string_view kFolderHasOtherDataPrefix = "这个文件夹里已经有趣布的数据";
constexpr std::string_view kOlderBackupText =
    "这个文件夹里已经有趣布的数据（比如以前的备份），用这个密码打不开。输当时设的密码，或者换一个文件夹";
constexpr std::string_view kOtherDataWithSyncText = "这个文件夹里已经有趣布的数据，用现在的同步密码打不开，请换一个文件夹";
constexpr std::string_view kBackupPasswordShortText = "密码至少 8 位";

using Outcome = std::expected<void, std::string>;

// Waits for the job and returns its result inside an optional, which is empty when the job gave no
// result. Jobs here return an expected themselves, so callers check the optional first
// (failed_job_text) and then the job's own error.
template <class F>
auto on_pool(AppHandle& app, F work) -> std::optional<std::invoke_result_t<F&>> {
  return run_to_end(on_blocking_pool(&sync_services(app).blocking, std::move(work)));
}

std::string failed_job_text() { return "后台任务没有完成"; }

// Only tests that the password opens the box; the opened key is dropped. Everything is taken by
// value because the job runs on another thread and owns its inputs.
Outcome unlock_with(AppHandle& app, std::string password, std::string salt, std::string box1,
                    std::optional<SecretBytes> space_key) {
  auto opened = on_pool(app, [password = std::move(password), salt = std::move(salt), box1 = std::move(box1),
                              space_key = std::move(space_key)] {
    return unlock_space_box(password, salt, box1, space_key);
  });
  if (!opened) return std::unexpected(failed_job_text());
  if (!*opened) return std::unexpected(opened->error());
  return {};
}

// The server's welcome to this computer; the link ends with the coroutine, on its own context.
asio::awaitable<std::expected<sync::Welcome, std::string>> welcome_of_server(SyncConfig config, sync::Key32 key,
                                                                             const sync::LinkEnvironment& env) {
  auto linked = co_await connect_as_this_computer(config, key, env);
  if (!linked) co_return std::unexpected(linked.error());
  // A refusal arrives as a successful connection whose welcome carries a reason, so it needs its
  // own check after the link error.
  if (linked->welcome.refused) co_return std::unexpected(linked->welcome.refused->msg);
  co_return std::move(linked->welcome);
}

// The password must open the sync space this computer is in: the folder's space file, or the server's.
Outcome verify_sync_password(AppHandle& app, const std::optional<FolderConfig>& folder,
                             const std::optional<SyncConfig>& server, std::string_view password) {
  SyncServices& services = sync_services(app);
  // Folder sync is checked first and needs no connection. Below this branch `server` is
  // dereferenced without a test, so the caller must pass at least one of the two.
  if (folder) {
    auto space = read_space_json_file(fs::path(folder->dir));
    if (!space) return std::unexpected(fmt::format("核对不了同步密码：{}", space.error()));
    return unlock_with(app, std::string(password), space->salt, space->box1, std::nullopt);
  }
  auto device_key = read_key32(services.credentials, kDeviceKeyEntry);
  if (!device_key) return std::unexpected(std::string(kDeviceKeyGoneText));
  auto welcomed = run_to_end(welcome_of_server(*server, *device_key, services.link));
  // Wiped before the result is looked at, so that none of the early returns below can leave this
  // copy of the device key in memory.
  sync::wipe(*device_key);
  // The outer optional is empty when the coroutine did not finish, the inner expected holds a link
  // error or refusal; both end up behind the same opening words.
  if (!welcomed) return std::unexpected(fmt::format("要连上服务器才能核对同步密码：{}", "服务器没有回应"));
  if (!*welcomed) return std::unexpected(fmt::format("要连上服务器才能核对同步密码：{}", welcomed->error()));
  const sync::Welcome welcome = std::move(**welcomed);
  auto space_key = services.credentials.read_space_key();
  if (!space_key) return std::unexpected(std::string(kNoSpaceKeyText));
  // Without a salt and box on the server there is nothing to test the password against.
  if (!welcome.space.salt || !welcome.space.box1) return std::unexpected(std::string(kNoServerPasswordText));
  return unlock_with(app, std::string(password), *welcome.space.salt, *welcome.space.box1, std::move(space_key));
}

// The backup key of the folder: opened from the space already there, or made with a new space.
std::expected<SecretBytes, std::string> check_backup_folder(AppHandle& app, const fs::path& dir,
                                                            std::string_view password) {
  const FolderInspection inspection = inspect_sync_subfolder(dir, *sync_services(app).cloud);
  if (inspection.kind == FolderInspection::Kind::Refused) return std::unexpected(inspection.refusal);
  // An existing space keeps its own key, so the password has to open it. No new space is created
  // over it, and the length rule further down does not apply.
  if (inspection.kind == FolderInspection::Kind::Space) {
    auto space = read_space_json_file(dir);
    if (!space) return std::unexpected(space.error());
    auto opened = on_pool(app, [password = std::string(password), space = *space] {
      return unlock_space_box(password, space.salt, space.box1, std::nullopt);
    });
    if (!opened) return std::unexpected(failed_job_text());
    if (!*opened) {
      // Only a wrong password is reworded, since the user may have set another one for the older
      // backup. Other failures keep their own text.
      if (opened->error() == kWrongPasswordText) return std::unexpected(std::string(kOlderBackupText));
      return std::unexpected(opened->error());
    }
    return std::move(**opened);
  }
  // Counts code points, not bytes: "密码密码" is 12 bytes in UTF-8 but 4 code points, so it is
  // refused.
  if (count_code_points(password) < 8) return std::unexpected(std::string(kBackupPasswordShortText));
  auto keys = on_pool(app, [password = std::string(password)] { return new_space_keys(password, false); });
  if (!keys) return std::unexpected(failed_job_text());
  if (!*keys) return std::unexpected(keys->error());
  // The key is handed back only once the folder holds the space file with its box. Storing a key
  // whose box was never written would leave a backup that no password opens.
  if (auto made = create_space_folder(dir, SpaceFile{1, (*keys)->salt_text, (*keys)->box1}); !made)
    return std::unexpected(made.error());
  return std::move((*keys)->data_key);
}

// The key is saved before the record, so if saving the key fails the record is not touched. The
// new record carries only the folder: last, mark, error and pending space of an earlier setup
// belong to that setup. The lock ends with this function, which matters because the pass that
// follows takes it again.
Outcome store_backup_setup(AppHandle& app, const fs::path& dir, const SecretBytes& key) {
  std::lock_guard hold(backup_lock());
  if (auto saved = sync_services(app).credentials.save_secret(kBackupKeyEntry, key); !saved) return saved;
  BackupRecord fresh;
  fresh.dir = dir.string();
  return app.state.db.with([&](Database& db) { return save_backup_config(db, fresh); });
}

}  // namespace

std::expected<BackupStatus, std::string> backup_start(AppHandle& app, std::string_view path,
                                                      std::string_view password) {
  const fs::path dir = resolve_sync_subfolder(path);
  std::error_code ec;
  // Tests the parent because the sub-folder itself may not exist yet; it can be created later in
  // the setup. The error-code overload turns an unreachable path into "not found" instead of an
  // exception.
  if (trim_unicode_space(path).empty() || !dir.has_parent_path() || !fs::is_directory(dir.parent_path(), ec))
    return std::unexpected(std::string(kBackupFolderNotFoundText));
  if (is_sync_folder(app.state.db, dir.string())) return std::unexpected(std::string(kBackupIsSyncFolderText));
  const auto folder = load_folder_config(app.state.db);
  // The server configuration is loaded only without folder sync, so at most one of the two is set.
  const auto server = folder ? std::nullopt : load_sync_config(app.state.db);
  const bool sync_set_up = folder || server;
  if (sync_set_up) {
    if (auto verified = verify_sync_password(app, folder, server, password); !verified)
      return std::unexpected(verified.error());
  }
  auto key = check_backup_folder(app, dir, password);
  if (!key) {
    // With sync set up the password has already been verified, so advice to enter the older
    // backup's password would not help; the user is told to choose another folder.
    if (sync_set_up && key.error().starts_with(kFolderHasOtherDataPrefix))
      return std::unexpected(std::string(kOtherDataWithSyncText));
    return std::unexpected(key.error());
  }
  // From here the backup is on. The result of the first pass is ignored on purpose: its failure
  // text is kept in the record and reaches the caller through the returned status, while setup
  // still counts as done.
  if (auto stored = store_backup_setup(app, dir, *key); !stored) return std::unexpected(stored.error());
  (void)backup_run(app, false);
  return backup_status(app.state.db);
}

void backup_off(AppHandle& app) {
  // Waits for a running pass to end, so the key and record do not disappear in the middle of it.
  std::lock_guard hold(backup_lock());
  CredentialStore& credentials = sync_services(app).credentials;
  app.state.db.with([&](Database& db) { turn_backup_off(db, credentials); });
}

// Loads, changes and saves the record under one hold of the lock, so a pass cannot save its own
// version in between. Only `space` changes; last, mark and error stay as loaded.
void rekey_backup_space(AppHandle& app, const SpaceFile& space) {
  std::lock_guard hold(backup_lock());
  auto loaded = app.state.db.with([](Database& db) { return load_backup_config(db); });
  if (!loaded || !*loaded) return;
  BackupRecord record = std::move(**loaded);
  const fs::path dir(record.dir);
  std::error_code ec;
  // The space file must already be there: if it is missing, the folder may be on an absent drive,
  // and the write is not tried. A missing file and a failed write both leave the new space pending
  // in the record.
  const bool written = fs::exists(dir / std::string(kSpaceFileName), ec) && write_space_json(dir, space).has_value();
  // A pending space file from an earlier change is older than this one: writing it later would undo this change.
  if (written) record.space.reset();
  else record.space = space;
  app.state.db.with([&](Database& db) { (void)save_backup_config(db, record); });
}

// Seals the same backup key under the new password, so the key does not change and only the space
// file needs replacing. The slow derivation runs before rekey_backup_space takes the lock, so it
// does not hold up a pass.
void rewrap_backup_for_password(AppHandle& app, std::string_view password) {
  auto key = read_backup_key(sync_services(app).credentials);
  if (!key) return;
  auto sealed = on_pool(app, [password = std::string(password), key = std::move(*key)] {
    return seal_box1(password, key, std::nullopt);
  });
  if (!sealed || !*sealed) return;
  rekey_backup_space(app, SpaceFile{1, (*sealed)->salt_text, (*sealed)->box1});
}

}  // namespace quibra
