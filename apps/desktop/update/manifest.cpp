/*
 * Turns the manifest's JSON into an UpdateInfo and applies the rules that decide whether it can be
 * used. parse_update_info checks presence and types; normalise_update_info then judges the
 * contents and changes the same object in place. check_meta_signature rebuilds the signed text
 * from the fields and clears the optional ones it covers unless the signature holds. Until that
 * has run, `min_version` and `sha256` are just what the manifest claims.
 */
#include "update/manifest.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "text/strict_json.h"
#include "text/unicode_text.h"
#include "update/signature.h"

namespace quibra {
namespace {

using json = nlohmann::json;

std::string trimmed(std::string_view s) { return std::string(trim_unicode_space(s)); }

// Gives at least one part, and keeps empty ones: "" gives one empty part and "1..2" gives "1", "",
// "2". The parts are views into `s`.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  while (true) {
    auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

std::uint64_t version_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
  // The number must fill the whole part: "12a" stops at the "a" and counts as 0, as does a value
  // too large for 64 bits.
  if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return 0;
  return n;
}

}  // namespace

std::expected<UpdateInfo, std::string> parse_update_info(std::string_view text) {
  auto parsed = parse_json_marking_duplicates(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected("the manifest is not an object");
  UpdateInfo info;
  bool has_version = false, has_urls = false, has_size = false, has_signature = false;
  for (const auto& [key, v] : parsed->items()) {
    const bool known = key == "version" || key == "notes" || key == "date" || key == "urls" || key == "size" ||
                       key == "signature" || key == "sha256" || key == "min_version" || key == "meta_signature";
    if (!known) continue;
    // Tested before the types, so that a repetition gets its own message. A too-deep marker needs
    // no test: it is a binary value, which the type checks below refuse.
    if (is_duplicate_marker(v)) return std::unexpected("`" + key + "` given twice");
    auto wrong = [&key](const char* what) { return std::unexpected("`" + key + "` is not " + what); };
    if (key == "urls") {
      if (!v.is_array()) return wrong("a list of texts");
      for (const auto& u : v) {
        if (!u.is_string()) return wrong("a list of texts");
        info.urls.push_back(u.get<std::string>());
      }
      // Records presence only; an empty list passes here and is refused by normalise_update_info.
      has_urls = true;
    } else if (key == "size") {
      // The parser stores a number with a minus sign as signed, so the second test admits -0 but
      // no negative. Fractions, and integers too large for 64 bits, arrive as floating point and
      // are refused.
      if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
        return wrong("an unsigned number");
      info.size = v.get<std::uint64_t>();
      has_size = true;
    } else if (key == "sha256" || key == "min_version" || key == "meta_signature") {
      // For these three members null means absent; for the other texts it is an error.
      if (v.is_null()) continue;
      if (!v.is_string()) return wrong("a text");
      (key == "sha256" ? info.sha256 : key == "min_version" ? info.min_version : info.meta_signature) =
          v.get<std::string>();
    } else {
      if (!v.is_string()) return wrong("a text");
      std::string s = v.get<std::string>();
      if (key == "version") info.version = std::move(s), has_version = true;
      else if (key == "notes") info.notes = std::move(s);
      else if (key == "date") info.date = std::move(s);
      else info.signature = std::move(s), has_signature = true;
    }
  }
  if (!has_version) return std::unexpected("`version` is missing");
  if (!has_urls) return std::unexpected("`urls` is missing");
  if (!has_size) return std::unexpected("`size` is missing");
  if (!has_signature) return std::unexpected("`signature` is missing");
  return info;
}

std::string update_meta_text(const UpdateInfo& info) {
  std::string out(kUpdateMetaLabel);
  // Absent values still get their line, so absent and empty sign alike. The text must match the
  // signed one byte for byte: version 1.4.0 alone gives the label, "version:1.4.0", "min_version:"
  // and "sha256:".
  out += "\nversion:" + info.version + "\nmin_version:" + info.min_version.value_or("") +
         "\nsha256:" + info.sha256.value_or("") + "\n";
  return out;
}

bool is_valid_version_text(std::string_view text) {
  if (text.empty() || text.size() > 20) return false;
  for (char c : text)
    if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
  for (auto part : split_dots(text))
    if (part.empty()) return false;
  return true;
}

bool is_newer_version(std::string_view a, std::string_view b) {
  auto pa = split_dots(a), pb = split_dots(b);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    auto x = version_part(pa[i]), y = version_part(pb[i]);
    // The first differing part decides, as numbers: 1.10 is newer than 1.9. With no difference,
    // 1.2.0 is newer than 1.2, and equal versions give false.
    if (x != y) return x > y;
  }
  return pa.size() > pb.size();
}

std::expected<void, std::string> normalise_update_info(UpdateInfo& info) {
  // Must come before the version check, which refuses an empty text and would fail the whole
  // manifest.
  if (info.min_version && trimmed(*info.min_version).empty()) info.min_version.reset();
  if (!is_valid_version_text(info.version) || (info.min_version && !is_valid_version_text(*info.min_version)))
    return std::unexpected("官网上的版本号不对，过会儿再试");
  std::erase_if(info.urls, [](const std::string& u) { return !u.starts_with("https://") && !u.starts_with("http://"); });
  if (info.urls.empty() || info.size == 0 || info.size > kMaxInstallerSize || trimmed(info.signature).empty())
    return std::unexpected("官网上的版本信息不完整，过会儿再试");
  return {};
}

bool check_meta_signature(UpdateInfo& info, std::string_view public_key) {
  // The installer check is reused with the meta text as its data, so the signature's trusted
  // comment must also name `info.version`.
  if (info.meta_signature && !trimmed(*info.meta_signature).empty() &&
      verify_installer(public_key, update_meta_text(info), *info.meta_signature, info.version))
    return false;
  // Read before the reset, which would otherwise always make the answer false.
  bool had_min = info.min_version.has_value();
  info.min_version.reset();
  info.sha256.reset();
  return had_min;
}

}  // namespace quibra
