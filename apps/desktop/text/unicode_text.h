// Small UTF-8 helpers shared by the path and file-name guards and the snapshot listing.
//
// Thread-safety: pure functions of their input; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quibra {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// One code point read from the front of `text`: its value and its length in bytes. A byte that does not start
// a well-formed sequence reads as one unit of value kInvalidCodePoint and length 1.
inline constexpr char32_t kInvalidCodePoint = 0xFFFFFFFF;
struct CodePoint {
  char32_t value;
  std::size_t size;
};
CodePoint decode_utf8(std::string_view text);

// The bytes read as UTF-8, each ill-formed part replaced by U+FFFD: the longest prefix of a sequence that could
// still have become well-formed, or else one byte. Never fails.
std::string lossy_utf8(std::string_view bytes);

// Whether a code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// The text without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

// The first `count` code points of valid UTF-8 text (all of it when shorter), and the number of code points.
std::string_view first_code_points(std::string_view text, std::size_t count);
std::size_t count_code_points(std::string_view text);

// The UTF-8 bytes of a code point.
std::string encode_utf8(char32_t c);

// The text with every occurrence of `from` (not empty) replaced by `to`, in one pass from the left: what a
// replacement puts in is not looked at again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace quibra
