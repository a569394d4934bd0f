#include "sync/invites.h"

#include "sync/conn/base64.h"
#include "sync/conn/pairing_line.h"
#include "sync/setup_steps.h"
#include "sync/sync_state.h"
#include "text/json_text.h"

namespace quibra {

namespace {

constexpr std::string_view kNoReply = "服务器没有回应";

std::expected<ServerReply, std::string> ask(AppHandle& app, sync::Msg request) {
  auto ended = run_to_end(server_request(sync_deps(app), std::move(request)));
  if (!ended) return std::unexpected(std::string(kNoReply));
  return std::move(*ended);
}

}  // namespace

std::expected<std::string, std::string> sync_invite(AppHandle& app) {
  SyncServices& s = sync_services(app);
  const auto space_key = s.credentials.read_space_key();
  if (!space_key) return std::unexpected(std::string("这台电脑还没有空间密钥，先在上面解锁"));
  auto reply = ask(app, sync::msg::InviteNew{});
  if (!reply) {
    if (reply.error() == kNoReply)
      return std::unexpected(std::string("服务器没有回应。服务器上的 quibra-server 可能还是旧版本，更新后再试"));
    return std::unexpected(reply.error());
  }
  auto* invited = std::get_if<sync::msg::Invited>(&reply->reply);
  if (!invited) return std::unexpected(std::string("服务器回的内容不对"));
  auto server_key = sync::decode_base64_url_nopad(reply->config.server_public);
  if (!server_key) return std::unexpected(server_key.error());
  if (server_key->size() != 32) return std::unexpected(std::string("配对信息坏了，需要重新配对"));
  sync::PairingLine line;
  line.host = reply->config.host;
  line.port = same_host_name(line.host, s.link.hosted_host) ? 443 : reply->config.port;
  std::copy(server_key->begin(), server_key->end(), line.server_key.begin());
  line.invite = invited->token;
  std::copy(space_key->str().begin(), space_key->str().end(), line.space_key.emplace().begin());
  std::string out = R"({"code":)";
  append_json_string(sync::format_pairing_line(line), out);
  sync::wipe(*line.space_key);
  out += R"(,"expires_at":)";
  append_json_string(invited->expires_at, out);
  return out + "}";
}

std::expected<sync::Account, std::string> fetch_account_info(AppHandle& app) {
  auto reply = ask(app, sync::msg::AccountGet{});
  if (!reply) return std::unexpected(reply.error());
  std::optional<sync::Account> account;
  if (auto* info = std::get_if<sync::msg::AccountInfo>(&reply->reply)) account = info->account;
  else account = reply->welcome.account;
  if (!account) return std::unexpected(std::string("服务器的版本太旧，看不了账户信息"));
  sync_services(app).status.update(std::optional<std::optional<sync::Account>>(account), std::nullopt, std::nullopt);
  return *account;
}

void sync_stop(AppHandle& app) {
  RestartOnExit restart(app);
  leave_setup(app);
}

}  // namespace quibra
