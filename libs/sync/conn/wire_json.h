// The JSON of the link: a reader that keeps every member of an object in its order (repeated names included, so
// that the record readers can refuse them), remembers where each value ends for the error texts, and refuses
// nesting deeper than 64 levels; and a compact writer.
//
// Thread-safety: pure functions and plain values; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quibra::sync {

inline constexpr std::size_t kMaxWireDepth = 64;

// One JSON value as read. Invariant: only the members of `kind` are used: `boolean` for Bool, `text` for String
// (decoded) and Number (the literal as written), `items` for Array, `members` for Object.
struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;
  // Where the value's last character stands (line and column from 1).
  std::uint32_t line = 1;
  std::uint32_t column = 0;
};

// Reads one JSON value; white space may surround it, anything else after it fails ("trailing characters at line
// L column C"). Errors name the line and column where reading stopped.
std::expected<JsonValue, std::string> parse_wire_json(std::string_view text);

// How a value shows in "invalid type: {}, expected {}": `string "x"`, `integer `5``, `floating point `1.5``,
// `boolean `true``, `null`, `map`, `sequence`.
std::string describe_json_value(const JsonValue& value);

// " at line L column C" for the end of the value.
std::string json_position(const JsonValue& value);

// Appends `text` as a JSON string: quotation mark, backslash and control characters escaped, everything else as
// it is.
void write_json_string(std::string& out, std::string_view text);

}  // namespace quibra::sync
