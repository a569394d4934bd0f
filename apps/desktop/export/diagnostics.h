// The diagnostics package: what the user can hand to a stranger when asking for help. `collect_diag_files`
// writes four text files (the computer and the program, the settings without secrets, the sync state without
// its server or folder, the counts of stored rows) and a copy of the log files into the diagnostics folder, each
// with the user's name taken out of profile paths; `export_diag_zip` packs that folder into a zip on the Desktop.
// No note or reminder text, AI key, sync password, pairing line, server address or sync folder goes in.
//
// Thread-safety: both run on one thread (a task) and take the settings lock and the database lock briefly, one
// at a time. Two overlapping calls would share the one diagnostics folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app.h"

namespace quibra {

// The diagnostics folder: "quibra-diag" in this user's private temporary folder (0700).
std::expected<std::filesystem::path, std::string> diag_temp_dir();

// One file or folder of the package as the settings page lists it.
struct DiagItem {
  std::string name;
  std::string desc;
  std::string path;
};
std::string diag_items_json(const std::vector<DiagItem>& items);

// Rebuilds the diagnostics folder from scratch and lists its five items.
std::expected<std::vector<DiagItem>, std::string> collect_diag_files(AppHandle& app);

// Packs the diagnostics folder (collected first when it is missing) into "<Desktop>/趣布诊断_<%Y-%m-%d_%H%M>.zip"
// (or its free " (n)" variant), removes the folder and gives the zip's path.
std::expected<std::filesystem::path, std::string> export_diag_zip(AppHandle& app);

}  // namespace quibra
