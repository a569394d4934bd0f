/*
 * Answers the commands about a space's phones, computers and server account by asking the
 * configured server and turning its reply into JSON. One helper carries a request and a second one
 * on top of it insists on the expected kind of reply; failures travel back as text. Adding a phone
 * joins the server's token with keys from the local credential store into one link, and contact
 * addresses are checked locally before they are sent.
 */
#include "sync/account_commands.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/dispatch.h"
#include "sync/conn/base64.h"
#include "sync/connect.h"
#include "sync/invites.h"
#include "sync/keys.h"
#include "sync/setup_steps.h"
#include "sync/sync_state.h"
#include "text/json_text.h"
#include "text/unicode_text.h"

namespace quibra {

namespace {

constexpr std::string_view kUnexpectedReply = "服务器回的内容不对";
constexpr std::string_view kEmailText = "邮箱的格式不对，写成 name@example.com 这样";

// One request to the configured server on a link of its own.
std::expected<ServerReply, std::string> ask_server(AppHandle& app, sync::Msg request) {
  // There are two layers of failure: an empty outer result means the task ended without any
  // answer, while the inner one carries the error text of the request itself.
  auto ended = run_to_end(server_request(sync_deps(app), std::move(request)));
  if (!ended) return std::unexpected(std::string("服务器没有回应"));
  return std::move(*ended);
}

// The reply as message kind M, or `wrong` when it is another.
template <class M>
std::expected<M, std::string> reply_as(AppHandle& app, sync::Msg request, std::string_view wrong = kUnexpectedReply) {
  auto reply = ask_server(app, std::move(request));
  if (!reply) return std::unexpected(reply.error());
  auto* m = std::get_if<M>(&reply->reply);
  // The caller may choose the wording, for example to say that the server is too old to know the
  // request.
  if (!m) return std::unexpected(std::string(wrong));
  return std::move(*m);
}

// The token is put into the link unescaped, where "." ends it and "&" starts the next part, so
// only characters of URL-safe Base64 pass. An empty token fails too.
bool is_token_text(std::string_view token) {
  if (token.empty()) return false;
  for (char c : token)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// Refuses control characters (up to 0x1F and 0x7F to 0x9F), Unicode white space, and the
// punctuation that has a meaning of its own in address lists.
bool forbidden_in_email(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || is_unicode_white_space(c)) return true;
  return std::u32string_view(U"<>()[],;:\"\\").find(c) != std::u32string_view::npos;
}

// The result already includes its quotes, which is why the format strings that use it have none
// around their placeholders.
std::string json_text(std::string_view text) {
  std::string out;
  append_json_string(text, out);
  return out;
}

Answer phone_add(AppHandle& app, const std::string& name) {
  SyncServices& s = sync_services(app);
  // Both keys are read before the server is asked, so no token is issued for a link that could not
  // be completed. A data key of any length but 32 bytes counts as missing.
  auto data_key = s.credentials.read_secret(kDataKeyEntry);
  if (!data_key || data_key->size() != 32) return std::unexpected(std::string("还差同步密码，先在上面解锁"));
  auto space_key = s.credentials.read_space_key();
  if (!space_key) return std::unexpected(std::string("这台电脑还没有空间密钥，先在「设置 → 同步」里解锁"));
  // Trimming only decides whether the name is blank; any other name is sent with its spaces as
  // typed.
  const bool blank = trim_unicode_space(name).empty();
  auto reply = ask_server(app, sync::msg::PhoneAdd{blank ? std::string("iPhone") : name});
  if (!reply) return std::unexpected(reply.error());
  auto* added = std::get_if<sync::msg::PhoneAdded>(&reply->reply);
  if (!added || !is_token_text(added->token)) return std::unexpected(std::string(kUnexpectedReply));
  std::string inbox_public;
  {
    // The block limits the life of the inbox key to the derivation of its public text.
    const SecretBytes key = inbox_key(*data_key);
    inbox_public = inbox_public_text(key);
  }
  const std::string space_text = sync::base64_url_nopad(
      {reinterpret_cast<const std::uint8_t*>(space_key->str().data()), space_key->size()});
  const PhoneLink link = phone_link(reply->welcome.web_url, reply->config.host, reply->config.port, s.link.hosted_host,
                                    added->token, inbox_public, space_text);
  return fmt::format(R"({{"id":{},"url":{},"ca_url":{},"fingerprint":{}}})", json_text(added->id), json_text(link.url),
                     json_text(link.ca_url), json_text(reply->welcome.ca_fingerprint));
}

Answer official_email(AppHandle& app, const std::optional<std::string>& email) {
  const std::string trimmed = email ? std::string(trim_unicode_space(*email)) : std::string();
  // Removal is the default: a missing or blank address keeps this request, and a non-blank one
  // replaces it after passing the check.
  sync::Msg request = sync::msg::EmailDel{};
  if (!trimmed.empty()) {
    if (auto wrong = check_email(trimmed)) return std::unexpected(*wrong);
    request = sync::msg::EmailSet{trimmed};
  }
  auto info = reply_as<sync::msg::AccountInfo>(app, std::move(request), "服务器版本太旧，留不了邮箱");
  if (!info) return std::unexpected(info.error());
  // The outer optional says that an account value is given even when the inner one is empty, so
  // "no account" differs from "not given", as in the other two arguments.
  sync_services(app).status.update(std::optional<std::optional<sync::Account>>(info->account), std::nullopt,
                                   std::nullopt);
  return sync::serialize_account(info->account);
}

}  // namespace

std::optional<std::string> check_email(std::string_view email) {
  const auto wrong = [] { return std::optional<std::string>(kEmailText); };
  // The limit counts bytes, so a non-ASCII character uses up more than one.
  if (email.size() > 100) return wrong();
  const auto at = email.find('@');
  if (at == std::string_view::npos || at == 0) return wrong();
  // The domain starts after the first "@"; finding another one in it below is what enforces a
  // single "@".
  const std::string_view domain = email.substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.starts_with('.') ||
      domain.find("..") != std::string_view::npos || domain.find('@') != std::string_view::npos ||
      email.ends_with('.'))
    return wrong();
  for (std::string_view rest = email; !rest.empty();) {
    const CodePoint c = decode_utf8(rest);
    if (forbidden_in_email(c.value)) return wrong();
    // Advancing by at least one byte guarantees that the loop ends even if the decoder reports a
    // size of 0.
    rest.remove_prefix(std::max<std::size_t>(c.size, 1));
  }
  return std::nullopt;
}

