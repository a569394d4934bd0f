// The stored two-factor entries (table `otps`): reading rows, the one way new entries enter the table, and the
// changes the entry commands make.
//
// An entry is live while deleted_at IS NULL and purged=0, trashed while deleted_at is set, a tombstone once
// purged=1. Every function here takes the connection of a caller that holds the database lock; none takes a lock
// itself. Failures are the database's own error text unless stated otherwise.
//
// Thread-safety: as the connection passed in (one thread at a time).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "otp/totp.h"

namespace quibra {

class Database;
class Statement;

// The column list every read of one entry selects, in this order.
inline constexpr std::string_view kOtpColumns = "id,uid,name,acct,secret,digits,period,algo,pinned,pos,used_at,deleted_at";

// One row as the commands use it. `digits` and `period` are as stored (a row from another computer need not be
// in normal form); `pinned` is true for any stored integer but 0.
struct OtpRow {
  std::int64_t id = 0;
  std::string uid, name, acct, secret;
  std::uint32_t digits = 6;
  std::uint32_t period = 30;
  std::string algo;
  bool pinned = false;
  std::int64_t pos = 0;
  std::optional<std::string> used_at;     // local time of the last copy of the code; none: never copied
  std::optional<std::string> deleted_at;  // local time of the move to the trash; none while live
};

// What adding entries did: the new row ids in input order, and how many items were left out because a live entry
// already holds their secret.
struct AddedOtps {
  std::vector<std::int64_t> ids;
  std::uint64_t skipped = 0;
};

// One entry's secret as `otp_secret` answers it; `uri` is its otpauth link.
struct OtpSecret {
  std::string name, acct, secret, uri;
};

// The sentence for an entry that is unknown, trashed or purged.
inline constexpr std::string_view kOtpGoneText = "这个 2FA 已经不在了";

// Maps the current row of a statement that selects kOtpColumns. A digits or period below 0 or above 4294967295,
// or a column of the wrong kind, fails the row.
std::expected<OtpRow, std::string> next_otp_row(const Statement& row);

// The live entries, pinned first, then by pos, then by id.
std::expected<std::vector<OtpRow>, std::string> list_otp_rows(Database& db);

// One entry by id, trashed ones included, tombstones not; none when there is no such row.
std::expected<std::optional<OtpRow>, std::string> load_otp(Database& db, std::int64_t id);

// Whether a live entry holds exactly this secret (compared as stored text).
std::expected<bool, std::string> otp_secret_exists(Database& db, std::string_view secret);

// Adds the items in order: each is validated (its sentence ends the call; entries added before it stay), skipped
// when a live entry (one added earlier in the same call included) holds its secret, else inserted unpinned after
// every row ever stored (pos = greatest pos + 1).
std::expected<AddedOtps, std::string> insert_new_otps(Database& db, const std::vector<NewOtp>& items);

// Renames a live entry: the name trimmed and cut to 40 characters ("先写上名字" when nothing is left), the account
// trimmed and cut to 80. An entry that is gone or trashed answers kOtpGoneText.
std::expected<void, std::string> update_otp_name(Database& db, std::int64_t id, std::string_view name,
                                                 std::string_view acct);

// Pins or unpins the entry with this id, whatever its state; an unknown id changes nothing.
std::expected<void, std::string> pin_otp_row(Database& db, std::int64_t id, bool pinned);

// Moves a live entry to the trash; a trashed entry keeps its first deletion time.
std::expected<void, std::string> delete_otp_row(Database& db, std::int64_t id);

// Gives each listed entry its index as pos in one transaction; entries already at their index keep their stamp.
std::expected<void, std::string> reorder_otp_rows(Database& db, const std::vector<std::int64_t>& ids);

// A live entry's name, account, secret and link; kOtpGoneText when it is unknown, trashed or purged.
std::expected<OtpSecret, std::string> load_otp_secret(Database& db, std::int64_t id);

// Sets the time of the last copy (local, neither stamped nor synced).
std::expected<void, std::string> mark_otp_used(Database& db, std::int64_t id);

// The answer of `list_otps`: {"items":[…],"clock_off":n or null}, every code computed for `now_ms`.
std::expected<std::string, std::string> list_otps_json(Database& db, std::uint64_t now_ms,
                                                       std::optional<std::int64_t> clock_off);

}  // namespace quibra
