/*
 * Decodes, checks, trims and encodes UTF-8 without tables or state. `decode_utf8` is the base:
 * validation and trimming move through the text by the size it returns, so that size must be at
 * least 1 for text that is not empty.
 */
#include "unicode_text.h"

namespace quibra {

// Size 0 is returned for empty text alone. Ill-formed input gives size 1, even if several bytes
// are involved, so a caller can resume at the next byte.
CodePoint decode_utf8(std::string_view text) {
  if (text.empty()) return {kInvalidCodePoint, 0};
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  std::size_t size;
  char32_t value;
  char32_t min;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2, value = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3, value = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    return {kInvalidCodePoint, 1};
  }
  if (text.size() < size) return {kInvalidCodePoint, 1};
  for (std::size_t i = 1; i < size; ++i) {
    unsigned char b = byte(i);
    if ((b & 0xC0) != 0x80) return {kInvalidCodePoint, 1};
    // Each continuation byte adds six bits. E4 BD A0 starts with 0x4, becomes 0x13D and ends as
    // 0x4F60.
    value = (value << 6) | (b & 0x3F);
  }
  // `min` catches overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates and values above
  // U+10FFFF are no characters either.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {kInvalidCodePoint, 1};
  return {value, size};
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    CodePoint cp = decode_utf8(text);
    if (cp.value == kInvalidCodePoint) return false;
    text.remove_prefix(cp.size);
  }
  return true;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    CodePoint cp = decode_utf8(text);
    if (!is_unicode_white_space(cp.value)) break;
    text.remove_prefix(cp.size);
  }
  // From the back: step over the continuation bytes to the start of the last code point.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    CodePoint cp = decode_utf8(text.substr(start));
    // The decoded size must reach exactly to the end. For "a" followed by E3 80 80 the step back
    // stops at E3, the size is 3, and the ideographic space U+3000 is removed.
    if (cp.size != text.size() - start || !is_unicode_white_space(cp.value)) break;
    text.remove_suffix(cp.size);
  }
  return text;
}

// The inverse of `decode_utf8`: U+4F60 gives E4 BD A0. The range is not checked, so the caller
// must pass a valid code point that is no surrogate.
std::string encode_utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace quibra
