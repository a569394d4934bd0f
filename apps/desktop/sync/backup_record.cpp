/*
 * Turns the backup's settings into one JSON text under a single key-value entry and back, and
 * answers from that entry whether the backup is on and which folder it uses. Saving goes through
 * write_backup_record and loading through parse_backup_record, so a change of format has to be
 * made in both. The status is built from the stored record on every call, with no copy cached
 * here. Nothing here takes backup_lock itself: callers that load, change and save a record must
 * hold it around the whole sequence.
 */
#include "sync/backup_record.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "allow/allow.h"
#include "db/kv.h"
#include "sync/sync_config.h"
#include "text/json_text.h"
#include "text/strict_json.h"
#include "windows/open_paths.h"

namespace quibra {

namespace {

constexpr std::string_view kBackupKey = "sync_backup";

// Starts with a comma, so another member must already be in `out`. The key goes in unescaped and
// must be plain text; an empty "last" adds ,"last":null.
void optional_field(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  out += fmt::format(",\"{}\":", key);
  if (value) append_json_string(*value, out);
  else out += "null";
}

// A missing key or null reads as none; any other non-text value refuses the record.
bool read_optional_text(const nlohmann::json& object, const char* key, std::optional<std::string>& out) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  // A key that occurs twice is refused rather than letting one of its values win.
  if (is_duplicate_marker(*found) || !found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

bool read_space(const nlohmann::json& object, std::optional<SpaceFile>& out) {
  auto found = object.find("space");
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_object()) return false;
  // parse_space_file takes text, so the nested object is serialized again and goes through the
  // same parser as a space file. If that fails, the whole record is refused, not just this member.
  auto space = parse_space_file(found->dump());
  if (!space) return false;
  out = *space;
  return true;
}

}  // namespace

std::mutex& backup_lock() {
  // Created on first use, which the language makes thread-safe. The mutex is not recursive: a
  // thread that already holds it must not call a function that takes it.
  static std::mutex lock;
  return lock;
}

// A record with only a folder gives
// {"dir":"...","last":null,"mark":null,"error":null,"space":null}.
std::string write_backup_record(const BackupRecord& record) {
  std::string out = R"({"dir":)";
  append_json_string(record.dir, out);
  optional_field(out, "last", record.last);
  optional_field(out, "mark", record.mark);
  optional_field(out, "error", record.error);
  out += R"(,"space":)";
  if (record.space) {
    out += fmt::format(R"({{"v":{},"salt":)", record.space->v);
    append_json_string(record.space->salt, out);
    out += R"(,"box1":)";
    append_json_string(record.space->box1, out);
    out += '}';
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

std::optional<BackupRecord> parse_backup_record(std::string_view text) {
  auto value = parse_json_marking_duplicates(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto dir = value->find("dir");
  if (dir == value->end() || is_duplicate_marker(*dir) || !dir->is_string()) return std::nullopt;
  BackupRecord record;
  record.dir = dir->get<std::string>();
  if (!read_optional_text(*value, "last", record.last) || !read_optional_text(*value, "mark", record.mark) ||
      !read_optional_text(*value, "error", record.error) || !read_space(*value, record.space))
    return std::nullopt;
  return record;
}

// Three outcomes: an error when the read failed, an empty optional when the backup is off, or the
// record. Callers have to test both layers before using it.
std::expected<std::optional<BackupRecord>, std::string> load_backup_config(Database& db) {
  auto stored = kv_get(db, kBackupKey);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::optional<BackupRecord>{};
  return parse_backup_record(**stored);
}

// Replaces the whole entry, so a record built from scratch drops whatever the stored one held in
// its other fields.
std::expected<void, std::string> save_backup_config(Database& db, const BackupRecord& record) {
  return kv_set(db, kBackupKey, write_backup_record(record));
}

std::optional<SecretBytes> read_backup_key(CredentialStore& credentials) {
  auto key = credentials.read_secret(kBackupKeyEntry);
  // A stored key of another length, say 31 bytes, counts as no key at all.
  if (!key || key->size() != 32) return std::nullopt;
  return key;
}

// The record goes first: if the process ends between the two steps, a key without a record is
// left, and that still reads as off.
void turn_backup_off(Database& db, CredentialStore& credentials) {
  (void)kv_delete(db, kBackupKey);
  credentials.delete_stored_key(kBackupKeyEntry);
}

std::string folder_identity_text(std::string_view path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path given{std::string(path)};
  // The error-code form is used because canonical fails for a path that does not exist, such as
  // one on an unplugged drive; the text as given is then compared instead. The loop below stops at
  // one character, so "/" stays while "/mnt/b//" becomes "/mnt/b".
  fs::path canonical = fs::canonical(given, ec);
  std::string text = ec ? given.string() : canonical.string();
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

bool is_sync_folder(Locked<Database>& db, std::string_view path) {
  auto folder = load_folder_config(db);
  if (!folder) return false;
  return folder_identity_text(path) == folder_identity_text(folder->dir);
}

std::optional<BackupStatus> backup_folder_info(Locked<Database>& db) {
  // The database lock is released when `with` returns. is_sync_folder is handed the lock wrapper,
  // not the connection, so it is called only afterwards.
  auto loaded = db.with([](Database& connection) { return load_backup_config(connection); });
  // A failed read also gives none here, so the caller cannot tell it from a backup that is off.
  if (!loaded || !*loaded) return std::nullopt;
  const BackupRecord& record = **loaded;
  if (is_sync_folder(db, record.dir)) return std::nullopt;
  return BackupStatus{true, record.dir, record.last, record.error};
}

BackupStatus backup_status(Locked<Database>& db) {
  return backup_folder_info(db).value_or(BackupStatus{});
}

std::string serialize_backup_status(const BackupStatus& status) {
  std::string out = fmt::format(R"({{"on":{})", status.on);
  optional_field(out, "dir", status.dir);
  optional_field(out, "last", status.last);
  optional_field(out, "error", status.error);
  out += '}';
  return out;
}

std::vector<std::string> collect_sync_folders(std::optional<std::string> sync_folder,
                                              std::optional<std::string> backup_folder) {
  std::vector<std::string> folders;
  if (sync_folder) folders.push_back(std::move(*sync_folder));
  if (backup_folder) folders.push_back(std::move(*backup_folder));
  return folders;
}

bool find_matching_folder(const std::vector<std::string>& folders, std::string_view path, bool inside) {
  const std::string wanted = normalize_allowed_path(path);
  for (const std::string& folder : folders) {
    // An exact match counts whatever `inside` says. With "D:/b" listed, "D:/b/x" matches only when
    // `inside` is set.
    if (normalize_allowed_path(folder) == wanted) return true;
    if (inside && path_within(path, folder)) return true;
  }
  return false;
}

}  // namespace quibra
