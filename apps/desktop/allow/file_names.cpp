/*
 * Judges and repairs file names by their text. `safe_child_path` builds on `is_safe_file_name`,
 * which in turn asks `is_device_name`, and then confirms the joined result. `sanitize_file_name`
 * repairs instead of refusing, while `is_openable_file_name` looks at the extension; neither uses
 * the strict test.
 */
#include "file_names.h"

#include <algorithm>
#include <array>
#include <vector>

#include "text/unicode_text.h"

namespace quibra {

namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The components of a path without the empty last one a trailing separator leaves.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// The separators '/' and '\' are missing here because `sanitize_file_name` has already cut the
// text behind the last one.
bool is_replaced_in_name(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '<': case '>': case ':': case '"': case '|': case '?': case '*': case '[': case ']':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool is_device_name(std::string_view stem) {
  std::string upper;
  for (char c : stem) upper += ascii_upper(c);
  static constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view name : kNames)
    if (upper == name) return true;
  // The length test comes first so that `upper[3]` exists. "com1" matches, "COM10" does not.
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
      upper[3] <= '9')
    return true;
  return false;
}

bool is_safe_file_name(std::string_view name) {
  // A name with a dot cannot be empty, so this early return is also what makes `front()` and
  // `back()` below valid.
  std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  if (name.size() > kMaxFileNameLength) return false;
  if (!is_ascii_alnum(name.front())) return false;
  if (name.back() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name)
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  // The stem ends at the first dot, so "con.tar.gz" is tested as "con" and refused.
  return !is_device_name(name.substr(0, dot));
}

std::optional<std::filesystem::path> safe_child_path(const std::filesystem::path& base, std::string_view name) {
  if (!is_safe_file_name(name)) return std::nullopt;
  std::filesystem::path joined = base / std::filesystem::path(name);
  // Compares whole components rather than string prefixes, so "/data/att2" is not taken for
  // "/data/att".
  if (components(joined.parent_path()) != components(base)) return std::nullopt;
  if (joined.filename() != std::filesystem::path(name)) return std::nullopt;
  return joined;
}

// "dir/re:port?.txt.. " becomes "re_port_.txt": folder cut off, two characters replaced, the space
// trimmed, then the dots removed.
std::string sanitize_file_name(std::string_view text) {
  std::size_t cut = text.find_last_of("/\\");
  if (cut != std::string_view::npos) text.remove_prefix(cut + 1);

  std::string cleaned;
  cleaned.reserve(text.size());
  while (!text.empty()) {
    // Ill-formed input is decoded with size 1, so each bad byte gives one '_' and the loop moves
    // on.
    CodePoint cp = decode_utf8(text);
    if (cp.value == kInvalidCodePoint || is_replaced_in_name(cp.value))
      cleaned += '_';
    else
      cleaned.append(text.substr(0, cp.size));
    text.remove_prefix(cp.size);
  }

  std::string_view trimmed = trim_unicode_space(cleaned);
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);

  // At most the first 120 characters; the text is well-formed UTF-8 by now.
  std::size_t bytes = 0;
  // Steps by whole characters so that the cut never splits one. 120 characters of three bytes each
  // keep 360 bytes, so the result can be longer than `is_safe_file_name` accepts.
  for (std::size_t chars = 0; bytes < trimmed.size() && chars < kMaxFileNameLength; ++chars)
    bytes += decode_utf8(trimmed.substr(bytes)).size;
  return std::string(trimmed.substr(0, bytes));
}

bool is_openable_file_name(std::string_view path) {
  static constexpr std::array<std::string_view, 27> kOpenable = {
      "png", "jpg", "jpeg", "gif", "webp", "bmp", "heic", "heif", "pdf", "txt", "md",  "docx", "xlsx", "pptx",
      "mp3", "m4a", "wav",  "flac", "aac", "ogg", "opus", "mp4",  "m4v", "mov", "webm", "mkv", "avi"};
  auto slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // "a.txt:b.png" is refused here, although its last extension is in the list.
  if (name.find(':') != std::string_view::npos || name.ends_with('.') || name.ends_with(' ')) return false;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  // The text after the last dot decides: "a.png.exe" is judged as "exe". The list is lower-case,
  // hence the conversion before the search.
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::ranges::find(kOpenable, ext) != kOpenable.end();
}

}  // namespace quibra
