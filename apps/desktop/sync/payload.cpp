/*
 * Turns a synced row into its tagged JSON text and back. Writing wraps the row's own JSON by hand;
 * reading parses the text with duplicates marked, checks the two members in a fixed order and
 * leaves the row to `read_payload_value`.
 */
#include "sync/payload.h"

#include <array>

#include <nlohmann/json.hpp>

#include "text/record_json.h"
#include "text/strict_json.h"

namespace quibra {

namespace {

// The order here is also the order in which the refusal text lists the kinds.
constexpr std::array<std::string_view, 7> kKindNames = {"reminder", "note",   "attachment", "inbox",
                                                        "device",   "shared", "otp"};

std::string unknown_kind(std::string_view name) {
  std::string expected;
  for (auto kind : kKindNames) {
    if (!expected.empty()) expected += ", ";
    expected += "`" + std::string(kind) + "`";
  }
  return "unknown variant `" + std::string(name) + "`, expected one of " + expected;
}

}  // namespace

std::expected<std::string, std::string> encode_sync_record(const SyncPayload& payload) {
  auto row = write_payload(payload);
  if (!row) return std::unexpected(row.error());
  std::string out = R"({"k":")";
  // The kind goes in without escaping, which holds as long as kind names need none.
  out += payload_kind(payload);
  out += R"(","d":)";
  out += *row;
  out += '}';
  return out;
}

std::expected<SyncPayload, std::string> decode_sync_record(std::string_view plaintext) {
  auto value = parse_json_marking_duplicates(plaintext);
  if (!value) return std::unexpected(value.error());
  return decode_sync_value(*value);
}

std::expected<SyncPayload, std::string> decode_sync_value(const nlohmann::json& payload) {
  const nlohmann::json* value = &payload;
  if (!value->is_object()) return std::unexpected(type_mismatch(*value, "adjacently tagged enum Payload"));
  const auto k = value->find("k");
  const auto d = value->find("d");
  if (k == value->end()) return std::unexpected(std::string("missing field `k`"));
  if (is_duplicate_marker(*k)) return std::unexpected(std::string("duplicate field `k`"));
  // Duplicates of `d` are refused before the kind is looked at.
  if (d != value->end() && is_duplicate_marker(*d)) return std::unexpected(std::string("duplicate field `d`"));
  if (!k->is_string()) return std::unexpected(std::string("expected value"));
  const auto& name = k->get_ref<const std::string&>();
  bool known = false;
  for (auto kind : kKindNames) known = known || name == kind;
  if (!known) return std::unexpected(unknown_kind(name));
  // Tested after the kind, so {"k":"x"} is refused for its unknown variant and not for the missing
  // `d`.
  if (d == value->end()) return std::unexpected(std::string("missing field `d`"));
  return read_payload_value(name, *d);
}

}  // namespace quibra
