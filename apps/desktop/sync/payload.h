// The plaintext inside every sealed synced record: one JSON object {"k": kind, "d": row}, the kind one of the
// seven names of synced/sync_records ("reminder", "note", "attachment", "inbox", "device", "shared", "otp") and
// the row written by that module's rules. The row's version stamp is never inside: it travels beside the
// payload (a record's `ver`), and a `ver` member inside `d` is skipped like any member the row does not name.
//
// Thread-safety: pure functions; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "synced/sync_records.h"

namespace quibra {

// The written form: compact, `k` first, `d` second, nothing else. Fails only where the row cannot be written
// (text that is not UTF-8).
std::expected<std::string, std::string> encode_sync_record(const SyncPayload& payload);

// Reads one whole plaintext: members in any order, other members skipped; only white space may follow the object.
// Refusals (the JSON reader's detail texts): "invalid type: {found}, expected adjacently tagged enum Payload",
// "missing field `k`" (also for `d` without `k`), "missing field `d`", "duplicate field `k`" / "`d`", "expected
// value" (a kind that is not a string), "unknown variant `{name}`, expected one of `reminder`, `note`,
// `attachment`, `inbox`, `device`, `shared`, `otp`", then the row reader's own refusals. A syntax error anywhere
// in the text comes first.
std::expected<SyncPayload, std::string> decode_sync_record(std::string_view plaintext);

// The same for a payload already read by parse_json_marking_duplicates (one that travelled inside another object).
std::expected<SyncPayload, std::string> decode_sync_value(const nlohmann::json& value);

}  // namespace quibra
