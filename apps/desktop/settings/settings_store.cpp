/*
 * Moves settings records between memory and the database on a connection the caller supplies. A
 * full store writes the local entry first and then a shared row derived from the same record,
 * while loading reads the local entry alone. The last two functions are general helpers that know
 * nothing of settings.
 */
#include "settings_store.h"

#include <system_error>

#include "db/kv.h"
#include "db/sqlite.h"
#include "settings/shared_settings.h"

namespace quibra {

namespace {
constexpr std::string_view kSettingsKey = "settings";
}  // namespace

std::optional<Settings> load_settings(Database& db) {
  auto text = kv_get(db, kSettingsKey);
  // The outer test catches a failed read, the inner one a missing entry; both must pass before
  // `**text`.
  if (!text || !*text) return std::nullopt;
  auto settings = read_settings_json(**text);
  if (!settings) return std::nullopt;
  return std::move(*settings);
}

std::expected<void, std::string> write_settings_kv(Database& db, const Settings& settings) {
  return kv_set(db, kSettingsKey, write_settings_json(settings));
}

std::expected<void, std::string> store_settings(Database& db, const Settings& settings) {
  if (auto r = write_settings_kv(db, settings); !r) return r;
  auto shared = shared_set(db, kSharedSettingsUid, write_shared_json(shared_settings_of(settings)));
  if (!shared) return std::unexpected(shared.error());
  return {};
}

void remove_file_quietly(const std::filesystem::path& file) {
  // With an error code `remove` reports failure instead of throwing.
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

std::expected<std::vector<std::string>, std::string> collect_text_column(Statement& query) {
  std::vector<std::string> texts;
  // An error drops the texts gathered so far, so callers never get a partial list; no rows give an
  // empty one.
  auto read = query.for_each_row([&](Statement& row) -> std::expected<void, std::string> {
    // The text columns this collects have text affinity, so the only value that is not text is NULL.
    if (row.column_is_null(0)) return std::unexpected(std::string("Invalid column type Null at index: 0"));
    texts.push_back(row.column_text(0));
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return texts;
}

}  // namespace quibra
