// Reading and writing the link's records with one set of rules. A record type lists its fields once, in writing
// order, through `visit`:
//
//   struct Ack {
//     static constexpr std::string_view kName = "Ack";
//     std::string uid;
//     bool ok = false;
//     template <class V> void visit(V& v) { v("uid", uid); v("ok", ok); }
//   };
//
// Reading (keys in any order): a key that is not listed is skipped whatever its value; a listed key met twice
// fails with "duplicate field `k`"; a value of the wrong JSON type fails with "invalid type: {found}, expected
// {what}"; after the last member the first absent key that has no value for absence (Absent::Rejected) fails with
// "missing field `k`". An std::optional field takes null as none; any other field refuses null as a wrong type.
//
// Writing: compact, keys in listed order; an optional field that is none is written as null inside records, and
// left out at the top of a message body (NoneAs::Omitted).
//
// Thread-safety: pure functions; any thread.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sync/conn/wire_json.h"

namespace quibra::sync {

// A text usable as a template argument, so that records of the same shape share one definition.
template <std::size_t N>
struct Literal {
  char text[N];
  constexpr Literal(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

enum class Absent { Rejected, Default };
enum class NoneAs { Null, Omitted };

template <class T>
concept WireRecord = requires { T::kName; };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

namespace wire_detail {

inline std::unexpected<std::string> wrong_type(const JsonValue& found, std::string_view expected) {
  return std::unexpected("invalid type: " + describe_json_value(found) + ", expected " + std::string(expected));
}

template <class Int>
std::expected<void, std::string> read_unsigned(const JsonValue& v, Int& out, std::string_view name) {
  if (v.kind != JsonValue::Kind::Number || v.text.find_first_of(".eE") != std::string::npos)
    return wrong_type(v, name);
  if (v.text.front() == '-')
    return std::unexpected("invalid value: " + describe_json_value(v) + ", expected " + std::string(name));
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), value);
  if (ec != std::errc() || end != v.text.data() + v.text.size() || value > std::numeric_limits<Int>::max())
    return std::unexpected("invalid value: " + describe_json_value(v) + ", expected " + std::string(name));
  out = static_cast<Int>(value);
  return {};
}

}  // namespace wire_detail

template <class T>
std::expected<void, std::string> read_wire_value(const JsonValue& v, T& out);

template <WireRecord T>
std::expected<void, std::string> read_wire_members(const JsonValue& object, T& out);

template <class T>
void write_wire_value(std::string& out, const T& value);

template <class T>
void write_wire_members(std::string& out, const T& record, NoneAs none, bool first);

namespace wire_detail {

struct NameProbe {
  std::vector<std::string_view>& names;
  std::vector<Absent>& absent;
  template <class F>
  void operator()(std::string_view key, F&, Absent a = Absent::Rejected) {
    names.push_back(key);
    absent.push_back(is_optional<F>::value ? Absent::Default : a);
  }
};

struct FieldReader {
  std::size_t target;
  const JsonValue& value;
  std::size_t index = 0;
  std::optional<std::string> error;
  template <class F>
  void operator()(std::string_view, F& field, Absent = Absent::Rejected) {
    if (index++ != target) return;
    if (auto r = read_wire_value(value, field); !r) error = r.error();
  }
};

struct FieldWriter {
  std::string& out;
  NoneAs none;
  bool first;
  template <class F>
  void operator()(std::string_view key, const F& field, Absent = Absent::Rejected) {
    if constexpr (is_optional<F>::value)
      if (!field && none == NoneAs::Omitted) return;
    if (!first) out += ',';
    first = false;
    write_json_string(out, key);
    out += ':';
    write_wire_value(out, field);
  }
};

}  // namespace wire_detail

template <class T>
std::expected<void, std::string> read_wire_value(const JsonValue& v, T& out) {
  using wire_detail::wrong_type;
  if constexpr (std::is_same_v<T, std::string>) {
    if (v.kind != JsonValue::Kind::String) return wrong_type(v, "a string");
    out = v.text;
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.kind != JsonValue::Kind::Bool) return wrong_type(v, "a boolean");
    out = v.boolean;
    return {};
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return wire_detail::read_unsigned(v, out, "u64");
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return wire_detail::read_unsigned(v, out, "u32");
  } else if constexpr (is_optional<T>::value) {
    if (v.kind == JsonValue::Kind::Null) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    if (auto r = read_wire_value(v, inner); !r) return r;
    out = std::move(inner);
    return {};
  } else if constexpr (is_vector<T>::value) {
    if (v.kind != JsonValue::Kind::Array) return wrong_type(v, "a sequence");
    out.clear();
    out.reserve(v.items.size());
    for (const auto& item : v.items) {
      out.emplace_back();
      if (auto r = read_wire_value(item, out.back()); !r) return r;
    }
    return {};
  } else {
    static_assert(WireRecord<T>);
    if (v.kind != JsonValue::Kind::Object) return wrong_type(v, "struct " + std::string(T::kName));
    return read_wire_members(v, out);
  }
}

template <WireRecord T>
std::expected<void, std::string> read_wire_members(const JsonValue& object, T& out) {
  std::vector<std::string_view> names;
  std::vector<Absent> absent;
  wire_detail::NameProbe probe{names, absent};
  out.visit(probe);
  std::vector<bool> seen(names.size(), false);
  for (const auto& [key, value] : object.members) {
    std::size_t index = 0;
    while (index < names.size() && names[index] != key) ++index;
    if (index == names.size()) continue;
    if (seen[index]) return std::unexpected("duplicate field `" + key + "`");
    seen[index] = true;
    wire_detail::FieldReader reader{index, value};
    out.visit(reader);
    if (reader.error) return std::unexpected(*reader.error);
  }
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!seen[i] && absent[i] == Absent::Rejected) return std::unexpected("missing field `" + std::string(names[i]) + "`");
  return {};
}

template <class T>
void write_wire_value(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    write_json_string(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint32_t>) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, end);
  } else if constexpr (is_optional<T>::value) {
    if (value) write_wire_value(out, *value);
    else out += "null";
  } else if constexpr (is_vector<T>::value) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out += ',';
      write_wire_value(out, value[i]);
    }
    out += ']';
  } else {
    static_assert(WireRecord<T>);
    out += '{';
    write_wire_members(out, value, NoneAs::Null, true);
    out += '}';
  }
}

template <class T>
void write_wire_members(std::string& out, const T& record, NoneAs none, bool first) {
  wire_detail::FieldWriter writer{out, none, first};
  const_cast<T&>(record).visit(writer);  // the writer only reads the fields
}

// Reads a whole text as one record (the handshake payloads): one JSON value, white space around it.
template <WireRecord T>
std::expected<T, std::string> read_wire_record(std::string_view text) {
  auto value = parse_wire_json(text);
  if (!value) return std::unexpected(value.error());
  T out{};
  if (auto r = read_wire_value(*value, out); !r) return std::unexpected(r.error());
  return out;
}

template <WireRecord T>
std::string write_wire_record(const T& record) {
  std::string out;
  out.reserve(128);
  write_wire_value(out, record);
  return out;
}

}  // namespace quibra::sync
