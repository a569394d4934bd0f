// The `Reminder` record: one reminder or to-do as the back end and the pages exchange it, its compact JSON
// writer and its strict reader (both follow one list of fields; the reminder commands register the reader as the
// record reader "Reminder" of the dispatcher).
//
// Thread-safety: pure functions of their input; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "recur/recur.h"
#include "text/json_text.h"

namespace quibra {

// One reminder. Fields are declared, read in array form and written in this order (25 fields).
//
// Invariants the reminder commands keep for stored rows: `due_at` is "%Y-%m-%d %H:%M" or "9999-12-31 23:59"
// (no time set: a to-do); a to-do has the empty rule and `allday` false; a repeating reminder never has `done`
// or `allday` true; it rings at `snoozed_until` when present, else at `due_at`.
struct Reminder {
  std::int64_t id = 0;                    // local row number; 0 or below: not stored yet
  std::string uid;                        // the same on every computer
  std::string title;
  std::string detail;                     // may hold checklist lines
  std::optional<std::string> tag;         // category id (a `TagDef` of the settings)
  bool urgent = false;                    // rings even while the user is busy or in focus mode
  std::string due_at;                     // "%Y-%m-%d %H:%M" local; "9999-12-31 23:59": no time set
  Repeat repeat;                          // the empty rule repeats nothing
  std::optional<std::string> snoozed_until;  // "%Y-%m-%d %H:%M": rings at this time instead of `due_at`
  bool done = false;                      // a one-off reminder that was completed
  std::int64_t state = 0;                 // ring state here: 0 waiting, 1 ringing, 2 held, 3 dismissed; never synced
  std::int64_t snooze_count = 0;          // how often it was put off
  std::optional<std::string> last_done_at;   // "%Y-%m-%d %H:%M": a repeating reminder last completed
  std::optional<std::string> completed_at;   // "%Y-%m-%d %H:%M": a one-off reminder completed
  std::vector<std::string> only_on;       // device ids of the computers that ring it; empty: every computer
  std::string created_at;                 // "%Y-%m-%d %H:%M:%S", set by the store at insert
  std::string updated_at;                 // "%Y-%m-%d %H:%M:%S", set by the store at every write
  std::optional<std::string> deleted_at;  // "%Y-%m-%d %H:%M:%S": put in the trash
  std::optional<std::string> note_uid;    // the note this reminder belongs to
  std::optional<std::string> todo;        // the checklist line of that note it stands for
  bool vague = false;                     // the due time is provisional
  bool allday = false;                    // listed on its day, never rings
  std::optional<std::string> started_at;  // "%Y-%m-%d %H:%M:%S": the user started working on it
  std::optional<std::int64_t> used_sec;   // whole seconds from `started_at` to completion
  std::vector<std::string> pics;          // file names of its picture attachments, oldest first; never stored

  bool operator==(const Reminder&) const = default;
};

// The field number 1-25 of a JSON key, in the order of `Reminder`; nothing for any other key. Exact, byte for byte.
std::optional<std::size_t> reminder_field_index(std::string_view key);

// Reads a record from a parsed JSON value (parsed with parse_json_marking_duplicates):
// - an object: keys naming no field are skipped unread; a field whose value is the duplicate marker fails with
//   "duplicate field `{key}`"; every other field is read by its type;
// - an array: the fields in order from `id`; at most 25 elements;
// - anything else fails.
// Fields not given keep their defaults. A value of the wrong JSON type (null where the field is not optional, a
// number with a fraction or an exponent where an integer belongs, an integer outside 64 signed bits) refuses the
// whole record; the error names the field and what was found and expected.
std::expected<Reminder, std::string> deserialize_reminder(const nlohmann::json& value);

// Appends the record to `out` as one compact JSON object with all 25 members in field order; absent optional
// fields are written as null. Fails only when the rule's kind is not valid UTF-8 (`out` then holds part of the
// record); other texts are written with invalid UTF-8 bytes replaced by U+FFFD.
std::expected<void, std::string> serialize_reminder(const Reminder& reminder, std::string& out);

// Appends a JSON array of the records; the first record that fails stops it with that record's error.
std::expected<void, std::string> reminder_list_to_json(const std::vector<Reminder>& list, std::string& out);

// The answer of a command that gives one reminder (a command answer): its JSON object, or the error text
// unchanged.
std::expected<std::string, std::string> reminder_to_json(const std::expected<Reminder, std::string>& result);

// The answer of a command that gives a list of reminders: a JSON array, or the error text unchanged.
std::expected<std::string, std::string> respond_reminder_list(const std::expected<std::vector<Reminder>, std::string>& result);

}  // namespace quibra
