#include "reminders/reminder.h"

#include <algorithm>
#include <any>
#include <array>
#include <iterator>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "allow/unicode_text.h"
#include "lib/args.h"  // register_record_reader
#include "lib/strict_json.h"

namespace quibra {
namespace {

using json = nlohmann::json;

constexpr std::size_t kFieldCount = 25;

constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "id",           "uid",        "title",      "detail",   "tag",      "urgent",       "due_at",
    "repeat",       "snoozed_until", "done",    "state",    "snooze_count", "last_done_at", "completed_at",
    "only_on",      "created_at", "updated_at", "deleted_at", "note_uid", "todo",        "vague",
    "allday",       "started_at", "used_sec",  "pics"};

using Result = std::expected<void, std::string>;

std::string invalid_type(const json& v, std::string_view expected) { return type_mismatch(v, expected); }

Result read(const json& v, std::string& out) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  out = v.get<std::string>();
  return {};
}

Result read(const json& v, bool& out) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  out = v.get<bool>();
  return {};
}

Result read(const json& v, std::int64_t& out) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected i64", u));
    out = static_cast<std::int64_t>(u);
    return {};
  }
  if (!v.is_number_integer()) return std::unexpected(invalid_type(v, "i64"));
  out = v.get<std::int64_t>();
  return {};
}

template <typename T>
Result read(const json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto r = read(v, value); !r) return r;
  out = std::move(value);
  return {};
}

Result read(const json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> list;
  list.reserve(v.size());
  for (const auto& element : v) {
    if (!element.is_string()) return std::unexpected(invalid_type(element, "a string"));
    list.push_back(element.get<std::string>());
  }
  out = std::move(list);
  return {};
}

Result read(const json& v, Repeat& out) {
  if (v.is_null()) return std::unexpected(invalid_type(v, "struct Repeat"));
  auto rule = deserialize_repeat(v);
  if (!rule) return std::unexpected(rule.error());
  out = std::move(*rule);
  return {};
}

// Reads the value of field `index` (1-25) into the record.
Result read_field(std::size_t index, const json& v, Reminder& r) {
  switch (index) {
    case 1: return read(v, r.id);
    case 2: return read(v, r.uid);
    case 3: return read(v, r.title);
    case 4: return read(v, r.detail);
    case 5: return read(v, r.tag);
    case 6: return read(v, r.urgent);
    case 7: return read(v, r.due_at);
    case 8: return read(v, r.repeat);
    case 9: return read(v, r.snoozed_until);
    case 10: return read(v, r.done);
    case 11: return read(v, r.state);
    case 12: return read(v, r.snooze_count);
    case 13: return read(v, r.last_done_at);
    case 14: return read(v, r.completed_at);
    case 15: return read(v, r.only_on);
    case 16: return read(v, r.created_at);
    case 17: return read(v, r.updated_at);
    case 18: return read(v, r.deleted_at);
    case 19: return read(v, r.note_uid);
    case 20: return read(v, r.todo);
    case 21: return read(v, r.vague);
    case 22: return read(v, r.allday);
    case 23: return read(v, r.started_at);
    case 24: return read(v, r.used_sec);
    case 25: return read(v, r.pics);
  }
  return std::unexpected("unknown field");
}

Result read_named_field(std::size_t index, const json& v, Reminder& r) {
  auto result = read_field(index, v, r);
  if (!result) return std::unexpected(fmt::format("field `{}`: {}", kFieldNames[index - 1], result.error()));
  return result;
}

// ---- Writing ----

void append_text(std::string& out, std::string_view key, std::string_view text) {
  out += '"';
  out += key;
  out += "\":";
  append_json_string(text, out);
}

void append_opt_text(std::string& out, std::string_view key, const std::optional<std::string>& text) {
  if (!text) {
    out += '"';
    out += key;
    out += "\":null";
    return;
  }
  append_text(out, key, *text);
}

void append_bool(std::string& out, std::string_view key, bool value) {
  out += '"';
  out += key;
  out += "\":";
  out += value ? "true" : "false";
}

void append_int(std::string& out, std::string_view key, std::optional<std::int64_t> value) {
  out += '"';
  out += key;
  out += "\":";
  if (value) fmt::format_to(std::back_inserter(out), "{}", *value);
  else out += "null";
}

void append_list(std::string& out, std::string_view key, const std::vector<std::string>& list) {
  out += '"';
  out += key;
  out += "\":[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    append_json_string(list[i], out);
  }
  out += ']';
}

}  // namespace

