// Conversion between reminders and notes, with a one-step undo: `reminder_to_note`, `note_to_reminder`,
// `undo_convert`, and the one-time notice about pictures the start-up step moved into to-dos (`todo_pics_tip`,
// `todo_pics_tip_clear`).
//
// A conversion puts the source record in the trash, makes the new record alive and moves the attachments to it
// (files are never copied). Each conversion is remembered (the key-value entry "convert_pairs": the last 20, as
// the uids of both records and the direction), so that `undo_convert` undoes only a pair that really is one:
// the source still in the trash, the target still alive, and the pair remembered. Anything else is refused.
//
// Thread-safety: the bodies may run on any thread. Each holds the database lock from its first read to its
// commit, so a conversion is never seen half done, and emits its events after releasing it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/call.h"

namespace quibra {

class Dispatcher;

// The refusal of an undo whose pair is not a conversion that can still be undone.
inline constexpr std::string_view kUndoRefused = "这两条不是刚才转换的那一对，已经撤销不了了";

// `reminder_to_note`: the live reminder becomes a new note with `title` exactly as sent, a body of the `body`
// argument (trailing white space removed) and one picture line per picture of the reminder, and the folder
// `tag`; the reminder's attachments move to the note and the reminder goes to the trash. "找不到这条待办" when
// the reminder is not alive. `data-changed`, `queue-changed`; answers the new note.
Answer reminder_to_note(AppHandle& app, std::int64_t id, std::string_view title, std::string_view body,
                        const std::optional<std::string>& tag);

// `note_to_reminder`: the live note becomes a new to-do (no time set) with a title from the note (its trimmed
// title, else its first text line cut to 40 characters) and a detail of its body without picture references and
// with runs of blank lines shrunk to one; the note's attachments, and pictures its body shows that belong to no
// one, move to the to-do, and the note goes to the trash. "找不到这篇笔记" when the note is not alive.
// `data-changed`; answers the new to-do.
Answer note_to_reminder(AppHandle& app, std::int64_t id, const std::optional<std::string>& tag);

// `undo_convert`: undoes the remembered conversion between the two records (`to_note`: a reminder was turned
// into a note): the attachments go back, the new record becomes a tombstone at once and the source comes back
// from the trash. kUndoRefused when the pair is not such a conversion. `data-changed`, `queue-changed`; null.
Answer undo_convert(AppHandle& app, bool to_note, std::int64_t reminder_id, std::int64_t note_id);

// `todo_pics_tip`: the number in "todo_pics_moved" (an unsigned 32-bit decimal, "+" allowed); 0 when missing or
// not such a number. `todo_pics_tip_clear`: removes the entry; null.
Answer todo_pics_tip(AppHandle& app);
Answer todo_pics_tip_clear(AppHandle& app);

// Reads "todo_pics_moved" as the notice does: digits with an optional leading "+", at most 4,294,967,295.
std::uint32_t read_moved_count(std::string_view text);

// The detail of the to-do made from a note body (see `note_to_reminder`).
std::string detail_from_note_body(std::string_view body);

// Registers the bodies of the five commands. Once, at start.
void register_convert_commands(Dispatcher& dispatcher);

}  // namespace quibra
