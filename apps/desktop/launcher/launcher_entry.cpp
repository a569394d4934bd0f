/*
 * Writes the app index's records as JSON text by hand, which fixes the order of the keys, and
 * sorts out junk entries and system tools by plain text comparison. Strings go through the shared
 * JSON escaping; numbers and booleans are formatted directly. Nothing here keeps state.
 */
#include "launcher/launcher_entry.h"

#include <array>

#include <fmt/format.h>

#include "text/json_text.h"
#include "text/unicode_lower.h"

namespace quibra {

namespace {

// Searched for anywhere in the lower-cased name, so Latin words added here must be lower-case or
// they can never match. Substrings count: "Helper" is marked because it contains "help".
constexpr std::array<std::string_view, 16> kJunkNames = {
    "uninstall", "卸载", "readme", "read me", "说明书", "帮助", "help", "manual", "documentation", "website", "官网",
    "官方网站", "license", "许可协议", "release notes", "更新日志"};
constexpr std::array<std::string_view, 9> kJunkEndings = {".chm", ".pdf", ".txt", ".htm", ".html",
                                                          ".url", ".rtf", ".md",  ".hlp"};

void append_texts(const std::vector<std::string>& list, std::string& out) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(list[i], out);
  }
  out.push_back(']');
}

const char* boolean(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string entries_json(const std::vector<LauncherEntry>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const LauncherEntry& e = entries[i];
    if (i) out.push_back(',');
    out += "{\"id\":";
    append_json_string(e.id, out);
    out += ",\"name\":";
    append_json_string(e.name, out);
    out += ",\"kind\":";
    append_json_string(e.kind, out);
    out += ",\"path\":";
    append_json_string(e.path, out);
    // One inner list per segment of the name, holding its alternative readings: "QQ音乐" is written
    // as [["qq"],["yin"],["le","yue"]].
    out += ",\"pys\":[";
    for (std::size_t s = 0; s < e.pys.size(); ++s) {
      if (s) out.push_back(',');
      append_texts(e.pys[s], out);
    }
    out += "],\"icon\":";
    append_json_string(e.icon, out);
    // In a format string "}}" stands for one literal brace, so the last three braces are the end
    // of a placeholder and the brace that closes the object.
    out += fmt::format(",\"junk\":{},\"missing\":{},\"runs\":{},\"system\":{}}}", boolean(e.junk),
                       boolean(e.missing), e.runs, boolean(e.system));
  }
  out.push_back(']');
  return out;
}

std::string reports_json(const std::vector<DirReport>& reports) {
  std::string out = "[";
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const DirReport& r = reports[i];
    if (i) out.push_back(',');
    out += "{\"dir\":";
    append_json_string(r.dir, out);
    out += fmt::format(",\"found\":{},\"got\":", boolean(r.found));
    append_texts(r.got, out);
    out += ",\"skipped\":";
    append_texts(r.skipped, out);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

std::string_view id_tail(std::string_view id) {
  const std::size_t colon = id.find(':');
  return colon == std::string_view::npos ? std::string_view() : id.substr(colon + 1);
}

bool is_system_tool(const std::vector<std::string>& categories) {
  for (const std::string& category : categories)
    if (category == "System" || category == "Settings") return true;
  return false;
}

bool is_junk(std::string_view name, std::string_view target) {
  const std::string n = lower_unicode(name);
  for (std::string_view word : kJunkNames)
    if (n.find(word) != std::string::npos) return true;
  // The target is tested even when the name looks ordinary: "/docs/Guide.PDF" is lower-cased, ends
  // with ".pdf" and is junk.
  const std::string t = lower_unicode(target);
  for (std::string_view ending : kJunkEndings)
    if (t.ends_with(ending)) return true;
  return t.size() >= 4 && t.starts_with("http");
}

}  // namespace quibra
