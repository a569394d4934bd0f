/*
 * Carries a phone join through its three steps, with `PhoneJoinCell` holding the state between
 * them. Start makes a key pair and stores it with the service's number, poll adds the invite and
 * the opened space key, and join turns both into a pairing line for `pair_with_line`. Each step
 * works on a copy of the pending join, so the cell's lock is never held during a network call.
 * Writing back is tied to the join number, which keeps a late answer out of a newer join.
 */
#include "sync/phone_join.h"

#include <sodium.h>

#include "sync/conn/base64.h"
#include "sync/conn/pairing_line.h"
#include "sync/connect.h"
#include "sync/credentials.h"
#include "sync/engine.h"
#include "sync/hosted_space.h"
#include "sync/keys.h"
#include "sync/pairing.h"
#include "sync/password_change.h"
#include "sync/setup_steps.h"
#include "sync/sync_state.h"
#include "text/json_text.h"

namespace quibra {

namespace {

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// One handshake with the hosted service under a throw-away key; the link is dropped once the welcome is in.
asio::awaitable<std::expected<sync::Welcome, std::string>> ask_hosted(const sync::LinkEnvironment& env,
                                                                      HostedServer server, sync::Hello hello) {
  sync::KeyPair throwaway = sync::new_noise_keypair();
  // The call is made before its co_await: g++ 12 destroys temporaries of a co_await expression twice.
  auto connecting = sync::connect_server(sync::ServerAddress{server.host, server.port, server.web}, throwaway.secret,
                                         server.key, std::string(kHostedSilentText), std::move(hello), env);
  auto linked = co_await std::move(connecting);
  // Wiped before the result is looked at, so the key is gone on failure as well.
  sync::wipe(throwaway.secret);
  if (!linked) co_return std::unexpected(linked.error());
  co_return std::move(linked->welcome);
}

std::expected<sync::Welcome, std::string> ask_hosted_now(AppHandle& app, const HostedServer& server,
                                                         sync::Hello hello) {
  // No result from `run_to_end` is reported with the same text as a silent server.
  auto ended = run_to_end(ask_hosted(sync_services(app).link, server, std::move(hello)));
  if (!ended) return std::unexpected(std::string(kHostedSilentText));
  return std::move(*ended);
}

std::string key_text(const sync::Key32& key) { return sync::base64_standard(key); }

}  // namespace

std::string phone_join_words(const sync::Key32& public_key) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, public_key.data(), public_key.size());
  std::string out;
  // Each character takes three bytes, so a digest byte of 5 selects the bytes from offset 15, the
  // sixth character. The largest byte, 255, starts at 765 and ends exactly at the table's 768
  // bytes.
  for (int i = 0; i < 4; ++i) out += kPhoneWordTable.substr(std::size_t{digest[i]} * 3, 3);
  return out;
}

PendingPhoneJoin PhoneJoinCell::copy() {
  std::lock_guard lock(mutex_);
  return pending_;
}

void PhoneJoinCell::replace(PendingPhoneJoin pending) {
  std::lock_guard lock(mutex_);
  pending_ = std::move(pending);
}

void PhoneJoinCell::answered(const std::string& code, std::string invite, SecretBytes space_key) {
  std::lock_guard lock(mutex_);
  // A new start or a clear may have happened while the poll was waiting. An empty `code` also
  // differs from any number, so nothing is stored after a clear.
  if (pending_.code != code) return;
  pending_.invite = std::move(invite);
  pending_.space_key = std::move(space_key);
}

void PhoneJoinCell::set_same_space(const std::string& code) {
  std::lock_guard lock(mutex_);
  if (pending_.code == code) pending_.same_space = true;
}

void PhoneJoinCell::clear() {
  std::lock_guard lock(mutex_);
  pending_ = PendingPhoneJoin{};
}

