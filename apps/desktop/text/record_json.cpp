/*
 * Reads single JSON values into C++ types and words the refusal when one does not fit. The integer
 * overloads share read_integer, which takes its bounds from the target type and has integer_in
 * check them in 64 bits before narrowing. Each reader assigns its target only after the checks
 * pass, so a refusal leaves it unchanged.
 */
#include "text/record_json.h"

#include <limits>

namespace quibra {
namespace {

using json = nlohmann::json;

// An integer of the JSON value when it lies in [low, high]; otherwise the reader's refusal naming `expected`.
std::expected<std::int64_t, std::string> integer_in(const json& v, std::int64_t low, std::int64_t high,
                                                    std::string_view expected) {
  auto out_of_range = [&] {
    return std::unexpected(fmt::format("invalid value: {}, expected {}", describe_json(v), expected));
  };
  // Tested first because is_number_integer is also true for unsigned values. The comparison is
  // unsigned since 2^64-1 would become -1 as an int64; low needs no check, being zero or negative
  // for every caller.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(high)) return out_of_range();
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (v.is_number_integer()) {
    const std::int64_t n = v.get<std::int64_t>();
    if (n < low || n > high) return out_of_range();
    return n;
  }
  return std::unexpected(type_mismatch(v, expected));
}

template <typename Int>
JsonRead read_integer(const json& v, Int& out, std::string_view expected) {
  // For uint8_t the bounds are 0 and 255, so 256 and -1 are both refused and the cast below loses
  // nothing.
  auto n = integer_in(v, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max(), expected);
  if (!n) return std::unexpected(n.error());
  out = static_cast<Int>(*n);
  return {};
}

}  // namespace

std::string describe_json(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    // dump keeps a whole float recognisable: 1.0 stays "1.0".
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case json::value_t::string: return fmt::format("string {}", v.dump());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    default: return "value";
  }
}

std::string type_mismatch(const json& value, std::string_view expected) {
  // Comes first, as describing the marker itself would hide the real reason.
  if (is_too_deep_marker(value)) return std::string(kTooDeepDetail);
  return fmt::format("invalid type: {}, expected {}", describe_json(value), expected);
}

JsonRead read_json(const json& v, std::string& out) {
  if (!v.is_string()) return std::unexpected(type_mismatch(v, "a string"));
  out = v.get<std::string>();
  return {};
}

JsonRead read_json(const json& v, bool& out) {
  if (!v.is_boolean()) return std::unexpected(type_mismatch(v, "a boolean"));
  out = v.get<bool>();
  return {};
}

JsonRead read_json(const json& v, std::int64_t& out) { return read_integer(v, out, "i64"); }
JsonRead read_json(const json& v, std::int32_t& out) { return read_integer(v, out, "i32"); }
JsonRead read_json(const json& v, std::uint32_t& out) { return read_integer(v, out, "u32"); }
JsonRead read_json(const json& v, std::uint8_t& out) { return read_integer(v, out, "u8"); }

JsonRead read_json(const json& v, double& out) {
  // Integers pass too: 5 reads as 5.0, and magnitudes beyond 2^53 may be rounded.
  if (!v.is_number()) return std::unexpected(type_mismatch(v, "f64"));
  out = v.get<double>();
  return {};
}

}  // namespace quibra
