/*
 * Turns the live database into a reduced copy and reads the package's rows back from that copy.
 * `take_database_copy` and `missing_attachment_rows` work on the live connection;
 * `clean_export_copy` works only on the copied file, so its drops and deletes do not touch live
 * data. `missing_attachment_rows` and `clean_export_copy` both select attachments by
 * `kKeptAttachment`, so the missing files and the rows left in the copy follow one rule. The
 * cleaning order matters: tables are dropped, rows deleted, settings scrubbed, the file vacuumed,
 * and only then are the rows read.
 */
#include "export/clean_copy.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "allow/file_names.h"
#include "db/kv.h"
#include "db/sqlite.h"
#include "notes/note_rows.h"
#include "reminders/reminder_rows.h"
#include "settings/settings_store.h"

namespace quibra {

namespace fs = std::filesystem;

// The `IS NULL OR` halves are needed because in SQL a NULL `note_uid NOT IN (...)` is not true
// once the list has rows, which would lose attachments without an owner. The owner tests look for
// trashed rows in `notes` and `reminders`, so they work only while those rows still exist.
const std::string_view kKeptAttachment =
    "purged=0 AND deleted_at IS NULL\n"
    "    AND (note_uid IS NULL OR note_uid NOT IN (SELECT uid FROM notes WHERE deleted_at IS NOT NULL))\n"
    "    AND (reminder_uid IS NULL OR reminder_uid NOT IN (SELECT uid FROM reminders WHERE deleted_at IS NOT NULL))";

namespace {

// The tables that stay in the copy besides "otps".
constexpr std::string_view kKeptTables[] = {"reminders", "notes", "kv", "attachments", "inbox", "devices", "shared"};

// Table names cannot be bound as parameters, so they are quoted, with each inner quote doubled:
// `a"b` becomes `"a""b"`.
std::string quoted_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Used by `clean_export_copy` alone; the functions on the live database return SQLite's text
// without this prefix.
std::string read_failure(std::string_view error) { return fmt::format("读数据库没成功：{}", error); }

std::expected<std::vector<DeviceName>, std::string> list_device_rows(Database& db) {
  auto query = db.prepare("SELECT uid, name FROM devices ORDER BY uid");
  if (!query) return std::unexpected(query.error());
  std::vector<DeviceName> out;
  auto done = query->for_each_row([&](Statement& row) { out.push_back({row.column_text(0), row.column_text(1)}); });
  if (!done) return std::unexpected(done.error());
  return out;
}

// Pinned entries come first, then the order is by `pos`, with `id` settling ties so that the order
// is the same on each export.
std::expected<std::vector<OtpExportRow>, std::string> list_otp_rows(Database& db) {
  auto query = db.prepare(
      "SELECT name, acct, secret, algo, digits, period FROM otps WHERE deleted_at IS NULL AND purged=0 "
      "ORDER BY pinned DESC, pos, id");
  if (!query) return std::unexpected(query.error());
  std::vector<OtpExportRow> out;
  auto done = query->for_each_row([&](Statement& row) {
    out.push_back({row.column_text(0), row.column_text(1), row.column_text(2), row.column_text(3),
                   static_cast<std::uint32_t>(row.column_int64(4)), static_cast<std::uint32_t>(row.column_int64(5))});
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

}  // namespace

// `VACUUM INTO` refuses a target that already has content, hence the removal first. A failed
// removal is not reported by itself; the statement then fails on the leftover file. SQLite also
// refuses to vacuum inside a transaction, so the caller must have none open on `live`. Binding the
// path spares escaping quotes in it.
std::expected<void, std::string> take_database_copy(Database& live, const fs::path& copy) {
  std::error_code ec;
  fs::remove(copy, ec);
  auto statement = live.prepare("VACUUM INTO ?1");
  if (!statement) return std::unexpected(statement.error());
  statement->bind(1, copy.string());
  return statement->run();
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> missing_attachment_rows(
    Database& live, const fs::path& data_folder) {
  auto query = live.prepare(fmt::format("SELECT uid, file FROM attachments WHERE {}", kKeptAttachment));
  if (!query) return std::unexpected(query.error());
  std::vector<std::pair<std::string, std::string>> pairs;
  auto done = query->for_each_row([&](Statement& row) { pairs.emplace_back(row.column_text(0), row.column_text(1)); });
  if (!done) return std::unexpected(done.error());
  std::vector<std::pair<std::string, std::string>> missing;
  // The files are checked after the query has finished, so no statement is being stepped during
  // the disk access.
  fs::path folder = attachments_folder(data_folder);
  for (auto& pair : pairs) {
    std::error_code ec;
    auto status = fs::status(folder / pair.second, ec);
    // A status error, such as a folder that may not be searched, counts as missing rather than
    // failing the call. `fs::status` follows links, so a link to nothing is missing too.
    if (ec || !fs::exists(status)) missing.push_back(std::move(pair));
  }
  return missing;
}

std::expected<CleanedCopy, std::string> clean_export_copy(const fs::path& copy, bool with_otp) {
  auto opened = Database::open_existing(copy);
  if (!opened) return std::unexpected(read_failure(opened.error()));
  Database& db = *opened;
  auto step = [](std::expected<void, std::string> r) -> std::expected<void, std::string> {
    if (!r) return std::unexpected(read_failure(r.error()));
    return {};
  };
  // With a rollback journal the changes below end up in the main file, and no "-wal" file has to
  // travel with the copy.
  if (auto r = step(db.exec("PRAGMA journal_mode=DELETE")); !r) return std::unexpected(r.error());

  // SQLite's internal tables, such as `sqlite_sequence`, are left out because they cannot be
  // dropped.
  auto tables = db.prepare("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
  if (!tables) return std::unexpected(read_failure(tables.error()));
  // The names are gathered and the statement is given up before the loop, since SQLite refuses
  // `DROP TABLE` while a SELECT is still running on the same connection.
  auto names = collect_text_column(*tables);
  if (!names) return std::unexpected(read_failure(names.error()));
  *tables = Statement{};
  for (const auto& name : *names) {
    // Tables are kept by name, so a table added to the schema later is dropped here until it is
    // listed. "otps" stays with `with_otp` true and goes with it false.
    bool kept = std::find(std::begin(kKeptTables), std::end(kKeptTables), name) != std::end(kKeptTables) ||
                (with_otp && name == "otps");
    if (!kept)
      if (auto r = step(db.exec("DROP TABLE " + quoted_identifier(name))); !r) return std::unexpected(r.error());
  }

  // Read before `DELETE FROM kv` removes the row. A failed read counts as no settings.
  auto settings_text = kv_get(db, "settings");
  std::optional<std::string> settings_json = settings_text ? *settings_text : std::nullopt;
  // Attachments must go before reminders and notes: once a trashed note's row is gone,
  // `kKeptAttachment` no longer finds it among the trashed owners and would keep its attachment.
  if (auto r = step(db.exec(fmt::format("DELETE FROM kv;\n"
                                        "         DELETE FROM attachments WHERE NOT ({});\n"
                                        "         DELETE FROM reminders WHERE deleted_at IS NOT NULL;\n"
                                        "         DELETE FROM notes WHERE deleted_at IS NOT NULL;\n"
                                        "         DELETE FROM inbox WHERE status={};",
                                        kKeptAttachment, 2)));
      !r)
    return std::unexpected(r.error());
  // Without `with_otp` the table was dropped above, and this statement would fail on it.
  if (with_otp)
    if (auto r = step(db.exec("DELETE FROM otps WHERE deleted_at IS NOT NULL OR purged=1; UPDATE otps SET used_at=NULL;"));
        !r)
      return std::unexpected(r.error());
  // `kv` is empty by now, so the scrubbed text is the one row it gets. If scrubbing gives nothing,
  // `kv` stays empty and the defaults are used below.
  if (settings_json)
    if (auto scrubbed = scrub_settings_json(*settings_json, nlohmann::json(""), "launcher"))
      if (auto r = step(kv_set(db, "settings", *scrubbed)); !r) return std::unexpected(r.error());
  auto shared = shared_get(db, "settings");
  if (shared && *shared)
    if (auto scrubbed = scrub_settings_json(**shared, nlohmann::json(nullptr), std::nullopt)) {
      // The parameters are numbered, so the uid is bound as 1 although the value comes first in
      // the text. Updating in place leaves the row's other columns as they are.
      auto update = db.prepare("UPDATE shared SET value=?2 WHERE uid=?1");
      if (!update) return std::unexpected(read_failure(update.error()));
      update->bind(1, "settings").bind(2, *scrubbed);
      if (auto r = step(update->run()); !r) return std::unexpected(r.error());
    }
  // Deleted rows and dropped tables can leave their bytes in free pages; rebuilding the file
  // leaves those behind. It therefore has to follow the last delete and update.
  if (auto r = step(db.exec("VACUUM")); !r) return std::unexpected(r.error());

  CleanedCopy out;
  // Read from the cleaned copy, so the package and the database file in it agree. Settings that
  // are absent or cannot be loaded become the defaults instead of failing the export.
  out.settings = load_settings(db).value_or(default_settings());
  if (with_otp) {
    auto otps = list_otp_rows(db);
    if (!otps) return std::unexpected(read_failure(otps.error()));
    out.otps = std::move(*otps);
  }
  auto reminders = query_reminders(db, kLiveRemindersClause);
  if (!reminders) return std::unexpected(read_failure(reminders.error()));
  out.reminders = std::move(*reminders);
  auto notes = list_note_rows(db);
  if (!notes) return std::unexpected(read_failure(notes.error()));
  out.notes = std::move(*notes);
  auto attachments = list_attachment_rows(db);
  if (!attachments) return std::unexpected(read_failure(attachments.error()));
  out.attachments = std::move(*attachments);
  auto devices = list_device_rows(db);
  if (!devices) return std::unexpected(read_failure(devices.error()));
  out.devices = std::move(*devices);
  db.close();
  return out;
}

}  // namespace quibra
