/*
 * Turns the JSON payload of a call into typed arguments, following the command's table row. Each
 * row entry is looked up by key, checked for depth and duplicate markers, then converted by kind;
 * the first failure ends the reading with a message naming key and command. The values are stored
 * in row order, and command bodies fetch them by key through accessors that must fit the kind.
 * Records go through readers registered by name, which have to be in place before a command that
 * uses them is read.
 */
#include "args.h"

#include <cstdlib>
#include <fmt/format.h>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "lib/strict_json.h"

namespace quibra {
namespace {

using json = nlohmann::json;

// Created on first use, so registration does not depend on the order in which static objects are
// initialized. `std::less<>` allows lookups by `string_view` without building a string. The map
// has no lock of its own.
std::map<std::string, RecordReader, std::less<>>& record_readers() {
  static std::map<std::string, RecordReader, std::less<>> readers;
  return readers;
}

// How the JSON reader names a value it did not expect (floats as written in the JSON text).
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case json::value_t::string: return fmt::format("string {}", v.dump());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    default: return "value";
  }
}

std::expected<std::string, std::string> to_text(const json& v) {
  if (!v.is_string()) return std::unexpected(type_mismatch(v, "a string"));
  return v.get<std::string>();
}

std::expected<std::int64_t, std::string> to_integer(const json& v) {
  // The library counts unsigned values as integers too, so the signed case is picked out first.
  // Unsigned ones need the range check below: 9223372036854775808 is one more than an int64 can
  // hold and is refused.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected i64", u));
    return static_cast<std::int64_t>(u);
  }
  return std::unexpected(type_mismatch(v, "i64"));
}

std::expected<std::uint8_t, std::string> to_byte(const json& v) {
  // Tests the stored type, not the value: 255 passes, while 255.0 is a floating point number and
  // is refused.
  if (!v.is_number_integer()) return std::unexpected(type_mismatch(v, "u8"));
  // Each sign is compared in its own type, so a huge unsigned value cannot wrap into the range;
  // 256 and -1 both fail.
  bool fits = v.is_number_unsigned() ? v.get<std::uint64_t>() <= 255
                                     : v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 255;
  if (!fits) return std::unexpected(fmt::format("invalid value: {}, expected u8", describe(v)));
  return static_cast<std::uint8_t>(v.get<std::int64_t>());
}

