// The server's side of a space's phones and inbox, its support codes and its contact address: the answers to the
// computers' requests for them (`phone_add`, `phone_list`, `phone_revoke`, `inbox_list`, `inbox_get`, `inbox_del`,
// `support_new`, `email_set`, `email_del`) and the phones' own route, `POST /m/inbox` on the web route, which
// stores one sealed item exactly as sent and tells the computers waiting on their links (`inbox_notify`).
//
// A phone is let in by the bearer token `phone_add` handed out (only its hash is kept); a revoked phone's token no
// longer works. The server never opens an item: it only checks its length.
//
// Thread-safety: used on the server's single-threaded event loop only, like the Store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store.h"
#include "sync/conn/messages.h"
#include "web_route.h"

namespace quibra::server {

// A sealed item is the sender's key, a nonce and a tag (72 bytes) and at least an empty plaintext; at most 52 MiB.
inline constexpr std::size_t kMinInboxItemBytes = 72;
inline constexpr std::size_t kMaxInboxItemBytes = kMaxPageBody;
// Raw bytes of an item in one `inbox_chunk`.
inline constexpr std::size_t kInboxChunkBytes = 1 << 20;
// Items named in one `inbox_items` answer.
inline constexpr std::size_t kInboxListLimit = 1000;
// What all waiting items of a space may hold together.
inline constexpr std::uint64_t kInboxCapacity = std::uint64_t{1} << 30;
// How long a support code is good for.
inline constexpr std::int64_t kSupportCodeSeconds = 24 * 3600;

struct HostedInboxEnv {
  // The account as `account_get` answers it (the contact address included); `email_set` and `email_del` answer it.
  std::function<sync::Msg()> account_info;
  // Wakes the computers' links that wait for news with `inbox_notify`.
  std::function<void()> notify_computers;
  // Now, in Unix seconds.
  std::function<std::int64_t()> now_unix;
};

class HostedInbox {
 public:
  HostedInbox(Store& store, HostedInboxEnv env) : store_(store), env_(std::move(env)) {}

  // The answer to a request of this family; none for any other request.
  std::optional<sync::Msg> answer(const sync::Msg& request);

  // The paired phone a token names, unless it was revoked.
  std::expected<std::optional<PhoneRow>, std::string> phone_of_token(std::string_view token);
  // Registers a phone with this token directly (the test switch `phone`).
  std::expected<void, std::string> add_test_phone(std::string_view token);

  // A phone's request under "/m/". 401 answers count as failed attempts of the caller's address.
  WebAnswer phone_route(const WebRequest& request);

 private:
  sync::Msg phone_add(const sync::msg::PhoneAdd& m);
  sync::Msg inbox_get(const sync::msg::InboxGet& m);
  sync::Msg email_set(const sync::msg::EmailSet& m);
  sync::Msg support_new();
  WebAnswer take_item(const WebRequest& request);

  Store& store_;
  HostedInboxEnv env_;
};

// Whether the server takes `email` (trimmed by the caller) as a contact address: 1 to 100 bytes, one "@" that is
// neither first nor last, and no control character or blank.
bool plausible_email(std::string_view email);

}  // namespace quibra::server
