/*
 * Keeps the desktop entry that starts the program at login in line with the user's choice. The
 * running program's path becomes a quoted command, which is compared with the one in the existing
 * entry to decide whether to leave, replace or remove it. Quoting and its reversal must stay
 * matched, since the path read back tells whether another copy still exists.
 */
#include "platform/autostart.h"

#include <cstdlib>
#include <system_error>

#include "platform/files.h"

namespace quibra {

namespace fs = std::filesystem;

namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The command is inserted as it stands, so it must already be quoted.
std::string entry_text(std::string_view command) {
  std::string text = "[Desktop Entry]\nType=Application\nName=趣布\nComment=趣布在登录时启动\nExec=";
  text += command;
  text += "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

}  // namespace

fs::path autostart_entry_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored in favour of the home folder.
  if (config && *config == '/') return fs::path(config) / "autostart" / "quibra.desktop";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : ".") / ".config" / "autostart" / "quibra.desktop";
}

std::string autostart_command(const fs::path& exe) {
  std::string out = "\"";
  for (char c : exe.string()) {
    // These characters keep a special meaning inside double quotes: /opt/a$b/q is written as
    // "/opt/a\$b/q".
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  out += "\" --autostart";
  return out;
}

// A quoted path ends at the first unescaped quote and loses its backslashes. An unquoted one ends
// at the first " --", so spaces within it survive.
std::string program_of_command(std::string_view command) {
  if (command.starts_with('"')) {
    std::string path;
    for (std::size_t i = 1; i < command.size(); ++i) {
      char c = command[i];
      if (c == '"') break;
      if (c == '\\' && i + 1 < command.size()) c = command[++i];
      path += c;
    }
    return path;
  }
  auto cut = command.find(" --");
  return std::string(trim_blanks(command.substr(0, cut)));
}

// Only the [Desktop Entry] group counts, so an Exec line under another group is passed over. The
// first match is returned.
std::optional<std::string> read_autostart_command(const fs::path& entry) {
  auto text = read_file(entry);
  if (!text) return std::nullopt;
  bool in_entry = false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = trim_blanks(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.starts_with('[')) {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (in_entry && line.starts_with("Exec=")) return std::string(line.substr(5));
  }
  return std::nullopt;
}

AutostartTarget current_autostart_target() {
  AutostartTarget target;
  target.entry = autostart_entry_path();
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  // The empty exe left here makes apply_autostart do nothing.
  if (ec) return target;
  target.exe = exe;
  // A file named "uninstall" beside the program marks an installed copy, which may take over an
  // entry from another copy.
  target.installed = fs::exists(exe.parent_path() / "uninstall", ec);
  return target;
}

void apply_autostart(const AutostartTarget& target, bool on) {
  if (target.exe.empty()) return;
  const std::string command = autostart_command(target.exe);
  std::error_code ec;
  // Switching on leaves an identical entry untouched, and a copy that is not installed yields to
  // another program that still exists. Otherwise the old entry is removed, and when switching off
  // this happens whichever program it names.
  if (auto existing = read_autostart_command(target.entry)) {
    if (on && *existing == command) return;
    if (on && !target.installed) {
      std::string other = program_of_command(*existing);
      if (!other.empty() && fs::exists(other, ec)) return;  // another copy's start, still there: leave it
    }
    fs::remove(target.entry, ec);
  } else if (!on) {
    fs::remove(target.entry, ec);  // an entry without a readable Exec line goes too
  }
  if (!on) return;
  fs::create_directories(target.entry.parent_path(), ec);
  (void)write_file_atomic(target.entry, entry_text(command), 0600);
}

}  // namespace quibra
