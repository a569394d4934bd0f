#include "sync/pairing.h"

#include "core/data_changed.h"
#include "db/kv.h"
#include "db/sqlite.h"
#include "reminders/hooks.h"
#include "sync/conn/base64.h"
#include "sync/conn/noise.h"
#include "sync/keys.h"
#include "sync/password_change.h"
#include "sync/setup_steps.h"
#include "sync/space_file.h"
#include "sync/sync_state.h"
#include "text/unicode_text.h"

namespace quibra {

namespace {

SecretBytes secret_of(const sync::Key32& key) { return SecretBytes(std::string(key.begin(), key.end())); }

}  // namespace

std::expected<void, std::string> prepare_local_rows(Database& db, const std::filesystem::path& data_folder,
                                                    bool replace) {
  if (auto dropped = kv_delete(db, "sync_seq"); !dropped) return dropped;
  if (auto dropped = kv_delete(db, "sync_epoch"); !dropped) return dropped;
  if (replace) return replace_local_rows(db, data_folder);
  return mark_all_rows_dirty(db);
}

namespace {

// The recovery code's bytes when the text is not blank; its reader's sentence when it does not read.
std::expected<std::optional<SecretBytes>, std::string> recovery_bytes(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_unicode_space(*text);
  if (trimmed.empty()) return std::nullopt;
  auto bytes = parse_recovery_code(trimmed);
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<SecretBytes>(std::move(*bytes));
}

bool hosted_account(const sync::Welcome& welcome) { return welcome.account && welcome.account->official; }

asio::awaitable<std::expected<std::optional<std::string>, std::string>> pair_task(AppHandle& app,
                                                                                  PairRequest request) {
  using Result = std::expected<std::optional<std::string>, std::string>;
  auto line = read_pairing_line(request.code);
  if (!line) co_return std::unexpected(line.error());
  auto recovery = recovery_bytes(request.recovery);
  if (!recovery) co_return std::unexpected(recovery.error());
  if (!*recovery)
    if (auto short_password = check_sync_password_length(request.password)) co_return std::unexpected(*short_password);
  const std::string name = clean_device_name(request.name);
  sync::KeyPair device = sync::new_noise_keypair();
  SyncDeps deps = sync_deps(app);

  const SyncConfig dial{line->host, line->port, "", name, ""};
  auto linked = co_await connect_with_config(line->invite, std::nullopt, dial, device.secret, line->server_key,
                                             std::string(kPairRefusedText), deps.link);
  if (!linked) co_return std::unexpected(linked.error());
  if (linked->welcome.refused) co_return std::unexpected(linked->welcome.refused->msg);

  // From here on the old setup is gone; every path below ends in a restart.
  RestartOnExit restart(app);
  leave_setup(app);
  if (auto saved = deps.credentials.save_secret(kDeviceKeyEntry, secret_of(device.secret)); !saved)
    co_return std::unexpected(saved.error());
  sync::wipe(device.secret);
  if (line->space_key)
    if (auto saved = deps.credentials.save_secret(kSpaceKeyEntry, secret_of(*line->space_key)); !saved)
      co_return std::unexpected(saved.error());
  const SyncConfig config{line->host, line->port, sync::base64_url_nopad(line->server_key), name,
                          parse_web_base(linked->welcome.web_url)};
  if (auto saved = save_sync_config(deps.db, config); !saved) co_return std::unexpected(saved.error());

  const bool had_space = !linked->welcome.space.empty();
  std::optional<sync::Space> space;
  if (had_space) space = linked->welcome.space;
  std::optional<SecretBytes> space_key;
  if (line->space_key) space_key = secret_of(*line->space_key);
  auto keys = co_await settle_space_keys(request.password, linked->link, std::move(space), std::move(space_key),
                                         std::move(*recovery), hosted_account(linked->welcome), deps.blocking);
  if (keys)
    if (auto stored = store_sync_keys(deps.credentials, *keys); !stored) co_return std::unexpected(stored.error());

  const bool replace_rows = request.replace && had_space && keys.has_value();
  auto prepared =
      deps.db.with([&](Database& db) { return prepare_local_rows(db, deps.data_folder, replace_rows); });
  if (!prepared) co_return std::unexpected(prepared.error());
  emit_data_changed(app);
  emit_queue_changed(app);
  // Paired but locked: the keys' failure is the answer (never a recovery code).
  if (!keys) co_return std::unexpected(keys.error());
  co_return Result(std::move(keys->recovery_text));
}

asio::awaitable<std::expected<std::optional<std::string>, std::string>> unlock_task(
    AppHandle& app, std::string password, std::optional<SecretBytes> recovery, bool replace) {
  using Result = std::expected<std::optional<std::string>, std::string>;
  SyncDeps deps = sync_deps(app);
  auto config = load_sync_config(deps.db);
  if (!config) co_return std::unexpected(std::string("这台电脑还没有配对"));
  auto device_key = read_key32(deps.credentials, kDeviceKeyEntry);
  if (!device_key) co_return std::unexpected(std::string("这台电脑的设备密钥不见了，需要停止同步后重新配对"));
  auto linked = co_await connect_as_this_computer(*config, *device_key, deps.link);
  sync::wipe(*device_key);
  if (!linked) co_return std::unexpected(linked.error());
  if (linked->welcome.refused) co_return std::unexpected(linked->welcome.refused->msg);
  const bool had_space = !linked->welcome.space.empty();
  std::optional<sync::Space> space;
  if (had_space) space = linked->welcome.space;
  auto keys = co_await settle_space_keys(std::move(password), linked->link, std::move(space),
                                         deps.credentials.read_space_key(), std::move(recovery),
                                         hosted_account(linked->welcome), deps.blocking);
  if (!keys) co_return std::unexpected(keys.error());
  if (auto stored = store_sync_keys(deps.credentials, *keys); !stored) co_return std::unexpected(stored.error());
  if (had_space && replace) {
    auto replaced = deps.db.with([&](Database& db) -> std::expected<void, std::string> {
      if (auto dropped = replace_local_rows(db, deps.data_folder); !dropped) return dropped;
      if (auto dropped = kv_delete(db, "sync_seq"); !dropped) return dropped;
      return kv_delete(db, "sync_epoch");
    });
    if (!replaced) co_return std::unexpected(replaced.error());
    emit_data_changed(app);
    emit_queue_changed(app);
  }
  request_sync_restart(app);
  co_return Result(std::move(keys->recovery_text));
}

}  // namespace

std::expected<sync::PairingLine, std::string> read_pairing_line(std::string_view text) {
  std::string line(trim_unicode_space(text));
  // A "+" right before the port is allowed: the port's digits follow the last ":" of the first part.
  const auto first_slash = line.find('/', line.starts_with("quibra://") ? 9 : 0);
  const auto colon = line.rfind(':', first_slash == std::string::npos ? std::string::npos : first_slash);
  if (colon != std::string::npos && colon + 1 < line.size() && line[colon + 1] == '+' && colon > 8) line.erase(colon + 1, 1);
  auto parsed = sync::parse_pairing_line(line);
  if (!parsed) return std::unexpected(std::string(kBadPairingLineText));
  return parsed;
}

std::expected<std::optional<std::string>, std::string> pair_with_line(AppHandle& app, PairRequest request) {
  return answer_of(run_to_end(pair_task(app, std::move(request))));
}

std::expected<std::optional<std::string>, std::string> unlock_with_password(AppHandle& app, std::string password,
                                                                            std::optional<SecretBytes> recovery,
                                                                            bool replace) {
  return answer_of(run_to_end(unlock_task(app, std::move(password), std::move(recovery), replace)));
}

std::expected<std::optional<std::string>, std::string> sync_unlock(AppHandle& app, std::string password,
                                                                    std::optional<std::string> recovery) {
  SyncServices& services = sync_services(app);
  if (auto folder = load_folder_config(app.state.db)) {
    auto space = read_space_json_file(folder->dir);
    if (!space) return std::unexpected(space.error());
    auto open = [&] { return unlock_space_box(password, space->salt, space->box1, std::nullopt); };
    auto opened = run_to_end(on_blocking_pool(&services.blocking, std::move(open)));
    auto data_key = answer_of(std::move(opened));
    if (!data_key) return std::unexpected(data_key.error());
    if (auto saved = services.credentials.save_secret(kDataKeyEntry, *data_key); !saved)
      return std::unexpected(saved.error());
    request_sync_restart(app);
    return std::nullopt;
  }
  auto bytes = recovery_bytes(recovery);
  if (!bytes) return std::unexpected(bytes.error());
  return unlock_with_password(app, std::move(password), std::move(*bytes), false);
}

std::expected<std::string, std::string> sync_new_recovery(AppHandle& app) {
  SyncDeps deps = sync_deps(app);
  auto data_key = deps.credentials.read_secret(kDataKeyEntry);
  if (!data_key || data_key->size() != 32) return std::unexpected(std::string("还差同步密码，先在上面解锁"));
  const auto space_key = deps.credentials.read_space_key();
  std::string code(20, '\0');
  sync::random_bytes({reinterpret_cast<std::uint8_t*>(code.data()), code.size()});
  const SecretBytes code_bytes(std::move(code));
  sync::Msg request = sync::msg::SetRecovery{seal_box2(code_bytes.view(), *data_key, space_key),
                                             recovery_login_proof(code_bytes.view())};
  auto sent = answer_of(run_to_end(server_request(deps, std::move(request))));
  if (!sent) return std::unexpected(sent.error());
  return make_recovery_code(code_bytes.view());
}

}  // namespace quibra
