// Reading a note's body: the attachment files its picture references show.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quibra {

// The distinct file names of the picture references ("](att:" + file + ")") in a note body, in order of first
// appearance. A file name is a non-empty run of ASCII letters, digits, ".", "_" and "-" directly followed by ")".
std::vector<std::string> scan_note_body(std::string_view body);

}  // namespace quibra
