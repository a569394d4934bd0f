// Note folders as the notes table sees them: the `tag` column.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quibra {

class Database;

// Moves every not purged note of folder `from` to folder `to` (none: no folder), with one version stamp and the
// dirty flag. The database error on failure.
std::expected<void, std::string> rename_note_tag(Database& db, std::string_view from,
                                                 const std::optional<std::string>& to, std::string_view stamp);

// The number of live notes (not in the trash, not purged) in folder `tag`.
std::expected<std::int64_t, std::string> count_notes_in_tag(Database& db, std::string_view tag);

}  // namespace quibra
