/*
 * Reads the text of a ".desktop" file into a DesktopEntry, decides whether a menu would show it,
 * and splits its Exec line into arguments. Escapes are undone in two layers: parse_desktop_entry
 * undoes the string escapes of a value, and parse_exec later undoes the quoting of the Exec text
 * that this leaves. The order matters, because the first layer must pass on the backslashes the
 * second one reads. Nothing is kept between calls; PATH is read afresh by find_program, which
 * entry_is_shown also uses for TryExec.
 */
#include "launcher/desktop_entry.h"

#include <unistd.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/files.h"
#include "text/percent.h"

namespace quibra {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBadExec = "启动命令写得不对";

// '\r' counts as blank so that a file with CRLF line ends reads the same: the group header is
// compared whole and would not match with a '\r' left on it.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A value's string escapes undone. With `list`, "\;" stays as it is for the list splitter.
std::string unescape(std::string_view value, bool list = false) {
  // An unknown escape keeps its backslash, and so does a backslash that ends the value. Exec
  // relies on this: both \$ and \\$ in the file come out as \$, which parse_exec then reads as a
  // plain $ inside double quotes.
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out.push_back(value[i]);
      continue;
    }
    const char next = value[++i];
    switch (next) {
      case 's': out.push_back(' '); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      case ';':
        // The backslash goes back in so that split_list can tell a literal ";" from a separator:
        // "a\;b;c" becomes the items "a;b" and "c".
        if (list) out.push_back('\\');
        out.push_back(';');
        break;
      default: out.push_back('\\'); out.push_back(next);
    }
  }
  return out;
}

std::vector<std::string> split_list(std::string_view value) {
  std::vector<std::string> items;
  std::string current;
  const std::string text = unescape(value, true);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == ';') {
      current.push_back(';');
      ++i;
    } else if (text[i] == ';') {
      items.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(text[i]);
    }
  }
  // A closing ";" adds no empty item, so "GNOME;KDE;" and "GNOME;KDE" both give two. An empty item
  // between two separators is kept.
  if (!current.empty()) items.push_back(std::move(current));
  return items;
}

// Letter case counts: every other text, "True" and "yes" included, reads as false.
bool is_true(std::string_view value) { return value == "true" || value == "1"; }

// Rank of a localised key's locale for the names the user reads: [zh_CN] before [zh] before none.
int locale_rank(std::string_view locale) {
  // The plain key ranks above 0, the rank of foreign locales. As the best rank starts at 0 and
  // must be exceeded, a name in another language is never taken.
  if (locale.empty()) return 1;
  if (locale == "zh_CN" || locale.starts_with("zh_CN.") || locale.starts_with("zh_CN@")) return 3;
  if (locale == "zh") return 2;
  return 0;
}

}  // namespace

