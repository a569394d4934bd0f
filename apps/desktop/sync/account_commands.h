// The space's phones and computers and the server's account: `phone_add` (a phone token and the link a phone
// opens: the server's "/m/" page with the token, the inbox public key and the space key in its fragment),
// `phone_list`, `phone_revoke`, `pc_list`, `pc_revoke`, `official_account`, `official_support_code` and
// `official_email`. Each sends one request to the configured server with `server_request` and stores nothing here;
// the account part of the status is refreshed from what the server sends.
//
// Thread-safety: the bodies run as tasks and block their worker while their own io_context runs.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sync/conn/records.h"

namespace quibra {

class Dispatcher;

// The rejection of an address the server would not take as a contact address (see the rules in the source), or
// none when it passes. `email` is already trimmed.
std::optional<std::string> check_email(std::string_view email);

// The link a phone opens: "{base}/m/#t={token}.{inbox public key}&k={space key}", and the address of the server's
// certificate authority when the link has to use a bare IP address ("" otherwise).
struct PhoneLink {
  std::string url;
  std::string ca_url;
};
// `web_url` is what the server's welcome announced; `host` and `port` are the stored configuration's.
PhoneLink phone_link(std::string_view web_url, std::string_view host, std::uint16_t port, std::string_view hosted_host,
                     std::string_view token, std::string_view inbox_public, std::string_view space_key_text);

void register_account_commands(Dispatcher& dispatcher);

}  // namespace quibra
