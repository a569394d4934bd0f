/*
 * Collects the attachment names of a note body in one forward pass, dropping repeats with a linear
 * search.
 */
#include "note_body.h"

#include <algorithm>

namespace quibra {

namespace {
bool is_file_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}
}  // namespace

std::vector<std::string> scan_note_body(std::string_view body) {
  constexpr std::string_view marker = "](att:";
  std::vector<std::string> files;
  std::size_t at = 0;
  while ((at = body.find(marker, at)) != std::string_view::npos) {
    std::size_t start = at + marker.size();
    std::size_t end = start;
    while (end < body.size() && is_file_name_char(body[end])) ++end;
    // In "](att:a b.png)" the run stops at the space, so no name is taken.
    if (end > start && end < body.size() && body[end] == ')') {
      std::string name(body.substr(start, end - start));
      if (std::find(files.begin(), files.end(), name) == files.end()) files.push_back(std::move(name));
    }
    // `end` lies past the marker even for an empty run, so each pass advances.
    at = end;  // scanning resumes after the run
  }
  return files;
}

}  // namespace quibra
