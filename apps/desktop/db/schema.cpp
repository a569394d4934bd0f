#include "schema.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "clock/ids.h"
#include "clock/version_clock.h"
#include "db/stored_ids.h"
#include "diag/daily_log.h"
#include "platform/now.h"
#include "system_text/system_text.h"

namespace quibra {

const char* const kSchemaPragmas = "PRAGMA journal_mode=WAL;\nPRAGMA foreign_keys=ON;";

const char* const kSchemaBatch = R"sql(CREATE TABLE IF NOT EXISTS reminders(
  id INTEGER PRIMARY KEY,
  uid TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL,
  detail TEXT NOT NULL DEFAULT '',
  tag TEXT,
  urgent INTEGER NOT NULL DEFAULT 0,
  due_at TEXT NOT NULL,
  repeat TEXT NOT NULL DEFAULT '{}',
  snoozed_until TEXT,
  done INTEGER NOT NULL DEFAULT 0,
  state INTEGER NOT NULL DEFAULT 0,
  snooze_count INTEGER NOT NULL DEFAULT 0,
  last_done_at TEXT,
  completed_at TEXT,
  only_on TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT,
  purged INTEGER NOT NULL DEFAULT 0,
  ver TEXT NOT NULL,
  dirty INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS notes(
  id INTEGER PRIMARY KEY,
  uid TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL,
  body TEXT NOT NULL DEFAULT '',
  tag TEXT,
  reminder_id INTEGER,
  reminder_uid TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT,
  purged INTEGER NOT NULL DEFAULT 0,
  ver TEXT NOT NULL,
  dirty INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS kv(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS attachments(
  id INTEGER PRIMARY KEY,
  uid TEXT NOT NULL UNIQUE,
  file TEXT NOT NULL,
  mime TEXT NOT NULL,
  size INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  note_uid TEXT,
  created_at TEXT NOT NULL,
  deleted_at TEXT,
  purged INTEGER NOT NULL DEFAULT 0,
  ver TEXT NOT NULL,
  dirty INTEGER NOT NULL DEFAULT 1,
  local_ok INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS inbox(
  id INTEGER PRIMARY KEY,
  uid TEXT NOT NULL UNIQUE,
  phone TEXT NOT NULL DEFAULT '',
  received_at TEXT NOT NULL,
  sent_at TEXT,
  text TEXT NOT NULL DEFAULT '',
  images TEXT NOT NULL DEFAULT '[]',
  status INTEGER NOT NULL DEFAULT 0,
  ver TEXT NOT NULL,
  dirty INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS devices(
  uid TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  ver TEXT NOT NULL,
  dirty INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS shared(
  uid TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  ver TEXT NOT NULL,
  dirty INTEGER NOT NULL DEFAULT 1
);
)sql";

const char* const kOtpsTable = R"sql(CREATE TABLE IF NOT EXISTS otps(
  id INTEGER PRIMARY KEY,
  uid TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  acct TEXT NOT NULL DEFAULT '',
  secret TEXT NOT NULL,
  digits INTEGER NOT NULL DEFAULT 6,
  period INTEGER NOT NULL DEFAULT 30,
  algo TEXT NOT NULL DEFAULT 'SHA1',
  pinned INTEGER NOT NULL DEFAULT 0,
  pos INTEGER NOT NULL DEFAULT 0,
  used_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT,
  purged INTEGER NOT NULL DEFAULT 0,
  ver TEXT NOT NULL,
  dirty INTEGER NOT NULL DEFAULT 1
);)sql";

namespace {

struct UpgradeColumn {
  const char* table;
  const char* column;
  const char* definition;
};

// In this order; each is added only where missing.
constexpr UpgradeColumn kUpgrades[] = {
    {"reminders", "note_uid", "TEXT"},
    {"reminders", "todo", "TEXT"},
    {"attachments", "name", "TEXT NOT NULL DEFAULT ''"},
    {"notes", "pinned_at", "TEXT"},
    {"reminders", "vague", "INTEGER NOT NULL DEFAULT 0"},
    {"attachments", "only_on", "TEXT"},
    {"reminders", "allday", "INTEGER NOT NULL DEFAULT 0"},
    {"reminders", "started_at", "TEXT"},
    {"reminders", "used_sec", "INTEGER"},
    {"attachments", "reminder_uid", "TEXT"},
};

// A note's `base_ver`: the stamp of the last version of the row known to have gone through sync (sent and
// acknowledged, or received). A row clean when the column arrives was last synced as it is, so its base is its
// own stamp; a dirty one's base is not known (left NULL).
std::expected<void, std::string> add_note_base_column(Database& db) {
  auto present = db.query_int("SELECT COUNT(*) FROM pragma_table_info('notes') WHERE name='base_ver'");
  if (!present) return std::unexpected(present.error());
  if (*present != 0) return {};
  if (auto ok = add_column_if_missing(db, "notes", "base_ver", "TEXT"); !ok) return ok;
  return db.exec("UPDATE notes SET base_ver=ver WHERE dirty=0");
}

constexpr const char* kCompanionSuffixes[] = {"", "-wal", "-shm"};

std::filesystem::path with_suffix(const std::filesystem::path& file, const char* suffix) {
  std::filesystem::path out = file;
  out += suffix;
  return out;
}

// A "quibra.db" whose `reminders` table has no `uid` column comes from before record uids.
std::expected<bool, std::string> is_legacy(const std::filesystem::path& file) {
  auto db = Database::open_existing(file);
  if (!db) return std::unexpected(db.error());
  auto tables = db->query_int("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='reminders'");
  if (!tables) return std::unexpected(tables.error());
  if (*tables < 1) return false;
  auto uid = db->query_int("SELECT COUNT(*) FROM pragma_table_info('reminders') WHERE name='uid'");
  if (!uid) return std::unexpected(uid.error());
  return *uid == 0;
}

// Moves "quibra.db" and the companions that exist to the archive name; gives the archive's main file.
// An archive file that is already there is never replaced.
std::expected<std::filesystem::path, std::string> archive_legacy(const std::filesystem::path& file,
                                                                 const std::filesystem::path& folder) {
  std::filesystem::path archive = folder / ("quibra-v0.1-" + format_local(now(), "%Y%m%d-%H%M%S") + ".db");
  for (const char* suffix : kCompanionSuffixes) {
    std::filesystem::path from = with_suffix(file, suffix);
    std::filesystem::path to = with_suffix(archive, suffix);
    std::error_code ec;
    if (!std::filesystem::exists(from, ec)) continue;
    if (std::filesystem::exists(to, ec)) return std::unexpected(system_error_text(EEXIST) + ": " + to.string());
    std::filesystem::rename(from, to, ec);
    if (ec) return std::unexpected(system_error_text(ec));
  }
  return archive;
}

// Only the small local state comes across; the old reminders and notes stay in the archive.
void copy_legacy_kv(Database& db, const std::filesystem::path& archive) {
  auto attach = db.prepare("ATTACH DATABASE ?1 AS old");
  if (!attach) return;
  attach->bind(1, archive.string());
  if (!attach->run()) return;
  (void)db.exec("INSERT OR IGNORE INTO kv SELECT key, value FROM old.kv");
  (void)db.exec("DETACH DATABASE old");
}

std::expected<void, std::string> seed_clock(Database& db, VersionClock& clock) {
  auto id = device_id(db);
  if (!id) return std::unexpected(id.error());
  clock.set_node(*id);
  auto max = max_stored_version(db);
  if (!max) return std::unexpected(max.error());
  if (*max) clock.observe(**max);
  return {};
}

std::expected<Database, std::string> open_steps(const std::filesystem::path& folder, VersionClock& clock) {
  std::filesystem::path file = folder / "quibra.db";
  std::optional<std::filesystem::path> archive;
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    auto legacy = is_legacy(file);
    if (!legacy) return std::unexpected(legacy.error());
    if (*legacy) {
      auto moved = archive_legacy(file, folder);
      if (!moved) return std::unexpected(moved.error());
      archive = *moved;
    }
  }
  auto db = Database::open(file);
  if (!db) return std::unexpected(db.error());
  if (auto ok = db->exec(kSchemaPragmas); !ok) return std::unexpected(ok.error());
  // The tables, columns and indexes in one transaction: a new database costs one commit (one flush to the disk)
  // instead of one per statement, and a failure part way leaves none of them made.
  {
    auto tx = Transaction::begin(*db, Transaction::Kind::Immediate);
    if (!tx) return std::unexpected(tx.error());
    if (auto ok = db->exec(kSchemaBatch); !ok) return std::unexpected(ok.error());
    if (auto ok = upgrade_schema(*db); !ok) return std::unexpected(ok.error());
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
  }
  if (archive) copy_legacy_kv(*db, *archive);
  if (auto ok = seed_clock(*db, clock); !ok) return std::unexpected(ok.error());
  return db;
}

}  // namespace

std::expected<Database, std::string> open_database(const std::filesystem::path& data_folder, VersionClock& clock) {
  auto db = open_steps(data_folder, clock);
  if (!db) diag_log("出错", "打不开数据库：" + db.error());
  return db;
}

std::expected<void, std::string> upgrade_schema(Database& db) {
  for (const UpgradeColumn& up : kUpgrades)
    if (auto ok = add_column_if_missing(db, up.table, up.column, up.definition); !ok) return ok;
  if (auto ok = add_note_base_column(db); !ok) return ok;
  if (auto ok = db.exec(kOtpsTable); !ok) return ok;
  // The order in which live notes are listed, so that listing them needs no sort.
  if (auto ok = db.exec(
          "CREATE INDEX IF NOT EXISTS notes_list ON notes(pinned_at IS NULL, pinned_at DESC, updated_at DESC, id DESC) "
          "WHERE deleted_at IS NULL");
      !ok)
    return ok;
  // When each open reminder rings, the timed ones (the tray's next reminder) and by ring state (the scheduler's due
  // and earliest waiting reminders, the ringing queue and the held ones, whether any rings): each found in index
  // order instead of by reading every reminder on every pass and every tray refresh. The queries name the same
  // expression and conditions, so that they can use them.
  if (auto ok = db.exec(
          "CREATE INDEX IF NOT EXISTS reminders_when ON reminders(COALESCE(snoozed_until, due_at)) "
          "WHERE done=0 AND deleted_at IS NULL AND allday=0;\n"
          "CREATE INDEX IF NOT EXISTS reminders_state ON reminders(state, COALESCE(snoozed_until, due_at)) "
          "WHERE done=0 AND deleted_at IS NULL");
      !ok)
    return ok;
  // By version stamp, in the tables that grow with use: every open seeds the version clock from the greatest stamp
  // stored, which is then a read of a few pages instead of every row (a long history: some 30 to 50 ms of the start,
  // before its first window can be asked for).
  return db.exec(
      "CREATE INDEX IF NOT EXISTS reminders_ver ON reminders(ver);\n"
      "CREATE INDEX IF NOT EXISTS notes_ver ON notes(ver);\n"
      "CREATE INDEX IF NOT EXISTS attachments_ver ON attachments(ver);\n"
      "CREATE INDEX IF NOT EXISTS inbox_ver ON inbox(ver);\n"
      "CREATE INDEX IF NOT EXISTS otps_ver ON otps(ver)");
}

std::expected<void, std::string> add_column_if_missing(Database& db, std::string_view table, std::string_view column,
                                                       std::string_view definition) {
  auto count = db.prepare("SELECT COUNT(*) FROM pragma_table_info('" + std::string(table) + "') WHERE name=?1");
  if (!count) return std::unexpected(count.error());
  count->bind(1, column);
  auto row = count->step();
  if (!row) return std::unexpected(row.error());
  if (*row && count->column_int64(0) != 0) return {};
  return db.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
                 std::string(definition));
}

}  // namespace quibra