PhoneLink phone_link(std::string_view web_url, std::string_view host, std::uint16_t port, std::string_view hosted_host,
                     std::string_view token, std::string_view inbox_public, std::string_view space_key_text) {
  PhoneLink link;
  std::string base = parse_web_base(web_url);
  // The announced address wins, then one derived from host and port. Only when both are absent is
  // the host addressed directly, and then `ca_url` is filled in too.
  if (base.empty()) {
    if (auto web = sync::server_web_url(host, port, hosted_host)) {
      base = *web;
    } else {
      base = fmt::format("https://{}:{}", host, port);
      // Plain http on the same port: with port 8443, both addresses carry 8443.
      link.ca_url = fmt::format("http://{}:{}/ca", host, port);
    }
  }
  // Everything after "#" is a fragment, which browsers do not send with the page request, so the
  // token and the space key stay out of it. The values are inserted unescaped and must already be
  // URL-safe.
  link.url = fmt::format("{}/m/#t={}.{}&k={}", base, token, inbox_public, space_key_text);
  return link;
}

void register_account_commands(Dispatcher& dispatcher) {
  dispatcher.add("phone_add", [](Invocation& inv) { return phone_add(inv.app, inv.args.text("name")); });
  dispatcher.add("phone_list", [](Invocation& inv) -> Answer {
    auto phones = reply_as<sync::msg::Phones>(inv.app, sync::msg::PhoneList{});
    if (!phones) return std::unexpected(phones.error());
    return sync::serialize_phones(phones->phones);
  });
  dispatcher.add("phone_revoke", [](Invocation& inv) -> Answer {
    // Any reply that is not an error counts as done; its kind is not looked at, here or in
    // `pc_revoke`.
    auto reply = ask_server(inv.app, sync::msg::PhoneRevoke{inv.args.text("id")});
    if (!reply) return std::unexpected(reply.error());
    return "null";
  });
  dispatcher.add("pc_list", [](Invocation& inv) -> Answer {
    auto pcs = reply_as<sync::msg::Pcs>(inv.app, sync::msg::PcList{});
    if (!pcs) return std::unexpected(pcs.error());
    return sync::serialize_pcs(pcs->pcs);
  });
  dispatcher.add("pc_revoke", [](Invocation& inv) -> Answer {
    auto reply = ask_server(inv.app, sync::msg::PcRevoke{inv.args.text("id")});
    if (!reply) return std::unexpected(reply.error());
    return "null";
  });
  dispatcher.add("official_account", [](Invocation& inv) -> Answer {
    auto account = fetch_account_info(inv.app);
    if (!account) return std::unexpected(account.error());
    return sync::serialize_account(*account);
  });
  dispatcher.add("official_support_code", [](Invocation& inv) -> Answer {
    auto support = reply_as<sync::msg::Support>(inv.app, sync::msg::SupportNew{}, "服务器回的内容不对，可能要先升级服务器");
    if (!support) return std::unexpected(support.error());
    return fmt::format(R"({{"code":{},"expires_at":{}}})", json_text(support->code), json_text(support->expires_at));
  });
  // The argument is optional because leaving it out is how a page asks for the address to be
  // removed.
  dispatcher.add("official_email", [](Invocation& inv) { return official_email(inv.app, inv.args.opt_text("email")); });
}

}  // namespace quibra