// One walk over the lines, in which only keys inside [Desktop Entry] count. When a key other than
// Name or Icon is repeated, the last one wins.
std::expected<DesktopEntry, std::string> parse_desktop_entry(std::string_view text) {
  DesktopEntry entry;
  bool in_group = false;
  bool seen_group = false;
  int name_rank = 0;
  int icon_rank = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = trim_ascii(text.substr(0, end));
    // The last line may lack its '\n'; then the whole rest is removed, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other header switches reading off again. Without that, the Name and Exec of a
      // following [Desktop Action …] group would replace those of the entry itself.
      in_group = line == "[Desktop Entry]";
      seen_group = seen_group || in_group;
      continue;
    }
    if (!in_group) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim_ascii(line.substr(0, eq));
    // Only the first '=' separates, so "Exec=env A=1 app" keeps "env A=1 app" as its value.
    const std::string_view value = trim_ascii(line.substr(eq + 1));
    std::string_view locale;
    if (const std::size_t open = key.find('['); open != std::string_view::npos && key.ends_with(']')) {
      // For "Name[zh_CN]", 11 characters with '[' at 4, this takes 11 - 4 - 2 = 5 characters from
      // 5 on: "zh_CN".
      locale = key.substr(open + 1, key.size() - open - 2);
      key = key.substr(0, open);
    }
    if (key == "Name" || key == "Icon") {
      const int rank = locale_rank(locale);
      int& best = key == "Name" ? name_rank : icon_rank;
      // Comparing ranks makes the order of the lines in the file irrelevant; of two lines with
      // equal rank the first stays.
      if (rank > best) {
        best = rank;
        (key == "Name" ? entry.name : entry.icon) = unescape(value);
      }
      continue;
    }
    // A localised form of any other key is dropped, since it would otherwise overwrite the plain
    // value.
    if (!locale.empty()) continue;
    if (key == "Type") entry.type = unescape(value);
    else if (key == "Exec") entry.exec = unescape(value);
    else if (key == "TryExec") entry.try_exec = unescape(value);
    else if (key == "Path") entry.path = unescape(value);
    else if (key == "URL") entry.url = unescape(value);
    else if (key == "Terminal") entry.terminal = is_true(value);
    else if (key == "NoDisplay") entry.no_display = is_true(value);
    else if (key == "Hidden") entry.hidden = is_true(value);
    else if (key == "OnlyShowIn") entry.only_show_in = split_list(value);
    else if (key == "NotShowIn") entry.not_show_in = split_list(value);
    else if (key == "Categories") entry.categories = split_list(value);
    else if (key == "X-Flatpak" || key == "X-SnapInstanceName" || key.starts_with("X-Snap")) entry.packaged = true;
  }
  if (!seen_group) return std::unexpected(std::string("这不是一个启动器文件"));
  return entry;
}

std::expected<DesktopEntry, std::string> read_desktop_entry(const fs::path& file) {
  auto text = read_file(file);
  if (!text) return std::unexpected(std::string("读不了这个启动器文件"));
  return parse_desktop_entry(*text);
}

std::optional<std::string> file_url_path(std::string_view url) {
  constexpr std::string_view kScheme = "file://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  if (url.starts_with("localhost/")) url.remove_prefix(std::string_view("localhost").size());
  if (!url.starts_with('/')) return std::nullopt;
  return percent_decode(url);
}

bool entry_is_shown(const DesktopEntry& entry, std::string_view desktops) {
  if (entry.type != "Application" && entry.type != "Link") return false;
  if (entry.hidden || entry.no_display) return false;
  std::vector<std::string> current;
  while (!desktops.empty()) {
    const std::size_t colon = desktops.find(':');
    // "ubuntu:GNOME" gives two names, and a match with either is enough. Empty parts are left out.
    if (colon != 0) current.emplace_back(desktops.substr(0, colon));
    if (colon == std::string_view::npos) break;
    desktops.remove_prefix(colon + 1);
  }
  auto names_current = [&](const std::vector<std::string>& list) {
    for (const auto& name : list)
      for (const auto& c : current)
        if (name == c) return true;
    return false;
  };
  // With no current desktop known, a non-empty OnlyShowIn hides the entry. NotShowIn is tested on
  // its own and hides the entry even when OnlyShowIn allowed it.
  if (!entry.only_show_in.empty() && !names_current(entry.only_show_in)) return false;
  if (names_current(entry.not_show_in)) return false;
  // This is the one test that goes to the disk; standing last, it spares entries already ruled out
  // the search through PATH.
  if (entry.type == "Application" && !entry.try_exec.empty() && !find_program(entry.try_exec)) return false;
  return true;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a program counts. The regular-file test is needed because
  // X_OK also succeeds for folders that may be entered.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool is_desktop_file_name(std::string_view name) {
  constexpr std::string_view kEnding = ".desktop";
  if (name.size() < kEnding.size()) return false;
  const std::string_view end = name.substr(name.size() - kEnding.size());
  // Setting bit 0x20 turns 'D' (0x44) into 'd' (0x64) and leaves '.' (0x2E) as it is.
  for (std::size_t i = 0; i < end.size(); ++i)
    if (static_cast<char>(end[i] | 0x20) != kEnding[i]) return false;
  return true;
}

