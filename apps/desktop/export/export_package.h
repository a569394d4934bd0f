// The export package: one zip that holds the notes as Markdown ("笔记/…"), the attachment files ("附件/images/…",
// "附件/files/…"), the reminder list ("提醒.md"), the plain-text 2FA file when asked for, the cleaned database and
// its manifest ("数据/quibra.db", "数据/manifest.json") and a readme ("说明.txt"), in that order. Restore reads only
// the manifest, the database and the attachment entries.
//
// Thread-safety: `write_export_zip` runs on one thread (the blocking pool) with inputs of its own; it emits
// `export-progress` through the event sink, which any thread may use.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attachments/attachment_files.h"
#include "core/app.h"
#include "export/reminder_list.h"
#include "notes/note.h"
#include "recur/recur.h"
#include "reminders/reminder.h"
#include "settings/settings.h"

namespace quibra {

// The package's format number; readers take 0 and 1 and refuse anything newer.
inline constexpr std::uint32_t kPackageFormat = 1;

// The entry names restore looks for.
inline constexpr std::string_view kManifestEntry = "数据/manifest.json";
inline constexpr std::string_view kDatabaseEntry = "数据/quibra.db";
inline constexpr std::string_view kAttachmentPrefix = "附件/";

// What "数据/manifest.json" says.
struct Manifest {
  std::string app = "quibra";
  std::uint32_t format = kPackageFormat;
  std::string version;
  std::string exported_at;  // "%Y-%m-%d %H:%M" local
  std::uint64_t reminders = 0;
  std::uint64_t notes = 0;
  std::uint64_t attachments = 0;  // files packed, which may be fewer than the rows in the database
};

// The manifest as written: pretty-printed with two spaces, no line break after the closing brace.
std::string manifest_text(const Manifest& manifest);

// One 2FA entry as the plain-text file needs it.
struct OtpExportRow {
  std::string name;
  std::string acct;
  std::string secret;  // base-32 as stored
  std::string algo;
  std::uint32_t digits = 6;
  std::uint32_t period = 30;
};

// Sends `export-progress` {"stage","done","total"} to every window.
void emit_export_progress(AppHandle& app, std::string_view stage, std::uint64_t done, std::uint64_t total);

// Everything the package is made of, read from the cleaned copy.
struct PackageInput {
  std::filesystem::path data_folder;
  LocalDateTime exported_at;  // local time of the export: the manifest's time and every entry's time
  std::string version;
  Settings settings;
  std::vector<Reminder> reminders;  // in "COALESCE(snoozed_until, due_at)" order
  std::vector<Note> notes;          // in the note list's order (pinned first, then the latest change)
  std::vector<AttachmentRow> attachments;
  std::vector<DeviceName> devices;
  std::vector<OtpExportRow> otps;   // empty: no 2FA file
  std::filesystem::path database;   // the cleaned copy, streamed into "数据/quibra.db"
};

struct PackageWritten {
  std::uint64_t attachments = 0;      // files packed
  std::vector<std::string> missing;   // one line per attachment file that was not packed
};

// Writes the whole package to `target` (a ".part" file the caller renames afterwards). "pack" progress goes out
// after each note and attachment, at most about every 1 % of them or 250 ms, and once more at the end with
// done = total. Errors: "写不进导出包：{}" (the zip writer's or the system's text), "复制 {} 没成功：{}" (an
// attachment or the database copy that cannot be read once packing began). The caller deletes `target` on failure.
std::expected<PackageWritten, std::string> write_export_zip(AppHandle& app, const std::filesystem::path& target,
                                                            const PackageInput& input);

// The readme "说明.txt" for a manifest and the missing lines.
std::string export_readme_text(const Manifest& manifest, const std::vector<std::string>& missing);

}  // namespace quibra
