/*
 * Converts the link's records to and from JSON text. The generic wire-record functions do the work
 * from each record's visit(), except that a welcome is written key by key.
 */
#include "sync/conn/records.h"

namespace quibra::sync {

std::string serialize_welcome(const Welcome& welcome) {
  std::string out = "{";
  Welcome copy = welcome;
  bool first = true;
  // The keys below repeat the order of Welcome::visit by hand, so a field added there must be
  // added here too or it is not sent.
  auto field = [&](std::string_view key, const auto& value) {
    if (!first) out += ',';
    first = false;
    write_json_string(out, key);
    out += ':';
    write_wire_value(out, value);
  };
  field("version", copy.version);
  if (!copy.space.empty()) field("space", copy.space);
  field("ca_fingerprint", copy.ca_fingerprint);
  field("web_url", copy.web_url);
  field("epoch", copy.epoch);
  if (copy.account) field("account", *copy.account);
  if (copy.refused) field("refused", *copy.refused);
  if (copy.join_salt) field("join_salt", *copy.join_salt);
  if (copy.phone) field("phone", *copy.phone);
  out += '}';
  return out;
}

std::expected<Welcome, std::string> parse_welcome(std::string_view text) { return read_wire_record<Welcome>(text); }

// Builds the whole text just to measure it, so the cost grows with the blob.
std::size_t record_text_size(const Record& record) { return write_wire_record(record).size(); }

std::string serialize_hello(const Hello& hello) { return write_wire_record(hello); }

std::expected<Hello, std::string> parse_hello(std::string_view text) { return read_wire_record<Hello>(text); }

}  // namespace quibra::sync