std::optional<std::size_t> reminder_field_index(std::string_view key) {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i)
    if (kFieldNames[i] == key) return i + 1;
  return std::nullopt;
}

std::expected<Reminder, std::string> deserialize_reminder(const json& value) {
  Reminder r;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      auto index = reminder_field_index(key);
      if (!index) continue;
      if (is_duplicate_marker(member)) return std::unexpected(fmt::format("duplicate field `{}`", key));
      if (auto read = read_named_field(*index, member, r); !read) return std::unexpected(read.error());
    }
    return r;
  }
  if (value.is_array()) {
    if (value.size() > kFieldCount)
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto read = read_named_field(i + 1, value[i], r); !read) return std::unexpected(read.error());
    return r;
  }
  return std::unexpected(invalid_type(value, "struct Reminder"));
}

void append_json_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      // Runs of plain ASCII are copied at once.
      std::size_t j = i + 1;
      while (j < text.size()) {
        auto d = static_cast<unsigned char>(text[j]);
        if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
        ++j;
      }
      out.append(text.data() + i, j - i);
      i = j;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      ++i;
      continue;
    }
    CodePoint cp = decode_utf8(text.substr(i));
    if (cp.value == kInvalidCodePoint) {
      out += "\xEF\xBF\xBD";
      i += 1;
      continue;
    }
    out.append(text.data() + i, cp.size);
    i += cp.size;
  }
  out += '"';
}

std::expected<void, std::string> serialize_reminder(const Reminder& r, std::string& out) {
  out += "{\"id\":";
  fmt::format_to(std::back_inserter(out), "{}", r.id);
  out += ',';
  append_text(out, "uid", r.uid);
  out += ',';
  append_text(out, "title", r.title);
  out += ',';
  append_text(out, "detail", r.detail);
  out += ',';
  append_opt_text(out, "tag", r.tag);
  out += ',';
  append_bool(out, "urgent", r.urgent);
  out += ',';
  append_text(out, "due_at", r.due_at);
  out += ",\"repeat\":";
  if (auto written = write_repeat(r.repeat, out); !written) return written;
  out += ',';
  append_opt_text(out, "snoozed_until", r.snoozed_until);
  out += ',';
  append_bool(out, "done", r.done);
  out += ',';
  append_int(out, "state", r.state);
  out += ',';
  append_int(out, "snooze_count", r.snooze_count);
  out += ',';
  append_opt_text(out, "last_done_at", r.last_done_at);
  out += ',';
  append_opt_text(out, "completed_at", r.completed_at);
  out += ',';
  append_list(out, "only_on", r.only_on);
  out += ',';
  append_text(out, "created_at", r.created_at);
  out += ',';
  append_text(out, "updated_at", r.updated_at);
  out += ',';
  append_opt_text(out, "deleted_at", r.deleted_at);
  out += ',';
  append_opt_text(out, "note_uid", r.note_uid);
  out += ',';
  append_opt_text(out, "todo", r.todo);
  out += ',';
  append_bool(out, "vague", r.vague);
  out += ',';
  append_bool(out, "allday", r.allday);
  out += ',';
  append_opt_text(out, "started_at", r.started_at);
  out += ',';
  append_int(out, "used_sec", r.used_sec);
  out += ',';
  append_list(out, "pics", r.pics);
  out += '}';
  return {};
}

std::expected<void, std::string> reminder_list_to_json(const std::vector<Reminder>& list, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    if (auto written = serialize_reminder(list[i], out); !written) return written;
  }
  out += ']';
  return {};
}

Answer reminder_to_json(const std::expected<Reminder, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  std::string out;
  out.reserve(512);
  if (auto written = serialize_reminder(*result, out); !written) return std::unexpected(written.error());
  return out;
}

Answer respond_reminder_list(const std::expected<std::vector<Reminder>, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  std::string out;
  out.reserve(std::max<std::size_t>(128, result->size() * 512));
  if (auto written = reminder_list_to_json(*result, out); !written) return std::unexpected(written.error());
  return out;
}

void register_reminder_reader() {
  register_record_reader("Reminder", [](const json& v) -> std::expected<std::any, std::string> {
    auto r = deserialize_reminder(v);
    if (!r) return std::unexpected(r.error());
    return std::any(std::move(*r));
  });
}

}  // namespace quibra
