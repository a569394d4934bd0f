// The database "quibra.db" in the data folder: opening it at start, its schema and the column upgrades that
// bring older databases up to date, and the archive of a database from before records had uids.
//
// Thread-safety: `open_database` runs once, in the start-up step, before anything else uses the database.
// `upgrade_schema` and `add_column_if_missing` use the connection they are given; for the live one the caller
// holds the database lock of the application state.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "clock/version_clock.h"
#include "db/sqlite.h"

namespace quibra {

// The tables, columns and statements of the schema, in the order they are run.
extern const char* const kSchemaPragmas;  // the journal mode (WAL) and foreign keys, run outside any transaction
extern const char* const kSchemaBatch;    // the seven CREATE TABLE IF NOT EXISTS statements
extern const char* const kOtpsTable;      // the CREATE TABLE IF NOT EXISTS otps statement

// The database phase of the start-up step, in this order: recognise and archive a legacy "quibra.db" (its
// `reminders` has no `uid`) under "quibra-v0.1-%Y%m%d-%H%M%S.db" with its "-wal"/"-shm" companions; open
// (or create) "quibra.db" and run the PRAGMAs; the schema batch and `upgrade_schema`, in one transaction; for a
// legacy file copy its `kv` entries into the new database (errors ignored); then read or create the device id,
// make it the clock's node and raise the clock above the greatest stamp stored in any synced table. The data
// folder itself must exist.
//
// Any failure writes "打不开数据库：{}" with the error under the log category "出错" and gives that error text
// (SQLite's or the file system's message); the start-up step then fails without logging it again.
// `clock` is the process-wide clock except in tests.
std::expected<Database, std::string> open_database(const std::filesystem::path& data_folder,
                                                   VersionClock& clock = version_clock());

// Adds the upgrade columns (in their fixed order, stopping at the first error) and the notes' `base_ver` (set to
// `ver` on the rows that are clean when it is added), creates `otps` and the indexes
// "notes_list" (the order of the live notes' list), "reminders_when" (when each open timed reminder rings) and
// "reminders_state" (the open reminders by ring state, then when they ring). Safe on any database, any number of
// times. The error is SQLite's message.
std::expected<void, std::string> upgrade_schema(Database& db);

// Adds `column` with `definition` to `table` unless the table already has a column of that name.
// Table and column names are put into the statement text: only fixed names of the program may be passed.
std::expected<void, std::string> add_column_if_missing(Database& db, std::string_view table, std::string_view column,
                                                       std::string_view definition);

}  // namespace quibra
