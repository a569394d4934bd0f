/*
 * Turns the JSON payload of one call into typed values by walking the command's table row.
 * read_args calls read_arg for each entry of the row; read_arg settles absent, null, repeated and
 * too deeply nested values, then convert picks the C++ type. Args later finds a value by the
 * position of its key in that same row. Record arguments go through a process-wide map of readers,
 * which must be filled before the first of them is read.
 */
#include "core/args.h"

#include <cstdlib>
#include <fmt/format.h>
#include <map>

#include <nlohmann/json.hpp>

#include "text/record_json.h"
#include "text/strict_json.h"

namespace quibra {
namespace {

using json = nlohmann::json;

// Built on first use, so a registration during static initialisation finds it ready. It has no
// lock of its own.
std::map<std::string, RecordReader, std::less<>>& record_readers() {
  static std::map<std::string, RecordReader, std::less<>> readers;
  return readers;
}

// Reads the value as T with the record readers' rules and texts.
template <typename T>
std::expected<ArgValue, std::string> as(const json& v) {
  T out{};
  if (auto r = read_json(v, out); !r) return std::unexpected(r.error());
  return ArgValue(std::move(out));
}

// A new optional kind must be listed here as well, or read_arg reports its absent key as missing
// instead of giving none.
bool is_optional(ArgKind k) {
  return k == ArgKind::OptText || k == ArgKind::OptInteger || k == ArgKind::OptBoolean || k == ArgKind::OptTextList;
}

// Expects a present value: read_arg has already turned null into none for the optional kinds, so
// they share the case of their plain kind. The type stored must be the one the matching Args
// accessor asks for.
std::expected<ArgValue, std::string> convert(const ArgSpec& row, const json& v) {
  switch (row.kind) {
    case ArgKind::Text:
    case ArgKind::OptText: return as<std::string>(v);
    case ArgKind::Integer:
    case ArgKind::OptInteger: return as<std::int64_t>(v);
    case ArgKind::Number: return as<double>(v);
    case ArgKind::Boolean:
    case ArgKind::OptBoolean: return as<bool>(v);
    case ArgKind::TextList:
    case ArgKind::OptTextList: return as<std::vector<std::string>>(v);
    case ArgKind::IntegerList: return as<std::vector<std::int64_t>>(v);
    case ArgKind::Rgba: {
      if (!v.is_array()) return std::unexpected(type_mismatch(v, "an array of length 4"));
      // Checked before the loop so that v[i] stays in range: [255, 0, 0] ends here with "invalid
      // length 3, expected an array of length 4".
      if (v.size() != 4)
        return std::unexpected(fmt::format("invalid length {}, expected an array of length 4", v.size()));
      std::array<std::uint8_t, 4> out{};
      for (std::size_t i = 0; i < 4; ++i)
        if (auto r = read_json(v[i], out[i]); !r) return std::unexpected(r.error());
      return ArgValue(out);
    }
    case ArgKind::Record: {
      auto it = record_readers().find(row.record);
      if (it == record_readers().end()) std::abort();  // a command was registered before its record reader
      if (v.is_null()) return std::unexpected(type_mismatch(v, fmt::format("struct {}", row.record)));
      auto r = it->second(v);
      if (!r) return std::unexpected(r.error());
      return ArgValue(std::move(*r));
    }
    case ArgKind::Raw: break;
  }
  std::abort();
}

}  // namespace

void register_record_reader(std::string_view record, RecordReader reader) {
  // A later registration under the same name replaces the earlier one.
  record_readers().insert_or_assign(std::string(record), std::move(reader));
}

bool has_record_reader(std::string_view record) { return record_readers().contains(record); }

std::expected<ArgValue, std::string> read_arg(std::string_view command, const ArgSpec& row, Payload payload) {
  auto fail = [&](std::string detail) {
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", row.key, command, detail));
  };
  // Tested before the payload, since a raw call has no JSON. The empty value keeps the values in
  // step with the row.
  if (row.kind == ArgKind::Raw) return ArgValue{};
  if (payload.json == nullptr)
    return fail(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command,
                            row.key));
  const json& body = *payload.json;
  const json* value = nullptr;
  // A payload that is not an object, such as the null an empty body reads as, leaves value null:
  // optional kinds become none and the others are reported missing.
  if (body.is_object()) {
    auto it = body.find(row.key);
    if (it != body.end()) value = &*it;
  } else if (holds_too_deep_marker(body)) {
    return fail(std::string(kTooDeepDetail));  // the payload itself is nested too deep to be read at all
  }
  if (value != nullptr && holds_too_deep_marker(*value)) return fail(std::string(kTooDeepDetail));
  if (value == nullptr) {
    if (is_optional(row.kind)) return ArgValue{};
    return fail(fmt::format("command {} missing required key {}", command, row.key));
  }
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
  // The Args keeps this pointer, so the row must outlive it.
  return Args(&row, std::move(values));
}

// row_->args and values_ run in parallel, so the index of the key is the index of its value.
const ArgValue& Args::at(std::string_view key) const {
  for (std::size_t i = 0; i < row_->args.size(); ++i)
    if (row_->args[i].key == key) return values_[i];
  std::abort();  // a body asked for a key its table row does not have
}

// Only monostate becomes nullopt; an empty list stays a value, so [] gives an optional holding an
// empty vector.
template <typename T>
static std::optional<T> optional_of(const ArgValue& v) {
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return std::get<T>(v);
}

// The reference points into this Args and ends with it.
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
