// The hosted sync service's space: where the service is (its built-in host, port and static key), joining it with
// the account code and the sync password (`official_join`), recovering it with the recovery code
// (`official_recover`), the closing steps both share (`finish_hosted_setup`), and, from a computer already in the
// space, the join switch (`official_join_on`, `official_join_off`) and deleting the space (`official_delete`).
//
// This computer sends the service only login proofs and sealed boxes; the sync password and the keys never leave
// it.
//
// Thread-safety: each operation runs as a command's task and blocks it while its own io_context runs (see
// run_to_end); Argon2id runs on the blocking pool of the sync services; the database lock is taken only for the
// row batch of the closing steps, never across a wait on the server.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "crypto/password_box.h"
#include "sync/conn/noise.h"
#include "sync/conn/records.h"

namespace quibra {

inline constexpr std::string_view kHostedNotReadyText = "这一版趣布还没接上趣布同步的服务器，等下一版再试";
inline constexpr std::string_view kHostedSilentText = "趣布同步的服务器没有回应，稍后再试";

// Where the hosted service is: the built-in host name and static key, port 443 and its web address. In the test
// build (`quibra-test`) the environment variable QUIBRA_TEST_HOSTED_PORT may name another port, since tests run
// the service on a free loopback port.
struct HostedServer {
  std::string host;
  std::uint16_t port = 443;
  std::string web;  // "https://" and the host (and the port where it is not implied)
  sync::Key32 key{};
  std::string key_text;  // URL-safe base64 without padding, as the configuration stores it
};

// The hosted service's parameters; kHostedNotReadyText when the built-in key does not decode to 32 bytes.
std::expected<HostedServer, std::string> hosted_server();

// The body of `official_join`: the account of the space joined (all empty when the service sent none).
std::expected<sync::Account, std::string> official_join(AppHandle& app, std::string code, std::string password,
                                                        std::string name, bool replace);

// The body of `official_recover`: an empty `password` keeps the space's sync password.
std::expected<sync::Account, std::string> official_recover(AppHandle& app, std::string recovery, std::string name,
                                                           std::string password);

// The closing steps of joining or recovering: leave the current setup, store the device key, the keys and the
// hosted configuration (web address from the welcome, else the built-in one), drop or mark the rows (a
// "替换前-" copy first when replacing), announce the changes, keep the welcome's account in the status and
// restart the service. Gives the account (all empty when the welcome had none).
std::expected<sync::Account, std::string> finish_hosted_setup(AppHandle& app, const sync::Key32& device_key,
                                                              const SecretBytes& data_key,
                                                              const std::optional<SecretBytes>& space_key,
                                                              const std::string& name, const sync::Welcome& welcome,
                                                              bool replace);

// The bodies of `official_join_on` (a join lock from the sync password; the account after), `official_join_off`
// (the account after) and `official_delete` (the space deleted on the service, then sync forgotten here).
std::expected<sync::Account, std::string> official_join_on(AppHandle& app, std::string password);
std::expected<sync::Account, std::string> official_join_off(AppHandle& app);
std::expected<void, std::string> official_delete(AppHandle& app, std::string password);

}  // namespace quibra
