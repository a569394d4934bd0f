/*
 * Edits single check boxes inside a larger text while leaving the other bytes as they are. A text
 * is cut at line feeds into views, at most one byte sequence of three per line is replaced, and
 * the pieces are joined with line feeds again. Unticking works on bare text by fixed prefixes,
 * whereas toggling loads a note's body, parses its lines for a label and writes the note back only
 * if a box really changes. The views own nothing, so the text they were cut from must outlive
 * them.
 */
#include "reminders/checklist_lines.h"

#include <optional>
#include <vector>

#include "text/unicode_text.h"
#include "clock/local_time.h"
#include "clock/version_clock.h"
#include "db/sqlite.h"

namespace quibra {
namespace {

// Bytes of leading Unicode white space.
std::size_t leading_space(std::string_view text) {
  // Advances by whole code points, because a space such as U+3000 takes several bytes; bytes that
  // are not valid UTF-8 end the run.
  std::size_t i = 0;
  while (i < text.size()) {
    CodePoint cp = decode_utf8(text.substr(i));
    if (cp.value == kInvalidCodePoint || !is_unicode_white_space(cp.value)) break;
    i += cp.size;
  }
  return i;
}

// There is one more piece than there are line feeds: "a\n" gives "a" and "", and an empty text
// gives one empty line. The joins in this file rely on that to restore a final line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    auto lf = text.find('\n');
    lines.push_back(text.substr(0, lf));
    if (lf == std::string_view::npos) return lines;
    text.remove_prefix(lf + 1);
  }
}

// Where a checklist line's box sits, and what its label is.
struct Checkbox {
  std::size_t box = 0;  // byte offset of "[" in the line
  bool ticked = false;
  std::string_view label;
};

// For "  - [x] milk" the indent ends at 2, the mark moves `i` to 4, and the result is box 4,
// ticked, label "milk".
std::optional<Checkbox> parse_checkbox(std::string_view line) {
  std::size_t i = leading_space(line);
  std::string_view rest = line.substr(i);
  if (!(rest.starts_with("- ") || rest.starts_with("* "))) return std::nullopt;
  i += 2;
  i += leading_space(line.substr(i));
  // `i` is at most the line's length, so this cannot throw; a line that ends early gives a shorter
  // piece, which equals none of the boxes.
  std::string_view box = line.substr(i, 3);
  if (box != "[ ]" && box != "[x]" && box != "[X]") return std::nullopt;
  return Checkbox{i, box != "[ ]", trim_unicode_space(line.substr(i + 3))};
}

}  // namespace

std::string uncheck_done_line(std::string_view line) {
  std::size_t indent = leading_space(line);
  std::string_view rest = line.substr(indent);
  if (!(rest.starts_with("- [x]") || rest.starts_with("- [X]") || rest.starts_with("* [x]") ||
        rest.starts_with("* [X]")))
    return std::string(line);
  std::string out(line.substr(0, indent));
  // In "- [x] tea" the first three bytes "- [" stay, the space replaces byte 3, and byte 4
  // onwards, "] tea", follows.
  out += rest.substr(0, 3);
  out += ' ';
  out += rest.substr(4);
  return out;
}

std::string untick_checklist_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  for (auto line : split_lines(text)) {
    if (!first) out += '\n';
    first = false;
    out += uncheck_done_line(line);
  }
  return out;
}

std::expected<bool, std::string> toggle_note_checkbox(Database& db, std::string_view note_uid, std::string_view label,
                                                      bool ticked) {
  auto select = db.prepare("SELECT id, body FROM notes WHERE uid=?1 AND deleted_at IS NULL");
  if (!select) return std::unexpected(select.error());
  select->bind(1, note_uid);
  auto found = select->step();
  if (!found) return std::unexpected(found.error());
  if (!*found) return false;
  const std::int64_t id = select->column_int64(0);
  // `lines` and the labels point into this string, so it must stay alive and unchanged until
  // `new_body` is complete.
  const std::string body = select->column_text(1);

  const std::string_view wanted = trim_unicode_space(label);
  std::vector<std::string_view> lines = split_lines(body);
  std::string changed_line;
  // The line count serves as "not found", since no valid index can equal it.
  std::size_t changed_at = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto box = parse_checkbox(lines[i]);
    if (!box || box->label != wanted) continue;
    // The first line with the label decides alone: if it already shows the wanted state, later
    // lines with the same label are not tried.
    if (box->ticked == ticked) return false;
    changed_line = std::string(lines[i]);
    // Three bytes replace three, so the new body is exactly as long as the old one and the
    // reservation below suffices.
    changed_line.replace(box->box, 3, ticked ? "[x]" : "[ ]");
    changed_at = i;
    break;
  }
  if (changed_at == lines.size()) return false;

  std::string new_body;
  new_body.reserve(body.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) new_body += '\n';
    new_body += i == changed_at ? std::string_view(changed_line) : lines[i];
  }
  const std::string now = now_local_text();
  const std::string ver = next_version_stamp();
  // One statement sets body, time, stamp and dirty flag, so they change together or not at all.
  auto update = db.prepare("UPDATE notes SET body=?2, updated_at=?3, ver=?4, dirty=1 WHERE id=?1");
  if (!update) return std::unexpected(update.error());
  update->bind(1, id).bind(2, new_body).bind(3, now).bind(4, ver);
  if (auto ran = update->run(); !ran) return std::unexpected(ran.error());
  return true;
}

}  // namespace quibra
