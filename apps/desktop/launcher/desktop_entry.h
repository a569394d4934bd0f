// Desktop entries (the freedesktop ".desktop" files): reading one file's
// [Desktop Entry] group, the rules that decide whether the desktop shows it, and its Exec line turned into an
// argument vector.
//
// Thread-safety: pure functions and file reads; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibra {

// The keys of a [Desktop Entry] group that the launcher uses. Texts are unescaped (\s \n \t \r \\); localised
// keys hold the best form: [zh_CN], then [zh], then the plain key.
struct DesktopEntry {
  std::string type;   // "Application", "Link", "Directory", …
  std::string name;
  std::string exec;   // the Exec line as written (its quoting and field codes still in place)
  std::string try_exec;
  std::string path;   // the working folder; empty: none given
  std::string icon;   // a theme icon name or an absolute file path
  std::string url;    // Type=Link only
  bool terminal = false;
  bool no_display = false;
  bool hidden = false;
  std::vector<std::string> only_show_in;
  std::vector<std::string> not_show_in;
  std::vector<std::string> categories;  // the menu categories ("Network", "System", "Settings", …)
  // Set for an application exported by flatpak (X-Flatpak) or snap (X-SnapInstanceName, X-Snap-*).
  bool packaged = false;
};

// Reads the [Desktop Entry] group of `file`. Fails with a Chinese sentence when the file cannot be read or has no
// such group.
std::expected<DesktopEntry, std::string> read_desktop_entry(const std::filesystem::path& file);
std::expected<DesktopEntry, std::string> parse_desktop_entry(std::string_view text);

// Whether a menu shows the entry on the desktop named by XDG_CURRENT_DESKTOP (`desktops`, ":"-separated):
// an Application or Link, not Hidden, not NoDisplay, allowed by OnlyShowIn / NotShowIn, and, for an
// Application, its TryExec program (when given) exists.
bool entry_is_shown(const DesktopEntry& entry, std::string_view desktops);

// The local path of a "file://" address (host empty or "localhost"), percent-decoded: "file:///a/My%20Docs" is
// "/a/My Docs". Nothing for another scheme or host, a broken escape or an encoded NUL.
std::optional<std::string> file_url_path(std::string_view url);

// A regular file this user may execute.
bool is_executable_file(const std::string& path);

// The name ends in ".desktop", in any letter case.
bool is_desktop_file_name(std::string_view name);

// The absolute path of a program: `name` itself when it holds a "/" and is an executable file, else the first
// executable file of that name in the folders of PATH. Nothing when there is none.
std::optional<std::string> find_program(std::string_view name);

// What the field codes of an Exec line stand for when the entry is started without files.
struct ExecFields {
  std::string icon;  // %i gives "--icon" and this, when not empty
  std::string name;  // %c
  std::string file;  // %k: the entry's own file
};

// The argument vector of an Exec line: arguments split at unquoted white space; double quotes group (inside
// them "\" escapes '"', '`', '$' and '\'), single quotes group literally; the field codes %f %F %u %U (no files
// are passed) and the deprecated ones are dropped, %i %c %k expand, "%%" is '%'. Fails with "启动命令写得不对"
// for an open quote or an empty line.
std::expected<std::vector<std::string>, std::string> parse_exec(std::string_view exec, const ExecFields& fields = {});

// One argument written so that parse_exec gives it back unchanged: as it is when it holds only letters, digits
// and "-_./=:,+@", else between double quotes (where field codes are not read) with '"', '`', '$' and '\'
// escaped.
std::string quote_exec_arg(std::string_view arg);

// The desktop file id of `file` found below the applications folder `root`: its relative path with "/" turned
// into "-" ("kde/konsole.desktop" → "kde-konsole.desktop").
std::string desktop_file_id(const std::filesystem::path& root, const std::filesystem::path& file);

}  // namespace quibra
