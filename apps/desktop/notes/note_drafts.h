// Where the unsaved text of the quick note and of the note windows is kept: the key-value table, under "draft:"
// and the draft's name ("qnote", or "note:<id>" for the note window of note <id>). A note's draft goes when its
// note is purged, and drafts left behind by notes that are gone are cleared at start, so none stays for ever.
//
// Thread-safety: nothing here locks or keeps state. Every function takes the open connection; the caller holds the
// database lock of the application state for the whole call.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quibra {

class Database;

// The key-value key of the draft named `name`: "draft:" + name.
std::string draft_key(std::string_view name);

// Removes the draft of the note window of note `id` ("draft:note:<id>"); none there is no error.
std::expected<void, std::string> forget_note_draft(Database& db, std::int64_t id);

// Removes every note window's draft whose note has no row that is not purged (missing or purged; a note in the
// trash keeps its draft, as it may come back). Gives how many went.
std::expected<std::int64_t, std::string> forget_orphan_note_drafts(Database& db);

}  // namespace quibra
