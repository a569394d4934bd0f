/*
 * Takes an export from a requested path to a finished zip: it fetches absent attachments, copies
 * the database, cleans the copy, hands its rows to write_export_zip and renames the result into
 * place. The handlers at the end expose this flow and the path pickers as JSON answers. Errors
 * travel up as text in std::expected, while two scope guards delete the temporary copy and the
 * partial package on whichever return is taken. Order matters: fetching precedes packing, so that
 * fetched files can be included, and flushing precedes the rename.
 */
#include "export/export_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "allow/allow.h"
#include "clock/ids.h"
#include "config/config_data.h"
#include "core/data_changed.h"
#include "core/dispatch.h"
#include "db/sqlite.h"
#include "export/clean_copy.h"
#include "export/export_package.h"
#include "export/package_dialogs.h"
#include "platform/files.h"
#include "platform/private_files.h"
#include "reminders/minute_time.h"
#include "sync/sync_state.h"
#include "system_text/system_text.h"
#include "text/json_text.h"
#include "text/unicode_text.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kChooseTarget = "请选一个保存的位置";

std::string json_text(std::string_view text) {
  std::string out;
  append_json_string(text, out);
  return out;
}

// Removes a file when the scope ends, whatever the outcome.
struct RemoveOnExit {
  // An empty path disarms the guard.
  fs::path path;
  ~RemoveOnExit() {
    // The error_code overload reports failure without throwing, which a destructor needs; a file
    // that was never created is no error either.
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
  }
};

}  // namespace

std::string export_summary_json(const ExportSummary& s) {
  std::string out = "{\"path\":" + json_text(s.path);
  out += fmt::format(",\"reminders\":{},\"notes\":{},\"attachments\":{},\"missing\":[", s.reminders, s.notes,
                     s.attachments);
  for (std::size_t i = 0; i < s.missing.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(s.missing[i], out);
  }
  // In a fmt pattern "{}" takes the count and "}}" prints one brace, so this closes both the array
  // and the object.
  out += fmt::format("],\"otps\":{}}}", s.otps);
  return out;
}

std::expected<ExportSummary, std::string> export_all(AppHandle& app, std::string_view raw_path, bool with_otp) {
  std::string trimmed(trim_unicode_space(raw_path));
  fs::path target(trimmed);
  // "/home/a/" has no file name and "a.zip" is not absolute, so both end here, before anything is
  // fetched or written.
  if (!target.is_absolute() || !target.has_filename() || !is_path_allowed(raw_path))
    return std::unexpected(std::string(kChooseTarget));

  // Attachment files that are known but not here are fetched one after the other while sync is online; a file
  // that cannot be brought stays missing and the package lists it.
  auto missing = app.state.db.with([&](Database& db) { return missing_attachment_rows(db, app.state.data_folder); });
  if (!missing) return std::unexpected(missing.error());
  if (!missing->empty() && sync_online(app)) {
    // Remembers whether at least one fetch succeeded, so that the data-changed event goes out once
    // after the loop, not once per file.
    bool fetched_any = false;
    for (std::size_t i = 0; i < missing->size(); ++i) {
      emit_export_progress(app, "download", i, missing->size());
      auto& [uid, file] = (*missing)[i];
      if (fetch_attachment_on_demand(app, uid, file)) fetched_any = true;
    }
    if (fetched_any) emit_data_changed(app);
  }

  auto temp = private_temp_folder();
  if (!temp) return std::unexpected(fmt::format("复制数据库没成功：{}", temp.error()));
  // The guard exists before the copy is made, so a copy that fails halfway is removed too. The
  // random id keeps two exports from sharing a file.
  RemoveOnExit copy{*temp / fmt::format("quibra-export-{}.db", new_uuid_v4_hex())};
  auto copied = app.state.db.with([&](Database& db) { return take_database_copy(db, copy.path); });
  if (!copied) return std::unexpected(fmt::format("复制数据库没成功：{}", copied.error()));

  // Read once, so the manifest and the zip entries carry the same time however long packing takes.
  LocalDateTime exported_at = local_now();
  auto cleaned = clean_export_copy(copy.path, with_otp);
  if (!cleaned) return std::unexpected(cleaned.error());

  fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (auto made = create_private_folder(parent); !made)
    return std::unexpected(fmt::format("建不了文件夹 {}：{}", parent.string(), made.error()));
  // The partial file sits beside the target because a rename cannot cross file systems.
  RemoveOnExit part{parent / (target.filename().string() + ".part")};
  {
    // Opening the file here finds an unwritable place before packing starts. O_TRUNC empties a
    // leftover of the same name, and mode 0600 limits a newly created file to its owner.
    int fd = ::open(part.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(fmt::format("写不进 {}：{}。换个位置试试", parent.string(), system_error_text(errno)));
    ::close(fd);
  }

  PackageInput input;
  input.data_folder = app.state.data_folder;
  input.exported_at = exported_at;
  input.version = std::string(identity().version);
  input.settings = std::move(cleaned->settings);
  input.reminders = std::move(cleaned->reminders);
  input.notes = std::move(cleaned->notes);
  input.attachments = std::move(cleaned->attachments);
  input.devices = std::move(cleaned->devices);
  input.otps = std::move(cleaned->otps);
  input.database = copy.path;
  auto written = write_export_zip(app, part.path, input);
  if (!written) return std::unexpected(written.error());
  // The bytes must reach the disk before the rename; otherwise a crash could leave the target's
  // name on incomplete data.
  if (auto flushed = fsync_path(part.path, O_RDONLY); !flushed)
    return std::unexpected(fmt::format("写不进导出包：{}", flushed.error()));

  std::error_code ec;
  fs::rename(part.path, target, ec);
  if (ec)
    return std::unexpected(
        fmt::format("存不成 {}：{}。可能是同名的文件正开着，关掉再试", target.string(), system_error_text(ec)));
  // Cleared after the rename has succeeded, so a failed rename still has its partial file removed.
  part.path.clear();

  ExportSummary summary;
  summary.path = trimmed;
  // These counts come from input because the vectors in cleaned were moved from above.
  summary.reminders = input.reminders.size();
  summary.notes = input.notes.size();
  // Taken from the writer, since files that could not be opened are not counted as packed.
  summary.attachments = written->attachments;
  summary.missing = std::move(written->missing);
  summary.otps = input.otps.size();
  return summary;
}

void register_export_commands(Dispatcher& dispatcher, Dialogs& dialogs) {
  dispatcher.add("export_all", [](Invocation& inv) -> Answer {
    // An absent withOtp counts as false, so the plain-text secrets are packed on explicit request
    // alone.
    auto summary = export_all(inv.app, inv.args.text("path"), inv.args.opt_boolean("withOtp").value_or(false));
    if (!summary) return std::unexpected(summary.error());
    return export_summary_json(*summary);
  });
  dispatcher.add("export_default", [](Invocation&) -> Answer {
    auto path = export_default_path();
    if (!path) return std::unexpected(path.error());
    return json_text(path->string());
  });
  dispatcher.add("export_pick", [&dialogs](Invocation& inv) -> Answer {
    auto path = pick_export_path(dialogs, inv.args.text("path"));
    // A picker that returns no path answers JSON null, which the caller can tell from an error.
    return path ? json_text(path->string()) : "null";
  });
  dispatcher.add("restore_pick", [&dialogs](Invocation&) -> Answer {
    auto path = pick_package(dialogs);
    return path ? json_text(path->string()) : "null";
  });
}

}  // namespace quibra
