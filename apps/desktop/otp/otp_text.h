// Recognising the texts two-factor codes arrive in: an otpauth link of one code, a migration link that carries
// many codes at once (its data is a small protobuf message in base64), or just the secret, possibly written in
// groups of four characters. A text that cannot be used gives nothing; no reason is given.
//
// A "+" written as such (not as "%2B") inside a migration link's data is read as "+", not as the space a query
// value would otherwise make of it: base64 uses "+", and reading it as a space would spoil the link.
//
// Thread-safety: pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "otp/totp.h"

namespace quibra {

// What a recognised text holds.
struct ParsedOtps {
  std::vector<NewOtp> items;         // in normal form, in the order met in the text
  std::vector<std::string> skipped;  // one label per migration entry left out (counter-based, unknown hash, or
                                     // refused by validate_new_otp), in the order met
  bool bare = false;                 // the text was a bare secret; its one item then has an empty name
};

// The codes the text carries, or nothing.
std::optional<ParsedOtps> parse_otp_text(std::string_view text);

// The (key, value) pairs of a query: split at "&", empty pieces skipped, the key before the first "=" (the whole
// piece and an empty value without one), ASCII lower-cased and not decoded; the value percent-decoded with "+"
// read as a space when `plus_is_space`. Order and repeats are kept.
enum class Plus { IsSpace, Kept };
std::vector<std::pair<std::string, std::string>> parse_query_pairs(std::string_view query, Plus plus = Plus::IsSpace);

// "%XX" (hex in either case) becomes its byte; any other "%" stays; "+" becomes a space when asked. The bytes are
// then read as UTF-8 with each ill-formed part replaced by U+FFFD.
std::string percent_decode_query(std::string_view text, Plus plus);

// A migration link's data made ready for base64: white space and "=" dropped, "-" made "+" and "_" made "/".
std::string clean_migration_payload(std::string_view text);

// One field of a protobuf message as far as it is read here: varints give `number`, length-delimited fields give
// `bytes`; 32- and 64-bit fields are skipped.
struct ProtobufField {
  std::uint64_t field = 0;
  std::uint64_t number = 0;
  std::string bytes;
};

// The fields of a message in order, or failure (damaged data, a wire type that is not 0, 1, 2 or 5, a length or
// skip past the end). An empty message is an empty list.
std::optional<std::vector<ProtobufField>> read_protobuf_fields(std::string_view bytes);

// A varint from `at` (advanced past every byte read); failure at the end of the bytes or on an eleventh byte.
std::optional<std::uint64_t> read_varint(std::string_view bytes, std::size_t& at);

}  // namespace quibra
