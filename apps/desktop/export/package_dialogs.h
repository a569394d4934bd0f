// The file dialogs of packages and 2FA backups, and the names they suggest: the export package is saved under
// "<Documents>/趣布导出/趣布导出_<%Y-%m-%d_%H%M>.zip" (or a free " (n)" variant), a package to restore and a 2FA
// backup are chosen from there. A desktop without a Documents folder (no user folders set up) uses the home folder
// in its place, so that every dialog still opens. Every path these answer joins the path allow-list, since the
// commands that then read or write the file accept only allowed paths (the 2FA backup's caller allows its own).
//
// Thread-safety: any thread; the dialogs block their thread until the user answers, so callers run them from a
// task, never while holding a lock.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quibra {

class Dialogs;

// The suggested export path (see above), allowed. Fails only when neither the Documents folder nor the home folder
// is there.
std::expected<std::filesystem::path, std::string> export_default_path();

// The save dialog for a package, starting in the nearest existing folder of the suggestion with its file name;
// the answer gets ".zip" unless it ends in ".zip" (any case). Nothing when cancelled.
std::optional<std::filesystem::path> pick_export_path(Dialogs& dialogs, std::string_view suggestion);

// The open dialog for a package to restore, starting in the package folder or the nearest existing folder above it.
// Nothing when cancelled.
std::optional<std::filesystem::path> pick_package(Dialogs& dialogs);

// The 2FA backup's save dialog ("趣布2FA备份_<%Y%m%d>.qb2fa" suggested) or open dialog, both starting in the package
// folder, else Documents (or the home folder in its place). Nothing when cancelled, or when neither Documents nor
// the home folder is there (then no dialog is shown). The path is not allowed here and a missing extension is not
// added.
std::optional<std::filesystem::path> otp_backup_dialog(Dialogs& dialogs, bool save);

}  // namespace quibra
