/*
 * Reads and writes notes as JSON and settles the title of a saved one. note_fields hands each key
 * and member to a callback: read_record fills a Note through it, and write_note appends the
 * members of a Note or NoteView. A new field therefore belongs in both structs and in that list.
 * settle_note_title stands apart and works on plain text.
 */
#include "notes/note.h"

#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "text/json_text.h"
#include "text/record_json.h"
#include "text/unicode_text.h"

namespace quibra {
namespace {

// The one list of keys that the reader and the writer follow, in the order of `Note`.
template <typename N, typename F>
void note_fields(N& n, F&& f) {
  f("id", n.id);
  f("uid", n.uid);
  f("title", n.title);
  f("body", n.body);
  f("tag", n.tag);
  f("reminder_id", n.reminder_id);
  f("created_at", n.created_at);
  f("updated_at", n.updated_at);
  f("deleted_at", n.deleted_at);
  f("pinned_at", n.pinned_at);
}

// A function template cannot be passed as an argument, so this lambda wraps it for the reader and
// the writer.
auto each_note_field = [](auto& note, auto&& f) { note_fields(note, f); };

constexpr RecordForm kNoteForm{.name = "Note", .from_array = false, .names_field = true};

void append_value(std::string& out, std::int64_t n) { fmt::format_to(std::back_inserter(out), "{}", n); }
void append_value(std::string& out, std::string_view text) { append_json_string(text, out); }
// Must stay below the two overloads it calls, since they are found by being declared earlier.
template <typename T>
void append_value(std::string& out, const std::optional<T>& value) {
  if (value) append_value(out, *value);
  else out += "null";
}

// The number of bytes of the first `count` code points of `text` (all of it when it has fewer), and whether
// more code points follow.
std::pair<std::size_t, bool> code_point_prefix(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) at += decode_utf8(text.substr(at)).size;
  return {at, at < text.size()};
}

template <typename N>
void write_note(const N& note, std::string& out) {
  // Doubles as the opening brace: the first field writes "{", later ones ",".
  char separator = '{';
  write_record_fields(note, each_note_field, [&](std::string_view key, const auto& member) {
    out += separator;
    separator = ',';
    out += '"';
    out += key;
    out += "\":";
    append_value(out, member);
  });
  out += '}';
}

}  // namespace

std::expected<Note, std::string> deserialize_note(const nlohmann::json& value) {
  Note note;
  if (auto read = read_record(value, kNoteForm, note, each_note_field); !read) return std::unexpected(read.error());
  return note;
}

void serialize_note(const Note& note, std::string& out) { write_note(note, out); }
void serialize_note(const NoteView& note, std::string& out) { write_note(note, out); }

void note_list_to_json(const std::vector<Note>& notes, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (i) out += ',';
    serialize_note(notes[i], out);
  }
  out += ']';
}

std::string settle_note_title(std::string_view title, std::string_view body) {
  if (auto trimmed = trim_unicode_space(title); !trimmed.empty()) return std::string(trimmed);
  while (true) {
    auto end = body.find('\n');
    std::string_view line = body.substr(0, end);
    auto marks = line.find_first_not_of("#>- ");
    // "## - Buy milk" has its first other character at 5 and gives "Buy milk"; "---" gives nothing
    // and the search moves on.
    line = marks == std::string_view::npos ? std::string_view() : trim_unicode_space(line.substr(marks));
    if (!line.empty()) {
      // Cuts between code points: 25 three-byte characters give 60 bytes and the ellipsis.
      auto [bytes, longer] = code_point_prefix(line, 20);
      std::string derived(line.substr(0, bytes));
      if (longer) derived += "…";
      return derived;
    }
    // Must come before remove_prefix: npos + 1 is 0, which would leave the body as it is and loop
    // forever.
    if (end == std::string_view::npos) return "无标题";
    body.remove_prefix(end + 1);
  }
}

}  // namespace quibra
