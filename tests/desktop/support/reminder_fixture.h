// The reminder store that the list benchmark and the test of the list's exact bytes share: reminders of every
// shape (one-offs, to-dos, every repeat kind, done ones, checklists, pictures on some) written in one
// transaction.
//
// Thread-safety: uses only the connection it is given, on the calling thread.
#pragma once

#include <filesystem>

namespace quibra {
class Database;
}

namespace quibra::testing {

// Writes `count` reminders into the open store; false when a write fails.
bool fill_reminder_fixture(Database& db, int count);

// Creates the data folder, opens its database (schema and all) and fills it; false when anything fails.
bool make_reminder_fixture(const std::filesystem::path& data_folder, int count);

}  // namespace quibra::testing
