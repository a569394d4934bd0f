/*
 * Writes messages as JSON text and reads them back, driven by the order of the alternatives in
 * Msg. Two tables indexed by that order give the tag and a maker of an empty message. Parsing
 * finds the tag's index, makes the message at that index and has the wire reader fill its body;
 * writing visits the body held and puts its tag first. A new alternative thus needs no change
 * here, as long as its tag is unique.
 */
#include "sync/conn/messages.h"

#include <array>
#include <utility>

namespace quibra::sync {
namespace {

constexpr std::size_t kVariants = std::variant_size_v<Msg>;

template <std::size_t... I>
constexpr std::array<std::string_view, kVariants> tags_of(std::index_sequence<I...>) {
  return {std::variant_alternative_t<I, Msg>::kTag...};
}
// Entry i is the tag of alternative i, so a type in Msg without kTag does not compile.
constexpr auto kTags = tags_of(std::make_index_sequence<kVariants>{});

template <std::size_t... I>
std::array<Msg (*)(), kVariants> makers_of(std::index_sequence<I...>) {
  // The plus turns each lambda into a plain function pointer, as the array needs one element type.
  // Choosing by index makes the alternative with its default field values.
  return {+[]() { return Msg(std::in_place_index<I>); }...};
}

const std::string& expected_tags() {
  // Built on the first unknown tag and then reused.
  static const std::string text = [] {
    std::string out = "one of ";
    for (std::size_t i = 0; i < kTags.size(); ++i) {
      if (i) out += ", ";
      out += '`';
      out += kTags[i];
      out += '`';
    }
    return out;
  }();
  return text;
}

}  // namespace

std::string serialize_msg(const Msg& message) {
  std::string out;
  out.reserve(128);
  out += "{\"t\":";
  std::visit(
      [&](const auto& body) {
        write_json_string(out, body.kTag);
        write_wire_members(out, body, NoneAs::Omitted, false);
      },
      message);
  out += '}';
  return out;
}

std::expected<Msg, std::string> parse_msg(std::string_view text) {
  auto value = parse_wire_json(text);
  if (!value) return std::unexpected(value.error());
  if (value->kind != JsonValue::Kind::Object)
    return std::unexpected(wire_detail::wrong_type(*value, "internally tagged enum Msg").error() +
                           json_position(*value));
  std::optional<std::size_t> index;
  // The tag may stand anywhere in the object. The scan goes on after finding it, so that a second
  // one is refused.
  for (const auto& [key, member] : value->members) {
    if (key != "t") continue;
    if (index) return std::unexpected("duplicate field `t`" + json_position(member));
    if (member.kind != JsonValue::Kind::String)
      return std::unexpected(wire_detail::wrong_type(member, "variant identifier").error() + json_position(member));
    std::size_t i = 0;
    while (i < kTags.size() && kTags[i] != member.text) ++i;
    if (i == kTags.size())
      return std::unexpected("unknown variant `" + member.text + "`, expected " + expected_tags() +
                             json_position(member));
    index = i;
  }
  if (!index) return std::unexpected("missing field `t`" + json_position(*value));
  static const auto makers = makers_of(std::make_index_sequence<kVariants>{});
  // The body type must be settled before the other members are read, since the same key can have
  // different types in different messages.
  Msg message = makers[*index]();
  std::expected<void, std::string> read;
  std::visit([&](auto& body) { read = read_wire_members(*value, body); }, message);
  if (!read) return std::unexpected(read.error());
  return message;
}

// Shares its index with the variant, so the message must hold a value.
std::string_view msg_tag(const Msg& message) { return kTags[message.index()]; }

std::string serialize_pcs(const std::vector<Pc>& pcs) {
  std::string out;
  write_wire_value(out, pcs);
  return out;
}

std::string serialize_phones(const std::vector<Phone>& phones) {
  std::string out;
  write_wire_value(out, phones);
  return out;
}

std::string serialize_account(const Account& account) { return write_wire_record(account); }

std::string serialize_join_lock(const JoinLock& lock) { return write_wire_record(lock); }

}  // namespace quibra::sync
