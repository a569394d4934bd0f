// What the note window and the quick note typed and have not saved yet, kept in the database of the data folder
// (so a crash, a killed browser or a log-out loses nothing, a data-folder move and "remove everything" take it
// along, and no note text is left in the browser's profile): `get_draft` and `keep_draft`.
//
// A draft is one text under a name: "qnote" (the quick note's card) or "note:<id>" (the unsaved edits of the note
// window "note-<id>"; the text itself names the note's uid, which the page checks). The quick note's window may use
// "qnote" only, a note window only its own note's name. The pages write at most a few times a second and clear the
// draft once what it held is saved.
//
// Thread-safety: the bodies may run on any thread; each takes the database lock for its one statement.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/call.h"

namespace quibra {

class Dispatcher;

// The refusal of a draft name that is malformed or not the calling window's.
inline constexpr std::string_view kDraftNameRefused = "草稿的名字不对";

// Whether the window `label` may keep a draft under `name`: "qnote" for the quick note; "note:<id>" for the note
// window "note-<id>" only.
bool draft_name_allowed(std::string_view label, std::string_view name);

// `get_draft`: the text kept under `name`, or null.
Answer get_draft(AppHandle& app, std::string_view label, std::string_view name);

// `keep_draft`: keeps `text` under `name`, or removes the draft when `text` is none. Answers null; emits nothing.
Answer keep_draft(AppHandle& app, std::string_view label, std::string_view name, const std::optional<std::string>& text);

// Registers the two bodies. Once, at start, before the host serves calls.
void register_draft_commands(Dispatcher& dispatcher);

}  // namespace quibra
