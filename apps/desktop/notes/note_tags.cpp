/*
 * Rewrites and counts notes by exact `tag` text; the rename also reaches notes in the trash, which
 * the count leaves out.
 */
#include "note_tags.h"

#include "db/sqlite.h"

namespace quibra {

std::expected<void, std::string> rename_note_tag(Database& db, std::string_view from,
                                                 const std::optional<std::string>& to, std::string_view stamp) {
  // `tag=?1` is never true for NULL, so notes without a folder stay untouched.
  auto st = db.prepare("UPDATE notes SET tag=?2, ver=?3, dirty=1 WHERE tag=?1 AND purged=0");
  if (!st) return std::unexpected(st.error());
  st->bind(1, from).bind(2, to).bind(3, stamp);
  return st->run();
}

std::expected<std::int64_t, std::string> count_notes_in_tag(Database& db, std::string_view tag) {
  auto st = db.prepare("SELECT COUNT(*) FROM notes WHERE tag=?1 AND deleted_at IS NULL AND purged=0");
  if (!st) return std::unexpected(st.error());
  st->bind(1, tag);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  // COUNT(*) yields a row even without matches.
  return *row ? st->column_int64(0) : 0;
}

}  // namespace quibra