// Stops at the first element that does not convert and returns its error as it is, without a
// position; an empty array gives an empty list.
template <typename T, typename F>
std::expected<std::vector<T>, std::string> to_list(const json& v, F element) {
  if (!v.is_array()) return std::unexpected(type_mismatch(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto r = element(e);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

bool is_optional(ArgKind k) {
  return k == ArgKind::OptText || k == ArgKind::OptInteger || k == ArgKind::OptBoolean || k == ArgKind::OptTextList;
}

// Optional kinds convert like their plain ones, because `read_arg` has already dealt with a
// missing or null value.
std::expected<ArgValue, std::string> convert(const ArgSpec& row, const json& v) {
  auto wrap = [](auto r) -> std::expected<ArgValue, std::string> {
    if (!r) return std::unexpected(r.error());
    return ArgValue(std::move(*r));
  };
  switch (row.kind) {
    case ArgKind::Text:
    case ArgKind::OptText: return wrap(to_text(v));
    case ArgKind::Integer:
    case ArgKind::OptInteger: return wrap(to_integer(v));
    case ArgKind::Number:
      if (!v.is_number()) return std::unexpected(type_mismatch(v, "f64"));
      // Integers are accepted as well and become doubles, so those beyond 2^53 may be rounded.
      return ArgValue(v.get<double>());
    case ArgKind::Boolean:
    case ArgKind::OptBoolean:
      if (!v.is_boolean()) return std::unexpected(type_mismatch(v, "a boolean"));
      return ArgValue(v.get<bool>());
    case ArgKind::TextList:
    case ArgKind::OptTextList: return wrap(to_list<std::string>(v, to_text));
    case ArgKind::IntegerList: return wrap(to_list<std::int64_t>(v, to_integer));
    case ArgKind::Rgba: {
      if (!v.is_array()) return std::unexpected(type_mismatch(v, "an array of length 4"));
      // The length is checked before the loop, which indexes four elements; [255,0,0] fails with
      // "invalid length 3".
      if (v.size() != 4)
        return std::unexpected(fmt::format("invalid length {}, expected an array of length 4", v.size()));
      std::array<std::uint8_t, 4> out{};
      for (std::size_t i = 0; i < 4; ++i) {
        auto b = to_byte(v[i]);
        if (!b) return std::unexpected(b.error());
        out[i] = *b;
      }
      return ArgValue(out);
    }
    case ArgKind::Record: {
      auto it = record_readers().find(row.record);
      if (it == record_readers().end()) std::abort();  // a command was registered before its record reader
      // Null is refused here, so a record reader is never called with it.
      if (v.is_null()) return std::unexpected(type_mismatch(v, fmt::format("struct {}", row.record)));
      auto r = it->second(v);
      if (!r) return std::unexpected(r.error());
      return ArgValue(std::move(*r));
    }
    // `read_arg` returns before converting a raw argument, so getting here is a programming error
    // and aborts.
    case ArgKind::Raw: break;
  }
  std::abort();
}

}  // namespace

void register_record_reader(std::string_view record, RecordReader reader) {
  // Registering a name again replaces its earlier reader.
  record_readers().insert_or_assign(std::string(record), std::move(reader));
}

bool has_record_reader(std::string_view record) { return record_readers().contains(record); }

std::string type_mismatch(const json& value, std::string_view expected) {
  // A marker takes the place of a value nested too deep to read, so the depth is reported instead
  // of the marker's own type.
  if (is_too_deep_marker(value)) return std::string(kTooDeepDetail);
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

// The order of the checks decides which error the caller sees: payload form, depth, missing key,
// duplicate, null, then type.
std::expected<ArgValue, std::string> read_arg(std::string_view command, const ArgSpec& row, Payload payload) {
  auto fail = [&](std::string detail) {
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", row.key, command, detail));
  };
  if (row.kind == ArgKind::Raw) return ArgValue{};
  if (payload.json == nullptr)
    return fail(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command,
                            row.key));
  const json& body = *payload.json;
  // Stays null both for an absent key and for a body that is not an object, so optional arguments
  // read as absent there and required ones as missing.
  const json* value = nullptr;
  if (body.is_object()) {
    auto it = body.find(row.key);
    if (it != body.end()) value = &*it;
  } else if (holds_too_deep_marker(body)) {
    return fail(std::string(kTooDeepDetail));  // the payload itself is nested too deep to be read at all
  }
  // Looks through the value before any conversion, so a marker deep inside a list or record is
  // reported as such.
  if (value != nullptr && holds_too_deep_marker(*value)) return fail(std::string(kTooDeepDetail));
  if (value == nullptr) {
    // The empty value is what `optional_of` later turns into `nullopt`; a null below gives the
    // same, so bodies cannot tell absent from null.
    if (is_optional(row.kind)) return ArgValue{};
    return fail(fmt::format("command {} missing required key {}", command, row.key));
  }
  // Tested before the null and type checks: a key given twice is refused even when the argument is
  // optional.
  if (is_duplicate_marker(*value)) return fail(fmt::format("duplicate field `{}`", row.key));
  if (value->is_null() && is_optional(row.kind)) return ArgValue{};
  auto converted = convert(row, *value);
  if (!converted) return fail(converted.error());
  return converted;
}

std::expected<Args, std::string> read_args(const CommandSpec& row, Payload payload) {
  std::vector<ArgValue> values;
  values.reserve(row.args.size());
  for (const auto& arg : row.args) {
    auto v = read_arg(row.name, arg, payload);
    if (!v) return std::unexpected(v.error());
    values.push_back(std::move(*v));
  }
  // `Args` keeps a pointer to the row, so the row must outlive it. One value was pushed per row
  // entry, which lets `at` use the same index for both.
  return Args(&row, std::move(values));
}

const ArgValue& Args::at(std::string_view key) const {
  for (std::size_t i = 0; i < row_->args.size(); ++i)
    if (row_->args[i].key == key) return values_[i];
  std::abort();  // a body asked for a key its table row does not have
}

template <typename T>
static std::optional<T> optional_of(const ArgValue& v) {
  // Absence is held apart from empty values: a missing text gives `nullopt`, while "" gives an
  // optional holding an empty string.
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return std::get<T>(v);
}

// The reference points into this `Args` and is valid only as long as it. With an accessor that
// does not fit the row's kind, `std::get` throws; so does this one for an optional argument that
// is absent.
const std::string& Args::text(std::string_view key) const { return std::get<std::string>(at(key)); }
std::optional<std::string> Args::opt_text(std::string_view key) const { return optional_of<std::string>(at(key)); }
std::int64_t Args::integer(std::string_view key) const { return std::get<std::int64_t>(at(key)); }
std::optional<std::int64_t> Args::opt_integer(std::string_view key) const {
  return optional_of<std::int64_t>(at(key));
}
double Args::number(std::string_view key) const { return std::get<double>(at(key)); }
bool Args::boolean(std::string_view key) const { return std::get<bool>(at(key)); }
std::optional<bool> Args::opt_boolean(std::string_view key) const { return optional_of<bool>(at(key)); }
const std::vector<std::string>& Args::texts(std::string_view key) const {
  return std::get<std::vector<std::string>>(at(key));
}
std::optional<std::vector<std::string>> Args::opt_texts(std::string_view key) const {
  return optional_of<std::vector<std::string>>(at(key));
}
const std::vector<std::int64_t>& Args::integers(std::string_view key) const {
  return std::get<std::vector<std::int64_t>>(at(key));
}
std::array<std::uint8_t, 4> Args::rgba(std::string_view key) const {
  return std::get<std::array<std::uint8_t, 4>>(at(key));
}

}  // namespace quibra
