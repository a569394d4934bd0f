/*
 * Builds the keys of stored drafts and deletes rows by them, either one exact key or, in a single
 * statement, the note drafts that no unpurged note claims.
 */
#include "notes/note_drafts.h"

#include "db/kv.h"
#include "db/sqlite.h"

namespace quibra {

namespace {

constexpr std::string_view kDraftPrefix = "draft:";

}  // namespace

std::string draft_key(std::string_view name) { return std::string(kDraftPrefix) + std::string(name); }

std::expected<void, std::string> forget_note_draft(Database& db, std::int64_t id) {
  return kv_delete(db, draft_key("note:" + std::to_string(id)));
}

std::expected<std::int64_t, std::string> forget_orphan_note_drafts(Database& db) {
  // With ?1 bound to "draft:note:", note 12 claims "draft:note:12"; "draft:qnote" fails the prefix
  // test and stays.
  auto forget = db.prepare(
      "DELETE FROM kv WHERE substr(key, 1, length(?1)) = ?1 "
      "AND NOT EXISTS(SELECT 1 FROM notes WHERE purged=0 AND ?1 || id = kv.key)");
  if (!forget) return std::unexpected(forget.error());
  forget->bind(1, draft_key("note:"));
  if (auto ran = forget->run(); !ran) return std::unexpected(ran.error());
  return db.changes();
}

}  // namespace quibra
