// The clean database copy of an export: a `VACUUM INTO` copy of the live database, cut down to what may leave the
// computer (no trash, no local state, no AI key, no launcher set-up, 2FA entries only when asked for) and read
// back for the package.
//
// Thread-safety: `take_database_copy` uses the live connection the caller holds under the database lock;
// `clean_export_copy` opens a connection of its own to the copy and may run on any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "attachments/attachment_files.h"
#include "export/export_package.h"
#include "notes/note.h"
#include "reminders/reminder.h"
#include "settings/settings.h"

namespace quibra {

class Database;

// The attachments that belong in a package: not purged, not in the trash, and not owned by a note or reminder
// in the trash.
extern const std::string_view kKeptAttachment;

// Writes a consistent copy of the live database to `copy` ("VACUUM INTO"), after removing any file there. The
// error is SQLite's text.
std::expected<void, std::string> take_database_copy(Database& live, const std::filesystem::path& copy);

// The (uid, file) pairs of the kept attachments whose files are not in the attachments folder. The error is
// SQLite's text.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> missing_attachment_rows(
    Database& live, const std::filesystem::path& data_folder);

// What the package is made of, as read from the cleaned copy.
struct CleanedCopy {
  Settings settings;
  std::vector<Reminder> reminders;
  std::vector<Note> notes;
  std::vector<AttachmentRow> attachments;
  std::vector<DeviceName> devices;
  std::vector<OtpExportRow> otps;
};

// Cleans the copy in place and reads it back: the tables other than the synced ones and `kv` are dropped
// ("otps" too unless `with_otp`), kv keeps only the settings (AI key blanked, launcher removed), the shared
// settings row keeps everything but its AI key (null), rows in the trash and handled phone items are deleted,
// 2FA entries lose `used_at`; then the file is vacuumed and closed as one self-contained file. The error is
// "读数据库没成功：{}" with SQLite's text.
std::expected<CleanedCopy, std::string> clean_export_copy(const std::filesystem::path& copy, bool with_otp);

}  // namespace quibra
