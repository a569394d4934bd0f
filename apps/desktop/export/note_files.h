// The note files of the export package: one Markdown file per note under "笔记/<folder path>/<title>.md", with a
// small YAML front matter and the body's attachment links ("](att:<file>)") made relative to the package's
// "附件" folder, so that the folder can be read in any Markdown program.
//
// Thread-safety: pure functions of their input; any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/note.h"
#include "reminders/reminder.h"
#include "settings/settings.h"

namespace quibra {

// The names of a note folder and its parents, root first, at most three; empty when the id is not in the list.
std::vector<std::string> category_path(const std::vector<TagDef>& folders, std::string_view id);

// A text usable as one file or folder name on every desktop system: control characters and \ / : * ? " < > |
// become spaces, white space runs become one space, at most 60 characters, no '.' or ' ' at either end;
// "无标题" when nothing is left; a device name (CON, COM1, …) gets "_" in front.
std::string safe_entry_name(std::string_view text);

// The file title of a note: its title, else the first 15 characters of the first meaningful body line; made safe.
std::string note_file_title(const Note& note);

// The value as a YAML scalar: unchanged when YAML reads it back as the same text, else a JSON string literal.
std::string yaml_quote(std::string_view text);

// File name of an attachment → "images" or "files", for every attachment row of the package.
using AttachmentKinds = std::map<std::string, std::string, std::less<>>;

// The body with each "](att:<file>)" pointing at "<../ × depth+1>附件/<kind>/<file>".
std::string rewrite_att_links(std::string_view body, std::size_t depth, const AttachmentKinds& kinds);

// The whole note file: front matter, an empty line, the rewritten body with its end trimmed, a line feed.
std::string note_file_text(const Note& note, const std::vector<std::string>& folder_names,
                           const Reminder* reminder, std::size_t depth, const AttachmentKinds& kinds);

// One note file of the package.
struct NoteEntry {
  std::string name;  // "笔记/<folder path>/<file title>.md", unique within the package
  std::string text;
};

// The note files in ascending note id. Within one folder path a repeated file name takes " (2)", " (3)", …:
// names are made unique by the final file name, so a note titled "周报 (2)" never meets the second "周报".
std::vector<NoteEntry> note_entries(std::vector<Note> notes, const std::vector<TagDef>& folders,
                                    const std::vector<Reminder>& reminders, const AttachmentKinds& kinds);

}  // namespace quibra
