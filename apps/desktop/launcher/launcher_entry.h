// The app index's records as the pages receive them: one `LauncherEntry` per program, shortcut, folder or web
// address the launcher offers, and one `DirReport` per scan folder; and the name test that marks junk entries.
//
// Thread-safety: plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quibra {

// One entry of the app index. Kinds and ids:
//   "app"    an application of the desktop's menus (a .desktop entry)   "app:" + its desktop file id
//   "store"  a flatpak or snap application                             "app:" + its desktop file id
//   "desk"   a launcher or program on the desktop                      "desk:" + the file's full path
//   "folder" a desktop link to a folder                                "desk:" + the file's full path
//            a custom item whose target is a folder                    "path:" + the target
//   "scan"   a program or launcher found in a scan folder              "dir:" + the file's full path
//   "link"   a custom item whose target is a web address               "url:" + the target
//   "file"   any other custom item                                     "path:" + the target
struct LauncherEntry {
  std::string id;    // also the key of the launch statistics and of the cached icon
  std::string name;  // shown to the user
  std::string kind;
  std::string path;  // what the entry stands for: a program, a folder, a document, a web address; may be empty
  std::vector<std::vector<std::string>> pys;  // match keys of `name` (pinyin_keys)
  std::string icon;                           // a PNG data URL, or empty
  bool junk = false;     // looks like an uninstaller, a manual or a web page: ranked low by the pages
  bool missing = false;  // a custom item whose target no longer exists
  std::uint32_t runs = 0;  // how often the desktop recorded it as started; 0 when unknown
  // An application whose desktop entry files it under the menus' "System" or "Settings" category: the desktop's
  // own tools, which the pages list after the programs a user starts by choice. False for every other kind.
  bool system = false;
  bool operator==(const LauncherEntry&) const = default;
};

// What one scan folder yielded in the last rebuild.
struct DirReport {
  std::string dir;  // exactly as written in the settings
  bool found = false;  // the folder exists and is a folder
  std::vector<std::string> got;      // names of the programs found, in the order found
  std::vector<std::string> skipped;  // file names left out by the name filters
  bool operator==(const DirReport&) const = default;
};

// JSON arrays with the keys in the order the pages read them.
std::string entries_json(const std::vector<LauncherEntry>& entries);
std::string reports_json(const std::vector<DirReport>& reports);

// The part of an id after its first ':' (empty when there is none).
std::string_view id_tail(std::string_view id);

// Whether a desktop entry's categories make it one of the desktop's own tools ("System" or "Settings").
bool is_system_tool(const std::vector<std::string>& categories);

// Whether an entry named `name` standing for `target` looks like an uninstaller, a manual, a licence, a web page
// or release notes (lower-cased name and target compared with fixed word lists).
bool is_junk(std::string_view name, std::string_view target);

}  // namespace quibra
