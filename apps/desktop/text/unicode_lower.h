// Unicode lower-casing: the full lower-case mapping of every code point that has one (a table generated at build
// time from the Unicode data), without regard to language or context. Used wherever texts are compared without
// regard to case.
//
// Thread-safety: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quibra {

// The text with every code point lower-cased ("Ä" → "ä", "İ" → "i̇"); bytes that are not valid UTF-8 are kept.
std::string lower_unicode(std::string_view text);

}  // namespace quibra
