// The note commands: `list_notes`, `get_note`, `save_note`, `pin_note`, `delete_note`, `link_note_reminder`, and
// the folder commands `clear_tag`, `set_note_tag` and `delete_note_folder`.
//
// Content writes (`pin_note`, `set_note_tag`, `link_note_reminder`) reach live notes only: a note in the trash or
// purged is never written by them; they succeed without change. `save_note` also writes the title and body of a
// note in the trash (what was typed into it elsewhere stays with it there), then rejects with "保存失败" because the
// note cannot be read back alive; a purged note it never writes. A save from the quick note's window is the
// exception: it writes only into a live note (see `save_note`).
//
// Thread-safety: every body may run on any thread, concurrently with other commands. Each takes the database lock
// for its statements (`delete_note_folder` also the settings lock, never both at once) and emits its events only
// after releasing it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/call.h"
#include "notes/note.h"

namespace quibra {

class Dispatcher;

// `list_notes`: the live notes as a JSON array, pinned first (the latest pin first), then by last change.
Answer list_notes(AppHandle& app);

// `get_note`: the live note with this id, or null.
Answer get_note(AppHandle& app, std::int64_t id);

// The label of the quick note's window.
inline constexpr std::string_view kQuickNoteWindow = "qnote";

// The refusal of `save_note` when the stored body is no longer the body the editing started from.
inline constexpr std::string_view kNoteChangedElsewhere = "这条笔记在别处改过了";

// `save_note`: settles the title (`settle_note_title`), inserts (id 0 or below) or updates the note (also one in
// the trash) and answers it as read back; "保存失败" when it cannot be read back alive. Then `data-changed` (also
// after that refusal, as a note in the trash may have changed); a new note marks the
// onboarding item "note", and a save from the quick box (`window` "flash") reports the try to onboarding.
// With `base_body` (the body an editor started from), an update of a live note whose stored body differs from it
// writes nothing and answers kNoteChangedElsewhere: the comparison and the write happen under one hold of the
// database lock, so a save from elsewhere cannot land between them. Without it, or for a new note or one that is
// not alive, the save goes ahead as ever.
// From the quick note's window (`window` kQuickNoteWindow) an update reaches only the live note with that id and,
// when the note names one, that uid: a note in the trash, purged, missing or now another note makes a new note
// instead (a new id and uid) and the answer is that note, so a repeated save after its note was deleted elsewhere
// never leaves a trashed twin. The look and the write happen under one hold of the database lock.
Answer save_note(AppHandle& app, Note note, std::string_view window,
                 const std::optional<std::string>& base_body);

// `pin_note`: pins the live note now (`on`) or unpins it. `data-changed`; null.
Answer pin_note(AppHandle& app, std::int64_t id, bool on);

// `delete_note`: moves the live note to the trash, keeping everything it holds. `data-changed`; null.
Answer delete_note(AppHandle& app, std::int64_t id);

// `link_note_reminder`: links the live note to an existing reminder. `data-changed`; null.
Answer link_note_reminder(AppHandle& app, std::int64_t id, std::int64_t reminder_id);

// `clear_tag`: takes the folder (`notes` true) or category (false) `tag` off every row that is not purged, with
// one stamp; answers how many rows changed, and sends `data-changed` only when that is above 0.
Answer clear_tag(AppHandle& app, std::string_view tag, bool notes);

// `set_note_tag`: moves the live note to a folder (none: out of every folder). `data-changed`; null.
Answer set_note_tag(AppHandle& app, std::int64_t id, const std::optional<std::string>& tag);

// `delete_note_folder`: removes the folder from `note_cats` (its sub-folders move up one level) and moves its
// notes, those in the trash included, to its parent folder; the stored settings and the notes change in one
// transaction, so neither is seen without the other. "这个文件夹已经不在了" for an unknown id. Then the live
// settings are replaced, sync is woken, `settings-changed` and `data-changed` go out; answers how many notes moved.
Answer delete_note_folder(AppHandle& app, std::string_view id);

// Registers the record reader "Note" and the bodies of the nine commands above. Once, at start.
void register_note_commands(Dispatcher& dispatcher);

}  // namespace quibra
