// The seven synced row types as they travel between computers, their union `SyncPayload`, and their JSON form.
//
// A record carries every travelling column of its row and nothing local (`id`, `dirty`, a reminder's ring
// `state`, a note's `reminder_id`, an attachment's `local_ok`, a 2FA entry's `used_at`). The row's version stamp
// never sits in the record: it travels beside it.
//
// JSON: members in field order, each named as its column (a note's `base_ver` is its sender's column, see
// SNote). Reading takes a default for "default" fields, absent for missing optional ones, refuses a record
// without a required member, a member given twice or a value of the wrong JSON type, and skips unknown members.
// Absent optional members are written as null, except an attachment's `only_on` and `reminder_uid` and a note's
// `base_ver`, which are left out.
//
// Thread-safety: plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "recur/recur.h"

namespace quibra {

// A reminder (table `reminders`).
struct SReminder {
  std::string uid;
  std::string title;
  std::string detail;
  std::optional<std::string> tag;
  bool urgent = false;
  std::string due_at;                       // "%Y-%m-%d %H:%M"
  Repeat repeat;                            // the column holds its JSON text
  std::optional<std::string> snoozed_until; // "%Y-%m-%d %H:%M"; none: not snoozed
  bool done = false;
  std::int64_t snooze_count = 0;
  std::optional<std::string> last_done_at;
  std::optional<std::string> completed_at;
  std::vector<std::string> only_on;  // device ids it rings on; empty: every device (the column holds JSON)
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> deleted_at;
  bool purged = false;
  std::optional<std::string> note_uid;
  std::optional<std::string> todo;
  bool vague = false;   // missing in JSON: false
  bool allday = false;  // missing in JSON: false
  std::optional<std::string> started_at;
  std::optional<std::int64_t> used_sec;  // seconds spent; none: not measured

  bool operator==(const SReminder&) const = default;
};

// A note (table `notes`).
struct SNote {
  std::string uid;
  std::string title;
  std::string body;
  std::optional<std::string> tag;
  std::optional<std::string> reminder_uid;  // the linked reminder's uid; none: no link
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> deleted_at;
  bool purged = false;
  std::optional<std::string> pinned_at;
  // The stamp of the version this one was made from, as far as sync knows: the sender's last version of the row
  // that went through sync (sent and acknowledged, or received). Left out of the JSON when absent (a new note, an
  // edit made before it was known, a sender that does not write it); readers that do not know it skip it. The
  // receiver tells by it whether the version it holds was seen by the one arriving (sync/sync_rows.h).
  std::optional<std::string> base_ver;

  bool operator==(const SNote&) const = default;
};

// An attachment (table `attachments`).
struct SAttachment {
  std::string uid;
  std::string file;  // the stored file's name inside the data folder's "attachments" folder
  std::string mime;
  std::int64_t size = 0;  // bytes
  std::string sha256;     // lower-case hex
  std::optional<std::string> note_uid;
  std::string created_at;
  std::optional<std::string> deleted_at;
  bool purged = false;
  std::string name;                         // the name shown to the user; missing in JSON: ""
  std::optional<std::string> only_on;       // left out of the JSON when absent
  std::optional<std::string> reminder_uid;  // left out of the JSON when absent

  bool operator==(const SAttachment&) const = default;
};

// An item sent from the phone (table `inbox`).
struct SInbox {
  std::string uid;
  std::string phone;
  std::string received_at;
  std::optional<std::string> sent_at;
  std::string text;
  std::vector<std::string> images;  // file names; the column holds the JSON array
  std::int64_t status = 0;

  bool operator==(const SInbox&) const = default;
};

// A known computer (table `devices`).
struct SDevice {
  std::string uid;  // the device id
  std::string name;

  bool operator==(const SDevice&) const = default;
};

// A shared row (table `shared`): "settings" or "wrapped".
struct SShared {
  std::string uid;
  std::string value;

  bool operator==(const SShared&) const = default;
};

// A two-factor entry (table `otps`). `secret` is carried as stored.
struct SOtp {
  std::string uid;
  std::string name;
  std::string acct;
  std::string secret;
  std::uint32_t digits = 6;
  std::uint32_t period = 30;  // seconds
  std::string algo;
  bool pinned = false;
  std::int64_t pos = 0;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> deleted_at;
  bool purged = false;

  bool operator==(const SOtp&) const = default;
};

// One synced row in transit; the variants in this order.
using SyncPayload = std::variant<SReminder, SNote, SAttachment, SInbox, SDevice, SShared, SOtp>;

// The kind names, in variant order: "reminder", "note", "attachment", "inbox", "device", "shared", "otp".
std::string_view payload_kind(const SyncPayload& payload);
// The table names, in variant order: "reminders", "notes", "attachments", "inbox", "devices", "shared", "otps".
std::string_view payload_table(const SyncPayload& payload);
// The record's uid.
const std::string& payload_uid(const SyncPayload& payload);

// Reads the JSON text of a record of kind `kind` (one of the kind names; another is refused). The error is the
// reader's detail text.
std::expected<SyncPayload, std::string> read_payload(std::string_view kind, std::string_view json);

// The same for a value already read by parse_json_marking_duplicates (a record that travelled inside another
// object).
std::expected<SyncPayload, std::string> read_payload_value(std::string_view kind, const nlohmann::json& value);

// The record's JSON object text. Fails only for text that is not valid UTF-8.
std::expected<std::string, std::string> write_payload(const SyncPayload& payload);

}  // namespace quibra
