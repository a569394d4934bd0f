// What the server keeps for a space's phones and its inbox, beside the Store: the paired phones (a phone is known by
// a bearer token of which only the hash is kept), the items phones left for the computers (sealed to the space's
// inbox key, kept exactly as sent; the server never opens them), the support codes it handed out and the space's
// contact e-mail address.
//
// Thread-safety: as the Store it belongs to: one thread at a time (the server's event loop).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sync/conn/records.h"

struct sqlite3;

namespace quibra::server {

// A paired phone. Invariant: `id` is 12 lower-case hex characters; a revoked phone is never listed and its token
// no longer lets anything in.
struct PhoneRow {
  std::string id;
  std::string name;
  std::string created_at;  // UTC "YYYY-MM-DD HH:MM:SS"
  std::optional<std::string> last_seen;
};

// One waiting item as listed (its bytes stay in the store until asked for).
struct InboxRow {
  std::string id;       // 32 lower-case hex characters
  std::string phone;    // the id of the phone that left it
  std::uint64_t size = 0;  // bytes of the sealed item
  std::string created_at;  // UTC "YYYY-MM-DD HH:MM:SS"
};

class HostedStore {
 public:
  virtual ~HostedStore() = default;

  // Registers a phone under `name` with the hash of its token.
  virtual std::expected<void, std::string> add_phone(const PhoneRow& phone, std::span<const std::uint8_t> token_hash) = 0;
  // The phone whose token has this hash, unless it was revoked.
  virtual std::expected<std::optional<PhoneRow>, std::string> phone_by_token(std::span<const std::uint8_t> token_hash) = 0;
  // Phones not revoked, oldest first.
  virtual std::expected<std::vector<PhoneRow>, std::string> list_phones() = 0;
  virtual std::expected<void, std::string> touch_phone(std::string_view id, std::string_view now_text) = 0;
  // False when no phone that is not revoked has that id.
  virtual std::expected<bool, std::string> revoke_phone(std::string_view id) = 0;

  // Stores one sealed item as sent.
  virtual std::expected<void, std::string> add_inbox_item(const InboxRow& item, std::span<const std::uint8_t> sealed) = 0;
  // At most `limit` waiting items, oldest first.
  virtual std::expected<std::vector<InboxRow>, std::string> list_inbox(std::size_t limit) = 0;
  // Up to `max_bytes` of an item from `offset`, with whether that reaches its end; none when there is no such item.
  virtual std::expected<std::optional<std::pair<std::vector<std::uint8_t>, bool>>, std::string> inbox_slice(
      std::string_view id, std::uint64_t offset, std::size_t max_bytes) = 0;
  // A missing item is no failure.
  virtual std::expected<void, std::string> delete_inbox_item(std::string_view id) = 0;
  // The sum of the waiting items' sizes.
  virtual std::expected<std::uint64_t, std::string> inbox_bytes() = 0;

  virtual std::expected<void, std::string> add_support_code(std::string_view code, std::int64_t expires_unix,
                                                            std::string_view expires_at) = 0;
  // True when the code was handed out and has not expired at `now_unix`.
  virtual std::expected<bool, std::string> support_code_valid(std::string_view code, std::int64_t now_unix) = 0;

  // The space's contact address; none when the user left none or cleared it.
  virtual std::expected<std::optional<std::string>, std::string> contact_email() = 0;
  virtual std::expected<void, std::string> set_contact_email(std::optional<std::string_view> email) = 0;
};

// The SQLite side of it on the store's own connection (its tables are made here when missing). The connection
// outlives the result.
std::expected<std::unique_ptr<HostedStore>, std::string> make_sqlite_hosted_store(sqlite3* db);

}  // namespace quibra::server