std::optional<std::string> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // A name with "/" skips PATH and is returned as written.
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (is_executable_file(path)) return path;
    return std::nullopt;
  }
  const char* path_var = std::getenv("PATH");
  // The fallback serves only an unset PATH; one that is set but empty finds nothing.
  std::string_view folders = path_var ? path_var : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = folders.find(':');
    std::string_view folder = folders.substr(0, colon);
    if (!folder.empty()) {
      std::string candidate = std::string(folder) + "/" + std::string(name);
      if (is_executable_file(candidate)) return candidate;
    }
    // This must come before the step below: npos + 1 is 0, so nothing would be removed and the
    // loop would never end.
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Reads character by character, and only unquoted white space ends an argument, so adjoining
// pieces join: a"b c"d is the one argument "ab cd". Values put in for field codes are not split
// again, so a name with spaces stays one argument.
std::expected<std::vector<std::string>, std::string> parse_exec(std::string_view exec, const ExecFields& fields) {
  std::vector<std::string> args;
  std::string current;
  bool in_arg = false;       // something of the current argument was read (also an empty pair of quotes)
  bool only_codes = true;    // the current argument held nothing but field codes so far
  bool expanded = false;     // a field code of the current argument gave a value
  auto finish = [&] {
    // An argument made only of codes without a value disappears: "app %U" gives just "app". A pair
    // of quotes clears `only_codes`, so app "" keeps its empty second argument.
    if (in_arg && !(only_codes && current.empty() && !expanded)) args.push_back(std::move(current));
    current.clear();
    in_arg = false;
    only_codes = true;
    expanded = false;
  };
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      finish();
      continue;
    }
    in_arg = true;
    if (c == '"') {
      only_codes = false;
      for (++i;; ++i) {
        if (i >= exec.size()) return std::unexpected(std::string(kBadExec));
        if (exec[i] == '"') break;
        // Before any other character the backslash stays in the text. '%' gets no special
        // treatment between quotes.
        if (exec[i] == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos)
          ++i;
        current.push_back(exec[i]);
      }
    } else if (c == '\'') {
      only_codes = false;
      const std::size_t close = exec.find('\'', i + 1);
      if (close == std::string_view::npos) return std::unexpected(std::string(kBadExec));
      current.append(exec.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '\\' && i + 1 < exec.size()) {
      only_codes = false;
      current.push_back(exec[++i]);
    } else if (c == '%' && i + 1 < exec.size()) {
      const char code = exec[++i];
      switch (code) {
        case '%': current.push_back('%'); only_codes = false; break;
        case 'i':
          // Without an icon the code adds nothing, and an argument holding only %i is dropped by
          // finish.
          if (!fields.icon.empty()) {
            // "--icon" and the icon are two arguments of their own.
            if (!current.empty()) args.push_back(std::move(current));
            current.clear();
            args.push_back("--icon");
            current = fields.icon;
            expanded = true;
          }
          break;
        case 'c': current += fields.name; expanded = true; break;
        case 'k': current += fields.file; expanded = true; break;
        default: break;  // %f %F %u %U and the deprecated codes: no files are passed
      }
    } else {
      only_codes = false;
      current.push_back(c);
    }
  }
  finish();
  // Also reached by a line of nothing but dropped codes; callers thus get at least one argument on
  // success.
  if (args.empty()) return std::unexpected(std::string(kBadExec));
  return args;
}

std::string quote_exec_arg(std::string_view arg) {
  // An empty argument must be written as a pair of quotes, or parse_exec would see nothing there.
  bool plain = !arg.empty();
  for (char c : arg) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("-_./=:,+@").find(c) != std::string_view::npos;
    if (!ok) plain = false;
  }
  if (plain) return std::string(arg);
  std::string out = "\"";
  for (char c : arg) {
    // These must stay the same four characters that parse_exec unescapes between double quotes.
    // '%' needs no escape but does force the quotes, so 50% becomes "50%".
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string desktop_file_id(const fs::path& root, const fs::path& file) {
  // Works on the text of the paths alone, without the disk, so `file` must be spelled with the
  // same beginning as `root`.
  std::string id = file.lexically_relative(root).string();
  for (char& c : id)
    if (c == '/') c = '-';
  return id;
}

}  // namespace quibra
