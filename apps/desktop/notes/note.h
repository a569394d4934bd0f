// The `Note` record: one note as the back end and the pages exchange it, its strict reader and its JSON writer
// (both follow one list of fields), and the title rule of a saved note.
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

namespace quibra {

// One note. Fields are read and written in this order (10 fields).
//
// Invariants the note store keeps for stored rows: `created_at` is set once, at insert; `updated_at` changes
// only with the content (title, body, folder, reminder of a save, a checklist tick); a note is alive while
// `deleted_at` is absent. `reminder_uid`, `purged`, `ver` and `dirty` of the row never travel in a `Note`.
struct Note {
  std::int64_t id = 0;                     // row id; 0 or below in `save_note`: a new note
  std::string uid;                         // the same on every computer; empty in a new note: one is made
  std::string title;
  std::string body;                        // the light Markdown text, stored byte for byte as sent
  std::optional<std::string> tag;          // note folder id (a `TagDef` of `note_cats`); none: no folder
  std::optional<std::int64_t> reminder_id; // the reminder this note belongs to; none: no reminder
  std::string created_at;                  // "%Y-%m-%d %H:%M:%S"
  std::string updated_at;                  // "%Y-%m-%d %H:%M:%S"
  std::optional<std::string> deleted_at;   // "%Y-%m-%d %H:%M:%S" the note went to the trash; none while alive
  std::optional<std::string> pinned_at;    // "%Y-%m-%d %H:%M:%S" it was pinned; none: not pinned

  bool operator==(const Note&) const = default;
};

// A note whose texts are borrowed (from a row being read), written exactly as `serialize_note` writes a `Note`.
struct NoteView {
  std::int64_t id = 0;
  std::string_view uid, title, body;
  std::optional<std::string_view> tag;
  std::optional<std::int64_t> reminder_id;
  std::string_view created_at, updated_at;
  std::optional<std::string_view> deleted_at, pinned_at;
};

// Reads a note from a parsed JSON object (of parse_json_marking_duplicates): every key may be missing (a missing
// `id` is 0, missing texts are empty, missing optional fields are none); keys that name no field are skipped. A
// value of the wrong JSON type, or a repeated key, refuses the record with the reader's detail.
std::expected<Note, std::string> deserialize_note(const nlohmann::json& value);

// Appends the note as one compact JSON object with its ten keys in field order; absent values are null.
void serialize_note(const Note& note, std::string& out);
void serialize_note(const NoteView& note, std::string& out);

// Appends a JSON array of notes.
void note_list_to_json(const std::vector<Note>& notes, std::string& out);

// The title a saved note gets. A title that is not empty once trimmed of Unicode white space (U+3000 included)
// is kept, trimmed. Otherwise the title comes from the body: from each line (split at line feeds) leading "#",
// ">", "-" and " " are removed, in any mix, and the rest is trimmed; the first line with something left gives its
// first 20 code points, plus "…" when it had more. With no such line: "无标题".
std::string settle_note_title(std::string_view title, std::string_view body);

}  // namespace quibra
