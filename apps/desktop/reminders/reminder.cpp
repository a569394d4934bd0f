/*
 * Converts reminders to compact JSON text and back, with one field table, `reminder_fields`,
 * driving both directions. Reading passes that table to `read_record`, which fills a default
 * `Reminder`; writing walks it and appends each member straight to the caller's string, with no
 * JSON tree in between. The list writer and the two answer functions build on `serialize_reminder`
 * and pass its first error up. The answer functions write into a local string, so a failure there
 * discards the partial text.
 */
#include "reminders/reminder.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "text/unicode_text.h"
#include "text/record_json.h"

namespace quibra {
namespace {

using json = nlohmann::json;

// The one list of keys that the reader and the writer follow, in the order of `Reminder`.
template <typename R, typename F>
void reminder_fields(R& r, F&& f) {
  // Position in this table is the field's number and its place in array form: `title` is third, so
  // it is number 3. Inserting or moving a line renumbers every field after it.
  f("id", r.id);
  f("uid", r.uid);
  f("title", r.title);
  f("detail", r.detail);
  f("tag", r.tag);
  f("urgent", r.urgent);
  f("due_at", r.due_at);
  f("repeat", r.repeat);
  f("snoozed_until", r.snoozed_until);
  f("done", r.done);
  f("state", r.state);
  f("snooze_count", r.snooze_count);
  f("last_done_at", r.last_done_at);
  f("completed_at", r.completed_at);
  f("only_on", r.only_on);
  f("created_at", r.created_at);
  f("updated_at", r.updated_at);
  f("deleted_at", r.deleted_at);
  f("note_uid", r.note_uid);
  f("todo", r.todo);
  f("vague", r.vague);
  f("allday", r.allday);
  f("started_at", r.started_at);
  f("used_sec", r.used_sec);
  f("pics", r.pics);
}

constexpr RecordForm kReminderForm{.name = "Reminder", .from_array = true, .names_field = true};

// A function template cannot itself be passed as an argument, so this lambda wraps it; `auto&`
// binds a mutable record for reading and a const one for writing.
auto each_reminder_field = [](auto& reminder, auto&& f) { reminder_fields(reminder, f); };

// ---- Writing: each member's value appended straight to the text ----

void append_value(std::string& out, std::int64_t n) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so `to_chars` cannot run
  // out of room.
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}
// Without this overload a bool would convert to the integer one and print as 1 or 0.
void append_value(std::string& out, bool b) { out += b ? "true" : "false"; }
void append_value(std::string& out, const std::string& text) { append_json_string(text, out); }

void append_value(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    append_json_string(list[i], out);
  }
  out += ']';
}

template <typename T>
void append_value(std::string& out, const std::optional<T>& value) {
  // Tests presence, not value: a `used_sec` of 0 is written as 0, not null.
  if (value) append_value(out, *value);
  else out += "null";
}

}  // namespace

std::optional<std::size_t> reminder_field_index(std::string_view key) {
  auto position = field_position<Reminder>(each_reminder_field, key);
  if (!position) return std::nullopt;
  return *position + 1;
}

std::expected<Reminder, std::string> deserialize_reminder(const json& value) {
  Reminder r;
  if (auto read = read_record(value, kReminderForm, r, each_reminder_field); !read)
    return std::unexpected(read.error());
  return r;
}

std::expected<void, std::string> serialize_reminder(const Reminder& r, std::string& out) {
  std::expected<void, std::string> written;
  char separator = '{';
  write_record_fields(r, each_reminder_field, [&](std::string_view key, const auto& member) {
    // The walk visits the remaining fields even after a failure, so they are skipped here and the
    // first error survives.
    if (!written) return;
    out += separator;
    separator = ',';
    out += '"';
    out += key;
    out += "\":";
    // `if constexpr` is needed because no `append_value` overload takes a `Repeat`.
    if constexpr (std::is_same_v<std::decay_t<decltype(member)>, Repeat>)
      written = write_repeat(member, out);
    else
      append_value(out, member);
  });
  if (!written) return written;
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

std::expected<std::string, std::string> reminder_to_json(const std::expected<Reminder, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  std::string out;
  out.reserve(512);
  if (auto written = serialize_reminder(*result, out); !written) return std::unexpected(written.error());
  return out;
}

std::expected<std::string, std::string> respond_reminder_list(const std::expected<std::vector<Reminder>, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  std::string out;
  // Three records reserve 1536 bytes; an empty list reserves 128.
  out.reserve(std::max<std::size_t>(128, result->size() * 512));
  if (auto written = reminder_list_to_json(*result, out); !written) return std::unexpected(written.error());
  return out;
}

}  // namespace quibra
