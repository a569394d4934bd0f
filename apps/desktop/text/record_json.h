// Records and single values read from parsed JSON (of parse_json_marking_duplicates) and written back, by one
// list of fields per record.
//
// A record's list of fields is a function `fields(record, f)` that calls `f(key, member)` or
// `f(key, member, rule)` for every field in the order of the record's written form. The reader and the writer
// of the record both follow it, so a record is read from exactly the keys it is written with.
//
// Single values are read by the `read_json` overloads below. A record file adds the overload of its own record
// type in namespace quibra (found where a list or another record holds that type); overloads for types of other
// modules are declared in their headers.
//
// Refusals are the JSON reader's detail texts:
//   "invalid type: {found}, expected {what}"   a value of another JSON type
//   "invalid value: {found}, expected {what}"  an integer outside the field's range
//   "invalid length {n}, expected fewer elements in array"
//   "missing field `{key}`", "duplicate field `{key}`" (the duplicate marker)
//   "nesting deeper than 64 levels"            (the too-deep marker)
// where {found} is "null", "boolean `true`", "integer `5`", "floating point `1.5`" (as written back), "string
// \"x\"", "sequence", "map" or "byte array". A record refuses at its first field that fails, in the order of the
// list; nothing read before the failure is kept by the callers.
//
// Only sources include this header (it brings in the JSON library). Thread-safety: pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "text/strict_json.h"

namespace quibra {

using JsonRead = std::expected<void, std::string>;

// How the JSON reader names a value it did not expect ({found} above).
std::string describe_json(const nlohmann::json& value);

// "invalid type: {found}, expected {expected}"; for the too-deep marker "nesting deeper than 64 levels".
std::string type_mismatch(const nlohmann::json& value, std::string_view expected);

// A JSON string only.
JsonRead read_json(const nlohmann::json& value, std::string& out);
// `true` or `false` only.
JsonRead read_json(const nlohmann::json& value, bool& out);
// JSON integers in the type's range ("i64", "i32", "u32", "u8"); a fraction or an exponent is refused.
JsonRead read_json(const nlohmann::json& value, std::int64_t& out);
JsonRead read_json(const nlohmann::json& value, std::int32_t& out);
JsonRead read_json(const nlohmann::json& value, std::uint32_t& out);
JsonRead read_json(const nlohmann::json& value, std::uint8_t& out);
// Any JSON number ("f64").
JsonRead read_json(const nlohmann::json& value, double& out);

// null gives nothing; any other value is read as T.
template <typename T>
JsonRead read_json(const nlohmann::json& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T read{};
  if (auto r = read_json(value, read); !r) return r;
  out = std::move(read);
  return {};
}

// A JSON array whose every element reads as T; one element that does not refuses the list.
template <typename T>
JsonRead read_json(const nlohmann::json& value, std::vector<T>& out) {
  if (!value.is_array()) return std::unexpected(type_mismatch(value, "a sequence"));
  std::vector<T> list;
  list.reserve(value.size());
  for (const auto& element : value) {
    T item{};
    if (auto r = read_json(element, item); !r) return r;
    list.push_back(std::move(item));
  }
  out = std::move(list);
  return {};
}

// What a field's entry in a list of fields may add.
enum class FieldRule {
  Plain,           // read when present, always written
  Required,        // a record without it is refused with "missing field `{key}`"
  WrittenWhenSet,  // left out of the written form while empty (an empty text or list, an absent value)
};

// The forms a record is read from.
struct RecordForm {
  std::string_view name;     // the record's name in "expected struct {name}"
  bool from_array = false;   // also a JSON array of the fields in list order, at most one element a field
  bool names_field = false;  // a field's refusal reads "field `{key}`: {detail}"
};

// Reads a record into `out`, which holds the values of the fields the JSON does not give. From an object: each
// field of the list is looked up by its key (byte for byte); other names are skipped unread. From an array (when
// the form allows it): element i is field i.
template <typename Record, typename Fields>
JsonRead read_record(const nlohmann::json& value, const RecordForm& form, Record& out, Fields fields) {
  JsonRead result;
  auto fail = [&](std::string_view key, std::string detail) {
    result = std::unexpected(form.names_field ? fmt::format("field `{}`: {}", key, detail) : std::move(detail));
  };
  if (value.is_object()) {
    fields(out, [&](std::string_view key, auto& member, FieldRule rule = FieldRule::Plain) {
      if (!result) return;
      auto it = value.find(key);
      if (it == value.end()) {
        if (rule == FieldRule::Required) result = std::unexpected(fmt::format("missing field `{}`", key));
        return;
      }
      if (is_duplicate_marker(*it)) {
        result = std::unexpected(fmt::format("duplicate field `{}`", key));
        return;
      }
      if (auto r = read_json(*it, member); !r) fail(key, std::move(r.error()));
    });
    return result;
  }
  if (value.is_array() && form.from_array) {
    std::size_t count = 0;
    fields(out, [&](std::string_view, auto&, FieldRule = FieldRule::Plain) { ++count; });
    if (value.size() > count)
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    std::size_t index = 0;
    fields(out, [&](std::string_view key, auto& member, FieldRule = FieldRule::Plain) {
      if (result && index < value.size())
        if (auto r = read_json(value[index], member); !r) fail(key, std::move(r.error()));
      ++index;
    });
    return result;
  }
  return std::unexpected(type_mismatch(value, fmt::format("struct {}", form.name)));
}

// The position (from 0) of the field `key` in a record's list, compared byte for byte; nothing for any other key.
template <typename Record, typename Fields>
std::optional<std::size_t> field_position(Fields fields, std::string_view key) {
  std::optional<std::size_t> found;
  std::size_t position = 0;
  Record probe{};
  fields(probe, [&](std::string_view name, auto&, FieldRule = FieldRule::Plain) {
    if (!found && name == key) found = position;
    ++position;
  });
  return found;
}

// True for a value that a WrittenWhenSet field leaves out.
template <typename T>
bool is_unset(const T& value) {
  if constexpr (requires { value.has_value(); }) return !value.has_value();
  else if constexpr (requires { value.empty(); }) return value.empty();
  else return false;
}

// Calls `write(key, member)` for every field that the written form holds, in list order.
template <typename Record, typename Fields, typename Write>
void write_record_fields(const Record& record, Fields fields, Write write) {
  fields(record, [&](std::string_view key, const auto& member, FieldRule rule = FieldRule::Plain) {
    if (rule == FieldRule::WrittenWhenSet && is_unset(member)) return;
    write(key, member);
  });
}

// The record as an ordered JSON object, each member's value made by `to_json(member)`.
template <typename Record, typename Fields, typename ToJson>
nlohmann::ordered_json record_to_json(const Record& record, Fields fields, ToJson to_json) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  write_record_fields(record, fields,
                      [&](std::string_view key, const auto& member) { object[std::string(key)] = to_json(member); });
  return object;
}

}  // namespace quibra