std::expected<std::string, std::string> official_phone_start(AppHandle& app, PhoneJoinCell& cell, std::string name) {
  auto server = hosted_server();
  if (!server) return std::unexpected(server.error());
  PendingPhoneJoin pending;
  std::string secret(32, '\0');
  randombytes_buf(secret.data(), secret.size());
  // X25519 clamping: the low three bits are cleared here, then the top bit is cleared and the one
  // below it set. The public key is computed from the clamped bytes.
  secret[0] = static_cast<char>(secret[0] & 248);
  secret[31] = static_cast<char>((secret[31] & 127) | 64);
  crypto_scalarmult_base(pending.public_key.data(), reinterpret_cast<const unsigned char*>(secret.data()));
  pending.secret = SecretBytes(std::move(secret));
  sync::Hello hello;
  hello.phone_ask = sync::PhoneAsk{key_text(pending.public_key), clean_device_name(name), ""};
  auto welcome = ask_hosted_now(app, *server, std::move(hello));
  if (!welcome) return std::unexpected(welcome.error());
  // A refusal arrives inside a successful welcome, so it needs its own check after the connection
  // error.
  if (welcome->refused) return std::unexpected(welcome->refused->msg);
  if (!welcome->phone) return std::unexpected(std::string("服务器版本太旧，用不了手机加入"));
  const std::string words = phone_join_words(pending.public_key);
  pending.code = welcome->phone->code;
  // Stored only once the service has given a number: a start that fails leaves an earlier pending
  // join as it was. The words are made before this line because `pending` is moved from here.
  cell.replace(std::move(pending));
  std::string out = R"({"code":)";
  append_json_string(welcome->phone->code, out);
  out += R"(,"expires_at":)";
  append_json_string(welcome->phone->expires_at, out);
  out += R"(,"words":)";
  append_json_string(words, out);
  return out + "}";
}

std::expected<bool, std::string> official_phone_poll(AppHandle& app, PhoneJoinCell& cell) {
  auto server = hosted_server();
  if (!server) return std::unexpected(server.error());
  PendingPhoneJoin pending = cell.copy();
  if (!pending.code) return std::unexpected(std::string("先要一个数字"));
  // Already answered by an earlier poll, so the service is not asked again.
  if (pending.space_key) return true;
  sync::Hello hello;
  hello.phone_poll = sync::PhoneAsk{key_text(pending.public_key), "", *pending.code};
  auto welcome = ask_hosted_now(app, *server, std::move(hello));
  if (!welcome) return std::unexpected(welcome.error());
  if (welcome->refused) return std::unexpected(welcome->refused->msg);
  // The phone has not answered yet, which is a normal false and not an error. An invite without
  // the sealed key, or the reverse, counts as no answer.
  if (!welcome->phone || !welcome->phone->invite || !welcome->phone->sealed) return false;
  auto sealed = sync::decode_base64_standard(*welcome->phone->sealed);
  if (!sealed) return std::unexpected(std::string("手机发来的钥匙格式不对"));
  auto space_key = split_sealed_payload(pending.secret, text_of(*sealed));
  // The length is fixed here because the join later copies these bytes into a fixed-size key
  // without checking again.
  if (!space_key || space_key->size() != 32) return std::unexpected(std::string("手机发来的钥匙解不开，再试一次"));
  cell.answered(*pending.code, *welcome->phone->invite, std::move(*space_key));
  return true;
}

std::expected<void, std::string> official_phone_join(AppHandle& app, PhoneJoinCell& cell, std::string password,
                                                     std::string name, bool replace) {
  PendingPhoneJoin pending = cell.copy();
  if (!pending.code || !pending.invite || !pending.space_key) return std::unexpected(std::string("手机还没允许"));
  // Set by an earlier call whose pairing found this computer already in the space. If the unlock
  // fails the pending join stays, so another password can be tried.
  if (pending.same_space) {
    auto unlocked = unlock_with_password(app, std::move(password), std::nullopt, replace);
    if (!unlocked) return std::unexpected(unlocked.error());
    cell.clear();
    return {};
  }
  // Tested before the pairing line is built, so a short password does not use up the invite.
  if (auto short_password = check_sync_password_length(password)) return std::unexpected(*short_password);
  auto server = hosted_server();
  if (!server) return std::unexpected(server.error());
  sync::PairingLine line{server->host, server->port, server->key, *pending.invite, {}};
  // `emplace` creates the key inside the optional and the copy fills it. The temporary key is
  // wiped as soon as the line's text exists; the text itself still contains it and moves into the
  // request.
  std::copy(pending.space_key->str().begin(), pending.space_key->str().end(), line.space_key.emplace().begin());
  std::string text = sync::format_pairing_line(line);
  sync::wipe(*line.space_key);
  auto paired = pair_with_line(app, PairRequest{std::move(text), std::move(password), std::move(name), replace,
                                                std::nullopt});
  if (!paired) {
    // Already in this space (its key is the one the phone sent): the next call unlocks with the password.
    auto config = load_sync_config(app.state.db);
    auto stored = sync_services(app).credentials.read_space_key();
    // Host and space key must both match, since the same host alone could mean another space. This
    // call still returns the pairing error; only the next one takes the unlock path.
    if (config && same_host_name(config->host, server->host) && stored && stored->str() == pending.space_key->str())
      cell.set_same_space(*pending.code);
    return std::unexpected(paired.error());
  }
  cell.clear();
  return {};
}

}  // namespace quibra
