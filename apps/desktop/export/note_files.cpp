/*
 * Turns notes into Markdown files with safe, unique names and links that work inside the package.
 * note_entries drives the rest: for each note it resolves the folder path, picks a title, numbers
 * repeats and builds the text. Folder names and titles go through safe_entry_name, so each becomes
 * exactly one path segment; the link depth relies on that. Front matter keeps the raw names and
 * quotes them for YAML instead.
 */
#include "export/note_files.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "export/reminder_list.h"
#include "text/json_text.h"
#include "text/unicode_text.h"

namespace quibra {
namespace {

// Covers the C0 range, DEL and the C1 range.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Works on its own copy, so upper-casing does not touch the caller's text. COM1 to COM9 and LPT1
// to LPT9 match; COM0 and COM10 do not.
bool is_device_stem(std::string stem) {
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9')
    return true;
  return false;
}

std::string_view trim_end(std::string_view text) {
  std::string_view trimmed = trim_unicode_space(text);
  // Returns early because the pointer arithmetic below needs a view that lies inside text.
  if (trimmed.empty()) return {};
  // Leading space is kept, since indentation has meaning in Markdown. For "  a  " the trimmed view
  // starts at 2 and has length 1, so the first 3 bytes remain.
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

bool reads_as_number(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view body = lower;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  if (body == "inf" || body == "infinity" || body == "nan") return true;
  // Accepts forms such as "12", "1.", ".5" and "1e-3", but not "1.2.3". It is static so that the
  // pattern is compiled once.
  static const std::regex number(R"((\d+\.?\d*|\.\d+)(e[+-]?\d+)?)");
  return std::regex_match(body.begin(), body.end(), number);
}

bool is_link_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::vector<std::string> category_path(const std::vector<TagDef>& folders, std::string_view id) {
  auto find = [&](std::string_view wanted) {
    return std::find_if(folders.begin(), folders.end(), [&](const TagDef& t) { return t.id == wanted; });
  };
  auto it = find(id);
  if (it == folders.end()) return {};
  std::vector<std::string> names = {it->name};
  // The limit keeps the nearest levels: for A/B/C/D, asking for D gives B, C, D. It also ends the
  // walk if parents form a loop.
  while (names.size() < 3 && it->parent) {
    it = find(*it->parent);
    // An unknown parent ends the walk, and the names found so far are kept.
    if (it == folders.end()) break;
    names.insert(names.begin(), it->name);
  }
  return names;
}

std::string safe_entry_name(std::string_view text) {
  std::string replaced;
  for (std::string_view rest = text; !rest.empty();) {
    auto cp = decode_utf8(rest);
    std::string_view bytes = rest.substr(0, cp.size);
    rest.remove_prefix(cp.size);
    // The range test comes first because the cast keeps just the low byte: U+013A would otherwise
    // turn into 0x3A, a colon.
    bool forbidden = cp.value < 0x80 && std::string_view("\\/:*?\"<>|").find(static_cast<char>(cp.value)) !=
                                            std::string_view::npos;
    // Bytes that do not decode are copied as they are.
    if (cp.value != kInvalidCodePoint && (is_control(cp.value) || forbidden))
      replaced += ' ';
    else
      replaced += bytes;
  }
  // White space runs become single spaces, ends trimmed.
  std::string spaced;
  // A space is written when the next visible character arrives, and not before the first one, so
  // both ends come out trimmed. "a: b" becomes "a  b" above and "a b" here.
  bool pending = false;
  for (std::string_view rest = replaced; !rest.empty();) {
    auto cp = decode_utf8(rest);
    std::string_view bytes = rest.substr(0, cp.size);
    rest.remove_prefix(cp.size);
    if (cp.value != kInvalidCodePoint && is_unicode_white_space(cp.value)) {
      pending = true;
      continue;
    }
    if (pending && !spaced.empty()) spaced += ' ';
    pending = false;
    spaced += bytes;
  }
  std::string cut(first_code_points(spaced, 60));
  // Runs after the cut, because cutting at 60 can expose a space or a dot at the new end.
  std::size_t begin = cut.find_first_not_of(". ");
  std::size_t end = cut.find_last_not_of(". ");
  cut = begin == std::string::npos ? "" : cut.substr(begin, end - begin + 1);
  if (cut.empty()) return "无标题";
  // Looks at the part before the first dot, so "con.txt" becomes "_con.txt" just as "con" becomes
  // "_con".
  if (is_device_stem(cut.substr(0, cut.find('.')))) cut.insert(0, "_");
  return cut;
}

std::string note_file_title(const Note& note) {
  if (!trim_unicode_space(note.title).empty()) return safe_entry_name(note.title);
  std::string candidate;
  std::string_view rest = note.body;
  // Goes on while lines yield nothing, such as blank lines, a bare "---" or lines with an
  // attachment link. If the body runs out, the empty candidate gets the fallback title from
  // safe_entry_name.
  while (candidate.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (line.find("](att:") == std::string_view::npos) {
      std::string_view t = trim_unicode_space(line);
      while (!t.empty() && std::string_view("#>-*+ ").find(t.front()) != std::string_view::npos) t.remove_prefix(1);
      // With list marks already stripped, "- [ ] 买牛奶" reaches this point as "[ ] 买牛奶" and ends as
      // "买牛奶".
      if (t.starts_with("[ ]") || t.starts_with("[x]") || t.starts_with("[X]")) t.remove_prefix(3);
      candidate = std::string(trim_unicode_space(t));
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return safe_entry_name(first_code_points(candidate, 15));
}

std::string yaml_quote(std::string_view text) {
  auto quoted = [&] {
    std::string out;
    append_json_string(text, out);
    return out;
  };
  // Also guards the calls to front and back below, which need a non-empty text.
  if (text.empty() || trim_unicode_space(text).size() != text.size()) return quoted();
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(text.front()) != std::string_view::npos) return quoted();
  // In a plain scalar ": " and a final colon would read as a mapping key, and " #" would start a
  // comment.
  if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos ||
      text.back() == ':')
    return quoted();
  if (text.find_first_of("\n\r\t") != std::string_view::npos) return quoted();
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::set<std::string> kWords = {"~", "no", "on", "yes", "off", "true", "false", "null"};
  // Compared in lower case, so "Yes" and "NULL" are quoted as well and stay text.
  if (kWords.contains(lower)) return quoted();
  if (reads_as_number(text)) return quoted();
  return std::string(text);
}

std::string rewrite_att_links(std::string_view body, std::size_t depth, const AttachmentKinds& kinds) {
  std::string up;
  // The extra step leaves the 笔记 folder. A note in 笔记/工作/周报 has depth 2 and needs "../../../" to
  // reach the package root.
  for (std::size_t i = 0; i < depth + 1; ++i) up += "../";
  constexpr std::string_view kMark = "](att:";
  std::string out;
  std::size_t pos = 0;
  std::size_t previous_end = 0;  // where the text looked at for "![" begins
  while (true) {
    std::size_t at = body.find(kMark, pos);
    if (at == std::string_view::npos) break;
    out += body.substr(pos, at + 2 - pos);  // up to and including "]("
    std::size_t start = at + kMark.size();
    std::size_t end = start;
    while (end < body.size() && is_link_char(body[end])) ++end;
    std::string_view token = body.substr(start, end - start);
    // A link is rewritten when a file name of allowed characters runs right up to the closing
    // bracket; anything else gets its "att:" back and stays as it was.
    if (!token.empty() && end < body.size() && body[end] == ')') {
      std::string kind;
      if (auto it = kinds.find(token); it != kinds.end()) kind = it->second;
      else kind = body.substr(previous_end, at - previous_end).find("![") != std::string_view::npos ? "images" : "files";
      out += fmt::format("{}{}/{}/{}", up, "附件", kind, token);
    } else {
      out += "att:";
      out += token;
    }
    // The closing bracket is not consumed; it is copied with the next stretch of text or with the
    // tail.
    pos = end;
    previous_end = end;
  }
  out += body.substr(pos);
  return out;
}

std::string note_file_text(const Note& note, const std::vector<std::string>& folder_names,
                           const Reminder* reminder, std::size_t depth, const AttachmentKinds& kinds) {
  std::vector<std::string> lines = {"---"};
  if (!trim_unicode_space(note.title).empty()) lines.push_back("title: " + yaml_quote(note.title));
  lines.push_back("created: " + note.created_at.substr(0, std::min<std::size_t>(16, note.created_at.size())));
  lines.push_back("updated: " + note.updated_at.substr(0, std::min<std::size_t>(16, note.updated_at.size())));
  // The names are joined before quoting, so the category is one scalar such as 工作/周报, not a list.
  if (!folder_names.empty())
    lines.push_back("category: " + yaml_quote(fmt::format("{}", fmt::join(folder_names, "/"))));
  if (reminder) lines.push_back("reminder: " + yaml_quote(due_text(*reminder) + " " + reminder->title));
  lines.push_back("---");
  std::string body = rewrite_att_links(note.body, depth, kinds);
  return fmt::format("{}\n\n{}\n", fmt::join(lines, "\n"), trim_end(body));
}

std::vector<NoteEntry> note_entries(std::vector<Note> notes, const std::vector<TagDef>& folders,
                                    const std::vector<Reminder>& reminders, const AttachmentKinds& kinds) {
  // Sorts the function's own copy. Numbering by id keeps the suffixes independent of pinning and
  // edit order in the note list.
  std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.id < b.id; });
  std::map<std::string, std::set<std::string>> taken;  // folder path → file titles used in it
  std::vector<NoteEntry> out;
  out.reserve(notes.size());
  for (const auto& note : notes) {
    std::vector<std::string> names = note.tag ? category_path(folders, *note.tag) : std::vector<std::string>{};
    std::string path;
    if (names.empty()) {
      path = "未分类";
    } else {
      std::vector<std::string> safe;
      for (const auto& name : names) safe.push_back(safe_entry_name(name));
      path = fmt::format("{}", fmt::join(safe, "/"));
    }
    std::string title = note_file_title(note);
    // Names are tracked per final path, so equal titles in different folders need no number, while
    // two folders whose safe names coincide share one set.
    auto& used = taken[path];
    std::string file = title;
    // If 周报 and 周报 (2) are taken, another 周报 tries 2, finds it used and becomes 周报 (3).
    for (int n = 2; used.contains(file); ++n) file = fmt::format("{} ({})", title, n);
    used.insert(file);
    // Stays null when the linked reminder is not among those exported, and the front matter then
    // has no reminder line.
    const Reminder* linked = nullptr;
    if (note.reminder_id)
      for (const auto& r : reminders)
        if (r.id == *note.reminder_id) {
          linked = &r;
          break;
        }
    // A note without a known folder lies in 未分类, which is still one level deep.
    std::size_t depth = names.empty() ? 1 : names.size();
    out.push_back({fmt::format("笔记/{}/{}.md", path, file), note_file_text(note, names, linked, depth, kinds)});
  }
  return out;
}

}  // namespace quibra
