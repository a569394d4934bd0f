// Checklist lines in note bodies and reminder details: a list mark, a box and a label ("- [ ] buy milk").
//
// - `toggle_note_checkbox` keeps the box of a note's line in step with the reminder made from it: completing the
//   reminder ticks the line ("[x]", lower-case), reopening it unticks it.
// - `uncheck_done_line` / `untick_checklist_lines` open every ticked box of a repeating reminder's detail when an
//   occurrence is completed, so the next occurrence starts with all boxes open.
//
// Lines are the pieces of a text split at line feeds; no piece is dropped, so joining them gives the text back
// byte for byte (a carriage return before a line feed stays part of its line).
//
// Thread-safety: the text functions are pure. `toggle_note_checkbox` uses the connection it is given; the caller
// holds the database lock of the application state and emits the events.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quibra {

class Database;

// A line whose content (after leading white space) starts with exactly "- [x]", "- [X]", "* [x]" or "* [X]" is
// given back with that box opened ("[ ]"), its leading white space and the rest kept; any other line unchanged.
std::string uncheck_done_line(std::string_view line);

// `uncheck_done_line` on every line of the text.
std::string untick_checklist_lines(std::string_view text);

// Sets the box of the first checklist line of the live note `note_uid` whose label equals `label` (both trimmed
// of white space; case matters). A checklist line here is: white space, the mark "- " or "* ", any white space,
// the box "[ ]", "[x]" or "[X]", then the label. True when the body changed and was stored (`updated_at` now,
// a new version stamp, dirty); false when there is no such note or line, or the box already shows `ticked`.
// The error is the database's.
std::expected<bool, std::string> toggle_note_checkbox(Database& db, std::string_view note_uid, std::string_view label,
                                                      bool ticked);

}  // namespace quibra
