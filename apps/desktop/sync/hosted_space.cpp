/*
 * Joins, recovers, switches and deletes a space on the hosted sync service. Joining and recovering
 * log in with a new device key and collect all keys in an Admitted before anything local changes;
 * finish_hosted_setup then replaces the old setup with them. Switching joining on and deleting the
 * space start from an existing setup: they fetch a current welcome and check the password against
 * the keys stored here. Slow key work goes to the blocking pool while the calling command waits in
 * run_to_end.
 */
#include "sync/hosted_space.h"

#include <charconv>
#include <cstdlib>

#include "anchors/trust_anchors.h"
#include "core/data_changed.h"
#include "db/kv.h"
#include "db/sqlite.h"
#include "reminders/hooks.h"
#include "sync/conn/base64.h"
#include "sync/connect.h"
#include "sync/invites.h"
#include "sync/keys.h"
#include "sync/pairing.h"
#include "sync/password_change.h"
#include "sync/setup_steps.h"
#include "sync/sync_state.h"
#include "text/unicode_text.h"

namespace quibra {

namespace {

constexpr std::string_view kWrongPassword = "同步密码不对";
constexpr std::string_view kUnknownRecovery = "趣布同步不认这个恢复码：看看是不是输错了，或者已经换过新的恢复码";
constexpr std::string_view kJoinPasswordTooWeak =
    "用账户码加入要求同步密码至少 10 位，而且不能太常见：请先换一个更长的同步密码再打开";

// A view, not a copy: the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Copies the key, so the caller's Key32 still needs its own wipe, as official_join does after the
// closing steps.
SecretBytes secret_of(const sync::Key32& key) { return SecretBytes(std::string(key.begin(), key.end())); }

// The port tests run the hosted service on; only the test build reads it.
std::optional<std::uint16_t> test_port() {
  if (!test_anchors()) return std::nullopt;
  const char* text = std::getenv("QUIBRA_TEST_HOSTED_PORT");
  if (!text || !*text) return std::nullopt;
  unsigned value = 0;
  const std::string_view digits(text);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be a number from 1 to 65535: "8443" gives 8443, while "0", "70000" and
  // "80a" give nothing, the last because parsing stops before the end. hosted_server then uses
  // 443.
  if (ec != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The join proof and the password key under a salt text: the join-login derivation.
struct JoinLogin {
  std::string proof;
  SecretBytes password_key;
};

// Derives the password key from password and salt text, then the proof from that key under a label
// of its own. The password key is returned too, so that join_task can open box3 without deriving
// it a second time.
std::expected<JoinLogin, std::string> join_login_key(std::string_view salt_text, std::string_view password) {
  auto password_key = derive_key_from_salt_text(password, salt_text);
  if (!password_key) return std::unexpected(password_key.error());
  const SecretBytes proof = hkdf_label(password_key->view(), key_labels::kJoinLogin);
  return JoinLogin{sync::base64_url_nopad(bytes_of(proof.view())), std::move(*password_key)};
}

// The space key inside box3 under the join password key: "同步密码不对" unless it opens to 32 bytes.
std::expected<SecretBytes, std::string> open_join_box(const SecretBytes& password_key, std::string_view box3) {
  const SecretBytes box3_key = hkdf_label(password_key.view(), key_labels::kBox3Key);
  auto sealed = sync::decode_base64_standard(box3);
  // Bad base64, a box that does not open and a content of the wrong length all give the same
  // sentence, so the caller cannot tell them apart.
  if (!sealed) return std::unexpected(std::string(kWrongPassword));
  auto opened = open_box(box3_key, text_of(*sealed), key_labels::kBox3);
  if (!opened || opened->size() != 32) return std::unexpected(std::string(kWrongPassword));
  return std::move(*opened);
}

sync::ServerAddress address_of(const HostedServer& server) { return {server.host, server.port, server.web}; }

// What a login on the hosted service brings back before anything is stored here.
struct Admitted {
  // A raw key: official_join and official_recover wipe it once finish_hosted_setup has returned,
  // whether that succeeded or not.
  sync::Key32 device_key{};
  SecretBytes data_key;
  // May be empty after a recovery whose box2 held no space key. After a join it is set, since
  // join_task fails when box3 does not open.
  std::optional<SecretBytes> space_key;
  sync::Welcome welcome;
};

// Needs two handshakes because the proof depends on the account's salt, which this computer does
// not know yet: the first asks for the salt, the second sends the proof. The arguments are taken
// by value so that they live in the coroutine's frame across its suspensions.
asio::awaitable<std::expected<Admitted, std::string>> join_task(SyncDeps deps, HostedServer server, std::string code,
                                                                std::string password, std::string name) {
  // First handshake, with a throw-away key: the join salt of the account.
  sync::KeyPair throwaway = sync::new_noise_keypair();
  sync::Hello ask;
  ask.join_ask = code;
  // Each call is made before its co_await: g++ 12 destroys temporaries of a co_await expression twice.
  auto asking = sync::connect_server(address_of(server), throwaway.secret, server.key, std::string(kHostedSilentText),
                                     std::move(ask), deps.link);
  auto asked = co_await std::move(asking);
  // Wiped before the result is checked, so the failure path does it too.
  sync::wipe(throwaway.secret);
  if (!asked) co_return std::unexpected(asked.error());
  // Moved out first, because the assignment below destroys the connection result together with its
  // welcome.
  const sync::Welcome salt_welcome = std::move(asked->welcome);
  asked = std::unexpected(std::string());  // the first link is closed before the second opens
  // A refusal comes inside a welcome that did arrive, so it is checked apart from the connection
  // error above.
  if (salt_welcome.refused) co_return std::unexpected(salt_welcome.refused->msg);
  if (!salt_welcome.join_salt)
    co_return std::unexpected(std::string("趣布同步的服务器版本太旧，还不能用账户码加入"));

  // The lambda owns copies of salt and password because it runs on the pool; the password is
  // needed again below for box1.
  auto derive = [salt = *salt_welcome.join_salt, password] { return join_login_key(salt, password); };
  auto login = co_await on_blocking_pool(deps.blocking, std::move(derive));
  if (!login) co_return std::unexpected(login.error());

  // Second handshake, with this computer's new device key: the join itself.
  sync::KeyPair device = sync::new_noise_keypair();
  sync::Hello hello;
  hello.name = name;
  hello.join = sync::JoinProof{code, login->proof};
  auto joining = sync::connect_server(address_of(server), device.secret, server.key, std::string(kHostedSilentText),
                                      std::move(hello), deps.link);
  auto joined = co_await std::move(joining);
  if (!joined) co_return std::unexpected(joined.error());
  sync::Welcome welcome = std::move(joined->welcome);
  joined = std::unexpected(std::string());
  if (welcome.refused) co_return std::unexpected(welcome.refused->msg);

  // Box3 goes first, since the space key it yields is passed on to open box1. It opens under the
  // key derived from the first handshake's salt, while box1 uses the salt in this second welcome.
  // A missing box is passed on as empty text.
  auto space_key = open_join_box(login->password_key, welcome.space.box3.value_or(""));
  if (!space_key) co_return std::unexpected(space_key.error());
  auto open = [password, salt = welcome.space.salt.value_or(""), box1 = welcome.space.box1.value_or(""),
               key = std::optional<SecretBytes>(*space_key)] { return unlock_space_box(password, salt, box1, key); };
  auto data_key = co_await on_blocking_pool(deps.blocking, std::move(open));
  if (!data_key) co_return std::unexpected(data_key.error());
  co_return Admitted{device.secret, std::move(*data_key), std::move(*space_key), std::move(welcome)};
}

// One handshake is enough here, because the login proof comes from the recovery code alone and
// needs no salt. The link is kept open afterwards, as a new password is sent over it.
asio::awaitable<std::expected<Admitted, std::string>> recover_task(SyncDeps deps, HostedServer server,
                                                                   SecretBytes code, std::string password,
                                                                   std::string name) {
  sync::KeyPair device = sync::new_noise_keypair();
  sync::Hello hello;
  hello.name = name;
  hello.recovery = recovery_login_proof(code.view());
  // Joining passes the "no answer" sentence in this place. Here it is the "unknown recovery code"
  // one, so a failure that connect_server reports with it reads as a wrong code.
  auto linking = sync::connect_server(address_of(server), device.secret, server.key, std::string(kUnknownRecovery),
                                      std::move(hello), deps.link);
  auto linked = co_await std::move(linking);
  if (!linked) co_return std::unexpected(linked.error());
  if (linked->welcome.refused) co_return std::unexpected(linked->welcome.refused->msg);
  auto opened = open_box2(code.view(), linked->welcome.space.box2.value_or(""));
  if (!opened) co_return std::unexpected(opened.error());

  // A new password only seals the keys from box2 again; the data key and the space key themselves
  // stay the same.
  if (!password.empty()) {
    const bool official = linked->welcome.account && linked->welcome.account->official;
    // Capturing by reference works because this coroutine stays suspended, with its locals alive
    // in the frame, until the pool has run the lambda.
    auto build = [&]() -> std::expected<sync::msg::SetLock, std::string> {
      auto sealed = seal_box1(password, opened->data_key, opened->space_key);
      if (!sealed) return std::unexpected(sealed.error());
      sync::msg::SetLock lock{sealed->salt_text, sealed->box1, std::nullopt};
      // Without a space key, an official account or a password strong enough for joining, the lock
      // is sent with no join part. The password is still changed and the recovery goes on.
      if (opened->space_key && official && join_password_ok(password)) {
        // Uses the salt just made for box1, so that box1 and the join lock belong to one salt
        // text.
        auto join = make_join_lock(password, sealed->salt_text, *opened->space_key);
        if (!join) return std::unexpected(join.error());
        lock.join = sync::JoinLock{join->box3, join->proof};
      }
      return lock;
    };
    auto lock = co_await on_blocking_pool(deps.blocking, build);
    if (!lock) co_return std::unexpected(lock.error());
    auto sending = send_and_wait_reply(linked->link, std::move(*lock));
    auto reply = co_await std::move(sending);
    // An error here ends the recovery before the closing steps, so the setup on this computer is
    // still the old one.
    if (!reply) co_return std::unexpected(reply.error());
  }
  co_return Admitted{device.secret, std::move(opened->data_key), std::move(opened->space_key),
                     std::move(linked->welcome)};
}

// One request to the configured server on a link of its own.
std::expected<ServerReply, std::string> ask_server(AppHandle& app, sync::Msg request) {
  // Blocks the calling command until the request is over. The reply also carries the welcome of
  // this connection, from which the callers take the current salt and box1.
  return answer_of(run_to_end(server_request(sync_deps(app), std::move(request))));
}

// The space-key check: this computer's data and space keys, and box1 of the welcome opening to the same data key
// under the password. Gives the salt text too.
struct CheckedKeys {
  SecretBytes data_key;
  SecretBytes space_key;
  // The salt box1 was opened with. The callers derive the join lock or the deletion proof from
  // this one, not from a salt fetched later.
  std::string salt;
};

// Checks the password on this computer: box1 from the service has to open under it to the data key
// already stored here. Fails early, before any slow derivation, when either stored key is missing.
std::expected<CheckedKeys, std::string> check_space_password(AppHandle& app, const std::string& password,
                                                             const sync::Welcome& welcome) {
  SyncServices& services = sync_services(app);
  auto data_key = services.credentials.read_secret(kDataKeyEntry);
  if (!data_key || data_key->size() != 32) return std::unexpected(std::string("还差同步密码，先在上面解锁"));
  auto space_key = services.credentials.read_space_key();
  if (!space_key) return std::unexpected(std::string("这台电脑上没有空间密钥，先用恢复码解锁"));
  const std::string salt = welcome.space.salt.value_or("");
  auto open = [password, salt, box1 = welcome.space.box1.value_or(""), key = space_key] {
    return unlock_space_box(password, salt, box1, key);
  };
  auto opened = answer_of(run_to_end(on_blocking_pool(&services.blocking, std::move(open))));
  if (!opened) return std::unexpected(opened.error());
  // Opening alone is not enough. A box1 that holds another data key does not match this setup and
  // counts as a wrong password.
  if (opened->str() != data_key->str()) return std::unexpected(std::string(kWrongPassword));
  return CheckedKeys{std::move(*data_key), std::move(*space_key), salt};
}

}  // namespace

std::expected<HostedServer, std::string> hosted_server() {
  HostedServer server;
  server.key_text = std::string(hosted_sync_key());
  auto key = sync::decode_base64_url_nopad(server.key_text);
  // The length is tested before the copy below, since server.key has room for 32 bytes only.
  // Joining and recovering stop here, before any connection is tried.
  if (!key || key->size() != 32) return std::unexpected(std::string(kHostedNotReadyText));
  std::copy(key->begin(), key->end(), server.key.begin());
  server.host = std::string(hosted_sync_host());
  server.port = test_port().value_or(443);
  // Left empty when no address can be formed. finish_hosted_setup falls back to this value when
  // the welcome brings no usable one.
  server.web = sync::server_web_url(server.host, server.port, hosted_sync_host()).value_or("");
  return server;
}

// Checks what can be checked locally first (service key, account code, password length), so bad
// input costs no connection. Until join_task has succeeded, nothing of the current setup is
// touched.
std::expected<sync::Account, std::string> official_join(AppHandle& app, std::string code, std::string password,
                                                        std::string name, bool replace) {
  auto server = hosted_server();
  if (!server) return std::unexpected(server.error());
  // Cleaned once and used twice, in the login and in the stored configuration, so that both carry
  // the same name.
  const std::string device_name = clean_device_name(name);
  const std::string trimmed(trim_unicode_space(code));
  if (trimmed.empty()) return std::unexpected(std::string("先填上账户码"));
  if (auto short_password = check_sync_password_length(password)) return std::unexpected(*short_password);
  auto admitted =
      answer_of(run_to_end(join_task(sync_deps(app), *server, trimmed, std::move(password), device_name)));
  if (!admitted) return std::unexpected(admitted.error());
  auto account = finish_hosted_setup(app, admitted->device_key, admitted->data_key, admitted->space_key,
                                     device_name, admitted->welcome, replace);
  sync::wipe(admitted->device_key);
  return account;
}

// The password is optional: its length is checked only when one is given, and an empty one makes
// recover_task skip the new lock. The closing steps run with replace off.
std::expected<sync::Account, std::string> official_recover(AppHandle& app, std::string recovery, std::string name,
                                                           std::string password) {
  auto code = parse_recovery_code(trim_unicode_space(recovery));
  if (!code) return std::unexpected(code.error());
  if (!password.empty())
    if (auto short_password = check_sync_password_length(password)) return std::unexpected(*short_password);
  auto server = hosted_server();
  if (!server) return std::unexpected(server.error());
  const std::string device_name = clean_device_name(name);
  auto admitted = answer_of(
      run_to_end(recover_task(sync_deps(app), *server, std::move(*code), std::move(password), device_name)));
  if (!admitted) return std::unexpected(admitted.error());
  auto account = finish_hosted_setup(app, admitted->device_key, admitted->data_key, admitted->space_key,
                                     device_name, admitted->welcome, false);
  sync::wipe(admitted->device_key);
  return account;
}

// Order matters here: whatever can fail without harm comes before leave_setup, then the keys, the
// configuration and the rows follow. A failure after leave_setup does not bring the old setup
// back; it returns the error and the service restarts with what has been stored so far.
std::expected<sync::Account, std::string> finish_hosted_setup(AppHandle& app, const sync::Key32& device_key,
                                                              const SecretBytes& data_key,
                                                              const std::optional<SecretBytes>& space_key,
                                                              const std::string& name, const sync::Welcome& welcome,
                                                              bool replace) {
  // Asked for before the old setup is left, so an error here changes nothing.
  auto server = hosted_server();
  if (!server) return std::unexpected(server.error());
  SyncDeps deps = sync_deps(app);
  // From here on the old setup is gone; every path below ends in a restart.
  RestartOnExit restart(app);
  leave_setup(app);
  // The device key and the space's keys are stored before the configuration, so a failed save does
  // not leave a new configuration without its keys.
  if (auto saved = deps.credentials.save_secret(kDeviceKeyEntry, secret_of(device_key)); !saved)
    return std::unexpected(saved.error());
  if (auto stored = store_sync_keys(deps.credentials, SpaceKeys{std::nullopt, data_key, space_key}); !stored)
    return std::unexpected(stored.error());
  // An empty result means the welcome gave no usable web address; the built-in one is stored then.
  std::string web = parse_web_base(welcome.web_url);
  if (web.empty()) web = server->web;
  const SyncConfig config{server->host, server->port, server->key_text, name, web};
  if (auto saved = save_sync_config(deps.db, config); !saved) return std::unexpected(saved.error());
  // The rows are prepared under one hold of the database lock, and only after the configuration is
  // saved. The change signals below are sent once the lock is released.
  auto prepared = deps.db.with([&](Database& db) { return prepare_local_rows(db, deps.data_folder, replace); });
  if (!prepared) return std::unexpected(prepared.error());
  emit_data_changed(app);
  emit_queue_changed(app);
  // Both outer optionals are engaged even when the inner one is empty. The status is thus told "no
  // account" or "no message" explicitly, instead of being given nothing for that field.
  sync_services(app).status.update(std::optional<std::optional<sync::Account>>(welcome.account),
                                   std::pair<std::uint32_t, std::uint32_t>{0, 0},
                                   std::make_optional(std::optional<std::string>()));
  return welcome.account.value_or(sync::Account{});
}

// Refuses a weak password before asking the service. The password must then open the current box1,
// so joining cannot be switched on with a password other than the space's own.
std::expected<sync::Account, std::string> official_join_on(AppHandle& app, std::string password) {
  if (!join_password_ok(password)) return std::unexpected(std::string(kJoinPasswordTooWeak));
  // Sent for the welcome that comes with the reply: it holds the salt and box1 that the password
  // check needs.
  auto asked = ask_server(app, sync::msg::AccountGet{});
  if (!asked) return std::unexpected(asked.error());
  auto keys = check_space_password(app, password, asked->welcome);
  if (!keys) return std::unexpected(keys.error());
  auto make = [password, salt = keys->salt, space_key = keys->space_key] {
    return make_join_lock(password, salt, space_key);
  };
  auto lock = answer_of(run_to_end(on_blocking_pool(&sync_services(app).blocking, std::move(make))));
  if (!lock) return std::unexpected(lock.error());
  // The salt travels with the lock because the proof and box3 were derived under it.
  auto stored = ask_server(app, sync::msg::JoinSet{sync::JoinLock{lock->box3, lock->proof}, keys->salt});
  if (!stored) return std::unexpected(stored.error());
  return fetch_account_info(app);
}

// Unlike switching on, this needs neither password nor keys. The account is fetched anew
// afterwards, so the caller gets the service's state, not an assumed one.
std::expected<sync::Account, std::string> official_join_off(AppHandle& app) {
  auto stored = ask_server(app, sync::msg::JoinOff{});
  if (!stored) return std::unexpected(stored.error());
  return fetch_account_info(app);
}

// Runs in a fixed order: check the password, derive the proof, make a last sync pass, delete on
// the service, forget the setup here. Each error returns before the local setup is forgotten.
std::expected<void, std::string> official_delete(AppHandle& app, std::string password) {
  auto asked = ask_server(app, sync::msg::AccountGet{});
  if (!asked) return std::unexpected(asked.error());
  auto keys = check_space_password(app, password, asked->welcome);
  if (!keys) return std::unexpected(keys.error());
  auto derive = [salt = keys->salt, password] { return join_login_key(salt, password); };
  auto login = answer_of(run_to_end(on_blocking_pool(&sync_services(app).blocking, std::move(derive))));
  if (!login) return std::unexpected(login.error());
  SyncDeps deps = sync_deps(app);
  // Has to come before the deletion, since there is nothing to sync with afterwards. The result
  // only decides whether pulled rows are announced; a false one does not stop the deletion.
  if (run_last_pass(deps)) announce_pulled_rows(app);
  auto deleted = ask_server(app, sync::msg::SpaceDelete{login->proof});
  if (!deleted) return std::unexpected(deleted.error());
  // Reached only after the service has answered without an error. The restart is requested last,
  // so that it finds the setup already gone.
  forget_sync_setup(deps.credentials, deps.db, sync_services(app).setup_generation);
  request_sync_restart(app);
  return {};
}

}  // namespace quibra
