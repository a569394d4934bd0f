// The export commands: `export_all` (the whole package to a path the user chose), `export_default` (the
// suggested path), `export_pick` (the save dialog) and `restore_pick` (the open dialog for a package). Every path
// these pickers answer joins the path allow-list, and `export_all` writes only to an allowed path.
//
// The export copies the live database under the database lock (one `VACUUM INTO`), then cleans and packs the
// copy without it, in the task's own thread; the copy lives in this user's private temporary folder and is
// removed on every path. The package is written as "<name>.part", flushed and renamed over the target, so an
// existing file there is replaced only by a complete package.
//
// Thread-safety: the bodies run as tasks (they wait for dialogs and write files); none holds a lock across a
// dialog or the packing. The dialogs must outlive the dispatcher.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/call.h"

namespace quibra {

class Dialogs;
class Dispatcher;

// What `export_all` answers: {"path","reminders","notes","attachments","missing","otps"} in that order.
struct ExportSummary {
  std::string path;  // the target as written (trimmed)
  std::uint64_t reminders = 0;
  std::uint64_t notes = 0;
  std::uint64_t attachments = 0;     // files packed
  std::vector<std::string> missing;  // attachment files not packed, one line each
  std::uint64_t otps = 0;            // 2FA entries in the plain-text file
};
std::string export_summary_json(const ExportSummary& summary);

// The export itself; `path` as the page sent it. Errors are the texts of the user's one sentence. While sync is
// online, attachment files known here but not on this computer are fetched first, one at a time, each announced
// as `export-progress` {"download", attempts before it, missing files}; a fetch that fails is not an error.
// Blocks its task for the fetches.
std::expected<ExportSummary, std::string> export_all(AppHandle& app, std::string_view path, bool with_otp);

// Registers `export_all`, `export_default`, `export_pick` and `restore_pick`. Once, at start.
void register_export_commands(Dispatcher& dispatcher, Dialogs& dialogs);

}  // namespace quibra
